// Damaged structure in every reader: files whose sheet cannot be where they say,
// or whose cells lie outside a sheet, fail as their damaged siblings do rather than
// giving an empty or partial sheet. Beside them, what must still be read: an ods
// whose repeats are empty, and the built-in time formats alike in xls and xlsx.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "XlsFixture.h"
#include "sheet/Readers.h"
#include "sheet/SheetBuilder.h"
#include "zip_formats_support.h"

namespace {

using namespace zip_formats;
namespace xf = xlsfixture;

// ---- xls ----------------------------------------------------------------------

// One sheet with a number in A1, its workbook stream changed by `damage`.
std::string XlsWith(const std::function<void(std::string&)>& damage) {
    // The damage works on the finished workbook stream, and only afterwards is that stream wrapped
    // in its OLE2 container. The container is thus built around the changed bytes and their new
    // length, so the reader gets past it and meets the damage in the workbook records themselves.
    xf::Book book;
    book.sheets[0].records = xf::Number(0, 0, 1.5);
    std::string stream = book.Stream();
    damage(stream);
    return xf::MakeOle2({{"Workbook", stream}}).bytes;
}

// The stream position in the first BOUNDSHEET record.
void SheetAtZero(std::string& stream) {
    // The search is for the two bytes of the record number, so it counts on the same pair not
    // turning up earlier in the stream.
    const std::string boundSheet = xf::U16(xf::kBoundSheet);
    const std::size_t at = stream.find(boundSheet);
    // A record opens with a two-byte number and a two-byte length, so at + 4 is the start of its
    // data, where BOUNDSHEET keeps the sheet's four-byte stream position. Four bytes replace four,
    // so nothing after them moves and the position is the only thing wrong.
    stream.replace(at + 4, 4, xf::U32(0));
}

// The last record of the stream, the sheet's EOF, cut off.
void NoSheetEof(std::string& stream) { stream.resize(stream.size() - 4); }

// ---- xlsx ---------------------------------------------------------------------

constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Ends in a slash because the kind of relation is appended to it: officeDocument, worksheet or
// styles.
constexpr const char* kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// A workbook of one sheet "S" at `target` (from xl/) holding these rows.
std::string Xlsx(const std::string& rows, const std::string& target = "worksheets/sheet1.xml",
                 const std::string& styles = "") {
    // Only the opening tag, shared by both relationship parts; each adds its own relations and the
    // closing tag.
    const std::string pkgRels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    // The sheet part is written to xl/worksheets/sheet1.xml whatever `target` says; only the
    // relation rId1 follows `target`. Passing "workbook.xml" therefore leads the reader to
    // xl/workbook.xml, a part that exists but is no worksheet.
    Entries entries = {
        {"_rels/.rels", pkgRels + "<Relationship Id=\"rId1\" Type=\"" + kRelType +
                            "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml", std::string("<workbook xmlns=\"") + kMain +
                                "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                                "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         pkgRels + "<Relationship Id=\"rId1\" Type=\"" + kRelType + "worksheet\" Target=\"" + target + "\"/>" +
             (styles.empty()
                  ? ""
                  : "<Relationship Id=\"rId2\" Type=\"" + std::string(kRelType) + "styles\" Target=\"styles.xml\"/>") +
             "</Relationships>"},
        {"xl/worksheets/sheet1.xml",
         std::string("<worksheet xmlns=\"") + kMain + "\"><sheetData>" + rows + "</sheetData></worksheet>"},
    };
    // Goes with the rId2 relation above, which is written under the same condition: either both
    // are in the package or neither is.
    if (!styles.empty()) entries.push_back({"xl/styles.xml", styles});
    return MakeZip(entries);
}

// The row element says 1 in every case, while `ref` goes in unchecked. The row numbers 0, -5 and
// 2147483648 in the expected messages can thus come only from the cell's own reference. For a
// column, XFE is 24 * 676 + 6 * 26 + 5 = 16385, one past the last column, XFD.
std::string XlsxCell(const std::string& ref) { return "<row r=\"1\"><c r=\"" + ref + "\"><v>1</v></c></row>"; }

// ---- SpreadsheetML --------------------------------------------------------------

std::string SpreadsheetMl(const std::string& rows, const std::string& prologue = "<?xml version=\"1.0\"?>") {
    // The prologue comes first because an XML declaration must open the document and a DOCTYPE
    // must stand before the root element. The namespace is bound twice, as the default for the
    // elements and as ss: for the attributes, since a default namespace does not apply to
    // attributes.
    return prologue +
           "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\""
           " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"><Worksheet ss:Name=\"S\"><Table>" +
           rows + "</Table></Worksheet></Workbook>";
}

// ---- ods ----------------------------------------------------------------------

std::string Ods(const std::string& rows) {
    const std::string content =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content"
        " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
        " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
        " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:spreadsheet>"
        "<table:table table:name=\"T\"><table:table-column table:number-columns-repeated=\"1024\"/>" +
        rows + "</table:table></office:spreadsheet></office:body></office:document-content>";
    return MakeZip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}});
}

// `extra` lands inside the opening tag, so it takes attributes, such as a column repeat that makes
// this one element stand for many cells.
std::string OdsFloat(int value, const std::string& extra = "") {
    const std::string v = std::to_string(value);
    return "<table:table-cell office:value-type=\"float\" office:value=\"" + v + "\" " + extra + "><text:p>" + v +
           "</text:p></table:table-cell>";
}

std::string OdsRow(const std::string& cells, const std::string& attrs = "") {
    return "<table:table-row table:style-name=\"ro1\" " + attrs + ">" + cells + "</table:table-row>";
}

// ---- the table --------------------------------------------------------------------

using Reader = void (*)(std::string_view, sheet::SheetBuilder&);

// One damaged file and the reader that must refuse it. The readers share one signature, so a
// single loop can run the cases of every format.
struct Damaged {
    const char* what;
    Reader reader;
    // A function rather than the bytes, so each file is built only when its case runs.
    std::function<std::string()> bytes;
    // Compared whole, so a change to a reader's wording has to be made here too.
    const char* message;
};

const std::vector<Damaged>& DamagedInputs() {
    static const std::vector<Damaged> inputs = {
        {"xls sheet at stream position 0", sheet::ReadXls, [] { return XlsWith(SheetAtZero); },
         "damaged xls file: a sheet starts inside the workbook globals"},
        {"xls sheet without its EOF", sheet::ReadXls, [] { return XlsWith(NoSheetEof); },
         "damaged xls file: the workbook stream ends inside a sheet (its EOF record is missing)"},
        {"xlsx sheet relation to the workbook part", sheet::ReadXlsx, [] { return Xlsx("", "workbook.xml"); },
         "damaged xlsx file: the sheet \"S\" points at the workbook part xl/workbook.xml itself"},
        {"xlsx sheet relation to the styles part", sheet::ReadXlsx,
         [] { return Xlsx("", "styles.xml", std::string("<styleSheet xmlns=\"") + kMain + "\"/>"); },
         "damaged xlsx file: the sheet \"S\" has a part whose root element is <styleSheet>, not <worksheet>"},
        {"xlsx column too large", sheet::ReadXlsx, [] { return Xlsx(XlsxCell("XFE1")); },
         "a cell lies outside the 1048576 rows and 16384 columns a sheet can hold (row 1, column 16385)"},
        {"xlsx row 0", sheet::ReadXlsx, [] { return Xlsx(XlsxCell("A0")); },
         "a cell lies outside the 1048576 rows and 16384 columns a sheet can hold (row 0, column 1)"},
        {"xlsx negative row", sheet::ReadXlsx, [] { return Xlsx(XlsxCell("A-5")); },
         "a cell lies outside the 1048576 rows and 16384 columns a sheet can hold (row -5, column 1)"},
        {"xlsx row past 2^31", sheet::ReadXlsx, [] { return Xlsx(XlsxCell("A2147483648")); },
         "a cell lies outside the 1048576 rows and 16384 columns a sheet can hold (row 2147483648, column 1)"},
        {"SpreadsheetML index too large", sheet::ReadSpreadsheetMl,
         [] { return SpreadsheetMl("<Row><Cell ss:Index=\"99999\"><Data ss:Type=\"Number\">1</Data></Cell></Row>"); },
         "a cell lies outside the 1048576 rows and 16384 columns a sheet can hold (row 1, column 99999)"},
        {"SpreadsheetML cell index 0", sheet::ReadSpreadsheetMl,
         [] { return SpreadsheetMl("<Row><Cell ss:Index=\"0\"><Data ss:Type=\"Number\">1</Data></Cell></Row>"); },
         "a cell lies outside the 1048576 rows and 16384 columns a sheet can hold (row 1, column 0)"},
        {"SpreadsheetML row index below 0", sheet::ReadSpreadsheetMl,
         [] { return SpreadsheetMl("<Row ss:Index=\"-3\"><Cell><Data ss:Type=\"Number\">1</Data></Cell></Row>"); },
         "a cell lies outside the 1048576 rows and 16384 columns a sheet can hold (row -3, column 1)"},
        {"SpreadsheetML with an internal DTD subset", sheet::ReadSpreadsheetMl,
         [] {
             // The Data element has no ss:Type of its own; only the default declared in the DTD
             // would make this cell a number.
             return SpreadsheetMl("<Row><Cell><Data>1</Data></Cell></Row>",
                                  "<?xml version=\"1.0\"?><!DOCTYPE Workbook [<!ATTLIST Data ss:Type CDATA "
                                  "\"Number\">]>");
         },
         "damaged Excel 2003 XML file: the document declares a document type of its own (<!DOCTYPE ... [...]>), "
         "which a spreadsheet document never does"},
        {"SpreadsheetML declaring entities", sheet::ReadSpreadsheetMl,
         [] {
             // This also has an internal subset, as the case before, but the entity declaration
             // gets a message of its own.
             return SpreadsheetMl("<Row><Cell><Data>&a;</Data></Cell></Row>",
                                  "<?xml version=\"1.0\"?><!DOCTYPE Workbook [<!ENTITY a \"aaaa\">]>");
         },
         "damaged Excel 2003 XML file: the document declares XML entities, which a spreadsheet document never "
         "does"},
        {"ods with a value repeated past the bound", sheet::ReadOds,
         [] {
             // Each repeat alone fits a sheet, 1000 columns and 120000 rows; only their product,
             // 120,000,000 cells with a value, passes the bound of 1048576.
             return Ods(OdsRow(OdsFloat(7, "table:number-columns-repeated=\"1000\""),
                               "table:number-rows-repeated=\"120000\""));
         },
         "damaged ods file: its repeated rows and cells make more than 1048576 cells"},
    };
    return inputs;
}

class DamagedStructureTest : public ReaderTest {};

TEST_F(DamagedStructureTest, DamagedInputsFailWithTheirSiblingsMessages) {
    for (const Damaged& input : DamagedInputs()) {
        SCOPED_TRACE(input.what);
        // Built outside ErrorOf, so that only the reader's failure is taken for the expected one.
        const std::string bytes = input.bytes();
        EXPECT_EQ(ErrorOf([&] { Read(input.reader, bytes); }), input.message);
    }
}

TEST_F(DamagedStructureTest, OdsRepeatsWithoutValuesCostNothing) {
    // 120,000 rows of four values in 11 columns, with empty columns between them
    // (plain empty cells, empty texts) and empty texts to the sheet's edge, all as
    // repeats, as an office suite saves such a sheet. Only the values are copies.
    const std::string emptyTexts = "<table:table-cell office:value-type=\"string\" table:number-columns-repeated=\"";
    // The columns add up to 1 + 1 + 3 + 1 + 4 + 1 + 1013 = 1024. The values 1, 2, 3 and 4 fall in
    // columns 0, 1, 5 and 10, counted from 0.
    const std::string row = OdsFloat(1) + OdsFloat(2) + "<table:table-cell table:number-columns-repeated=\"3\"/>" +
                            OdsFloat(3) + emptyTexts + "4\"><text:p/></table:table-cell>" + OdsFloat(4) + emptyTexts +
                            "1013\"><text:p/></table:table-cell>";
    // The four values make 480,000 cells over 120,000 rows, within the bound of 1048576. Counting
    // the empty cells between them would already give 11 * 120,000 = 1,320,000 and fail. The
    // second row element repeats empty cells over the other 928,576 rows, down to the sheet's
    // last.
    const auto grid = Read(sheet::ReadOds, Ods(OdsRow(row, "table:number-rows-repeated=\"120000\"") +
                                               OdsRow("<table:table-cell table:number-columns-repeated=\"1024\"/>",
                                                      "table:number-rows-repeated=\"928576\"")));
    // The size follows the values: neither the empty rows below nor the empty texts to the right
    // count as used.
    EXPECT_EQ(grid.RowCount(), 120000);
    EXPECT_EQ(grid.ColCount(), 11);
    // Cell takes the column first, then the row, both from 0. Looking at the last repeated row
    // shows that the copies reach the end.
    EXPECT_EQ(grid.Cell(0, 119999), "1");
    EXPECT_EQ(grid.Cell(5, 119999), "3");
    EXPECT_EQ(grid.Cell(10, 119999), "4");
}

TEST_F(DamagedStructureTest, BuiltInTimeFormatsReadAlikeInXlsAndXlsx) {
    // 45 mm:ss, 46 [h]:mm:ss, 47 mmss.0, with no code of their own in the file.
    const double value = 45352.5;
    const std::vector<int> ids = {45, 46, 47};
    xf::Book book;
    std::string xlsxXfs, xlsxRow = "<row r=\"1\">";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Formats are added in the order of `ids`, in both files, so `i` is at once the cell's
        // column and the index of its format.
        book.globals += xf::Xf(static_cast<unsigned>(ids[i]));
        book.sheets[0].records += xf::Number(0, static_cast<unsigned>(i), value, static_cast<unsigned>(i));
        xlsxXfs += "<xf numFmtId=\"" + std::to_string(ids[i]) + "\"/>";
        xlsxRow += "<c r=\"" + std::string(1, static_cast<char>('A' + i)) + "1\" s=\"" + std::to_string(i) +
                   "\"><v>45352.5</v></c>";
    }
    const std::string styles =
        std::string("<styleSheet xmlns=\"") + kMain + "\"><cellXfs>" + xlsxXfs + "</cellXfs></styleSheet>";
    const std::string fromXls = GridText(Read(sheet::ReadXls, xf::Xls(book)));
    // Checked against fixed text first, so the two readers cannot pass by being wrong in the same
    // way. Day 45352 is 2024/03/01 and the half is noon; the date is shown although the three
    // formats name only times.
    EXPECT_EQ(fromXls, "2024/03/01 12:00:00|2024/03/01 12:00:00|2024/03/01 12:00:00");
    EXPECT_EQ(GridText(Read(sheet::ReadXlsx, Xlsx(xlsxRow + "</row>", "worksheets/sheet1.xml", styles))), fromXls);
}

}  // namespace
