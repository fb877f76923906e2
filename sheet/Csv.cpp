// The text-file reader: CSV, TSV and other delimited text, in UTF-8, UTF-16 or
// CP950, read the way the spreadsheet application reads them, with one fault
// mended: digit codes with a leading zero or more than 15 digits stay text.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/Cp950.h"
#include "core/Locale.h"
#include "core/Text.h"
#include "sheet/CellValues.h"
#include "sheet/CsvDecoding.h"
#include "sheet/Readers.h"

namespace sheet {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the CP950 character at text[i]: 2 for a lead byte with its trail
// byte, else 1. Separators and quotes are matched only at character starts,
// because a trail byte can equal an ASCII byte (許 is B3 5C, a separator "|" is 7C).
std::size_t CharLength(std::string_view text, std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (core::cp950::IsLeadByte(b) && i + 1 < text.size() &&
        core::cp950::IsTrailByte(static_cast<unsigned char>(text[i + 1])))
        return 2;
    return 1;
}

std::string_view TrimSpaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// A field of digits alone that starts with 0 (and has more than one digit) or has
// more than 15 digits is a code: the spreadsheet application would drop its
// leading zeros or its last digits.
bool CsvFieldIsCode(std::string_view field) {
    const std::string_view t = TrimSpaces(field);
    if (t.empty() || !std::all_of(t.begin(), t.end(), IsDigit)) return false;
    return (t.size() > 1 && t[0] == '0') || t.size() > 15;
}

// The number a spreadsheet application reads from a typed field: spaces around,
// a sign, digits with the locale's thousands grouping (groups of three), a decimal
// part with the locale's decimal separator, an exponent, a trailing percent.
bool CsvFieldNumber(std::string_view field, double& value) {
    const core::LocaleSettings& loc = core::Locale();
    std::string_view t = TrimSpaces(field);
    if (t.empty() || t.size() > 400) return false;

    // The number in C form for from_chars: at most every byte of t, plus "0".
    char plainBuf[416];
    std::size_t plainLen = 0;
    const auto put = [&](char c) { plainBuf[plainLen++] = c; };
    std::size_t i = 0;
    bool negative = false;
    if (t[i] == '+' || t[i] == '-') {
        negative = t[i] == '-';
        ++i;
    }
    std::size_t intDigits = 0, groupDigits = 0;
    bool grouped = false;
    while (i < t.size()) {
        if (IsDigit(t[i])) {
            put(t[i]);
            ++intDigits;
            ++groupDigits;
            ++i;
        } else if (t[i] == loc.thousandsSeparator && loc.thousandsSeparator != loc.decimalSeparator) {
            // 1,234,567: the first group 1 to 3 digits, every further group 3.
            if (groupDigits == 0 || (grouped ? groupDigits != 3 : groupDigits > 3)) return false;
            grouped = true;
            groupDigits = 0;
            ++i;
        } else {
            break;
        }
    }
    if (grouped && groupDigits != 3) return false;
    std::size_t fracDigits = 0;
    if (i < t.size() && t[i] == loc.decimalSeparator) {
        put('.');
        ++i;
        while (i < t.size() && IsDigit(t[i])) {
            put(t[i]);
            ++fracDigits;
            ++i;
        }
    }
    if (intDigits + fracDigits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        put('e');
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) put(t[i++]);
        std::size_t expDigits = 0;
        while (i < t.size() && IsDigit(t[i])) {
            put(t[i++]);
            ++expDigits;
        }
        if (expDigits == 0) return false;
    }
    bool percent = false;
    if (i < t.size() && t[i] == '%') {
        percent = true;
        ++i;
    }
    if (i != t.size()) return false;

    double v = 0;
    const auto [end, ec] = std::from_chars(plainBuf, plainBuf + plainLen, v);
    // Beyond the range of a double (1E400, 1E-400) the field stays text.
    if (ec != std::errc() || end != plainBuf + plainLen) return false;
    if (percent) v /= 100;
    if (!std::isfinite(v)) return false;
    if (negative) v = -v;
    if (v == 0) v = 0;  // no negative zero
    value = v;
    return true;
}

// What ended a field.
enum class Boundary { Separator, LineEnd, End };

// Cuts CP950 text into its records and their fields; with `utf8`, UTF-8 text with
// a separator of one ASCII byte, cut where the same text as CP950 is cut.
class FieldSplitter {
public:
    FieldSplitter(std::string_view text, const std::string& separator, std::size_t start, bool utf8 = false)
        : s_(text),
          n_(text.size()),
          sep_(separator),
          i_(start),
          oneByteSeparator_(separator.size() == 1),
          sepByte_(separator[0]),
          // CR, LF and a separator below 0x40 (comma, TAB, semicolon, ...) are
          // no trail byte, so wherever such a byte stands a character starts:
          // fields then end at the first of them, found without stepping by
          // character. In UTF-8 every ASCII byte starts a character.
          byteSearch_(oneByteSeparator_ && static_cast<unsigned char>(sepByte_) < (utf8 ? 0x80 : 0x40)) {
        stops_[static_cast<unsigned char>('\r')] = stops_[static_cast<unsigned char>('\n')] = true;
        stops_[static_cast<unsigned char>(sepByte_)] = true;
        ends_ = stops_;
        for (int b = 0x81; b < 256; ++b) stops_[b] = true;
    }

    bool done() const { return i_ >= n_; }
    // Where the next field starts.
    std::size_t position() const { return i_; }

    // Where the quoted field that was never closed began (its quote), else npos.
    std::size_t unclosedQuote() const { return unclosedQuote_; }

    // The field at the current position (valid until the next call), and what
    // ends it, which is passed over.
    Boundary next(std::string_view& field) {
        if (s_[i_] == '"') {
            field = quotedField();
        } else {
            const std::size_t start = i_;
            i_ = fieldEnd(i_);
            field = s_.substr(start, i_ - start);
        }
        if (i_ >= n_) return Boundary::End;
        if (atSeparator(i_)) {
            i_ += sep_.size();
            return Boundary::Separator;
        }
        // CR LF, LF or a lone CR ends the row
        if (s_[i_] == '\r' && i_ + 1 < n_ && s_[i_ + 1] == '\n') ++i_;
        ++i_;
        return Boundary::LineEnd;
    }

private:
    bool atSeparator(std::size_t k) const {
        return oneByteSeparator_ ? s_[k] == sepByte_ : s_.compare(k, sep_.size(), sep_) == 0;
    }

    // The end of the field text from k: the next separator or line end at a
    // character start. `stops_` marks the bytes that need a closer look.
    std::size_t fieldEnd(std::size_t k) const {
        if (byteSearch_) {
            while (n_ - k >= 8) {
                const std::uint64_t w = Word(k);
                const std::uint64_t hits =
                    ZeroByteIn(w ^ (kOnes * '\r')) | ZeroByteIn(w ^ (kOnes * '\n')) | ZeroByteIn(w ^ sepWord_);
                // The lowest flag is the first hit (flags above it may be false).
                if (hits != 0) return k + static_cast<std::size_t>(std::countr_zero(hits)) / 8;
                k += 8;
            }
            while (k < n_ && !ends_[static_cast<unsigned char>(s_[k])]) ++k;
            return k;
        }
        while (k < n_) {
            const auto b = static_cast<unsigned char>(s_[k]);
            if (!stops_[b]) {
                k += n_ - k >= 8 && NoStopIn(Word(k)) ? 8 : 1;
                continue;
            }
            if (b >= 0x81) {
                const std::size_t len = CharLength(s_, k);
                if (len == 1 && atSeparator(k)) break;  // a lone high byte as separator
                k += len;
                continue;
            }
            if (b == '\r' || b == '\n' || atSeparator(k)) break;
            ++k;
        }
        return k;
    }

    std::uint64_t Word(std::size_t k) const {
        std::uint64_t w;
        std::memcpy(&w, s_.data() + k, sizeof w);
        return w;
    }
    static std::uint64_t ZeroByteIn(std::uint64_t w) { return (w - kOnes) & ~w & kHigh; }
    // Whether eight bytes hold no stop: no high byte, no CR, LF or separator byte.
    bool NoStopIn(std::uint64_t w) const {
        return ((w & kHigh) | ZeroByteIn(w ^ (kOnes * '\r')) | ZeroByteIn(w ^ (kOnes * '\n')) |
                ZeroByteIn(w ^ sepWord_)) == 0;
    }
    static constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;

    // RFC 4180: doubled quotes are one quote, separators and line breaks are
    // text; what follows the closing quote up to the separator is kept too. A
    // quote never closed takes the rest of the file, as the spreadsheet
    // application reads it.
    std::string_view quotedField() {
        quoted_.clear();
        const std::size_t quote = i_++;
        std::size_t run = i_;  // start of the text not yet copied
        bool closed = false;
        while (i_ < n_) {
            // A quote is no trail byte: each one stands at a character start.
            const void* at = std::memchr(s_.data() + i_, '"', n_ - i_);
            if (at == nullptr) {
                i_ = n_;
                break;
            }
            i_ = static_cast<std::size_t>(static_cast<const char*>(at) - s_.data());
            quoted_.append(s_, run, i_ - run);
            if (i_ + 1 < n_ && s_[i_ + 1] == '"') {
                quoted_ += '"';
                i_ += 2;
                run = i_;
                continue;
            }
            ++i_;
            closed = true;
            break;
        }
        if (!closed) {
            quoted_.append(s_, run, n_ - run);
            unclosedQuote_ = quote;
        }
        const std::size_t start = i_;
        i_ = fieldEnd(i_);
        quoted_.append(s_, start, i_ - start);
        return quoted_;
    }

    const std::string_view s_;
    const std::size_t n_;
    const std::string& sep_;
    std::size_t i_;
    const bool oneByteSeparator_;
    const char sepByte_;
    const std::uint64_t sepWord_ = kOnes * static_cast<unsigned char>(sepByte_);
    const bool byteSearch_;
    std::array<bool, 256> stops_{};
    std::array<bool, 256> ends_{};  // CR, LF and the separator's first byte
    std::string quoted_;            // the text of a quoted field, its doubled quotes undone
    std::size_t unclosedQuote_ = std::string_view::npos;
};

// The separator, where the first record starts, and how the separator is named
// where the sheet is shown.
struct Layout {
    std::string separator;
    std::size_t start = 0;
    std::string name;  // UTF-8
};

// The separators a text file is sniffed for, with their names.
struct Candidate {
    char separator;
    const char* name;
};
constexpr Candidate kCandidates[] = {{',', "逗號 ,"}, {'\t', "TAB"}, {';', "分號 ;"}, {'|', "直線 |"}};
// A text in which no candidate gives the same count of two or more fields on most
// records is one column: its fields are cut at a separator that no text holds
// (NUL bytes are dropped before the text is cut).
constexpr char kNoSeparator = '\0';
// The records sniffed: the first ones, within the first bytes.
constexpr int kSniffedRecords = 50;
constexpr std::size_t kSniffedBytes = std::size_t{64} * 1024;

// How well `separator` cuts the first records from `start`: the count of records
// (empty lines aside) that have the most common count of fields, and that count.
struct Fit {
    int records = 0;
    int fields = 0;
};

Fit FitOf(std::string_view s, std::size_t start, char separator, bool utf8) {
    const std::string sep(1, separator);
    const bool whole = s.size() - start <= kSniffedBytes;
    const std::string_view sample = whole ? s : s.substr(0, start + kSniffedBytes);
    FieldSplitter fields(sample, sep, start, utf8);
    std::vector<int> counts;
    int count = 1;
    bool empty = true;
    while (!fields.done() && static_cast<int>(counts.size()) < kSniffedRecords) {
        std::string_view field;
        const Boundary after = fields.next(field);
        empty = empty && field.empty() && after != Boundary::Separator;
        if (after == Boundary::Separator) {
            ++count;
            continue;
        }
        // A record cut by the sample's end is not counted.
        if (after == Boundary::LineEnd || whole) {
            if (!empty) counts.push_back(count);
        }
        count = 1;
        empty = true;
    }
    Fit best;
    std::sort(counts.begin(), counts.end());
    for (std::size_t i = 0; i < counts.size();) {
        std::size_t j = i;
        while (j < counts.size() && counts[j] == counts[i]) ++j;
        const int records = static_cast<int>(j - i);
        if (records > best.records || (records == best.records && counts[i] > best.fields)) best = {records, counts[i]};
        i = j;
    }
    return best;
}

bool OnlyDecimalCommas(std::string_view s) {
    bool any = false;
    for (std::size_t k = 0; k < s.size(); ++k) {
        if (s[k] != ',') continue;
        if (k == 0 || k + 1 == s.size() || !IsDigit(s[k - 1]) || !IsDigit(s[k + 1])) return false;
        any = true;
    }
    return any;
}

std::string NameOfSeparator(std::string_view separator) {
    for (const Candidate& c : kCandidates)
        if (separator.size() == 1 && separator[0] == c.separator) return c.name;
    if (separator.size() == 1 && separator[0] == kNoSeparator) return "無（單欄）";
    return "「" + std::string(separator) + "」";
}

// A first line "sep=X" (not a row) gives the separator; else the text's first
// records decide, as sniffing CSV readers do: of comma, TAB, semicolon and
// vertical bar, the one that cuts most records into the same count of two or more
// fields (quotes respected), ties to the larger count, then to TAB for UTF-16 and
// .txt/.tsv files, then in that order. `utf8`: the text is UTF-8 (else CP950).
Layout ChooseSeparator(std::string_view s, bool utf16, std::string_view fileName, bool utf8 = false) {
    Layout layout;
    std::size_t& i = layout.start;
    if (s.size() >= 5 && (s.substr(0, 4) == "sep=" || s.substr(0, 4) == "SEP=")) {
        const std::size_t len = utf8 ? 1 : CharLength(s, 4);
        const std::size_t after = 4 + len;
        const char c = s[4];
        if (c != '\r' && c != '\n' && c != '"' && (after == s.size() || s[after] == '\r' || s[after] == '\n')) {
            layout.separator.assign(s.substr(4, len));
            i = after;
            if (i < s.size() && s[i] == '\r') ++i;
            if (i < s.size() && s[i] == '\n') ++i;
            layout.name = NameOfSeparator(layout.separator);
            return layout;
        }
    }
    const bool tabFirst =
        utf16 || core::EndsWithIgnoringAsciiCase(fileName, ".txt") || core::EndsWithIgnoringAsciiCase(fileName, ".tsv");
    // "1,5;2,5": where semicolons cut as many records as commas do and every
    // comma stands between digits, the commas are decimal commas.
    const bool decimalCommas = OnlyDecimalCommas(s.substr(i, kSniffedBytes));
    Fit best;
    char chosen = kNoSeparator;
    for (const Candidate& c : kCandidates) {
        const Fit fit = FitOf(s, i, c.separator, utf8);
        if (fit.fields < 2) continue;
        const bool better = fit.records > best.records ||
                            (fit.records == best.records &&
                             (fit.fields > best.fields ||
                              (fit.fields == best.fields && ((tabFirst && c.separator == '\t') ||
                                                             (c.separator == ';' && chosen == ',' && decimalCommas)))));
        if (better) {
            best = fit;
            chosen = c.separator;
        }
    }
    layout.separator.assign(1, chosen);
    layout.name = NameOfSeparator(layout.separator);
    return layout;
}

// A field of the first rows whose text loses characters in CP950, as the file held
// it (UTF-8).
struct LossyField {
    int row, col;
    std::string utf8;
};

// Finds, in the file's text as UTF-8, the fields of the first
// SourceGrid::kOriginalTextRows rows from the first row with a value (the grid's
// first rows) that lose characters in CP950, cut as the CP950 text will be cut.
// Returns false when `utf8` is not `whole` and ends before those rows do.
bool FindLossyFields(std::string_view utf8, bool utf16, std::string_view fileName, bool whole,
                     std::vector<LossyField>& found) {
    found.clear();
    // A separator line naming a character beyond ASCII: the CP950 text's
    // separator is another byte sequence than the UTF-8 one, so the cuts could
    // differ; such a file keeps no originals.
    if (utf8.size() >= 5 && (utf8.starts_with("sep=") || utf8.starts_with("SEP=")) &&
        static_cast<unsigned char>(utf8[4]) >= 0x80)
        return true;
    const Layout layout = ChooseSeparator(utf8, utf16, fileName, true);
    if (layout.separator.size() != 1 || static_cast<unsigned char>(layout.separator[0]) >= 0x80) return true;
    FieldSplitter fields(utf8, layout.separator, layout.start, true);
    int row = 0, col = 0, top = -1;
    while (!fields.done()) {
        std::string_view field;
        const Boundary after = fields.next(field);
        if (after == Boundary::End && !whole) return false;  // the field may go on
        if (!field.empty()) {
            if (top < 0) top = row;
            if (row - top < SourceGrid::kOriginalTextRows && Cp950Loses(field))
                found.push_back({row, col, std::string(field)});
        }
        if (after == Boundary::Separator) {
            ++col;
        } else if (after == Boundary::LineEnd) {
            ++row;
            col = 0;
            if (top >= 0 && row - top >= SourceGrid::kOriginalTextRows) return true;
        }
    }
    return whole;
}

// What a field gives as a cell: a code stays text, number text is kept as it is
// (its blanks trimmed), other numbers the spreadsheet application would read
// become numbers, the rest is text. True with the cell's text in `text`, false
// with a number in `value`.
[[gnu::always_inline]] inline bool FieldValue(std::string_view field, char decimal, std::string_view& text,
                                              double& value) {
    text = field;
    // Codes and numbers start, after spaces, with a digit, a sign or the decimal
    // separator: any other field is text without a closer look.
    std::size_t first = 0;
    while (first < field.size() && field[first] == ' ') ++first;
    if (first < field.size()) {
        const char c = field[first];
        if (!IsDigit(c) && c != '-' && c != '+' && c != decimal) return true;
    }
    if (CsvFieldIsCode(field)) return true;
    const std::string_view trimmed = TrimSpaces(field);
    if (IsNumberText(trimmed, decimal)) {
        text = trimmed;
        return true;
    }
    return !CsvFieldNumber(field, value);
}

// A field as its cell; an empty field gives none. `original`: the field as the
// file held it when it lost characters to CP950, kept beside a text cell that is
// the whole field.
// Inlined where it is called: in the text reader's loop, per field, a call costs
// a tenth of the read.
[[gnu::always_inline]] inline void PutField(SheetBuilder& out, int row, int col, std::string_view field, char decimal,
                                            std::string_view original, TextLoss loss) {
    if (field.empty()) return;
    if (row >= SheetBuilder::kMaxRows || col >= SheetBuilder::kMaxCols) {
        out.text(row, col, field);  // refused there with the sheet's limits
        return;
    }
    std::string_view text;
    double v = 0;
    if (!FieldValue(field, decimal, text, v)) return out.number(row, col, v);
    if (!original.empty() && text.size() == field.size())
        out.lossyText(row, col, text, original, loss);
    else
        out.text(row, col, text);
}

// How many fields with text the records from `start` hold, for the builder's
// reservation: the places where a run of other bytes follows a line end or the
// separator's last byte (or the start). Quoted separators and line breaks, and
// trail bytes that equal the separator, only add places, so for the usual
// one-byte separators it is an upper bound; for a separator of two bytes it can
// fall short, and the cells then grow past it.
std::size_t FieldsWithTextAtMost(std::string_view text, std::size_t start, const std::string& separator) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu, kHigh = 0x8080808080808080u, kOnes = 0x0101010101010101u;
    const auto sep = static_cast<unsigned char>(separator.back());
    // The high bit of each byte that equals `b` (exactly: no false flags).
    const auto equal = [](std::uint64_t w, std::uint64_t pattern) {
        const std::uint64_t x = w ^ pattern;
        return ~(((x & kLow7) + kLow7) | x | kLow7);
    };
    std::size_t count = 0;
    std::uint64_t before = kHigh;  // the byte before the start counts as a boundary
    std::size_t i = start;
    for (; text.size() - i >= 8; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + i, sizeof w);
        const std::uint64_t boundary = equal(w, kOnes * '\r') | equal(w, kOnes * '\n') | equal(w, kOnes * sep);
        // Each byte's flag beside the flag of the byte before it.
        const std::uint64_t previous = boundary << 8 | before >> 56;
        // The flags are high bits alone: as 0 or 1 per byte, a multiply sums
        // them into the top byte.
        count += static_cast<std::size_t>((((previous & ~boundary & kHigh) >> 7) * kOnes) >> 56);
        before = boundary;
    }
    bool afterBoundary = (before >> 63) != 0;
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool b = c == '\r' || c == '\n' || c == sep;
        count += afterBoundary && !b ? 1 : 0;
        afterBoundary = b;
    }
    return count;
}

// The warning about invalid UTF-8 names the cell of its first "?" too: the
// spreadsheet application's name of the cell as the file places it (row and
// column from 0 here).
void NameMendedCell(DecodedText& decoded, int row, int col) {
    const DecodedText::InvalidUtf8& invalid = decoded.invalidUtf8;
    if (invalid.warning >= decoded.warnings.size()) return;
    std::string column;
    for (int c = col + 1; c > 0; c = (c - 1) / 26) column.insert(column.begin(), static_cast<char>('A' + (c - 1) % 26));
    decoded.warnings[invalid.warning] =
        core::Big5("第 " + std::to_string(invalid.line) + " 行（儲存格 " + column + std::to_string(row + 1) +
                   "）有無效的 UTF-8 位元組，已改為「?」（全檔共 " + std::to_string(invalid.bytes) + " 個位元組）");
}

}  // namespace

void PutTextField(SheetBuilder& out, int row, int col, std::string_view cp950, std::string_view original,
                  TextLoss loss) {
    PutField(out, row, col, cp950, core::Locale().decimalSeparator, original, loss);
}

void ReadCsv(std::string_view bytes, std::string_view fileName, SheetBuilder& out) {
    std::string text(bytes);
    ReadCsvInPlace(text, fileName, out);
}

void ReadCsvInPlace(std::string& bytes, std::string_view fileName, SheetBuilder& out) {
    std::vector<LossyField> lossy;
    DecodedText decoded = DecodeToCp950InPlace(bytes, [&](std::string_view utf8, bool utf16, bool whole) {
        return !FindLossyFields(utf8, utf16, fileName, whole, lossy);
    });
    bool utf8 = decoded.utf8;
    Layout layout = ChooseSeparator(bytes, decoded.utf16, fileName, utf8);
    if (utf8 && (layout.separator.size() != 1 || static_cast<unsigned char>(layout.separator[0]) >= 0x80)) {
        // A separator beyond ASCII ("sep=；"): the UTF-8 text cannot be cut by it
        // byte for byte; the text is converted as a whole and cut as CP950.
        bytes.resize(static_cast<std::size_t>(WriteCp950(bytes.data(), bytes) - bytes.data()));
        utf8 = false;
        decoded.invalidUtf8.offset = std::string::npos;
        layout = ChooseSeparator(bytes, decoded.utf16, fileName);
    }
    const std::string_view text = bytes;
    out.separator(core::Big5(layout.name));
    // The lossy fields' originals go with their cells; dropped NULs may have
    // joined pieces of the text into other cuts (CR NUL LF), so none then.
    if (decoded.droppedNul) lossy.clear();
    auto pending = lossy.cbegin();
    // The texts are pieces of the text (numbers keep about their length).
    out.reserve(FieldsWithTextAtMost(text, layout.start, layout.separator), text.size() - layout.start);
    FieldSplitter fields(text, layout.separator, layout.start, utf8);
    const char decimal = core::Locale().decimalSeparator;
    std::string held;  // a UTF-8 text's field as CP950
    // The loop twice over, for CP950 text and for UTF-8 text whose fields are
    // converted each on its own, so that the common CP950 loop does no more than
    // it must.
    const auto cut = [&](auto heldText) {
        int row = 0, col = 0;
        while (!fields.done()) {
            std::string_view field;
            const Boundary after = fields.next(field);
            if constexpr (decltype(heldText)::value) {
                // Each field whole, made Traditional where CP950 lacks its characters.
                held.clear();
                const TextLoss loss = AppendHeldCp950(held, field, decoded.gb18030);
                PutField(out, row, col, held, decimal, loss == TextLoss::None ? std::string_view() : field, loss);
            } else {
                std::string_view original;
                if (pending != lossy.cend() && pending->row == row && pending->col == col) [[unlikely]]
                    original = (pending++)->utf8;
                PutField(out, row, col, field, decimal, original, TextLoss::None);
            }
            if (after == Boundary::Separator) {
                ++col;
            } else if (after == Boundary::LineEnd) {
                ++row;
                col = 0;
            }
        }
    };
    if (utf8)
        cut(std::true_type{});
    else
        cut(std::false_type{});
    // The warning about invalid UTF-8 names the cell of its first "?": the text
    // cut again up to it (rare: only a damaged file has one).
    if (const std::size_t mended = decoded.invalidUtf8.offset; mended != std::string_view::npos) {
        FieldSplitter again(text, layout.separator, layout.start, utf8);
        int mendedRow = 0, mendedCol = 0;
        while (!again.done()) {
            std::string_view field;
            const Boundary after = again.next(field);
            if (mended < again.position()) {
                NameMendedCell(decoded, mendedRow, mendedCol);
                break;
            }
            if (after == Boundary::Separator) {
                ++mendedCol;
            } else if (after == Boundary::LineEnd) {
                ++mendedRow;
                mendedCol = 0;
            }
        }
    }
    for (std::string& warning : decoded.warnings) out.warning(std::move(warning));
    if (const std::size_t quote = fields.unclosedQuote(); quote != std::string_view::npos)
        out.warning(
            core::Big5("第 " + std::to_string(LineAt(text, quote)) + " 行的引號沒有結束，其後的內容都在同一格"));
}

}  // namespace sheet
