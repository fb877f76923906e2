// The reader of Excel 2003 XML workbooks (SpreadsheetML), on documents written here.
#include <gtest/gtest.h>

#include <string>

#include "sheet/Readers.h"
#include "zip_formats_support.h"

namespace {

using namespace zip_formats;

std::string Workbook(const std::string& body, const std::string& declaration = "<?xml version=\"1.0\"?>\n") {
    return declaration +
           "<?mso-application progid=\"Excel.Sheet\"?>\n"
           "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"\n"
           " xmlns:o=\"urn:schemas-microsoft-com:office:office\"\n"
           " xmlns:x=\"urn:schemas-microsoft-com:office:excel\"\n"
           " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"\n"
           " xmlns:html=\"http://www.w3.org/TR/REC-html40\">\n" +
           body + "</Workbook>\n";
}

// The declared 99 by 99 extent is larger than the cells any test puts in, so the expected grid
// sizes hold only if the reader measures the cells instead of believing these attributes. Name and
// rows go in unescaped and must already be valid XML.
std::string Sheet(const std::string& name, const std::string& rows) {
    return "<Worksheet ss:Name=\"" + name + "\"><Table ss:ExpandedColumnCount=\"99\" ss:ExpandedRowCount=\"99\">" +
           rows + "</Table></Worksheet>\n";
}

std::string ReadText(const std::string& bytes) { return GridText(Read(sheet::ReadSpreadsheetMl, bytes)); }

class SpreadsheetMlTest : public ReaderTest {};

TEST_F(SpreadsheetMlTest, CellsByTypeAndPosition) {
    const std::string rows =
        "<Row><Cell><Data ss:Type=\"String\">品名</Data></Cell><Cell><Data ss:Type=\"Number\">1000000</Data></Cell>"
        "<Cell ss:Index=\"4\"><Data ss:Type=\"Boolean\">1</Data></Cell><Cell><Data "
        "ss:Type=\"Boolean\">0</Data></Cell></Row>"
        "<Row ss:Index=\"3\"><Cell><Data ss:Type=\"DateTime\">2024-03-01T00:00:00.000</Data></Cell>"
        "<Cell ss:StyleID=\"s21\"><Data ss:Type=\"DateTime\">2024-03-01T12:30:00.000</Data></Cell>"
        "<Cell><Data ss:Type=\"DateTime\">1899-12-31T06:00:00.000</Data></Cell>"
        "<Cell ss:Formula=\"=1/0\"><Data ss:Type=\"Error\">#DIV/0!</Data></Cell>"
        "<Cell><ss:Data ss:Type=\"String\" xmlns=\"http://www.w3.org/TR/REC-html40\"><B>bold</B> and <Font "
        "html:Color=\"#FF0000\">red</Font></ss:Data><Comment "
        "ss:Author=\"me\"><ss:Data><B>note</B></ss:Data></Comment></Cell></Row>"
        "<Row><Cell><Data ss:Type=\"String\">line&#10;break</Data></Cell><Cell><Data "
        "ss:Type=\"Number\">0.1</Data></Cell></Row>";
    // Without ss:Index a cell or row follows the one before it, so False lands in column 5 after
    // the cell placed at 4, and the skipped row 2 comes out as four bare separators. Midnight
    // drops the time part. 1899-12-31T06:00 is serial 0.25 in Excel's count, which prints as
    // 1899/12/30 because day 0 is shown as that date. The error cell gives empty text, and the
    // note's Data stays out of the cell.
    EXPECT_EQ(ReadText(Workbook(Sheet("S", rows))),
              "品名|1000000||True|False\n||||\n2024/03/01|2024/03/01 12:30:00|1899/12/30 06:00:00||bold and red\n"
              "line\nbreak|0.1|||");
}

TEST_F(SpreadsheetMlTest, MergedAndStyledCellsCountForTheRange) {
    // B2 spans B2:D3; F5 is formatted and empty; the used range is B2:F5.
    const std::string rows =
        "<Row ss:Index=\"2\"><Cell ss:Index=\"2\" ss:MergeAcross=\"2\" ss:MergeDown=\"1\"><Data ss:Type=\"String\">"
        "title</Data></Cell><Cell><Data ss:Type=\"Number\">5</Data></Cell></Row>"
        "<Row ss:Index=\"5\" ss:Span=\"1\"><Cell ss:Index=\"6\" ss:StyleID=\"s62\"/></Row>"
        "<Row><Cell ss:StyleID=\"Default\"/></Row>";
    // The merge pushes the unindexed 5 to column E, the fourth column of the range. ss:Span="1"
    // makes row 5 stand for rows 5 and 6, so the last Row is row 7. Its Default-styled cell must
    // not count, or the range would stretch to A7.
    const auto grid = Read(sheet::ReadSpreadsheetMl, Workbook(Sheet("S", rows)));
    EXPECT_EQ(grid.ColCount(), 5);
    EXPECT_EQ(grid.RowCount(), 4);
    EXPECT_EQ(GridText(grid), "title|||5|\n||||\n||||\n||||");
}

TEST_F(SpreadsheetMlTest, TheActiveSheetComesFromExcelWorkbook) {
    const std::string sheets = Sheet("A", "<Row><Cell><Data ss:Type=\"Number\">1</Data></Cell></Row>") +
                               Sheet("B", "<Row><Cell><Data ss:Type=\"Number\">2</Data></Cell></Row>");
    // ActiveSheet counts from zero, so "1" selects B, whose only cell is 2.
    auto withActive = [&](const std::string& n) {
        return Workbook(
            "<ExcelWorkbook xmlns=\"urn:schemas-microsoft-com:office:excel\"><WindowHeight>9000"
            "</WindowHeight><ActiveSheet>" +
            n + "</ActiveSheet></ExcelWorkbook>" + sheets);
    };
    EXPECT_EQ(ReadText(withActive("1")), "2");
    EXPECT_EQ(ReadText(withActive("7")), "1");  // no such sheet: the first
    EXPECT_EQ(ReadText(Workbook(sheets)), "1");
}

TEST_F(SpreadsheetMlTest, Big5DeclaredDocumentsAreRead) {
    // Web shops on Traditional Chinese systems write their exports in Big5.
    const std::string bytes =
        Workbook(Sheet("S", "<Row><Cell><Data ss:Type=\"String\">\xB3\x5C\xA5\x5C</Data></Cell></Row>"),
                 "<?xml version=\"1.0\" encoding=\"big5\"?>\n");
    // Both characters end in byte 0x5C, the ASCII backslash, so a reader treating the bytes singly
    // could mangle them. The grid holds Big5, hence the comparison with the raw input bytes.
    EXPECT_EQ(Read(sheet::ReadSpreadsheetMl, bytes).Cell(0, 0), std::string("\xB3\x5C\xA5\x5C"));
}

TEST_F(SpreadsheetMlTest, OtherDocumentsGiveClearErrors) {
    EXPECT_EQ(ErrorOf([] { Read(sheet::ReadSpreadsheetMl, "<html><body/></html>"); }),
              "not an Excel 2003 XML workbook: the document's root element is <html>, not <Workbook>");
    EXPECT_EQ(ErrorOf([] { Read(sheet::ReadSpreadsheetMl, Workbook("")); }),
              "damaged Excel 2003 XML file: the workbook holds no worksheet");
    // The Row end tag arrives while Cell is still open, on the first line after the header.
    EXPECT_EQ(ErrorOf([] { Read(sheet::ReadSpreadsheetMl, Workbook(Sheet("S", "<Row><Cell></Row>"))); }),
              "damaged Excel 2003 XML file: the document is not well-formed XML (line 8: mismatched tag)");
}

}  // namespace
