// The .xls reader: BIFF8 (Excel 97 and later, "Workbook" stream) and BIFF5/BIFF7
// (Excel 5 and 95, "Book" stream) inside the OLE2 container.
//
// A workbook stream is a run of records (2-byte type, 2-byte length, data): first
// the workbook globals (code page, date system, windows, sheets, formats, cell
// styles, shared strings) from a BOF to its EOF, then one BOF..EOF substream per
// sheet, found through the BOUNDSHEET records' stream positions. Only the active
// sheet's substream is read. Records are read in order and every loop advances by
// at least one record header, so the work is bounded by the stream's size.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/Cp950.h"
#include "core/Error.h"
#include "sheet/BuiltinFormats.h"
#include "sheet/CellValues.h"
#include "sheet/LittleEndian.h"
#include "sheet/Ole2.h"
#include "sheet/Readers.h"
#include "sheet/Refusal.h"
#include "sheet/SheetBuilder.h"
#include "sheet/XlsSupport.h"

namespace sheet {
namespace {

// Record types.
constexpr std::uint16_t kBof = 0x0809;
constexpr std::uint16_t kBof4 = 0x0409;  // BIFF4
constexpr std::uint16_t kBof3 = 0x0209;  // BIFF3
constexpr std::uint16_t kBof2 = 0x0009;  // BIFF2
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kFilePass = 0x002F;
constexpr std::uint16_t kCodePage = 0x0042;
constexpr std::uint16_t kDate1904 = 0x0022;
constexpr std::uint16_t kWindow1 = 0x003D;
constexpr std::uint16_t kBoundSheet = 0x0085;
constexpr std::uint16_t kFormat = 0x041E;
constexpr std::uint16_t kXf = 0x00E0;
constexpr std::uint16_t kSst = 0x00FC;
constexpr std::uint16_t kDimensions = 0x0200;
constexpr std::uint16_t kContinue = 0x003C;
constexpr std::uint16_t kLabelSst = 0x00FD;
constexpr std::uint16_t kLabel = 0x0204;
constexpr std::uint16_t kRString = 0x00D6;
constexpr std::uint16_t kNumber = 0x0203;
constexpr std::uint16_t kRk = 0x027E;
constexpr std::uint16_t kMulRk = 0x00BD;
constexpr std::uint16_t kBoolErr = 0x0205;
constexpr std::uint16_t kFormula = 0x0006;
constexpr std::uint16_t kString = 0x0207;
constexpr std::uint16_t kBlank = 0x0201;
constexpr std::uint16_t kMulBlank = 0x00BE;

// BOF substream kinds.
constexpr std::uint16_t kGlobals = 0x0005;
constexpr std::uint16_t kWorkspace = 0x0100;

// BOUNDSHEET sheet kinds: worksheets (and dialog sheets) and Excel 4 macro sheets
// hold cells; chart sheets and VBA modules do not.
constexpr std::uint8_t kSheetWorksheet = 0;
constexpr std::uint8_t kSheetMacro = 1;

[[noreturn]] void Damaged(const std::string& what) { throw core::Error(kSheetError, "damaged xls file: " + what); }

using le::F64;
using le::U16;
using le::U32;

// An RK number: 30 bits of either a signed integer or the top of a double, and a
// flag that divides the value by 100.
double RkValue(std::uint32_t rk) {
    double v;
    if (rk & 2) {
        v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&v, &bits, sizeof v);
    }
    return (rk & 1) ? v / 100 : v;
}

struct Record {
    std::uint16_t id = 0;
    std::string_view data;
};

// The workbook stream as the pieces of the file's bytes that hold it, read in
// place. A record that lies in one piece is a view into the file; one that crosses
// from a piece into the next is copied once and kept as long as the stream, so
// every record's data stays valid for the whole read (the copies are at most the
// records that cross a boundary, no more than the stream's size).
class StreamBytes {
public:
    explicit StreamBytes(std::vector<std::string_view> pieces) : pieces_(std::move(pieces)) {
        starts_.reserve(pieces_.size() + 1);
        std::size_t at = 0;
        for (const std::string_view piece : pieces_) {
            starts_.push_back(at);
            at += piece.size();
        }
        starts_.push_back(at);
    }

    std::size_t size() const { return starts_.back(); }

    std::uint8_t Byte(std::size_t at) const {
        const std::size_t k = PieceOf(at);
        return static_cast<std::uint8_t>(pieces_[k][at - starts_[k]]);
    }
    std::uint16_t U16At(std::size_t at) const { return static_cast<std::uint16_t>(Byte(at) | Byte(at + 1) << 8); }

    // The `length` bytes from `at`; at + length must not pass the end.
    std::string_view Bytes(std::size_t at, std::size_t length) const {
        if (length == 0) return {};
        const std::size_t k = PieceOf(at);
        const std::size_t offset = at - starts_[k];
        if (offset + length <= pieces_[k].size()) return pieces_[k].substr(offset, length);
        std::string& copy = copies_.emplace_back();
        copy.reserve(length);
        for (std::size_t i = k; copy.size() < length; ++i)
            copy.append(pieces_[i].substr(i == k ? offset : 0, length - copy.size()));
        return copy;
    }

private:
    // The piece that holds byte `at` (< size()). Records are read in order, so the
    // piece of the last look-up or the next one mostly answers.
    std::size_t PieceOf(std::size_t at) const {
        if (at >= starts_[last_] && at < starts_[last_ + 1]) return last_;
        if (last_ + 2 < starts_.size() && at >= starts_[last_ + 1] && at < starts_[last_ + 2]) return ++last_;
        last_ = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin()) - 1;
        return last_;
    }

    std::vector<std::string_view> pieces_;
    std::vector<std::size_t> starts_;  // where each piece starts, and the size at the end
    mutable std::size_t last_ = 0;
    mutable std::deque<std::string> copies_;
};

class Records {
public:
    Records(const StreamBytes& stream, std::size_t at) : stream_(stream), pos_(at) {}

    // The next record; false at the end of the stream.
    bool Next(Record& r) {
        if (pos_ >= stream_.size()) return false;
        if (stream_.size() - pos_ < 4) Damaged("the workbook stream ends inside a record header");
        r.id = stream_.U16At(pos_);
        const std::uint16_t length = stream_.U16At(pos_ + 2);
        if (stream_.size() - pos_ - 4 < length)
            Damaged("a record (type 0x" + Hex(r.id) + ") runs past the end of the workbook stream");
        r.data = stream_.Bytes(pos_ + 4, length);
        pos_ += 4 + std::size_t{length};
        return true;
    }

    // The data of the CONTINUE records that follow, appended to `parts`.
    void TakeContinues(std::vector<std::string_view>& parts) {
        while (stream_.size() - std::min(pos_, stream_.size()) >= 4 && stream_.U16At(pos_) == kContinue) {
            Record r;
            Next(r);
            parts.push_back(r.data);
        }
    }

    // Where the next record starts.
    std::size_t Position() const { return pos_; }

    static std::string Hex(std::uint16_t v) {
        static const char digits[] = "0123456789ABCDEF";
        std::string s(4, '0');
        for (int i = 3; i >= 0; --i, v = static_cast<std::uint16_t>(v >> 4)) s[i] = digits[v & 15];
        return s;
    }

private:
    const StreamBytes& stream_;
    std::size_t pos_;
};

// The data of a record and its CONTINUE records, read as one run. Plain fields
// run on across a record boundary as they are; the characters of a BIFF8 string
// carry on in the next record behind a new option byte that says whether they
// are one byte (the low byte of UTF-16) or two bytes wide from there on.
class Pieces {
public:
    explicit Pieces(std::vector<std::string_view> parts) : parts_(std::move(parts)) {}

    bool AtEnd() {
        SkipEmpty();
        return part_ >= parts_.size();
    }

    std::uint8_t Byte() {
        SkipEmpty();
        if (part_ >= parts_.size()) Damaged("a string runs past the end of its record");
        return static_cast<std::uint8_t>(parts_[part_][pos_++]);
    }
    std::uint16_t U16() {
        const std::uint16_t lo = Byte();
        return static_cast<std::uint16_t>(lo | Byte() << 8);
    }
    std::uint32_t U32() {
        const std::uint32_t lo = U16();
        return lo | static_cast<std::uint32_t>(U16()) << 16;
    }

    void Skip(std::uint64_t n) {
        while (n > 0) {
            SkipEmpty();
            if (part_ >= parts_.size()) Damaged("a string runs past the end of its record");
            const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, parts_[part_].size() - pos_));
            pos_ += step;
            n -= step;
        }
    }

    // `count` characters that start `wide` (two bytes each) or not.
    void Chars(std::size_t count, bool wide, std::u16string& out) {
        while (count > 0) {
            if (part_ >= parts_.size()) Damaged("a string runs past the end of its record");
            const std::string_view part = parts_[part_];
            if (pos_ == part.size()) {
                ++part_;
                pos_ = 0;
                if (part_ >= parts_.size()) Damaged("a string runs past the end of its record");
                if (parts_[part_].empty()) continue;
                wide = (parts_[part_][0] & 1) != 0;
                pos_ = 1;
                continue;
            }
            const std::size_t width = wide ? 2 : 1;
            const std::size_t n = std::min(count, (part.size() - pos_) / width);
            if (n == 0) Damaged("a two-byte character is split between records");
            const std::size_t at = out.size();
            out.resize(at + n);
            const char* from = part.data() + pos_;
            if (wide) {
                for (std::size_t i = 0; i < n; ++i)
                    out[at + i] = static_cast<char16_t>(static_cast<unsigned char>(from[2 * i]) |
                                                        static_cast<unsigned char>(from[2 * i + 1]) << 8);
            } else {
                for (std::size_t i = 0; i < n; ++i) out[at + i] = static_cast<unsigned char>(from[i]);
            }
            pos_ += n * width;
            count -= n;
        }
    }

private:
    void SkipEmpty() {
        while (part_ < parts_.size() && pos_ == parts_[part_].size()) {
            ++part_;
            pos_ = 0;
        }
    }

    std::vector<std::string_view> parts_;
    std::size_t part_ = 0;
    std::size_t pos_ = 0;
};

// UTF-16 to CP950, ASCII without a converter call.
void AppendCp950(std::u16string_view text, std::string& out) {
    if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; })) {
        const std::size_t at = out.size();
        out.resize(at + text.size());
        for (std::size_t i = 0; i < text.size(); ++i) out[at + i] = static_cast<char>(text[i]);
        return;
    }
    out += core::cp950::FromUtf16(text);
}

// A BIFF8 string with a 2-byte character count (XLUnicodeString, and with the rich
// text runs and phonetic data of XLUnicodeRichExtendedString skipped).
std::u16string ReadUnicodeString(Pieces& p) {
    const std::uint16_t count = p.U16();
    const std::uint8_t flags = p.Byte();
    const std::uint16_t runs = (flags & 0x08) ? p.U16() : 0;
    const std::uint32_t phonetic = (flags & 0x04) ? p.U32() : 0;
    std::u16string text;
    text.reserve(count);
    p.Chars(count, (flags & 0x01) != 0, text);
    p.Skip(std::uint64_t{runs} * 4);
    p.Skip(phonetic);
    return text;
}

// Strings of the SST, one arena; beside them the UTF-8 texts of the strings that
// lost characters to CP950, for cells of the title rows (which strings those use
// is known only once the sheet is read).
class StringTable {
public:
    void Add(std::u16string_view text) {
        const std::size_t from = arena_.size();
        if (Cp950Loses(text)) {
            const std::size_t at = originals_.size();
            AppendUtf8(originals_, text);
            if (originals_.size() > std::numeric_limits<std::uint32_t>::max())
                Damaged("the shared string table is larger than 4 GB");
            const TextLoss loss = AppendHeldCp950(arena_, std::string_view(originals_).substr(at));
            lossy_.push_back({static_cast<std::uint32_t>(spans_.size()), static_cast<std::uint32_t>(at),
                              static_cast<std::uint32_t>(originals_.size() - at), loss});
        } else {
            AppendCp950(text, arena_);
        }
        if (arena_.size() > std::numeric_limits<std::uint32_t>::max())
            Damaged("the shared string table is larger than 4 GB");
        spans_.emplace_back(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(arena_.size() - from));
    }
    std::size_t Size() const { return spans_.size(); }
    // The CP950 bytes of all the strings.
    std::size_t Bytes() const { return arena_.size(); }
    std::string_view At(std::size_t i) const {
        return std::string_view(arena_).substr(spans_[i].first, spans_[i].second);
    }
    // The UTF-8 text of string i when its CP950 text lost characters, else nothing;
    // how it came through in `loss`.
    std::optional<std::string_view> Original(std::size_t i, TextLoss& loss) const {
        if (lossy_.empty()) return std::nullopt;
        const auto it = std::lower_bound(lossy_.begin(), lossy_.end(), i,
                                         [](const Lossy& l, std::size_t index) { return l.index < index; });
        if (it == lossy_.end() || it->index != i) return std::nullopt;
        loss = it->loss;
        return std::string_view(originals_).substr(it->offset, it->length);
    }

private:
    struct Lossy {
        std::uint32_t index, offset, length;
        TextLoss loss;
    };
    std::string arena_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans_;  // offset, length
    std::vector<Lossy> lossy_;                                    // by index
    std::string originals_;
};

struct SheetEntry {
    std::uint32_t position = 0;
    std::uint8_t visibility = 0;  // 0 visible, 1 hidden, 2 very hidden
    std::uint8_t kind = 0;
    std::string_view name;  // the record's name bytes: count, (BIFF8) flags, characters
};

struct Workbook {
    int biff = 8;
    const StreamBytes* stream = nullptr;
    // Where the workbook globals end (after their EOF record); the sheets' substreams
    // come after them.
    std::size_t globalsEnd = 0;
    bool date1904 = false;
    int codePage = 950;  // BIFF5 text; a workbook without CODEPAGE is read as the system's
    bool haveWindow = false;
    std::uint16_t activeTab = 0;
    std::vector<SheetEntry> sheets;
    std::unordered_map<std::uint16_t, std::string_view> formats;  // raw FORMAT records
    std::vector<std::uint16_t> xfFormats;                         // format number per XF
    std::vector<bool> xfIsDate;
    StringTable sst;
};

// `what` names the file kind: an encrypted xlsx arrives here as an OLE2 container.
[[noreturn]] void Encrypted(const char* what = "xls") {
    throw SheetRefusal(Refusal::Encrypted, std::string("the ") + what +
                                               " file is encrypted/password protected: it cannot be read "
                                               "without its password (open it in the spreadsheet application, remove "
                                               "the password and save it again)");
}

void ReadSst(std::vector<std::string_view> parts, Workbook& wb) {
    if (parts.empty() || parts[0].size() < 8) Damaged("the shared string table is cut short");
    const std::uint32_t unique = U32(parts[0], 4);
    std::size_t bytes = 0;
    for (const auto& part : parts) bytes += part.size();
    parts[0] = parts[0].substr(8);
    Pieces p(std::move(parts));
    // A string takes at least three bytes; a count beyond that is not believed.
    std::size_t left = std::min<std::size_t>(unique, bytes / 3);
    while (left-- > 0 && !p.AtEnd()) wb.sst.Add(ReadUnicodeString(p));
}

// The format code of a FORMAT record (BIFF8: a Unicode string; BIFF5: 8-bit text).
std::u16string FormatCode(const Workbook& wb, xls::CodePageText& text, std::string_view raw) {
    if (wb.biff == 8) {
        if (raw.size() < 5) return {};
        // A format code only decides whether numbers show as dates: one cut short
        // gives the characters that are there.
        const std::size_t count = U16(raw, 2);
        const bool wide = (raw[4] & 1) != 0;
        const std::string_view chars = raw.substr(5);
        const std::size_t n = std::min(count, wide ? chars.size() / 2 : chars.size());
        std::u16string code(n, u'\0');
        for (std::size_t i = 0; i < n; ++i)
            code[i] = wide ? static_cast<char16_t>(U16(chars, 2 * i)) : static_cast<unsigned char>(chars[i]);
        return code;
    }
    if (raw.size() < 3) return {};
    const std::size_t n = std::min<std::size_t>(static_cast<unsigned char>(raw[2]), raw.size() - 3);
    return text.ToUtf16(raw.substr(3, n));
}

// Which cell styles show their numbers as dates.
void ClassifyStyles(Workbook& wb, xls::CodePageText& text) {
    std::unordered_map<std::uint16_t, bool> isDate;
    for (const auto& [id, raw] : wb.formats)
        isDate[id] = formats::IsBuiltInDateFormat(id) || xls::IsDateFormatCode(FormatCode(wb, text, raw));
    wb.xfIsDate.resize(wb.xfFormats.size());
    for (std::size_t i = 0; i < wb.xfFormats.size(); ++i) {
        const std::uint16_t id = wb.xfFormats[i];
        const auto found = isDate.find(id);
        wb.xfIsDate[i] = found != isDate.end() ? found->second : formats::ShowsDateWithoutCode(id);
    }
}

void ReadGlobals(Workbook& wb) {
    Records records(*wb.stream, 0);
    Record r;
    if (!records.Next(r) || r.data.size() < 4 || (r.id != kBof && r.id != kBof4 && r.id != kBof3 && r.id != kBof2))
        throw core::Error(kSheetError, "not an xls file: its workbook stream does not start with a BOF record");
    if (r.id != kBof)
        throw core::Error(kSheetError, std::string("unsupported BIFF version: the xls file is a ") +
                                           (r.id == kBof4   ? "BIFF4 (Excel 4)"
                                            : r.id == kBof3 ? "BIFF3 (Excel 3)"
                                                            : "BIFF2 (Excel 2)") +
                                           " file; BIFF5 (Excel 5/95) and BIFF8 (Excel 97 and "
                                           "later) are read");
    const std::uint16_t version = U16(r.data, 0);
    const std::uint16_t kind = U16(r.data, 2);
    if (version == 0x0600) {
        wb.biff = 8;
    } else if (version == 0x0500) {
        wb.biff = 5;
    } else {
        throw core::Error(kSheetError, "unsupported BIFF version 0x" + Records::Hex(version) +
                                           " in the xls file; BIFF5 (Excel 5/95) and BIFF8 "
                                           "(Excel 97 and later) are read");
    }
    if (kind == kWorkspace) throw core::Error(kSheetError, "not a workbook: the xls file is a workspace file");
    if (kind != kGlobals) Damaged("its workbook stream does not start with the workbook globals");
    // Globals without their EOF record end, as far as is known, after their BOF.
    wb.globalsEnd = records.Position();

    while (records.Next(r)) {
        const std::string_view d = r.data;
        switch (r.id) {
            case kEof: wb.globalsEnd = records.Position(); return;
            case kFilePass: Encrypted();
            case kCodePage:
                if (d.size() >= 2) wb.codePage = U16(d, 0);
                break;
            case kDate1904:
                if (d.size() >= 2) wb.date1904 = U16(d, 0) == 1;
                break;
            case kWindow1:
                if (!wb.haveWindow && d.size() >= 12) {
                    wb.haveWindow = true;
                    wb.activeTab = U16(d, 10);
                }
                break;
            case kBoundSheet:
                if (d.size() < 6) Damaged("a BOUNDSHEET record is cut short");
                wb.sheets.push_back(
                    {U32(d, 0), static_cast<std::uint8_t>(d[4] & 0x03), static_cast<std::uint8_t>(d[5]), d.substr(6)});
                break;
            case kFormat:
                if (d.size() >= 2) wb.formats[U16(d, 0)] = d;
                break;
            case kXf:
                if (d.size() < 4) Damaged("an XF record is cut short");
                wb.xfFormats.push_back(U16(d, 2));
                break;
            case kSst:
                if (wb.biff == 8) {
                    std::vector<std::string_view> parts{d};
                    records.TakeContinues(parts);
                    ReadSst(std::move(parts), wb);
                }
                break;
            default: break;
        }
    }
}

bool HoldsCells(const SheetEntry& s) { return s.kind == kSheetWorksheet || s.kind == kSheetMacro; }

// The sheet to read: the active tab of the first WINDOW1 record, which counts every
// BOUNDSHEET (chart sheets and modules too). When that tab holds no cells (a
// chart sheet or a VBA module is active, or the number is out of range) there is
// no used range to take from it; the first visible worksheet is read instead,
// the sheet a user sees first among those that hold data.
const SheetEntry& ActiveSheet(const Workbook& wb) {
    if (wb.activeTab < wb.sheets.size() && HoldsCells(wb.sheets[wb.activeTab])) return wb.sheets[wb.activeTab];
    for (const SheetEntry& s : wb.sheets)
        if (HoldsCells(s) && s.visibility == 0) return s;
    for (const SheetEntry& s : wb.sheets)
        if (HoldsCells(s)) return s;
    throw core::Error(kSheetError, "the xls file has no worksheet");
}

// A BOUNDSHEET's sheet name: a one-byte character count, then BIFF8 a flags byte
// and the characters (one or two bytes each), BIFF5 bytes in the workbook's code
// page. A name cut short keeps the characters that are there.
std::string SheetName(const Workbook& wb, xls::CodePageText& text, std::string_view raw) {
    if (raw.empty()) return {};
    const std::size_t count = static_cast<unsigned char>(raw[0]);
    if (wb.biff == 8) {
        if (raw.size() < 2) return {};
        const bool wide = (raw[1] & 1) != 0;
        const std::string_view chars = raw.substr(2);
        const std::size_t n = std::min(count, wide ? chars.size() / 2 : chars.size());
        std::u16string name(n, u'\0');
        for (std::size_t i = 0; i < n; ++i)
            name[i] = wide ? static_cast<char16_t>(U16(chars, 2 * i)) : static_cast<unsigned char>(chars[i]);
        std::string utf8;
        AppendUtf8(utf8, name);
        return HeldSheetName(utf8);
    }
    return text.ToCp950(raw.substr(1, std::min(count, raw.size() - 1)));
}

class SheetReader {
public:
    SheetReader(const Workbook& wb, xls::CodePageText& text, SheetBuilder& out) : wb_(wb), text_(text), out_(out) {}

    void Read(std::uint32_t position) {
        if (position >= wb_.stream->size()) Damaged("a sheet starts beyond the end of the workbook stream");
        // Position 0 and the like: the globals would be read again as the sheet.
        if (position < wb_.globalsEnd) Damaged("a sheet starts inside the workbook globals");
        Records records(*wb_.stream, position);
        Record r;
        if (!records.Next(r) || r.id != kBof) Damaged("a sheet does not start with a BOF record");
        int depth = 0;  // charts embedded in the sheet are substreams of their own
        bool ended = false;
        while (records.Next(r)) {
            if (r.id == kBof) {
                ++depth;
                continue;
            }
            if (r.id == kEof) {
                if (depth == 0) {
                    ended = true;
                    break;
                }
                --depth;
                continue;
            }
            if (depth > 0) continue;
            if (r.id == kDimensions) {
                Reserve(r);
                continue;
            }
            Cell(r, records);
        }
        // A sheet cut short: the cells after the cut are lost, so none is given.
        if (!ended) Damaged("the workbook stream ends inside a sheet (its EOF record is missing)");
        FlushPendingString();
    }

private:
    // The sheet's used range as it states it (DIMENSIONS): room for its cells and
    // their texts taken at once, so that they do not grow by doubling, each
    // growth holding the old and the new copy. The range may be larger than the
    // cells written; room never written costs address space, not memory. The
    // texts are guessed from the shared strings' average length (numbers take
    // about as much), at most 64 bytes a cell.
    void Reserve(const Record& r) {
        const bool wide = wb_.biff == 8;
        if (r.data.size() < (wide ? 12U : 8U)) return;
        const std::uint64_t firstRow = wide ? U32(r.data, 0) : U16(r.data, 0);
        const std::uint64_t endRow = wide ? U32(r.data, 4) : U16(r.data, 2);
        const std::uint64_t firstCol = U16(r.data, wide ? 8 : 4);
        const std::uint64_t endCol = U16(r.data, wide ? 10 : 6);
        if (endRow <= firstRow || endCol <= firstCol) return;
        // No more cells than the stream's records could hold (6 bytes a cell at
        // the least, in a MULRK).
        const std::uint64_t cells =
            std::min((endRow - firstRow) * (endCol - firstCol), std::uint64_t{wb_.stream->size() / 6});
        const std::uint64_t average =
            std::min<std::uint64_t>(wb_.sst.Size() ? wb_.sst.Bytes() / wb_.sst.Size() + 1 : 8, 64);
        out_.reserve(static_cast<std::size_t>(cells),
                     static_cast<std::size_t>(cells * std::max<std::uint64_t>(average, 8)));
    }

    void NeedSize(const Record& r, std::size_t n) {
        if (r.data.size() < n) Damaged("a cell record (type 0x" + Records::Hex(r.id) + ") is cut short");
    }

    void Number(int row, int col, std::uint16_t xf, double v) {
        // Dates from 1900-01-01 to 9999-12-31; the spreadsheet application keeps
        // other values of a date-formatted cell as numbers.
        const double last = 2958466 - (wb_.date1904 ? 1462 : 0);
        if (xf < wb_.xfIsDate.size() && wb_.xfIsDate[xf] && v >= 0 && v < last)
            out_.date(row, col, v, wb_.date1904);
        else
            out_.number(row, col, v);
    }

    // BIFF5 text in the workbook's code page; one other than 950 can hold
    // characters CP950 lacks.
    void Text8(int row, int col, std::string_view bytes) {
        if (text_.Converts()) {
            const std::u16string utf16 = text_.ToUtf16(bytes);
            if (Cp950Loses(utf16)) {
                std::string original, held;
                AppendUtf8(original, utf16);
                const TextLoss loss = AppendHeldCp950(held, original);
                return out_.lossyText(row, col, held, original, loss);
            }
        }
        out_.text(row, col, text_.ToCp950(bytes));
    }

    void Text16(int row, int col, std::u16string_view text) {
        if (Cp950Loses(text)) {
            std::string original, held;
            AppendUtf8(original, text);
            const TextLoss loss = AppendHeldCp950(held, original);
            return out_.lossyText(row, col, held, original, loss);
        }
        std::string s;
        AppendCp950(text, s);
        out_.text(row, col, s);
    }

    // A LABEL or RSTRING text: BIFF8 a Unicode string, BIFF5 8-bit bytes.
    void LabelText(int row, int col, std::string_view d) {
        if (wb_.biff == 8) {
            Pieces p({d.substr(6)});
            Text16(row, col, ReadUnicodeString(p));
        } else {
            const std::size_t n = std::min<std::size_t>(U16(d, 6), d.size() - 8);
            Text8(row, col, d.substr(8, n));
        }
    }

    // A formula whose cached result is a string gives its text in the STRING record
    // after it; until that comes, the cell waits here.
    void FlushPendingString() {
        if (!pending_) return;
        pending_ = false;
        out_.text(pendingRow_, pendingCol_, {});
    }

    // The STRING record after a string formula: the text of the waiting cell.
    void PendingString(const Record& r, Records& records) {
        if (!pending_) return;
        pending_ = false;
        const std::string_view d = r.data;
        if (wb_.biff == 8) {
            std::vector<std::string_view> parts{d};
            records.TakeContinues(parts);
            Pieces p(std::move(parts));
            Text16(pendingRow_, pendingCol_, ReadUnicodeString(p));
        } else {
            NeedSize(r, 2);
            const std::size_t n = std::min<std::size_t>(U16(d, 0), d.size() - 2);
            Text8(pendingRow_, pendingCol_, d.substr(2, n));
        }
    }

    static bool IsCellRecord(std::uint16_t id) {
        switch (id) {
            case kLabelSst:
            case kLabel:
            case kRString:
            case kNumber:
            case kRk:
            case kMulRk:
            case kBoolErr:
            case kFormula:
            case kBlank:
            case kMulBlank: return true;
            default: return false;
        }
    }

    void Cell(const Record& r, Records& records) {
        if (r.id == kString) {
            PendingString(r, records);
            return;
        }
        if (!IsCellRecord(r.id)) return;  // formatting, shared formulas, drawings, ...
        const std::string_view d = r.data;
        FlushPendingString();
        NeedSize(r, 6);
        const int row = U16(d, 0);
        const int col = U16(d, 2);
        const std::uint16_t xf = U16(d, 4);
        switch (r.id) {
            case kLabelSst: {
                NeedSize(r, 10);
                const std::uint32_t i = U32(d, 6);
                if (i >= wb_.sst.Size())
                    Damaged("a cell refers to string " + std::to_string(i) + " of a shared string table of " +
                            std::to_string(wb_.sst.Size()));
                TextLoss loss = TextLoss::None;
                if (const auto original = wb_.sst.Original(i, loss)) {
                    out_.lossyText(row, col, wb_.sst.At(i), *original, loss);
                    break;
                }
                out_.text(row, col, wb_.sst.At(i));
                break;
            }
            case kLabel:
            case kRString:
                NeedSize(r, wb_.biff == 8 ? 9 : 8);
                LabelText(row, col, d);
                break;
            case kNumber:
                NeedSize(r, 14);
                Number(row, col, xf, F64(d, 6));
                break;
            case kRk:
                NeedSize(r, 10);
                Number(row, col, xf, RkValue(U32(d, 6)));
                break;
            case kMulRk: {
                // Column of the first cell, then (XF, RK) pairs, then the last column.
                NeedSize(r, 12);
                const std::size_t n = (d.size() - 6) / 6;
                for (std::size_t i = 0; i < n; ++i)
                    Number(row, col + static_cast<int>(i), U16(d, 4 + 6 * i), RkValue(U32(d, 6 + 6 * i)));
                break;
            }
            case kBoolErr:
                NeedSize(r, 8);
                if (d[7] != 0)
                    out_.error(row, col);
                else
                    out_.boolean(row, col, d[6] != 0);
                break;
            case kFormula:
                NeedSize(r, 14);
                Formula(row, col, xf, d);
                break;
            case kBlank: out_.formatted(row, col); break;
            case kMulBlank: {
                NeedSize(r, 8);
                const std::size_t n = (d.size() - 6) / 2;
                out_.formattedBlock(row, col, row, col + static_cast<int>(n) - 1);
                break;
            }
            default: break;
        }
    }

    void Formula(int row, int col, std::uint16_t xf, std::string_view d) {
        // The cached result: a double, or, where its top two bytes are FFFF, a
        // typed value (0 string in a STRING record, 1 boolean, 2 error, 3 empty string).
        if (U16(d, 12) != 0xFFFF) {
            Number(row, col, xf, F64(d, 6));
            return;
        }
        switch (static_cast<unsigned char>(d[6])) {
            case 0:
                pending_ = true;
                pendingRow_ = row;
                pendingCol_ = col;
                break;
            case 1: out_.boolean(row, col, d[8] != 0); break;
            case 3: out_.text(row, col, {}); break;
            default: out_.error(row, col); break;
        }
    }

    const Workbook& wb_;
    xls::CodePageText& text_;
    SheetBuilder& out_;
    bool pending_ = false;
    int pendingRow_ = 0;
    int pendingCol_ = 0;
};

}  // namespace

void ReadXlsBook(std::string_view bytes, SheetBuilder& out, SheetPick& pick) {
    const ole2::CompoundFile file(bytes);
    // An encrypted xlsx is an OLE2 container too, with the package as one stream.
    if (file.HasStream("EncryptedPackage")) Encrypted("xlsx");
    // The stream is read where it lies in the file's bytes, not copied out of them.
    std::string buffer;
    std::vector<std::string_view> pieces;
    if (file.HasStream("Workbook"))
        pieces = file.StreamPieces("Workbook", buffer);
    else if (file.HasStream("Book"))
        pieces = file.StreamPieces("Book", buffer);
    else
        throw core::Error(kSheetError,
                          "not an xls file: the OLE2 container holds no workbook "
                          "(no Workbook or Book stream)");

    const StreamBytes stream(std::move(pieces));
    Workbook wb;
    wb.stream = &stream;
    ReadGlobals(wb);
    xls::CodePageText text(wb.biff == 5 ? wb.codePage : 950);
    ClassifyStyles(wb, text);
    // Offered: the worksheets (and dialog sheets); not chart sheets, VBA modules nor
    // Excel 4 macro sheets.
    std::vector<const SheetEntry*> offered;
    for (const SheetEntry& s : wb.sheets) {
        if (s.kind != kSheetWorksheet) continue;
        offered.push_back(&s);
        pick.offered.push_back({SheetName(wb, text, s.name), s.visibility != 0});
    }
    if (pick.listOnly) return;
    const SheetEntry* sheet = nullptr;
    if (pick.wanted >= 0) {
        if (static_cast<std::size_t>(pick.wanted) >= offered.size())
            throw core::Error(kSheetError, "the xls file has no sheet number " + std::to_string(pick.wanted + 1));
        sheet = offered[static_cast<std::size_t>(pick.wanted)];
    } else {
        sheet = &ActiveSheet(wb);
    }
    for (std::size_t k = 0; k < offered.size(); ++k)
        if (offered[k] == sheet) pick.read = static_cast<int>(k);
    pick.readName = SheetName(wb, text, sheet->name);
    SheetReader(wb, text, out).Read(sheet->position);
}

}  // namespace sheet
