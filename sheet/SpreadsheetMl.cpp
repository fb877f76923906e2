// The reader of Excel 2003 XML workbooks (SpreadsheetML, namespace
// urn:schemas-microsoft-com:office:spreadsheet), which web shops often save under
// an .xls name: Workbook / Worksheet / Table / Row / Cell / Data, the active sheet
// from ExcelWorkbook / ActiveSheet (from 0; absent means the first).
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/Error.h"
#include "sheet/CellValues.h"
#include "sheet/Readers.h"
#include "sheet/Xml.h"

namespace sheet {

namespace {

using xml::Attribute;

const std::string kWhat = "damaged Excel 2003 XML file: the document";

// Both passes over the document derive from this, so each one checks the root element for itself
// before it acts on anything else.
class BaseHandler : public xml::Handler {
protected:
    // Handlers call this first in startElement. The flag is set before the name is compared, so
    // only the first element of a pass is tested and nested ones return at once.
    void checkRoot(std::string_view name) {
        if (sawRoot_) return;
        sawRoot_ = true;
        if (name != "Workbook")
            throw core::Error(kSheetError,
                              "not an Excel 2003 XML workbook: the document's root "
                              "element is <" +
                                  std::string(name) + ">, not <Workbook>");
    }
    bool sawRoot_ = false;
};

void Parse(std::string_view bytes, BaseHandler& handler) { xml::ParseDocument(bytes, handler, kWhat); }

// The whole text, less spaces at either end, must be one decimal integer: " 7 " gives 7, while a
// missing attribute, an empty text, "12a", "1.0" or a number too large for 64 bits gives the
// fallback.
std::int64_t Number(const char* text, std::int64_t fallback) {
    if (text == nullptr) return fallback;
    std::string_view v(text);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size()) return fallback;
    return n;
}

// Keeps counts and positions within 0..0x7FFFFFFF, so that sums of them cannot overflow 64 bits
// and the later casts to int keep their value.
std::int64_t Clamp(std::int64_t n) { return n < 0 ? 0 : n > 0x7FFFFFFF ? 0x7FFFFFFF : n; }

// The position an ss:Index gives (from 1). An index of 0 or below is a position
// before the first, as one too large is a position past the last: the builder
// refuses either when a cell is put there.
std::int64_t IndexPosition(const char* index, std::int64_t next) {
    // The fallback is next + 1 because 1 is taken off below: with next = 4, an Index of "7" gives
    // 6, and an unreadable one gives 4, as if it were absent.
    const std::int64_t n = Number(index, next + 1);
    // The bounds are tested before the subtraction, so n - 1 cannot overflow; the lowest result,
    // -0x80000000, still fits an int.
    return n < -0x7FFFFFFF ? -0x7FFFFFFF : n > 0x7FFFFFFF ? 0x7FFFFFFF : n - 1;
}

// ExcelWorkbook / ActiveSheet, which Excel writes before the worksheets.
class ActiveSheetHandler : public BaseHandler {
public:
    std::int64_t active = 0;
    void startElement(std::string_view name, const char**) override {
        checkRoot(name);
        if (name == "ExcelWorkbook") {
            inWorkbook_ = true;
        } else if (name == "ActiveSheet" && inWorkbook_) {
            text_.clear();
            parser->collectText(true);
        }
    }
    void endElement(std::string_view name) override {
        if (name == "ActiveSheet" && inWorkbook_) {
            parser->collectText(false);
            // A negative or unreadable number selects the first sheet, as a missing element does.
            active = Clamp(Number(text_.c_str(), 0));
        } else if (name == "ExcelWorkbook") {
            // Nothing after this block matters to this pass, so the worksheets behind it are not
            // parsed here.
            parser->stop();
        }
    }
    void characters(std::string_view text) override { text_.append(text); }

private:
    bool inWorkbook_ = false;
    std::string text_;
};

enum class DataType { String, Number, Boolean, DateTime, Error };

// Follows one worksheet through nested states: inSheet_, then inCell_, then inData_, with skip_
// for other children of a cell. A cell's attributes are kept at its start tag and handed to the
// builder at its end tag, when its text is complete.
class SheetHandler : public BaseHandler {
public:
    SheetHandler(SheetBuilder& out, std::int64_t wanted) : out_(out), wanted_(wanted) {}
    std::int64_t worksheets = 0;
    bool found = false;

    void startElement(std::string_view name, const char** atts) override {
        checkRoot(name);
        if (!inSheet_) {
            if (name == "Worksheet") {
                // Counts each worksheet passed, from 0. When the wanted one is missing, the count
                // ends as the workbook's total, which ReadSpreadsheetMl tests for zero.
                if (worksheets++ == wanted_) {
                    inSheet_ = true;
                    found = true;
                }
            }
            return;
        }
        // Depth inside a skipped child: for a Comment holding Data holding B it goes 1, 2, 3 and
        // back to 0 at the Comment's end tag, so the comment's own Data is never taken for the
        // cell's.
        if (skip_ > 0) {
            ++skip_;
            return;
        }
        if (inCell_) {
            if (inData_) return;  // rich text: <B>, <Font>, ... inside Data
            if (name == "Data") {
                inData_ = true;
                // Stays set after Data closes; endCell uses it to tell an empty Data element from
                // none at all.
                hasData_ = true;
                type_ = ParseType(Attribute(atts, "Type"));
                text_.clear();
                parser->collectText(true);
            } else {
                skip_ = 1;  // Comment, NamedCell, PhoneticText, SmartTags
            }
            return;
        }
        if (name == "Row") {
            std::int64_t row = nextRow_;
            if (const char* index = Attribute(atts, "Index")) row = IndexPosition(index, row);
            row_ = row;
            // Span: that many more rows share this row's formatting and are not written.
            nextRow_ = Clamp(row + 1 + Clamp(Number(Attribute(atts, "Span"), 0)));
            nextCol_ = 0;
        } else if (name == "Cell") {
            std::int64_t col = nextCol_;
            if (const char* index = Attribute(atts, "Index")) col = IndexPosition(index, col);
            col_ = col;
            across_ = Clamp(Number(Attribute(atts, "MergeAcross"), 0));
            down_ = Clamp(Number(Attribute(atts, "MergeDown"), 0));
            const char* style = Attribute(atts, "StyleID");
            styled_ = style != nullptr && std::string_view(style) != "Default";
            formula_ = Attribute(atts, "Formula") != nullptr;
            // MergeAcross counts the extra columns: a cell in column 1 with MergeAcross 2 covers 1
            // to 3, so the next one without an Index goes to 4.
            nextCol_ = Clamp(col + across_ + 1);
            inCell_ = true;
            hasData_ = false;
        }
    }

    void endElement(std::string_view name) override {
        if (!inSheet_) return;
        if (skip_ > 0) {
            --skip_;
            return;
        }
        if (inData_) {
            if (name == "Data") {
                inData_ = false;
                parser->collectText(false);
            }
            // End tags of rich text inside Data change no state; its characters go on collecting
            // into text_.
            return;
        }
        if (inCell_ && name == "Cell") {
            inCell_ = false;
            endCell();
        } else if (name == "Worksheet") {
            inSheet_ = false;
            parser->stop();
        }
    }

    void characters(std::string_view text) override { text_.append(text); }

private:
    static DataType ParseType(const char* type) {
        // A missing or unknown type is read as a string, which keeps the text as it stands.
        const std::string_view t(type ? type : "String");
        if (t == "Number") return DataType::Number;
        if (t == "Boolean") return DataType::Boolean;
        if (t == "DateTime") return DataType::DateTime;
        if (t == "Error") return DataType::Error;
        return DataType::String;
    }

    int Row() const { return static_cast<int>(row_); }
    int Col() const { return static_cast<int>(col_); }

    // cp950_ is a buffer reused from cell to cell, so it must be cleared before the conversion
    // appends to it. When characters were lost, the builder gets the UTF-8 text as well.
    void putText(std::string_view utf8) {
        cp950_.clear();
        if (const TextLoss loss = AppendHeldCp950(cp950_, utf8); loss != TextLoss::None)
            out_.lossyText(Row(), Col(), cp950_, utf8, loss);
        else
            out_.text(Row(), Col(), cp950_);
    }

    void endCell() {
        // A merged area is formatting of its own over all its cells.
        if (across_ > 0 || down_ > 0)
            out_.formattedBlock(Row(), Col(), static_cast<int>(Clamp(row_ + down_)),
                                static_cast<int>(Clamp(col_ + across_)));
        // A cell without Data still counts as formatted when it has a style other than Default or
        // a formula; a plain empty one leaves no trace.
        if (!hasData_) {
            if (styled_ || formula_) out_.formatted(Row(), Col());
            return;
        }
        switch (type_) {
            case DataType::String: return putText(text_);
            case DataType::Number:
                if (const auto n = ParseNumber(text_)) return out_.number(Row(), Col(), *n);
                // Content that does not parse as its declared type is kept as text rather than
                // dropped; booleans and dates do the same.
                return putText(text_);
            case DataType::Boolean: {
                const auto n = ParseNumber(text_);
                if (n) return out_.boolean(Row(), Col(), *n != 0);
                return putText(text_);
            }
            case DataType::DateTime:
                // Excel writes a time of day alone as a time on 1899-12-31, its day 0.
                if (const auto serial = ParseIsoDate(text_)) return out_.date(Row(), Col(), *serial);
                return putText(text_);
            case DataType::Error: return out_.error(Row(), Col());
        }
    }

    SheetBuilder& out_;
    const std::int64_t wanted_;
    bool inSheet_ = false, inCell_ = false, inData_ = false, hasData_ = false;
    bool styled_ = false, formula_ = false;
    int skip_ = 0;
    DataType type_ = DataType::String;
    std::int64_t row_ = 0, nextRow_ = 0, col_ = 0, nextCol_ = 0, across_ = 0, down_ = 0;
    std::string text_, cp950_;
};

}  // namespace

// Runs over the document at least twice, because the sheet number must be known before the first
// Worksheet element arrives: one pass finds ActiveSheet, the next reads that sheet.
void ReadSpreadsheetMl(std::string_view bytes, SheetBuilder& out) {
    ActiveSheetHandler active;
    Parse(bytes, active);
    {
        SheetHandler handler(out, active.active);
        Parse(bytes, handler);
        if (handler.found) return;
        if (handler.worksheets == 0)
            throw core::Error(kSheetError, "damaged Excel 2003 XML file: the workbook holds no worksheet");
    }
    // ActiveSheet names a sheet the workbook does not have: the first one is read.
    SheetHandler handler(out, 0);
    Parse(bytes, handler);
}

}  // namespace sheet
