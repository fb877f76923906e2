// The ods reader (OpenDocument spreadsheets).
//
// The active table is the one settings.xml names in its ActiveTable view setting
// (else the first). content.xml is parsed in one streaming pass. Repeated rows and
// cells (table:number-rows-repeated, table:number-columns-repeated) are never
// expanded cell by cell unless they hold values: an empty repeat only moves the
// position, a styled empty repeat costs one range block. The fill that office
// suites write to the sheet's edge (a styled empty run to the last column, a group
// of styled empty rows to the last rows) is whole-row or whole-sheet formatting,
// not cells of the used range, and is left out.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Cp950.h"
#include "core/Error.h"
#include "core/Text.h"
#include "sheet/CellValues.h"
#include "sheet/Readers.h"
#include "sheet/Refusal.h"
#include "sheet/Xml.h"
#include "sheet/Zip.h"

namespace sheet {

namespace {

using xml::Attribute;
using xml::LocalName;

constexpr std::uint64_t kSmallPart = std::uint64_t{64} << 20;  // settings, manifest
// Cells with values that repeats create beyond the ones written out: a few bytes
// of content can ask for millions of copies, so the copies are bounded on their
// own. Repeated cells without a value (empty, styled, empty texts) never count:
// they are range blocks of one cell's cost.
constexpr std::uint64_t kMaxRepeatedCells = std::uint64_t{1} << 20;
// A run of styled empty cells that ends here (or at the table's declared width,
// when that is a full sheet's width) is formatting of whole rows.
constexpr std::int64_t kEdgeColumn = 1024;
constexpr std::int64_t kLeastSheetWidth = 256;
// A repeated group of rows without values that ends here is formatting of the
// sheet's unused rows.
constexpr std::int64_t kEdgeRow = 65536;
// The text of one cell (<text:s text:c="65535"/> costs a few bytes).
constexpr std::size_t kMaxCellText = std::size_t{16} << 20;

[[noreturn]] void Fail(const std::string& what) { throw core::Error(kSheetError, "damaged ods file: " + what); }

void ParsePart(const zip::Archive& zip, std::int64_t index, xml::Handler& handler, std::uint64_t maxBytes,
               xml::Engine engine = xml::Engine::Expat) {
    xml::ParseEntry(zip, index, handler, "damaged ods file: the part " + core::cp950::FromUtf8(zip.name(index)),
                    maxBytes, engine);
}

std::int64_t Count(const char* text, std::int64_t fallback = 1) {
    if (text == nullptr) return fallback;
    std::uint64_t n = 0;
    const std::string_view v(text);
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size() || n == 0) return fallback;
    return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int64_t>(n);
}

// An ISO 8601 duration ("PT02H30M00S", "-PT1H", "P1DT12H") in days.
std::optional<double> ParseDuration(std::string_view text) {
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() != 'P') return std::nullopt;
    text.remove_prefix(1);
    double seconds = 0;
    bool inTime = false, any = false;
    while (!text.empty()) {
        if (text.front() == 'T') {
            inTime = true;
            text.remove_prefix(1);
            continue;
        }
        double n = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n, std::chars_format::fixed);
        if (ec != std::errc() || end == text.data() + text.size() || n < 0) return std::nullopt;
        const char unit = *end;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
        any = true;
        if (!inTime && unit == 'D')
            seconds += n * 86400;
        else if (!inTime && unit == 'W')
            seconds += n * 7 * 86400;
        else if (inTime && unit == 'H')
            seconds += n * 3600;
        else if (inTime && unit == 'M')
            seconds += n * 60;
        else if (inTime && unit == 'S')
            seconds += n;
        else
            return std::nullopt;  // years and months have no fixed length
    }
    if (!any) return std::nullopt;
    return (negative ? -seconds : seconds) / 86400.0;
}

// ---- settings.xml: the active table ---------------------------------------

class SettingsHandler : public xml::Handler {
public:
    std::string activeTable;
    bool found = false;
    void startElement(std::string_view name, const char** atts) override {
        if (name != "config-item") return;
        const char* itemName = Attribute(atts, "name");
        if (itemName != nullptr && std::string_view(itemName) == "ActiveTable") {
            inItem_ = true;
            parser->collectText(true);
        }
    }
    void endElement(std::string_view name) override {
        if (name == "config-item" && inItem_) {
            found = true;
            parser->stop();  // the first view's setting is the one the document opens with
        }
    }
    void characters(std::string_view text) override { activeTable.append(text); }

private:
    bool inItem_ = false;
};

// ---- META-INF/manifest.xml: encryption -------------------------------------

class ManifestHandler : public xml::Handler {
public:
    bool contentEncrypted = false;
    void startElement(std::string_view name, const char** atts) override {
        if (name == "file-entry") {
            const char* path = Attribute(atts, "full-path");
            inContent_ = path != nullptr && std::string_view(path) == "content.xml";
        } else if (name == "encryption-data" && inContent_) {
            contentEncrypted = true;
        }
    }
    void endElement(std::string_view name) override {
        if (name == "file-entry") inContent_ = false;
    }

private:
    bool inContent_ = false;
};

// ---- content.xml -----------------------------------------------------------

enum class Kind : std::uint8_t { Text, Number, Date, Boolean, Error };

enum class ValueType : std::uint8_t { None, Number, Date, Time, Boolean, String, Other };

ValueType ParseValueType(std::string_view v) {
    if (v == "float" || v == "percentage" || v == "currency") return ValueType::Number;
    if (v == "string") return ValueType::String;
    if (v == "date") return ValueType::Date;
    if (v == "time") return ValueType::Time;
    if (v == "boolean") return ValueType::Boolean;
    return ValueType::Other;
}

struct RowCell {
    std::int64_t col, count;
    Kind kind;
    bool flag;                     // the boolean
    double number;                 // number or date serial
    std::uint32_t offset, length;  // text, in the row's arena
    // A text that lost characters to CP950, as the file held it (UTF-8), in the
    // row's arena of originals; length 0: none kept.
    std::uint32_t originalOffset, originalLength;
    TextLoss loss = TextLoss::None;
};

struct Run {
    std::int64_t col, count;
};

struct ColumnStyle {
    std::int64_t end;  // first column after the run
    std::string style;
};

class ContentHandler : public xml::Handler {
public:
    // `wanted`: the table to read (UTF-8 name); empty: the first.
    ContentHandler(SheetBuilder& out, std::string wanted) : out_(out), wanted_(std::move(wanted)) {}

    bool sawSpreadsheet = false;
    bool found = false;  // the wanted table was read
    int tables = 0;

    void startElement(std::string_view name, const char** atts) override {
        if (!inTable_) {
            if (name == "spreadsheet") {
                sawSpreadsheet = true;
            } else if (name == "table" && sawSpreadsheet) {
                ++tables;
                const char* tableName = Attribute(atts, "name");
                if (wanted_.empty() || (tableName != nullptr && wanted_ == tableName)) {
                    inTable_ = true;
                    found = true;
                }
            }
            return;
        }
        if (inCell_) return cellContent(name, atts);
        if (name == "table-row") {
            startRow(atts);
        } else if (name == "table-cell" || name == "covered-table-cell") {
            if (inRow_) startCell(name == "covered-table-cell", atts);
        } else if (name == "table-column") {
            const std::int64_t n = Count(Attribute(atts, "number-columns-repeated"));
            const char* style = Attribute(atts, "default-cell-style-name");
            declaredCols_ += n;
            if (declaredCols_ > 0x7FFFFFFF) declaredCols_ = 0x7FFFFFFF;
            columns_.push_back({declaredCols_, style ? style : ""});
        } else if (name == "table") {
            ++nested_;  // a table inside the table: not read
        }
    }

    void endElement(std::string_view name) override {
        if (!inTable_) return;
        if (inCell_) {
            if (cellDepth_ > 0) return endCellContent(name);
            endCell();
            return;
        }
        if (name == "table-row" && inRow_) {
            endRow();
        } else if (name == "table") {
            if (nested_ > 0) {
                --nested_;
                return;
            }
            inTable_ = false;
            parser->stop();
        }
    }

    void characters(std::string_view text) override {
        // Inside a paragraph, blanks, tabs and line ends in the markup collapse to one
        // blank, and a paragraph's leading ones vanish; <text:s/>, <text:tab/> and
        // <text:line-break/> carry the real ones.
        if (text.find_first_of(" \t\r\n") == std::string_view::npos) {
            text_.append(text);
            lastBlank_ = text.empty() && lastBlank_;
            return;
        }
        for (const char c : text) {
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                if (lastBlank_) continue;
                text_.push_back(' ');
                lastBlank_ = true;
            } else {
                text_.push_back(c);
                lastBlank_ = false;
            }
        }
    }

    void restart() override {
        out_ = SheetBuilder();
        sawSpreadsheet = found = false;
        tables = 0;
        inTable_ = false;
        nested_ = 0;
        columns_.clear();
        declaredCols_ = 0;
        columnIndex_ = 0;
        inRow_ = false;
        row_ = col_ = 0;
        rowRepeat_ = 1;
        cells_.clear();
        runs_.clear();
        rowText_.clear();
        rowOriginals_.clear();
        trailingRun_ = false;
        repeated_ = 0;
        budget_ = TextBudget();
        inCell_ = covered_ = inParagraph_ = lastBlank_ = false;
        cellDepth_ = skip_ = paragraphs_ = 0;
    }

private:
    // ---- rows
    void startRow(const char** atts) {
        if (nested_ > 0) return;
        inRow_ = true;
        rowRepeat_ = Count(Attribute(atts, "number-rows-repeated"));
        col_ = 0;
        cells_.clear();
        runs_.clear();
        rowText_.clear();
        rowOriginals_.clear();
        trailingRun_ = false;
        columnIndex_ = 0;
    }

    void endRow() {
        inRow_ = false;
        const std::int64_t first = row_;
        row_ += rowRepeat_;
        if (row_ > 0x7FFFFFFF) row_ = 0x7FFFFFFF;

        // Styled empty cells up to the row's end: whole-row formatting.
        if (trailingRun_ && !runs_.empty()) {
            const Run& last = runs_.back();
            const std::int64_t end = last.col + last.count;
            if (last.count > 1 && (end >= kEdgeColumn || (declaredCols_ >= kLeastSheetWidth && end >= declaredCols_)))
                runs_.pop_back();
        }
        if (cells_.empty() && rowRepeat_ > 1 && row_ >= kEdgeRow) runs_.clear();

        const std::int64_t lastRow = std::min<std::int64_t>(row_, SheetBuilder::kMaxRows) - 1;
        for (const Run& run : runs_) {
            const std::int64_t lastCol = std::min<std::int64_t>(run.col + run.count, SheetBuilder::kMaxCols) - 1;
            if (first > lastRow || run.col > lastCol) continue;
            out_.formattedBlock(static_cast<int>(first), static_cast<int>(run.col), static_cast<int>(lastRow),
                                static_cast<int>(lastCol));
        }
        if (cells_.empty()) return;

        std::uint64_t perRow = 0;
        for (const RowCell& cell : cells_) perRow += static_cast<std::uint64_t>(cell.count);
        const std::uint64_t copies = perRow * static_cast<std::uint64_t>(rowRepeat_) - cells_.size();
        repeated_ += copies;
        if (repeated_ > kMaxRepeatedCells)
            throw core::Error(kSheetError,
                              "damaged ods file: its repeated rows and cells make "
                              "more than " +
                                  std::to_string(kMaxRepeatedCells) + " cells");
        for (std::int64_t r = first; r < row_; ++r) {
            for (const RowCell& cell : cells_) {
                for (std::int64_t c = cell.col; c < cell.col + cell.count; ++c) {
                    emit(cell, Index(r), Index(c));
                }
            }
        }
    }

    static int Index(std::int64_t n) { return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n); }

    void emit(const RowCell& cell, int row, int col) {
        switch (cell.kind) {
            case Kind::Text:
                budget_.spend(cell.length);
                if (cell.loss != TextLoss::None)
                    out_.lossyText(row, col, std::string_view(rowText_).substr(cell.offset, cell.length),
                                   std::string_view(rowOriginals_).substr(cell.originalOffset, cell.originalLength),
                                   cell.loss);
                else
                    out_.text(row, col, std::string_view(rowText_).substr(cell.offset, cell.length));
                break;
            case Kind::Number: out_.number(row, col, cell.number); break;
            case Kind::Date: out_.date(row, col, cell.number); break;
            case Kind::Boolean: out_.boolean(row, col, cell.flag); break;
            case Kind::Error: out_.error(row, col); break;
        }
    }

    // ---- cells
    void startCell(bool covered, const char** atts) {
        inCell_ = true;
        cellDepth_ = 0;
        covered_ = covered;
        cellRepeat_ = 1;
        type_ = ValueType::None;
        calcError_ = false;
        hasValue_ = hasString_ = false;
        hasStyle_ = false;
        text_.clear();
        paragraphs_ = 0;
        skip_ = 0;
        // expat's attribute texts live only as long as this call: the ones needed at
        // the cell's end are copied (into buffers reused from cell to cell).
        const char* value = nullptr;
        const char* dateValue = nullptr;
        const char* timeValue = nullptr;
        const char* booleanValue = nullptr;
        for (const char** a = atts; *a != nullptr; a += 2) {
            const std::string_view qname(a[0]);
            const std::string_view name = LocalName(a[0]);
            if (name == "number-columns-repeated") {
                cellRepeat_ = Count(a[1]);
            } else if (name == "value-type") {
                if (qname.substr(0, 8) == "calcext:")
                    calcError_ = std::string_view(a[1]) == "error";
                else
                    type_ = ParseValueType(a[1]);
            } else if (name == "value") {
                value = a[1];
            } else if (name == "date-value") {
                dateValue = a[1];
            } else if (name == "time-value") {
                timeValue = a[1];
            } else if (name == "boolean-value") {
                booleanValue = a[1];
            } else if (name == "string-value") {
                hasString_ = true;
                string_.assign(a[1]);
            } else if (name == "style-name") {
                style_.assign(a[1]);
                hasStyle_ = style_ != "Default";
            }
        }
        const char* own = nullptr;
        switch (type_) {
            case ValueType::Number: own = value; break;
            case ValueType::Date: own = dateValue; break;
            case ValueType::Time: own = timeValue; break;
            case ValueType::Boolean: own = booleanValue; break;
            default: break;
        }
        if (own != nullptr) {
            hasValue_ = true;
            value_.assign(own);
        }
    }

    // Elements inside a cell: paragraphs and their text; annotations, drawings, notes
    // and ruby readings are no part of the cell's text.
    void cellContent(std::string_view name, const char** atts) {
        ++cellDepth_;
        if (skip_ > 0) {
            ++skip_;
            return;
        }
        if (name == "annotation" || name == "note" || name == "ruby-text" || name == "frame" ||
            name == "custom-shape" || name == "g" || name == "rect" || name == "line" || name == "ellipse" ||
            name == "circle" || name == "polygon" || name == "polyline" || name == "path" || name == "connector" ||
            name == "control" || name == "caption" || name == "measure" || name == "regular-polygon" ||
            name == "image" || name == "object" || name == "annotation-end") {
            skip_ = 1;
            parser->collectText(false);
            return;
        }
        if (name == "p" || name == "h") {
            if (paragraphs_++ > 0) text_.push_back('\n');
            inParagraph_ = true;
            lastBlank_ = true;
            parser->collectText(true);
            return;
        }
        if (!inParagraph_) return;
        if (name == "s") {
            const std::int64_t n = std::min<std::int64_t>(Count(Attribute(atts, "c")), 65535);
            if (text_.size() + static_cast<std::size_t>(n) > kMaxCellText)
                Fail("a cell's text is longer than " + std::to_string(kMaxCellText >> 20) + " MB");
            text_.append(static_cast<std::size_t>(n), ' ');
            lastBlank_ = false;
        } else if (name == "tab") {
            text_.push_back('\t');
            lastBlank_ = false;
        } else if (name == "line-break") {
            text_.push_back('\n');
            lastBlank_ = false;
        }
    }

    void endCellContent(std::string_view name) {
        --cellDepth_;
        if (skip_ > 0) {
            if (--skip_ == 0 && inParagraph_) parser->collectText(true);
            return;
        }
        if (name == "p" || name == "h") {
            inParagraph_ = false;
            parser->collectText(false);
        }
    }

    bool ownStyle() {
        if (!hasStyle_) return false;
        // A cell that only repeats its column's default style has no formatting of its own.
        while (columnIndex_ < columns_.size() && columns_[columnIndex_].end <= col_) ++columnIndex_;
        return columnIndex_ >= columns_.size() || columns_[columnIndex_].style != style_;
    }

    void addRun(std::int64_t col, std::int64_t count) {
        runs_.push_back({col, count});
        trailingRun_ = true;
    }

    void addCell(Kind kind, double number = 0, bool flag = false, std::string_view utf8 = {}) {
        RowCell cell{col_, cellRepeat_, kind, flag, number, 0, 0, 0, 0};
        cell.offset = static_cast<std::uint32_t>(rowText_.size());
        if (kind == Kind::Text) {
            cell.loss = AppendHeldCp950(rowText_, utf8);
            if (cell.loss != TextLoss::None) {
                cell.originalOffset = static_cast<std::uint32_t>(rowOriginals_.size());
                cell.originalLength = static_cast<std::uint32_t>(utf8.size());
                rowOriginals_.append(utf8);
            }
        } else if (kind != Kind::Error && (cellRepeat_ > 1 || rowRepeat_ > 1)) {
            // A repeated value is put into its text once, as the builder would put
            // it, rather than once for every copy.
            if (!std::isfinite(number)) {
                cell.kind = Kind::Error;
            } else {
                rowText_ += kind == Kind::Number ? core::FloatText(number)
                            : kind == Kind::Date ? DateText(number)
                                                 : std::string(flag ? "True" : "False");
                cell.kind = Kind::Text;
            }
        }
        cell.length = static_cast<std::uint32_t>(rowText_.size() - cell.offset);
        if (rowText_.size() > 0x7FFFFFFF || rowOriginals_.size() > 0x7FFFFFFF) Fail("a row's texts exceed 2 GB");
        cells_.push_back(cell);
        trailingRun_ = false;
    }

    void endCell() {
        inCell_ = false;
        inParagraph_ = false;
        parser->collectText(false);
        classify();
        col_ += cellRepeat_;
        if (col_ > 0x7FFFFFFF) col_ = 0x7FFFFFFF;
    }

    void classify() {
        if (covered_) {
            // Hidden under a merged cell: its content is not shown, but it is part of
            // the merged area, which counts for the used range.
            addRun(col_, cellRepeat_);
            return;
        }
        if (calcError_) return addCell(Kind::Error);
        switch (type_) {
            case ValueType::Number:
                if (hasValue_)
                    if (const auto n = ParseNumber(value_)) return addCell(Kind::Number, *n);
                // A numeric cell without its number shows an error ("#DIV/0!", "Err:502").
                if (!text_.empty()) return addCell(Kind::Error);
                break;
            case ValueType::Date:
                if (hasValue_)
                    if (const auto serial = ParseIsoDate(value_)) return addCell(Kind::Date, *serial);
                if (!text_.empty()) return addCell(Kind::Text, 0, false, text_);
                break;
            case ValueType::Time:
                if (hasValue_)
                    if (const auto days = ParseDuration(value_)) return addCell(Kind::Date, *days);
                if (!text_.empty()) return addCell(Kind::Text, 0, false, text_);
                break;
            case ValueType::Boolean:
                if (hasValue_ && (value_ == "true" || value_ == "1")) return addCell(Kind::Boolean, 0, true);
                if (hasValue_ && (value_ == "false" || value_ == "0")) return addCell(Kind::Boolean, 0, false);
                if (!text_.empty()) return addCell(Kind::Text, 0, false, text_);
                break;
            case ValueType::String: {
                const std::string& text = paragraphs_ == 0 && hasString_ ? string_ : text_;
                // An empty text shows nothing: it counts for the used range as a
                // formatted cell does, and a run of them (office suites write empty
                // columns so) costs one block, however often it repeats.
                if (text.empty()) return addRun(col_, cellRepeat_);
                return addCell(Kind::Text, 0, false, text);
            }
            case ValueType::None:
            case ValueType::Other:
                if (!text_.empty()) return addCell(Kind::Text, 0, false, text_);
                break;
        }
        if (ownStyle()) addRun(col_, cellRepeat_);
    }

    SheetBuilder& out_;
    const std::string wanted_;
    bool inTable_ = false;
    int nested_ = 0;

    std::vector<ColumnStyle> columns_;
    std::int64_t declaredCols_ = 0;
    std::size_t columnIndex_ = 0;

    bool inRow_ = false;
    std::int64_t row_ = 0, rowRepeat_ = 1, col_ = 0;
    std::vector<RowCell> cells_;  // value cells of the row, reused
    std::vector<Run> runs_;       // styled empty runs of the row, reused
    std::string rowText_;         // CP950 texts of the row's cells
    std::string rowOriginals_;    // their originals, where kept
    bool trailingRun_ = false;    // the row's last item so far is a styled empty run
    std::uint64_t repeated_ = 0;
    TextBudget budget_;

    bool inCell_ = false, covered_ = false, inParagraph_ = false, lastBlank_ = false;
    int cellDepth_ = 0, skip_ = 0, paragraphs_ = 0;
    std::int64_t cellRepeat_ = 1;
    ValueType type_ = ValueType::None;
    bool calcError_ = false;
    bool hasValue_ = false, hasString_ = false;
    std::string value_;   // the attribute that holds the cell's value by its type
    std::string string_;  // office:string-value
    std::string style_;
    bool hasStyle_ = false;
    std::string text_;  // UTF-8 text of the open cell
};

}  // namespace

void ReadOds(std::string_view bytes, SheetBuilder& out) {
    zip::Archive zip(bytes, "ods");

    if (const auto index = zip.find("mimetype"); index >= 0) {
        const std::string mime = zip.read(index, 4096);
        constexpr std::string_view kOpenDocument = "application/vnd.oasis.opendocument.";
        if (mime.compare(0, kOpenDocument.size(), kOpenDocument) == 0 && mime.find("spreadsheet") == std::string::npos)
            throw core::Error(kSheetError, "not a spreadsheet: an OpenDocument file of the type " +
                                               mime.substr(kOpenDocument.size()));
    }
    if (const auto index = zip.find("META-INF/manifest.xml"); index >= 0) {
        ManifestHandler manifest;
        ParsePart(zip, index, manifest, kSmallPart);
        if (manifest.contentEncrypted)
            throw SheetRefusal(Refusal::Encrypted, "encrypted ods file: the document is password-protected");
    }
    const auto content = zip.find("content.xml");
    if (content < 0) throw core::Error(kSheetError, "not an ods file: the zip archive holds no content.xml");

    std::string active;
    if (const auto index = zip.find("settings.xml"); index >= 0) {
        SettingsHandler settings;
        ParsePart(zip, index, settings, kSmallPart);
        if (settings.found) active = settings.activeTable;
    }

    {
        ContentHandler handler(out, active);
        ParsePart(zip, content, handler, zip::kMaxEntryBytes, xml::Engine::Fast);
        if (!handler.sawSpreadsheet)
            throw core::Error(kSheetError, "not a spreadsheet: the OpenDocument file holds no spreadsheet body");
        if (handler.found || handler.tables == 0) return;
    }
    // settings.xml names a table the document does not have: the first one is read.
    ContentHandler handler(out, std::string());
    ParsePart(zip, content, handler, zip::kMaxEntryBytes, xml::Engine::Fast);
}

}  // namespace sheet
