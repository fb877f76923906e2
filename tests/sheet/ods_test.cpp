// The ods reader: small documents written here with libzip, one per rule, and the
// shared sample compared with its expected file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Samples.h"
#include "sheet/Readers.h"
#include "zip_formats_support.h"

namespace {

using namespace zip_formats;

// Each declaration begins with a space, so the string can follow an element name directly.
const std::string kNs =
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
    " xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\"";

// content.xml with these tables inside <office:spreadsheet>.
std::string Content(const std::string& tables) {
    // The tables stand between calculation-settings and named-expressions, siblings that are no
    // tables and must not be taken for sheets.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content" + kNs +
           " office:version=\"1.3\"><office:automatic-styles/><office:body><office:spreadsheet>"
           "<table:calculation-settings/>" +
           tables + "<table:named-expressions/></office:spreadsheet></office:body></office:document-content>";
}

std::string Table(const std::string& name, const std::string& rows, const std::string& columns = "") {
    // Without a columns argument the table declares 1024 unstyled columns, the width that the full
    // rows in the tests below add up to.
    return "<table:table table:name=\"" + name + "\">" +
           (columns.empty() ? "<table:table-column table:number-columns-repeated=\"1024\"/>" : columns) + rows +
           "</table:table>";
}

std::string Settings(const std::string& active) {
    // ActiveTable lies inside the view-settings set, the indexed map Views and its entry, next to
    // ViewId, so it has to be found by its config:name and not by position.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-settings"
           " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
           " xmlns:config=\"urn:oasis:names:tc:opendocument:xmlns:config:1.0\"><office:settings>"
           "<config:config-item-set config:name=\"ooo:view-settings\">"
           "<config:config-item config:name=\"VisibleAreaTop\" config:type=\"int\">0</config:config-item>"
           "<config:config-item-map-indexed config:name=\"Views\"><config:config-item-map-entry>"
           "<config:config-item config:name=\"ViewId\" config:type=\"string\">view1</config:config-item>"
           "<config:config-item config:name=\"ActiveTable\" config:type=\"string\">" +
           active +
           "</config:config-item></config:config-item-map-entry></config:config-item-map-indexed>"
           "</config:config-item-set></office:settings></office:document-settings>";
}

std::string MakeOds(const std::string& content, const std::string& settings = "",
                    const std::string& mimetype = "application/vnd.oasis.opendocument.spreadsheet") {
    Entries entries = {{"mimetype", mimetype}, {"content.xml", content}};
    if (!settings.empty()) entries.push_back({"settings.xml", settings});
    // This manifest has no encryption-data, which marks the document as a plain one; the test for
    // encrypted files writes its own.
    entries.push_back({"META-INF/manifest.xml",
                       "<?xml version=\"1.0\"?><manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:"
                       "opendocument:xmlns:manifest:1.0\"><manifest:file-entry manifest:full-path=\"/\"/>"
                       "<manifest:file-entry manifest:full-path=\"content.xml\"/></manifest:manifest>"});
    return MakeZip(entries);
}

std::string Cell(const std::string& attrs, const std::string& inside = "") {
    // The space after the element name is written even when attrs is empty;
    // RepeatedValuesReadAsSingleOnes searches for the name with that space.
    return "<table:table-cell " + attrs + (inside.empty() ? "/>" : ">" + inside + "</table:table-cell>");
}
std::string Float(const std::string& value, const std::string& extra = "") {
    return Cell("office:value-type=\"float\" office:value=\"" + value + "\" " + extra,
                "<text:p>" + value + "</text:p>");
}
std::string Text(const std::string& paragraphs) {
    // There is no office:string-value, so the text can come only from the paragraphs, which the
    // caller passes as complete markup.
    return Cell("office:value-type=\"string\" calcext:value-type=\"string\"", paragraphs);
}
std::string Row(const std::string& cells, const std::string& attrs = "") {
    return "<table:table-row " + attrs + ">" + cells + "</table:table-row>";
}
// What LibreOffice writes after the last used row.
const std::string kTrailingRows = Row("<table:table-cell table:number-columns-repeated=\"1024\"/>",
                                      "table:style-name=\"ro1\" table:number-rows-repeated=\"1048570\"");

// GridText joins the cells of a row with | and the rows with a line break, so empty cells at a
// row's end stay visible: merged|| is three columns.
std::string ReadText(const std::string& bytes) { return GridText(Read(sheet::ReadOds, bytes)); }

class OdsTest : public ReaderTest {};

TEST_F(OdsTest, TheActiveTableComesFromTheSettings) {
    // The active table is the middle one of three, so neither taking the first nor taking the last
    // would give 2.
    const std::string tables = Table("One", Row(Text("<text:p>1</text:p>"))) +
                               Table("Two words", Row(Text("<text:p>2</text:p>"))) +
                               Table("Three", Row(Text("<text:p>3</text:p>")));
    EXPECT_EQ(ReadText(MakeOds(Content(tables), Settings("Two words"))), "2");
    EXPECT_EQ(ReadText(MakeOds(Content(tables))), "1");
    EXPECT_EQ(ReadText(MakeOds(Content(tables), Settings("Gone"))), "1");  // no such table: the first
}

TEST_F(OdsTest, RepeatsAreExpandedOnlyWhereTheyHoldValues) {
    // Row 1 is 2 empty cells, 3 sevens and 1019 empty ones, so the used range ends at column 5.
    // The rows are 1 + 2 + 3 + 1 = 7: the three empty ones count because the 9 stands below them,
    // and the trailing repeat adds none.
    const std::string rows =
        Row("<table:table-cell table:number-columns-repeated=\"2\"/>" +
            Float("7", "table:number-columns-repeated=\"3\"") +
            "<table:table-cell table:number-columns-repeated=\"1019\"/>") +
        Row(Text("<text:p>x</text:p>") + "<table:table-cell table:number-columns-repeated=\"1023\"/>",
            "table:number-rows-repeated=\"2\"") +
        Row("<table:table-cell table:number-columns-repeated=\"1024\"/>", "table:number-rows-repeated=\"3\"") +
        Row(Float("9")) + kTrailingRows;
    const auto grid = Read(sheet::ReadOds, MakeOds(Content(Table("T", rows))));
    EXPECT_EQ(grid.ColCount(), 5);
    EXPECT_EQ(grid.RowCount(), 7);
    EXPECT_EQ(GridText(grid), "||7|7|7\nx||||\nx||||\n||||\n||||\n||||\n9||||");
}

TEST_F(OdsTest, StyledEmptyCellsCountButTheFillToTheSheetsEdgeDoesNot) {
    // Values in A1:B2; a styled empty cell at D2 widens the range; the styled run to
    // the last column and the styled rows down to the sheet's end are whole-row
    // formatting; column C's own default style on a cell is no formatting of its own.
    const std::string columns =
        "<table:table-column table:number-columns-repeated=\"2\" table:default-cell-style-name=\"Default\"/>"
        "<table:table-column table:default-cell-style-name=\"ce9\"/>"
        "<table:table-column table:number-columns-repeated=\"1021\"/>";
    // Row 1 adds up to 2 + 1 + 1021 = 1024 columns and the last row repeats to 2 + 1048574 =
    // 1048576 rows, so both styled runs reach the edge and are left out. Row 2 has a single ce3
    // cell in column D, which is kept and makes the range four columns wide.
    const std::string rows =
        Row(Float("1") + Float("2") + "<table:table-cell table:style-name=\"ce9\"/>" +
            "<table:table-cell table:style-name=\"ce3\" table:number-columns-repeated=\"1021\"/>") +
        Row(Float("3") + Float("4") + "<table:table-cell/><table:table-cell table:style-name=\"ce3\"/>" +
            "<table:table-cell table:style-name=\"Default\" table:number-columns-repeated=\"1020\"/>") +
        Row("<table:table-cell table:style-name=\"ce3\" table:number-columns-repeated=\"1024\"/>",
            "table:number-rows-repeated=\"1048574\"");
    const auto grid = Read(sheet::ReadOds, MakeOds(Content(Table("T", rows, columns))));
    EXPECT_EQ(grid.ColCount(), 4);
    EXPECT_EQ(grid.RowCount(), 2);
    EXPECT_EQ(GridText(grid), "1|2||\n3|4||");

    // A block of styled empty rows that ends well before the sheet's end counts.
    const std::string block = Row(Float("1")) +
                              Row("<table:table-cell table:style-name=\"ce3\" table:number-columns-repeated=\"3\"/>",
                                  "table:number-rows-repeated=\"4\"") +
                              kTrailingRows;
    const auto blockGrid = Read(sheet::ReadOds, MakeOds(Content(Table("T", block))));
    // The width comes from the styled run of 3, as only A1 has a value; the height is 1 + 4 rows.
    // The trailing rows have a row style but no cell styles, and add nothing.
    EXPECT_EQ(blockGrid.ColCount(), 3);
    EXPECT_EQ(blockGrid.RowCount(), 5);

    // A styled cell just before the fill keeps its place.
    const std::string beforeFill =
        Row(Float("1") + "<table:table-cell table:style-name=\"ce5\"/>" +
            "<table:table-cell table:style-name=\"ce60\" table:number-columns-repeated=\"1022\"/>");
    // 1 + 1 + 1022 = 1024, so the ce60 run is the fill, while the ce5 cell at B1, with a different
    // style, still counts.
    EXPECT_EQ(Read(sheet::ReadOds, MakeOds(Content(Table("T", beforeFill)))).ColCount(), 2);
}

TEST_F(OdsTest, TextKeepsItsSpacesTabsLineBreaksAndParagraphs) {
    // In the first cell a plain space and text:s with a count of 2 give three spaces before b, and
    // the two paragraphs are joined by a line break. In the second the annotation's text is left
    // out, and the white space of indented markup shrinks: dropped at the start, one space in the
    // middle and one at the end. The ruby cell keeps the base and not the reading.
    const std::string rows = Row(
        Text("<text:p><text:s/>a <text:s text:c=\"2\"/>b<text:tab/>c<text:line-break/>d </text:p>"
             "<text:p><text:span text:style-name=\"T1\">e</text:span><text:a xlink:href=\"x\">f</text:a></text:p>") +
        Text("<office:annotation><text:p>a note</text:p></office:annotation><text:p>\n   pretty\n   "
             "printed\n</text:p>") +
        Text("<text:p>許功<text:ruby><text:ruby-base>蓋</text:ruby-base><text:ruby-text>ㄍㄞˋ</text:ruby-text></"
             "text:ruby></text:p>") +
        Cell("office:value-type=\"string\" office:string-value=\"from the attribute\"") + Text("<text:p/>"));
    const auto grid = Read(sheet::ReadOds, MakeOds(Content(Table("T", rows))));
    EXPECT_EQ(GridText(grid), " a   b\tc\nd \nef|pretty printed |許功蓋|from the attribute|");
    EXPECT_EQ(grid.ColCount(), 5);  // an empty text is a value: it counts for the range
    // The grid holds CP950, where these three characters all have 0x5C, the backslash, as second
    // byte; code that treats cell bytes as ASCII would damage them.
    EXPECT_EQ(grid.Cell(2, 0), std::string("\xB3\x5C\xA5\x5C\xBB\x5C"));
}

TEST_F(OdsTest, EveryValueType) {
    // The typed attributes decide, not the displayed paragraph: 12.5% reads as 0.125, and the
    // second date has just x as its text. A duration counts days with day 1 = 1900/01/01, so
    // P1DT02H30M00S is 1900/01/01 02:30:00. The three cells in error come out empty, whether
    // marked by calcext:value-type or by a float type without a value.
    const std::string rows = Row(
        Float("1000000") + Cell("office:value-type=\"percentage\" office:value=\"0.125\"", "<text:p>12.5%</text:p>") +
        Cell("office:value-type=\"currency\" office:currency=\"TWD\" office:value=\"12.5\"",
             "<text:p>NT$12.50</text:p>") +
        Cell("office:value-type=\"date\" office:date-value=\"2024-03-01\"", "<text:p>01/03/24</text:p>") +
        Cell("office:value-type=\"date\" office:date-value=\"1960-12-19T01:30:00\"", "<text:p>x</text:p>") +
        Cell("office:value-type=\"time\" office:time-value=\"P1DT02H30M00S\"", "<text:p>26:30</text:p>") +
        Cell("office:value-type=\"boolean\" office:boolean-value=\"true\"", "<text:p>TRUE</text:p>") +
        Cell("office:value-type=\"boolean\" office:boolean-value=\"false\"", "<text:p>FALSE</text:p>") +
        Cell("table:formula=\"of:=1/0\" office:value-type=\"float\" office:value=\"0\" calcext:value-type=\"error\"",
             "<text:p>#DIV/0!</text:p>") +
        Cell("table:formula=\"of:=X()\" office:value-type=\"float\"", "<text:p>Err:502</text:p>") +
        Cell("table:formula=\"of:=Y\" office:value-type=\"string\" office:string-value=\"\" "
             "calcext:value-type=\"error\"",
             "<text:p>#NAME?</text:p>") +
        Float("-1.5E-5"));
    EXPECT_EQ(ReadText(MakeOds(Content(Table("T", rows)))),
              "1000000|0.125|12.5|2024/03/01|1960/12/19 01:30:00|1900/01/01 02:30:00|True|False||||-1.5E-5");
}

TEST_F(OdsTest, RepeatedValuesReadAsSingleOnes) {
    const std::string values = Cell("office:value-type=\"date\" office:date-value=\"2024-03-01T06:00:00\"") +
                               Cell("office:value-type=\"boolean\" office:boolean-value=\"true\"") + Float("0.1");
    std::string repeated = values;
    // The searched text is 18 characters long, so the insertion lands right after its space, and
    // moving at on by 18 keeps the next search from finding the same cell again.
    for (std::size_t at = 0; (at = repeated.find("<table:table-cell ", at)) != std::string::npos; at += 18)
        repeated.insert(at + 18, "table:number-columns-repeated=\"2\" ");
    const auto single = Read(sheet::ReadOds, MakeOds(Content(Table("T", Row(values)))));
    const auto copies =
        Read(sheet::ReadOds, MakeOds(Content(Table("T", Row(repeated, "table:number-rows-repeated=\"2\"")))));
    EXPECT_EQ(GridText(single), "2024/03/01 06:00:00|True|0.1");
    // With both repeats the 3 cells become 2 rows of 6, and each copy must show the same converted
    // text as the single cell.
    EXPECT_EQ(GridText(copies),
              "2024/03/01 06:00:00|2024/03/01 06:00:00|True|True|0.1|0.1\n"
              "2024/03/01 06:00:00|2024/03/01 06:00:00|True|True|0.1|0.1");
}

TEST_F(OdsTest, CoveredCellsBelongToTheMergedAreaButShowNothing) {
    // The covered cells carry a text of their own: their two columns count, giving a width of 3,
    // but that text must not appear.
    const std::string rows =
        Row(Cell("table:number-columns-spanned=\"3\" office:value-type=\"string\"", "<text:p>merged</text:p>") +
            "<table:covered-table-cell table:number-columns-repeated=\"2\" office:value-type=\"string\">"
            "<text:p>hidden</text:p></table:covered-table-cell>");
    const auto grid = Read(sheet::ReadOds, MakeOds(Content(Table("T", rows))));
    EXPECT_EQ(GridText(grid), "merged||");
}

TEST_F(OdsTest, RepeatedValuesAreBounded) {
    // Six bytes of markup must not ask for a hundred million cells.
    const std::string rows =
        Row(Float("1", "table:number-columns-repeated=\"16384\""), "table:number-rows-repeated=\"1000000\"");
    // 16384 columns times 1000000 rows would be 16384000000 cells, against a limit of 1048576. The
    // outcome is an error and not a shortened grid.
    EXPECT_EQ(ErrorOf([&] { Read(sheet::ReadOds, MakeOds(Content(Table("T", rows)))); }),
              "damaged ods file: its repeated rows and cells make more than 1048576 cells");
    // A modest repeat is read whole.
    const std::string modest =
        Row(Float("1", "table:number-columns-repeated=\"10\""), "table:number-rows-repeated=\"1000\"");
    const auto grid = Read(sheet::ReadOds, MakeOds(Content(Table("T", modest))));
    EXPECT_EQ(grid.ColCount(), 10);
    EXPECT_EQ(grid.RowCount(), 1000);
    // Column 9 and row 999 are the last of the 10 x 1000 block, counted from 0, so the repeat is
    // filled to its far corner.
    EXPECT_EQ(grid.Cell(9, 999), "1");
}

TEST_F(OdsTest, SpaceElementsCannotBlowACellUp) {
    std::string spaces;
    for (int i = 0; i < 300; ++i) spaces += "<text:s text:c=\"65535\"/>";  // 300 x 64 KB from 7 KB
    // 300 x 65535 is 19660500 spaces, over 16 MB, although one element alone is far below the
    // limit, so the length has to be judged over all elements of the cell.
    EXPECT_EQ(ErrorOf([&] {
                  Read(sheet::ReadOds, MakeOds(Content(Table("T", Row(Text("<text:p>" + spaces + "</text:p>"))))));
              }),
              "damaged ods file: a cell's text is longer than 16 MB");
}

TEST_F(OdsTest, ForeignAndProtectedFilesGiveClearErrors) {
    // The content does have a spreadsheet body here, so it is the mimetype that causes the
    // refusal.
    EXPECT_EQ(
        ErrorOf([] { Read(sheet::ReadOds, MakeOds(Content(""), "", "application/vnd.oasis.opendocument.text")); }),
        "not a spreadsheet: an OpenDocument file of the type text");
    // The mimetype x names no OpenDocument type, so the body decides, and it holds office:text.
    EXPECT_EQ(ErrorOf([] {
                  Read(sheet::ReadOds, MakeOds("<office:document-content" + kNs +
                                                   "><office:body><office:text/></office:body>"
                                                   "</office:document-content>",
                                               "", "x"));
              }),
              "not a spreadsheet: the OpenDocument file holds no spreadsheet body");
    EXPECT_EQ(ErrorOf([] {
                  Read(sheet::ReadOds, MakeZip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}}));
              }),
              "not an ods file: the zip archive holds no content.xml");
    const std::string encrypted =
        MakeZip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                 {"content.xml", "\x13\x37 ciphertext"},
                 {"META-INF/manifest.xml",
                  "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
                  "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:size=\"99\">"
                  "<manifest:encryption-data manifest:checksum-type=\"SHA1/1K\"/></manifest:file-entry>"
                  "</manifest:manifest>"}});
    // content.xml is no XML here either, yet the message must be about the password: the
    // encryption-data in the manifest takes precedence over a parse error.
    EXPECT_EQ(ErrorOf([&] { Read(sheet::ReadOds, encrypted); }),
              "encrypted ods file: the document is password-protected");
    // Only the XML is cut, after 300 bytes and so within the namespace declarations of the root
    // element; the zip archive around it is intact.
    const std::string broken = MakeOds(Content(Table("T", Row(Text("<text:p>x</text:p>")))).substr(0, 300));
    EXPECT_NE(ErrorOf([&] {
                  Read(sheet::ReadOds, broken);
              }).find("damaged ods file: the part content.xml is not well-formed XML"),
              std::string::npos);
}

TEST_F(OdsTest, AnEmptySheetIsOneEmptyCell) {
    // The table has no value and no styled cell, so nothing in it is used; the grid is still 1 x
    // 1, and cell 0,0 can be read.
    const auto grid = Read(sheet::ReadOds, MakeOds(Content(Table("T", kTrailingRows))));
    EXPECT_EQ(grid.ColCount(), 1);
    EXPECT_EQ(grid.RowCount(), 1);
    EXPECT_EQ(grid.Cell(0, 0), "");
}

TEST_F(OdsTest, SharedSampleReadsAsExpected) {
    ITEMFEED_REQUIRE_SAMPLES();
    // The expected files count value cells; styled empty cells of this file lie
    // inside that range, and its styled fill to column 256 is whole-row
    // formatting: same size.
    const std::filesystem::path dir = testing_support::SampleSheets();
    const ExpectedSheet expected = ReadExpected(dir / "expected" / "phpss_OOCalcTest.ods.txt");
    const auto grid = Read(sheet::ReadOds, FileBytes(dir / "phpss_OOCalcTest.ods"));
    EXPECT_EQ(grid.RowCount(), expected.rows);
    EXPECT_EQ(grid.ColCount(), expected.cols);
    // With no expected cells the loop below would run zero times and compare nothing.
    ASSERT_FALSE(expected.cells.empty());
    for (const auto& cell : expected.cells) {
        SCOPED_TRACE(std::to_string(cell.row) + "," + std::to_string(cell.col));
        EXPECT_EQ(grid.Cell(cell.col, cell.row), OurText(cell));
    }
    // Cells past the expected file's first twenty: a date, a boolean, an error, a time.
    EXPECT_EQ(grid.Cell(0, 9), "1960/12/19");
    EXPECT_EQ(grid.Cell(2, 5), "True");
    EXPECT_EQ(grid.Cell(0, 14), "1960/12/19 01:30:00");
}

}  // namespace
