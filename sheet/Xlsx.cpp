// The xlsx reader (Office Open XML spreadsheets, transitional and Strict).
//
// Road through the package: _rels/.rels names the workbook part; its
// <workbookView activeTab> picks the active sheet among <sheets> in order; the
// workbook's relationships give that sheet's part, the shared strings and the
// styles. The sheet part is parsed in one streaming pass; its <dimension> only
// sizes the reservation for the cells (within what the part's size allows), the
// used range is what the cells say.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/Cp950.h"
#include "core/Error.h"
#include "core/Locale.h"
#include "sheet/BuiltinFormats.h"
#include "sheet/CellValues.h"
#include "sheet/Readers.h"
#include "sheet/Xml.h"
#include "sheet/Zip.h"

namespace sheet {

namespace {

using xml::Attribute;

constexpr std::uint64_t kSmallPart = std::uint64_t{64} << 20;  // rels, workbook, styles

[[noreturn]] void Fail(const std::string& what) { throw core::Error(kSheetError, "damaged xlsx file: " + what); }

std::string Cp950(std::string_view utf8) { return core::cp950::FromUtf8(utf8); }

std::string PartWhat(const std::string& part) { return "damaged xlsx file: the part " + Cp950(part); }

void ParsePart(const zip::Archive& zip, std::int64_t index, xml::Handler& handler, std::uint64_t maxBytes,
               xml::Engine engine = xml::Engine::Expat) {
    xml::ParseEntry(zip, index, handler, PartWhat(zip.name(index)), maxBytes, engine);
}

bool ParseUnsigned(std::string_view text, std::uint64_t& value) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

bool IsTrue(std::string_view text) { return text == "1" || text == "true" || text == "on"; }

// ---- package paths --------------------------------------------------------

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The part a relationship of `source` points at: relative to the source's folder,
// or from the package root when it starts with '/'; "." and ".." resolved,
// %-escapes decoded.
std::string ResolveTarget(std::string_view source, std::string_view target) {
    std::string decoded;
    for (std::size_t i = 0; i < target.size(); ++i) {
        char c = target[i];
        if (c == '%' && i + 2 < target.size() && HexDigit(target[i + 1]) >= 0 && HexDigit(target[i + 2]) >= 0) {
            c = static_cast<char>(HexDigit(target[i + 1]) * 16 + HexDigit(target[i + 2]));
            i += 2;
        } else if (c == '\\') {
            c = '/';
        }
        decoded.push_back(c);
    }
    std::string path;
    if (decoded.empty() || decoded.front() != '/') {
        const auto slash = source.rfind('/');
        if (slash != std::string_view::npos) path.assign(source.substr(0, slash + 1));
    }
    path += decoded;

    std::vector<std::string_view> parts;
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

// "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels"
std::string RelsPartOf(std::string_view part) {
    const auto slash = part.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
    const std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
    return std::string(folder) + "_rels/" + std::string(file) + ".rels";
}

struct Relationship {
    std::string id, type, target;
};

// The last segment of a relationship type: the transitional
// ".../officeDocument/2006/relationships/worksheet" and the Strict
// "http://purl.oclc.org/ooxml/officeDocument/relationships/worksheet" both give
// "worksheet".
std::string_view TypeName(std::string_view type) {
    const auto slash = type.rfind('/');
    return slash == std::string_view::npos ? type : type.substr(slash + 1);
}

class RelsHandler : public xml::Handler {
public:
    std::vector<Relationship> rels;
    void startElement(std::string_view name, const char** atts) override {
        if (name != "Relationship") return;
        const char* mode = Attribute(atts, "TargetMode");
        if (mode != nullptr && std::string_view(mode) == "External") return;
        const char* id = Attribute(atts, "Id");
        const char* type = Attribute(atts, "Type");
        const char* target = Attribute(atts, "Target");
        if (target == nullptr) return;
        rels.push_back({id ? id : "", type ? type : "", target});
    }
    void endElement(std::string_view) override {}
};

// Relationships of `part`, targets resolved; empty when it has none.
std::vector<Relationship> ReadRels(const zip::Archive& zip, std::string_view part) {
    const std::string relsPart = part.empty() ? std::string("_rels/.rels") : RelsPartOf(part);
    const auto index = zip.find(relsPart);
    if (index < 0) return {};
    RelsHandler handler;
    ParsePart(zip, index, handler, kSmallPart);
    for (auto& rel : handler.rels) rel.target = ResolveTarget(part, rel.target);
    return std::move(handler.rels);
}

const Relationship* FindType(const std::vector<Relationship>& rels, std::string_view typeName) {
    for (const auto& rel : rels)
        if (TypeName(rel.type) == typeName) return &rel;
    return nullptr;
}

// ---- workbook -------------------------------------------------------------

struct SheetRef {
    std::string name, rid;
};

class WorkbookHandler : public xml::Handler {
public:
    std::vector<SheetRef> sheets;
    std::uint64_t activeTab = 0;
    bool date1904 = false;
    bool sawWorkbook = false;

    void startElement(std::string_view name, const char** atts) override {
        if (!sawWorkbook) {
            if (name != "workbook")
                Fail("the workbook part's root element is <" + std::string(name) + ">, not <workbook>");
            sawWorkbook = true;
            return;
        }
        if (name == "workbookPr") {
            if (const char* v = Attribute(atts, "date1904")) date1904 = IsTrue(v);
        } else if (name == "workbookView" && !sawView_) {
            sawView_ = true;  // the first window is the one the workbook opens with
            if (const char* v = Attribute(atts, "activeTab")) {
                std::uint64_t tab = 0;
                if (ParseUnsigned(v, tab)) activeTab = tab;
            }
        } else if (name == "sheets") {
            inSheets_ = true;
        } else if (name == "sheet" && inSheets_) {
            const char* sheetName = Attribute(atts, "name");
            const char* rid = Attribute(atts, "id");  // r:id, in either variant's namespace
            sheets.push_back({sheetName ? sheetName : "", rid ? rid : ""});
        }
    }
    void endElement(std::string_view name) override {
        if (name == "sheets") {
            inSheets_ = false;
            parser->stop();  // workbookPr and bookViews come before <sheets>
        }
    }

private:
    bool sawView_ = false;
    bool inSheets_ = false;
};

// ---- styles: which cell formats show dates ---------------------------------

// A format code shows a date when it has a date or time code (d, m, y, h, s) outside
// quoted text, [brackets] (colours, locales, conditions, elapsed time) and the
// characters that \, _ and * make literal.
bool IsDateFormatCode(std::string_view code) {
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"') {
            const auto close = code.find('"', i + 1);
            if (close == std::string_view::npos) return false;
            i = close;
        } else if (c == '[') {
            const auto close = code.find(']', i + 1);
            if (close == std::string_view::npos) return false;
            i = close;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;
        } else {
            switch (c) {
                case 'd':
                case 'D':
                case 'm':
                case 'M':
                case 'y':
                case 'Y':
                case 'h':
                case 'H':
                case 's':
                case 'S': return true;
                default: break;
            }
        }
    }
    return false;
}

class StylesHandler : public xml::Handler {
public:
    std::unordered_map<std::uint64_t, bool> customIsDate;
    std::vector<std::uint64_t> xfFormats;  // numFmtId of each cellXfs entry

    void startElement(std::string_view name, const char** atts) override {
        if (name == "numFmts") {
            inNumFmts_ = true;
        } else if (name == "numFmt" && inNumFmts_) {
            const char* id = Attribute(atts, "numFmtId");
            const char* code = Attribute(atts, "formatCode");
            std::uint64_t n = 0;
            if (id != nullptr && code != nullptr && ParseUnsigned(id, n)) customIsDate[n] = IsDateFormatCode(code);
        } else if (name == "cellXfs") {
            inCellXfs_ = true;
        } else if (name == "xf" && inCellXfs_) {
            std::uint64_t n = 0;
            const char* id = Attribute(atts, "numFmtId");
            if (id == nullptr || !ParseUnsigned(id, n)) n = 0;
            xfFormats.push_back(n);
        }
    }
    void endElement(std::string_view name) override {
        if (name == "numFmts") inNumFmts_ = false;
        if (name == "cellXfs") {
            inCellXfs_ = false;
            parser->stop();  // numFmts come first; nothing after cellXfs matters
        }
    }

    std::vector<bool> dateStyles() const {
        std::vector<bool> out;
        out.reserve(xfFormats.size());
        for (const auto id : xfFormats) {
            const auto it = customIsDate.find(id);
            // A number the file gives no code for is one of the built-in formats.
            out.push_back(it != customIsDate.end()
                              ? it->second
                              : id <= 0xFFFF && formats::ShowsDateWithoutCode(static_cast<int>(id)));
        }
        return out;
    }

private:
    bool inNumFmts_ = false;
    bool inCellXfs_ = false;
};

// ---- strings ---------------------------------------------------------------

// Decodes the _xHHHH_ escapes with which OOXML writes characters XML cannot hold
// (_x000D_ for CR; _x005F_ for a literal underscore) in place.
void DecodeEscapes(std::string& text) {
    if (text.find("_x") == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    auto escapeAt = [&](std::size_t at, unsigned& unit) {
        if (at + 7 > text.size() || text[at] != '_' || text[at + 1] != 'x' || text[at + 6] != '_') return false;
        unit = 0;
        for (std::size_t k = at + 2; k < at + 6; ++k) {
            const int d = HexDigit(text[k]);
            if (d < 0) return false;
            unit = unit * 16 + static_cast<unsigned>(d);
        }
        return true;
    };
    while (i < text.size()) {
        unsigned unit = 0;
        if (!escapeAt(i, unit)) {
            out.push_back(text[i++]);
            continue;
        }
        i += 7;
        char32_t cp = unit;
        unsigned low = 0;
        if (unit >= 0xD800 && unit < 0xDC00 && escapeAt(i, low) && low >= 0xDC00 && low < 0xE000) {
            cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 7;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            cp = 0xFFFD;
        }
        if (cp == 0) continue;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    text.swap(out);
}

// The shared strings, already CP950, in one arena; beside them the UTF-8 texts of
// the strings that lost characters to CP950, for cells of the title rows (which
// strings those cells use is known only once the sheet is read).
class StringTable {
public:
    StringTable() { starts_.push_back(0); }
    void add(std::string_view utf8) {
        if (const TextLoss loss = AppendHeldCp950(arena_, utf8); loss != TextLoss::None) {
            lossy_.push_back({static_cast<std::uint32_t>(size()), static_cast<std::uint32_t>(originals_.size()),
                              static_cast<std::uint32_t>(utf8.size()), loss});
            originals_.append(utf8);
        }
        // The part is at most 1 GB, and CP950 is never longer than UTF-8.
        starts_.push_back(static_cast<std::uint32_t>(arena_.size()));
    }
    std::size_t size() const { return starts_.size() - 1; }
    std::string_view at(std::size_t i) const {
        return std::string_view(arena_).substr(starts_[i], starts_[i + 1] - starts_[i]);
    }
    // The UTF-8 text of string i when its CP950 text lost characters, else nothing;
    // how it came through in `loss`.
    std::optional<std::string_view> original(std::size_t i, TextLoss& loss) const {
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
    std::vector<std::uint32_t> starts_;
    std::vector<Lossy> lossy_;  // by index
    std::string originals_;
};

// <si> items: plain <t>, or rich-text runs <r><t> whose texts are joined; the
// phonetic runs <rPh> (Japanese readings) are no part of the text.
class SharedStringsHandler : public xml::Handler {
public:
    explicit SharedStringsHandler(StringTable& table) : table_(table) {}
    void startElement(std::string_view name, const char**) override {
        if (name == "si") {
            inItem_ = true;
            text_.clear();
        } else if (name == "rPh") {
            ++phonetic_;
        } else if (name == "t" && inItem_ && phonetic_ == 0) {
            parser->collectText(true);
        }
    }
    void endElement(std::string_view name) override {
        if (name == "t") {
            parser->collectText(false);
        } else if (name == "rPh") {
            --phonetic_;
        } else if (name == "si") {
            inItem_ = false;
            DecodeEscapes(text_);
            table_.add(text_);
        }
    }
    void characters(std::string_view text) override { text_.append(text); }
    void restart() override {
        table_ = StringTable();
        inItem_ = false;
        phonetic_ = 0;
    }

private:
    StringTable& table_;
    std::string text_;
    bool inItem_ = false;
    int phonetic_ = 0;
};

// ---- the sheet -------------------------------------------------------------

enum class CellType { Number, Shared, FormulaText, Boolean, Error, Inline, IsoDate };

CellType ParseCellType(const char* t) {
    const std::string_view v(t);
    if (v == "s") return CellType::Shared;
    if (v == "str") return CellType::FormulaText;
    if (v == "inlineStr") return CellType::Inline;
    if (v == "b") return CellType::Boolean;
    if (v == "e") return CellType::Error;
    if (v == "d") return CellType::IsoDate;
    return CellType::Number;  // "n" and anything unknown
}

// "B12" -> row 11, column 1. A reference of letters alone keeps `row`. A row
// number of 0 or below ("A0", "A-5") gives a row before the first, and numbers too
// large for a sheet ("A2147483648", "XFE1", "AAAA1") stay too large: the builder
// refuses all of them as positions outside a sheet.
bool ParseCellRef(const char* ref, std::int64_t& row, std::int64_t& col) {
    constexpr std::int64_t kBeyond = std::int64_t{1} << 40;  // far past any sheet, far from overflow
    const char* p = ref;
    if (*p == '$') ++p;
    std::int64_t c = 0;
    int letters = 0;
    for (; (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z'); ++p, ++letters)
        if (c < kBeyond) c = c * 26 + ((*p | 0x20) - 'a' + 1);
    if (letters == 0) return false;
    if (*p == '$') ++p;
    const bool negative = *p == '-';
    if (negative) ++p;
    std::int64_t r = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits)
        if (r < kBeyond) r = r * 10 + (*p - '0');
    if (*p != '\0' || (negative && digits == 0)) return false;
    if (digits > 0) row = negative ? -r - 1 : r - 1;
    col = c - 1;
    return true;
}

int ToIndex(std::int64_t n) {
    // The builder refuses positions beyond a sheet; keep huge ones huge, not wrapped.
    constexpr std::int64_t kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min() + 1;
    return static_cast<int>(n > kMax ? kMax : n < kMin ? kMin : n);
}

class SheetHandler : public xml::Handler {
public:
    // `partBytes`: at most how large the sheet part is (zip::Archive::sizeBound).
    SheetHandler(SheetBuilder& out, const StringTable& strings, const std::vector<bool>& dateStyles, bool date1904,
                 std::string sheetName, std::uint64_t partBytes)
        : out_(out),
          strings_(strings),
          dateStyles_(dateStyles),
          date1904_(date1904),
          sheetName_(std::move(sheetName)),
          partBytes_(partBytes) {}

    void startElement(std::string_view name, const char** atts) override {
        if (!sawRoot_) {
            sawRoot_ = true;
            if (name == "chartsheet")
                throw core::Error(kSheetError, "the active sheet \"" + sheetName_ +
                                                   "\" of this xlsx file is a chart sheet, "
                                                   "which holds no cells");
            // Any other part (the workbook, the styles) has no cells to give.
            if (name != "worksheet" && name != "dialogsheet" && name != "macrosheet")
                Fail("the sheet \"" + sheetName_ + "\" has a part whose root element is <" + std::string(name) +
                     ">, not <worksheet>");
            return;
        }
        if (!inSheetData_) {
            if (name == "dimension") sawDimension_ = reserveFor(xml::Attribute(atts, "ref"));
            if (name == "sheetData") {
                inSheetData_ = true;
                // Without a stated range (some writers leave it out), what the
                // part's size allows.
                if (!sawDimension_) out_.reserve(partBytes_ / kMinCellBytes, partBytes_ / 4);
            }
            return;
        }
        if (inCell_) {
            if (name == "v") {
                value_.clear();
                inValue_ = true;
                parser->collectText(true);
            } else if (name == "f") {
                hasFormula_ = true;
            } else if (name == "is") {
                hasInline_ = true;
                inline_.clear();
            } else if (name == "rPh") {
                ++phonetic_;
            } else if (name == "t" && hasInline_ && phonetic_ == 0) {
                parser->collectText(true);
            }
            return;
        }
        if (name == "c") {
            startCell(atts);
        } else if (name == "row") {
            std::int64_t r = nextRow_;
            for (const char** a = atts; *a != nullptr; a += 2) {
                if (std::string_view(a[0]) == "r") {
                    std::uint64_t n = 0;
                    if (ParseUnsigned(a[1], n) && n >= 1 && n <= 0x7FFFFFFF) r = static_cast<std::int64_t>(n) - 1;
                }
            }
            row_ = r;
            nextRow_ = r + 1;
            nextCol_ = 0;
        }
    }

    void endElement(std::string_view name) override {
        if (!inSheetData_) return;
        if (inCell_) {
            if (name == "v") {
                parser->collectText(false);
                inValue_ = false;
                hasValue_ = true;
            } else if (name == "t") {
                parser->collectText(false);
            } else if (name == "rPh") {
                --phonetic_;
            } else if (name == "c") {
                inCell_ = false;
                endCell();
            }
            return;
        }
        if (name == "sheetData") {
            inSheetData_ = false;
            parser->stop();  // nothing after the cells counts
        }
    }

    void characters(std::string_view text) override {
        if (inValue_)
            value_.append(text);
        else
            inline_.append(text);
    }

    void restart() override {
        out_ = SheetBuilder();
        budget_ = TextBudget();
        sawRoot_ = sawDimension_ = inSheetData_ = inCell_ = inValue_ = false;
        row_ = nextRow_ = nextCol_ = 0;
    }

private:
    // The stated used range ("A1:O100001") reserves its cells, but never more
    // than the part can hold: a value cell takes at least kMinCellBytes of it
    // ("<c><v>1</v></c>"), so a range that lies costs no more than the part's size
    // says. Texts are guessed at a quarter of the part.
    static constexpr std::uint64_t kMinCellBytes = 15;
    // True when `ref` is a range and its cells were reserved.
    bool reserveFor(const char* ref) {
        if (ref == nullptr) return false;
        const std::string_view range(ref);
        const auto colon = range.find(':');
        if (colon == std::string_view::npos) return false;
        std::int64_t r1 = 0, c1 = 0, r2 = 0, c2 = 0;
        if (!ParseCellRef(std::string(range.substr(0, colon)).c_str(), r1, c1) ||
            !ParseCellRef(std::string(range.substr(colon + 1)).c_str(), r2, c2))
            return false;
        if (r2 < r1 || c2 < c1 || r1 < 0 || c1 < 0 || r2 >= SheetBuilder::kMaxRows || c2 >= SheetBuilder::kMaxCols)
            return false;
        const auto cells = static_cast<std::uint64_t>(r2 - r1 + 1) * static_cast<std::uint64_t>(c2 - c1 + 1);
        out_.reserve(std::min(cells, partBytes_ / kMinCellBytes), partBytes_ / 4);
        return true;
    }

    void startCell(const char** atts) {
        inCell_ = true;
        hasValue_ = hasFormula_ = hasInline_ = styled_ = false;
        phonetic_ = 0;
        type_ = CellType::Number;
        style_ = 0;
        std::int64_t row = row_, col = nextCol_;
        for (const char** a = atts; *a != nullptr; a += 2) {
            const char* attr = a[0];
            if (attr[0] == '\0' || attr[1] != '\0') continue;  // r, t and s are one letter
            switch (attr[0]) {
                case 'r': {
                    std::int64_t r = row_, c = nextCol_;
                    if (ParseCellRef(a[1], r, c)) {
                        row = r;
                        col = c;
                    }
                    break;
                }
                case 't': type_ = ParseCellType(a[1]); break;
                case 's': {
                    std::uint64_t s = 0;
                    if (ParseUnsigned(a[1], s)) {
                        style_ = s;
                        styled_ = s != 0;  // style 0 is the sheet's plain look
                    }
                    break;
                }
                default: break;
            }
        }
        cellRow_ = ToIndex(row);
        cellCol_ = ToIndex(col);
        nextCol_ = col + 1;
    }

    // A cell that holds no value: it counts for the used range when it has a style of
    // its own or a formula (one whose result the file does not carry).
    void noValue() {
        if (styled_ || hasFormula_) out_.formatted(cellRow_, cellCol_);
    }

    void putText(std::string_view utf8) {
        text_.clear();
        const TextLoss loss = AppendHeldCp950(text_, utf8);
        budget_.spend(text_.size());
        if (loss != TextLoss::None)
            out_.lossyText(cellRow_, cellCol_, text_, utf8, loss);
        else
            out_.text(cellRow_, cellCol_, text_);
    }

    void endCell() {
        switch (type_) {
            case CellType::Shared: {
                if (!hasValue_) return noValue();
                std::uint64_t index = 0;
                const std::string_view v = Trimmed(value_);
                if (!ParseUnsigned(v, index) || index >= strings_.size())
                    Fail("the cell " + CellName() + " refers to shared string " + std::string(v) +
                         ", but the workbook has " + std::to_string(strings_.size()));
                const std::string_view text = strings_.at(static_cast<std::size_t>(index));
                budget_.spend(text.size());
                TextLoss loss = TextLoss::None;
                if (const auto original = strings_.original(static_cast<std::size_t>(index), loss))
                    return out_.lossyText(cellRow_, cellCol_, text, *original, loss);
                out_.text(cellRow_, cellCol_, text);
                return;
            }
            case CellType::Inline:
                if (hasInline_) {
                    DecodeEscapes(inline_);
                    return putText(inline_);
                }
                if (hasValue_) return putText(value_);
                return noValue();
            case CellType::FormulaText:
                if (!hasValue_) return noValue();
                return putText(value_);
            case CellType::Boolean: {
                if (!hasValue_) return noValue();
                const std::string_view v = Trimmed(value_);
                if (v == "1" || v == "true" || v == "TRUE") return out_.boolean(cellRow_, cellCol_, true);
                if (v == "0" || v == "false" || v == "FALSE") return out_.boolean(cellRow_, cellCol_, false);
                return putText(value_);
            }
            case CellType::Error: return out_.error(cellRow_, cellCol_);
            case CellType::IsoDate: {
                if (!hasValue_) return noValue();
                if (const auto serial = ParseIsoDate(value_)) return out_.date(cellRow_, cellCol_, *serial);
                return putText(value_);
            }
            case CellType::Number: {
                if (!hasValue_) return noValue();
                const bool isDate = style_ < dateStyles_.size() && dateStyles_[style_];
                if (!isDate) {
                    // Most values are written as the grid writes numbers already
                    // (338, 1100.31): their text is the cell's text.
                    const std::string_view v = Trimmed(value_);
                    const char decimal =
                        core::Locale().decimalSeparator != '\0' ? core::Locale().decimalSeparator : '.';
                    if (IsNumberText(v, '.') && (decimal == '.' || v.find('.') == std::string_view::npos))
                        return out_.text(cellRow_, cellCol_, v);
                }
                const auto number = ParseNumber(value_);
                if (!number) {
                    if (Trimmed(value_).empty()) return noValue();
                    return putText(value_);
                }
                if (isDate) return out_.date(cellRow_, cellCol_, *number, date1904_);
                return out_.number(cellRow_, cellCol_, *number);
            }
        }
    }

    static std::string_view Trimmed(std::string_view v) {
        while (!v.empty() && (v.front() == ' ' || v.front() == '\n' || v.front() == '\r' || v.front() == '\t'))
            v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\n' || v.back() == '\r' || v.back() == '\t'))
            v.remove_suffix(1);
        return v;
    }

    std::string CellName() const {
        std::string letters;
        for (int c = cellCol_ + 1; c > 0; c = (c - 1) / 26)
            letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
        return letters + std::to_string(cellRow_ + 1);
    }

    SheetBuilder& out_;
    const StringTable& strings_;
    const std::vector<bool>& dateStyles_;
    const bool date1904_;
    const std::string sheetName_;
    const std::uint64_t partBytes_;

    bool sawRoot_ = false;
    bool sawDimension_ = false;
    bool inSheetData_ = false;
    bool inCell_ = false;
    bool inValue_ = false;
    bool hasValue_ = false, hasFormula_ = false, hasInline_ = false, styled_ = false;
    int phonetic_ = 0;
    CellType type_ = CellType::Number;
    std::uint64_t style_ = 0;
    std::int64_t row_ = 0, nextRow_ = 0, nextCol_ = 0;
    int cellRow_ = 0, cellCol_ = 0;
    std::string value_, inline_, text_;  // reused from cell to cell
    TextBudget budget_;
};

}  // namespace

void ReadXlsx(std::string_view bytes, SheetBuilder& out) {
    zip::Archive zip(bytes, "xlsx");

    // The workbook part, as the package relationships name it.
    std::string workbookPart;
    const auto packageRels = ReadRels(zip, "");
    if (const auto* rel = FindType(packageRels, "officeDocument"); rel && zip.has(rel->target))
        workbookPart = rel->target;
    if (workbookPart.empty()) workbookPart = "xl/workbook.xml";
    const auto workbookIndex = zip.find(workbookPart);
    if (workbookIndex < 0)
        throw core::Error(kSheetError,
                          "not an xlsx workbook: the zip archive holds no workbook part "
                          "(xl/workbook.xml)");
    if (workbookPart.size() >= 4 && workbookPart.compare(workbookPart.size() - 4, 4, ".bin") == 0)
        throw core::Error(kSheetError, "an Excel binary workbook (.xlsb), which is not read as xlsx");

    WorkbookHandler workbook;
    ParsePart(zip, workbookIndex, workbook, kSmallPart);
    if (workbook.sheets.empty()) Fail("the workbook lists no sheets");
    const std::size_t active =
        workbook.activeTab < workbook.sheets.size() ? static_cast<std::size_t>(workbook.activeTab) : 0;
    const SheetRef& sheet = workbook.sheets[active];

    const auto rels = ReadRels(zip, workbookPart);
    const Relationship* sheetRel = nullptr;
    for (const auto& rel : rels)
        if (rel.id == sheet.rid) sheetRel = &rel;
    if (sheetRel == nullptr)
        Fail("the workbook's relationships name no part for the sheet \"" + Cp950(sheet.name) + "\"");
    if (TypeName(sheetRel->type) == "chartsheet")
        throw core::Error(kSheetError, "the active sheet \"" + Cp950(sheet.name) +
                                           "\" of this xlsx file is a chart sheet, which holds "
                                           "no cells");
    if (sheetRel->target == workbookPart)
        Fail("the sheet \"" + Cp950(sheet.name) + "\" points at the workbook part " + Cp950(workbookPart) + " itself");
    const auto sheetIndex = zip.find(sheetRel->target);
    if (sheetIndex < 0)
        Fail("the sheet \"" + Cp950(sheet.name) + "\" has no part " + Cp950(sheetRel->target) + " in the zip archive");

    std::vector<bool> dateStyles;
    {
        const auto* rel = FindType(rels, "styles");
        const auto index = zip.find(rel ? rel->target : std::string("xl/styles.xml"));
        if (index >= 0) {
            StylesHandler styles;
            ParsePart(zip, index, styles, kSmallPart);
            dateStyles = styles.dateStyles();
        }
    }

    StringTable strings;
    {
        const auto* rel = FindType(rels, "sharedStrings");
        const auto index = zip.find(rel ? rel->target : std::string("xl/sharedStrings.xml"));
        if (index >= 0) {
            SharedStringsHandler handler(strings);
            ParsePart(zip, index, handler, zip::kMaxEntryBytes, xml::Engine::Fast);
        }
    }

    SheetHandler handler(out, strings, dateStyles, workbook.date1904, Cp950(sheet.name), zip.sizeBound(sheetIndex));
    ParsePart(zip, sheetIndex, handler, zip::kMaxEntryBytes, xml::Engine::Fast);
}

}  // namespace sheet
