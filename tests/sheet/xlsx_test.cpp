// The xlsx reader: small workbooks written here with libzip, one per rule, and the
// shared sample files compared with their expected files.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Samples.h"
#include "core/Cp950.h"
#include "sheet/Readers.h"
#include "zip_formats_support.h"

namespace {

using namespace zip_formats;

constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kPkgRels = "http://schemas.openxmlformats.org/package/2006/relationships";
// The Strict variant's namespaces.
constexpr const char* kStrictMain = "http://purl.oclc.org/ooxml/spreadsheetml/main";
constexpr const char* kStrictRelNs = "http://purl.oclc.org/ooxml/officeDocument/relationships";

struct Book {
    struct Sheet {
        std::string name;
        std::string xml;     // the whole part
        std::string target;  // as the workbook's relationships give it
        std::string part;    // its name in the zip
    };
    std::vector<Sheet> sheets;
    std::string workbookExtra;  // inside <workbook>, before <sheets>
    std::string sharedStrings;  // the whole part, or empty
    std::string styles;         // the whole part, or empty
    bool strict = false;
};

// A worksheet part with these cells inside <sheetData>.
std::string SheetXml(const std::string& rows, const std::string& before = "", const char* ns = kMain) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"") + ns +
           "\">" + before + "<sheetData>" + rows + "</sheetData><pageMargins left=\"0.7\"/></worksheet>";
}

std::string Sst(const std::string& items) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"") + kMain + "\">" + items + "</sst>";
}

// cellXfs with one xf per numFmtId given, and custom formats.
std::string Styles(const std::vector<int>& xfFormats, const std::string& numFmts = "") {
    std::string xfs;
    for (int id : xfFormats) xfs += "<xf numFmtId=\"" + std::to_string(id) + "\" fontId=\"0\"/>";
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><styleSheet xmlns=\"") + kMain + "\">" +
           (numFmts.empty() ? "" : "<numFmts>" + numFmts + "</numFmts>") +
           "<cellStyleXfs count=\"1\"><xf numFmtId=\"14\"/></cellStyleXfs><cellXfs>" + xfs +
           "</cellXfs><dxfs><dxf><numFmt numFmtId=\"200\" formatCode=\"yyyy\"/></dxf></dxfs></styleSheet>";
}

std::string MakeXlsx(const Book& book) {
    const std::string main = book.strict ? kStrictMain : kMain;
    const std::string relNs = book.strict ? kStrictRelNs : kRelNs;
    const std::string relType = book.strict ? "http://purl.oclc.org/ooxml/officeDocument/relationships/"
                                            : "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    std::string sheets, rels;
    Entries entries;
    for (std::size_t i = 0; i < book.sheets.size(); ++i) {
        const auto& s = book.sheets[i];
        const std::string id = "rId" + std::to_string(i + 10);
        sheets += "<sheet name=\"" + s.name + "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"";
        sheets += id + "\"/>";
        rels += "<Relationship Id=\"" + id + "\" Type=\"" + relType + "worksheet\" Target=\"" + s.target + "\"/>";
        entries.push_back({s.part, s.xml});
    }
    if (!book.sharedStrings.empty()) {
        rels += "<Relationship Id=\"rId1\" Type=\"" + relType + "sharedStrings\" Target=\"sharedStrings.xml\"/>";
        entries.push_back({"xl/sharedStrings.xml", book.sharedStrings});
    }
    if (!book.styles.empty()) {
        rels += "<Relationship Id=\"rId2\" Type=\"" + relType + "styles\" Target=\"/xl/styles.xml\"/>";
        entries.push_back({"xl/styles.xml", book.styles});
    }
    entries.push_back({"_rels/.rels", "<?xml version=\"1.0\"?><Relationships xmlns=\"" + std::string(kPkgRels) +
                                          "\"><Relationship Id=\"rId1\" Type=\"" + relType +
                                          "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"});
    entries.push_back({"xl/workbook.xml", "<?xml version=\"1.0\"?><workbook xmlns=\"" + main + "\" xmlns:r=\"" + relNs +
                                              "\">" + book.workbookExtra + "<sheets>" + sheets +
                                              "</sheets></workbook>"});
    entries.push_back({"xl/_rels/workbook.xml.rels", "<?xml version=\"1.0\"?><Relationships xmlns=\"" +
                                                         std::string(kPkgRels) + "\">" + rels + "</Relationships>"});
    return MakeZip(entries);
}

// A workbook of one sheet with these rows, shared strings and styles.
std::string OneSheet(const std::string& rows, const std::string& sst = "", const std::string& styles = "",
                     const std::string& before = "") {
    Book book;
    book.sheets.push_back({"Sheet1", SheetXml(rows, before), "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"});
    book.sharedStrings = sst;
    book.styles = styles;
    return MakeXlsx(book);
}

std::string ReadText(const std::string& bytes) { return GridText(Read(sheet::ReadXlsx, bytes)); }

class XlsxTest : public ReaderTest {};

TEST_F(XlsxTest, SharedStringsJoinRichRunsAndSkipPhoneticRuns) {
    const std::string sst =
        Sst("<si><t>plain</t></si>"
            "<si><r><rPr><b/></rPr><t>商</t></r><r><t xml:space=\"preserve\">品 </t></r>"
            "<rPh sb=\"0\" eb=\"1\"><t>ショウ</t></rPh><phoneticPr fontId=\"1\"/></si>"
            "<si><t>a_x000D__x000A_b _x005F_x0041_</t></si>");
    EXPECT_EQ(ReadText(OneSheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
                                "<c r=\"C1\" t=\"s\"><v>2</v></c></row>",
                                sst)),
              "plain|商品 |a\r\nb _x0041_");
}

TEST_F(XlsxTest, InlineStringsAndEveryCellType) {
    const std::string rows =
        "<row r=\"1\">"
        "<c r=\"A1\" t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r><rPh><t>x</t></rPh></is></c>"
        "<c r=\"B1\" t=\"inlineStr\"><v>1.0</v><is><t>1.</t></is></c>"  // the inline text wins
        "<c r=\"C1\"><v>1000000</v></c>"
        "<c r=\"D1\" t=\"n\"><v>0.1</v></c>"
        "<c r=\"E1\" t=\"str\"><f>A1&amp;\"x\"</f><v>a&amp;b</v></c>"
        "<c r=\"F1\" t=\"b\"><v>1</v></c><c r=\"G1\" t=\"b\"><v>0</v></c>"
        "<c r=\"H1\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c>"
        "<c r=\"I1\" t=\"d\"><v>2024-03-01T12:30:00</v></c>"
        "<c r=\"J1\" t=\"d\"><v>2024-03-02</v></c>"
        "<c r=\"K1\"><v>1.5E-5</v></c>"
        "<c r=\"L1\"><v>123456789012345678</v></c>"
        "</row>";
    EXPECT_EQ(ReadText(OneSheet(rows)),
              "inline|1.|1000000|0.1|a&b|True|False||2024/03/01 12:30:00|2024/03/02|1.5E-5|1.23456789012346E17");
}

TEST_F(XlsxTest, DatesComeFromTheCellsNumberFormat) {
    // xf 0 General, 1 built-in 14, 2 built-in 22, 3 custom date, 4 custom with "d" quoted,
    // 5 custom with colour and escapes, 6 built-in 15 (a date) redefined as a number format,
    // 7 built-in 45 (mm:ss, a time as in xls), 8 built-in 31, 9 custom [h]:mm
    const std::string styles = Styles({0, 14, 22, 164, 165, 166, 15, 45, 31, 167},
                                      "<numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd\"/>"
                                      "<numFmt numFmtId=\"165\" formatCode=\"0.00&quot;d&quot;\"/>"
                                      "<numFmt numFmtId=\"166\" formatCode=\"[Red]\\d#,##0_m;[Blue]*s0\"/>"
                                      "<numFmt numFmtId=\"15\" formatCode=\"0.00\"/>"
                                      "<numFmt numFmtId=\"167\" formatCode=\"[h]:mm\"/>");
    std::string rows = "<row r=\"1\">";
    for (int s = 0; s < 10; ++s)
        rows += "<c r=\"" + std::string(1, static_cast<char>('A' + s)) + "1\" s=\"" + std::to_string(s) +
                "\"><v>45352.5</v></c>";
    rows += "<c r=\"K1\" s=\"1\"><v>45352</v></c><c r=\"L1\" s=\"99\"><v>7</v></c></row>";
    EXPECT_EQ(ReadText(OneSheet(rows, "", styles)),
              "45352.5|2024/03/01 12:00:00|2024/03/01 12:00:00|2024/03/01 12:00:00|45352.5|45352.5|"
              "45352.5|2024/03/01 12:00:00|2024/03/01 12:00:00|2024/03/01 12:00:00|2024/03/01|7");
}

TEST_F(XlsxTest, Date1904Workbooks) {
    Book book;
    book.workbookExtra = "<workbookPr date1904=\"1\"/>";
    book.sheets.push_back({"S", SheetXml("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>0</v></c></row>"),
                           "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"});
    book.styles = Styles({0, 14});
    EXPECT_EQ(ReadText(MakeXlsx(book)), "1904/01/01");
}

TEST_F(XlsxTest, UsedRangeIsTheCellsBoundingBoxNeverTheDimension) {
    // The dimension claims A1:Z100; the values sit in B2:C3, a styled empty cell at
    // D5 widens the range, a style-0 empty cell and a bare one at F9 do not.
    const std::string rows =
        "<row r=\"2\"><c r=\"B2\"><v>1</v></c></row>"
        "<row r=\"3\"><c r=\"C3\"><v>2</v></c></row>"
        "<row r=\"5\"><c r=\"D5\" s=\"3\"/></row>"
        "<row r=\"9\"><c r=\"F9\" s=\"0\"/><c r=\"G9\"/></row>";
    const auto grid = Read(sheet::ReadXlsx, OneSheet(rows, "", "", "<dimension ref=\"A1:Z100\"/>"));
    EXPECT_EQ(grid.ColCount(), 3);
    EXPECT_EQ(grid.RowCount(), 4);
    EXPECT_EQ(GridText(grid), "1||\n|2|\n||\n||");
}

TEST_F(XlsxTest, ErrorAndFormulaOnlyCellsCountForTheRangeButStayEmpty) {
    const auto grid = Read(sheet::ReadXlsx, OneSheet("<row r=\"1\"><c r=\"A1\" t=\"e\"><v>#N/A</v></c></row>"
                                                     "<row r=\"3\"><c r=\"B3\"><f>NOW()</f></c></row>"));
    EXPECT_EQ(grid.ColCount(), 2);
    EXPECT_EQ(grid.RowCount(), 3);
    EXPECT_EQ(GridText(grid), "|\n|\n|");
}

TEST_F(XlsxTest, CellsWithoutReferencesFollowOneAnother) {
    const std::string rows =
        "<row><c><v>1</v></c><c><v>2</v></c></row>"
        "<row r=\"4\"><c r=\"C4\"><v>3</v></c><c><v>4</v></c></row>"
        "<row><c><v>5</v></c></row>";
    EXPECT_EQ(ReadText(OneSheet(rows)), "1|2||\n|||\n|||\n||3|4\n5|||");
}

TEST_F(XlsxTest, WideSheetsAndColumnLetters) {
    // AA, AZ and a three-letter column; the range starts at column AA (26).
    const std::string rows =
        "<row r=\"7\"><c r=\"AA7\"><v>1</v></c><c r=\"AZ7\"><v>2</v></c></row>"
        "<row r=\"8\"><c r=\"ABC8\"><v>3</v></c></row>";
    const auto grid = Read(sheet::ReadXlsx, OneSheet(rows));
    EXPECT_EQ(grid.ColCount(), 730 - 26 + 1);  // ABC is column 730 (from 0)
    EXPECT_EQ(grid.RowCount(), 2);
    EXPECT_EQ(grid.Cell(0, 0), "1");
    EXPECT_EQ(grid.Cell(51 - 26, 0), "2");
    EXPECT_EQ(grid.Cell(730 - 26, 1), "3");
}

TEST_F(XlsxTest, ActiveTabCountsSheetsInOrderAndTargetsResolve) {
    Book book;
    book.workbookExtra = "<bookViews><workbookView activeTab=\"2\"/><workbookView activeTab=\"0\"/></bookViews>";
    book.sheets.push_back({"One", SheetXml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"), "worksheets/sheet1.xml",
                           "xl/worksheets/sheet1.xml"});
    book.sheets.push_back({"Hidden", SheetXml("<row r=\"1\"><c r=\"A1\"><v>2</v></c></row>"),
                           "../xl/./worksheets/sheet2.xml", "xl/worksheets/sheet2.xml"});
    book.sheets.push_back({"Three", SheetXml("<row r=\"1\"><c r=\"A1\"><v>3</v></c></row>"),
                           "/xl/worksheets/Sheet%203.xml", "xl/worksheets/Sheet 3.xml"});
    EXPECT_EQ(ReadText(MakeXlsx(book)), "3");
    book.workbookExtra = "<bookViews><workbookView activeTab=\"1\"/></bookViews>";
    EXPECT_EQ(ReadText(MakeXlsx(book)), "2");
    book.workbookExtra = "<bookViews><workbookView activeTab=\"9\"/></bookViews>";  // none such: the first
    EXPECT_EQ(ReadText(MakeXlsx(book)), "1");
}

TEST_F(XlsxTest, StrictVariantWithPrefixedElements) {
    Book book;
    book.strict = true;
    book.sheets.push_back({"S",
                           std::string("<?xml version=\"1.0\"?><x:worksheet xmlns:x=\"") + kStrictMain +
                               "\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c>"
                               "<x:c r=\"B1\" s=\"1\"><x:v>45352</x:v></x:c></x:row></x:sheetData></x:worksheet>",
                           "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"});
    book.sharedStrings =
        std::string("<?xml version=\"1.0\"?><sst xmlns=\"") + kStrictMain + "\"><si><t>strict</t></si></sst>";
    book.styles = std::string("<?xml version=\"1.0\"?><styleSheet xmlns=\"") + kStrictMain +
                  "\"><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
    EXPECT_EQ(ReadText(MakeXlsx(book)), "strict|2024/03/01");
}

TEST_F(XlsxTest, ChineseTextBecomesCp950) {
    // 許 and 功 have the trail byte 0x5C; 한 has no CP950 code and becomes '?'.
    const auto grid = Read(sheet::ReadXlsx, OneSheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c>"
                                                     "<c r=\"B1\" t=\"inlineStr\"><is><t>功課 한</t></is></c></row>",
                                                     Sst("<si><t>許可證</t></si>")));
    EXPECT_EQ(grid.Cell(0, 0), std::string("\xB3\x5C\xA5\x69\xC3\xD2"));
    EXPECT_EQ(grid.Cell(1, 0), std::string("\xA5\x5C\xBD\xD2 ?"));
}

TEST_F(XlsxTest, TheSheetPartIsReadWhateverIsAroundIt) {
    // Comments, CDATA, character references, a processing instruction, CR LF line
    // ends and a DOCTYPE-free prologue: the same cells either way.
    const std::string xml =
        std::string("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<!-- made by hand -->") +
        "<worksheet xmlns=\"" + kMain +
        "\"><?app hint?><sheetData>"
        "<row r=\"1\"><c r=\"A1\" t=\"str\"><v><![CDATA[<x>]]>&#x8A31;&#35377;\r\nz</v></c>"
        "<c r = 'B1'  t = \"str\" ><v>b</v></c></row></sheetData></worksheet>";
    Book book;
    book.sheets.push_back({"S", xml, "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"});
    EXPECT_EQ(ReadText(MakeXlsx(book)), "<x>許許\nz|b");
}

TEST_F(XlsxTest, DamagedAndForeignFilesGiveClearErrors) {
    EXPECT_EQ(ErrorOf([] { Read(sheet::ReadXlsx, "PK\x03\x04 not really"); }), "damaged xlsx file: not a zip archive");
    EXPECT_EQ(ErrorOf([] {
                  Read(sheet::ReadXlsx, MakeZip({{"content.xml", "<x/>"}}));
              }),
              "not an xlsx workbook: the zip archive holds no workbook part (xl/workbook.xml)");
    EXPECT_NE(ErrorOf([] {
                  Read(sheet::ReadXlsx, OneSheet("<row r=\"1\"><c r=\"A1\"><v>1</c></row>"));
              }).find("damaged xlsx file: the part xl/worksheets/sheet1.xml is not well-formed XML (line 2: "),
              std::string::npos);
    EXPECT_EQ(ErrorOf([] {
                  Read(sheet::ReadXlsx,
                       OneSheet("<row r=\"1\"><c r=\"B3\" t=\"s\"><v>4</v></c></row>", Sst("<si><t>a</t></si>")));
              }),
              "damaged xlsx file: the cell B3 refers to shared string 4, but the workbook has 1");

    Book chart;
    chart.sheets.push_back({"Chart1", "<chartsheet xmlns=\"" + std::string(kMain) + "\"/>", "chartsheets/sheet1.xml",
                            "xl/chartsheets/sheet1.xml"});
    EXPECT_EQ(ErrorOf([&] { Read(sheet::ReadXlsx, MakeXlsx(chart)); }),
              "the active sheet \"Chart1\" of this xlsx file is a chart sheet, which holds no cells");

    Book missing;
    missing.sheets.push_back({"Gone", SheetXml(""), "worksheets/sheet9.xml", "xl/worksheets/sheet1.xml"});
    EXPECT_EQ(ErrorOf([&] { Read(sheet::ReadXlsx, MakeXlsx(missing)); }),
              "damaged xlsx file: the sheet \"Gone\" has no part xl/worksheets/sheet9.xml in the zip archive");

    // Entity declarations (the "billion laughs") are refused outright.
    const std::string laughs = std::string("<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY a \"aaaa\">]>") +
                               "<worksheet xmlns=\"" + kMain + "\"><sheetData/></worksheet>";
    Book bomb;
    bomb.sheets.push_back({"S", laughs, "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"});
    EXPECT_EQ(ErrorOf([&] { Read(sheet::ReadXlsx, MakeXlsx(bomb)); }),
              "damaged xlsx file: the part xl/worksheets/sheet1.xml declares XML entities, which a "
              "spreadsheet document never does");
}

TEST_F(XlsxTest, AZipBombEntryFailsInsteadOfInflating) {
    // 20 MB of blanks inside the sheet data deflate to some 20 KB: far beyond the
    // ratio any real sheet part has.
    std::string xml = SheetXml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
    xml.insert(xml.find("<row"), std::string(std::size_t{20} << 20, ' '));
    Book book;
    book.sheets.push_back({"S", xml, "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"});
    const std::string bytes = MakeXlsx(book);
    ASSERT_LT(bytes.size(), std::size_t{1} << 20);
    EXPECT_EQ(ErrorOf([&] { Read(sheet::ReadXlsx, bytes); }),
              "damaged xlsx file: the entry xl/worksheets/sheet1.xml inflates more than 500 times its "
              "compressed size (a zip bomb)");
}

// The archive with one entry's size or CRC changed in both its local header and
// the central directory, as a writer that lies would leave them.
enum class Field { Crc, Size };
std::string PatchEntry(std::string bytes, const std::string& name, Field field,
                       std::uint32_t (*change)(std::uint32_t)) {
    const auto patch = [&](std::string_view signature, std::size_t nameAt, std::size_t crcAt, std::size_t sizeAt) {
        for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
            if (bytes.compare(at + nameAt, name.size(), name) != 0) continue;
            const std::size_t off = at + (field == Field::Crc ? crcAt : sizeAt);
            std::uint32_t v = 0;
            for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(bytes[off + k]);
            v = change(v);
            for (int k = 0; k < 4; ++k) bytes[off + k] = static_cast<char>(v >> (8 * k));
        }
    };
    patch(std::string_view("PK\x03\x04", 4), 30, 14, 22);  // local header
    patch(std::string_view("PK\x01\x02", 4), 46, 16, 24);  // central directory
    return bytes;
}

TEST_F(XlsxTest, EntriesWhoseDirectoryLiesReadAsTheirDataSay) {
    // Small parts are inflated whole to the size the directory states; a size or
    // CRC that does not match sends them back to the stream, which reads the data
    // as they are or says what is wrong, as it does for a part of any size.
    std::string rows;
    for (int r = 1; r <= 200; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r) +
                "</v></c><c r=\"B" + std::to_string(r) + "\" t=\"inlineStr\"><is><t>許功蓋</t></is></c></row>";
    const std::string bytes = OneSheet(rows);
    const std::string expected = ReadText(bytes);
    ASSERT_EQ(expected.substr(0, expected.find('\n')), "1|許功蓋");
    const std::string damaged = "damaged xlsx file: the entry xl/worksheets/sheet1.xml is damaged (";
    struct Case {
        const char* what;
        Field field;
        std::uint32_t (*change)(std::uint32_t);
        const char* error;  // the start of the message, or nullptr: read as the data say
    };
    const Case cases[] = {
        {"one byte short", Field::Size, [](std::uint32_t v) { return v - 1; }, nullptr},
        {"one byte over", Field::Size, [](std::uint32_t v) { return v + 1; }, nullptr},
        {"nothing", Field::Size, [](std::uint32_t) { return 0u; }, nullptr},
        {"4 GB", Field::Size, [](std::uint32_t) { return 0xFFFFFFF0u; }, nullptr},
        {"a wrong CRC", Field::Crc, [](std::uint32_t v) { return v ^ 1u; }, "CRC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string patched = PatchEntry(bytes, "xl/worksheets/sheet1.xml", c.field, c.change);
        ASSERT_NE(patched, bytes);
        const std::string error = ErrorOf([&] { ReadText(patched); });
        if (c.error == nullptr) {
            EXPECT_EQ(error, "no error");
            EXPECT_EQ(ReadText(patched), expected);
        } else {
            EXPECT_EQ(error.substr(0, damaged.size()), damaged);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

TEST_F(XlsxTest, SheetsInTheFastScannersTroubleSpotsReadTheSame) {
    // Forms the fast scanner leaves to expat (another encoding, a tab in an attribute
    // value, a non-ASCII name) must give the very same cells.
    const std::string body =
        "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>caf\xE9</t></is></c>"
        "<c r=\"B1\" t=\"s\"><v>0</v></c></row></sheetData>";
    Book book;
    book.sheets.push_back({"S",
                           std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><worksheet xmlns=\"") + kMain +
                               "\">" + body + "</worksheet>",
                           "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"});
    book.sharedStrings = Sst("<si><t>s</t></si>");
    EXPECT_EQ(ReadText(MakeXlsx(book)), "caf?|s");  // é has no CP950 code
}

// Every .xlsx of the shared samples against its expected file. The expected files
// count value cells only; our used range also takes error cells and cells with a
// style of their own, as the spreadsheet application's does: those files are
// listed with the size we give and why.
struct SampleCase {
    const char* file;
    int rows, cols;  // 0: as the expected file says
    const char* why;
};

const SampleCase kSamples[] = {
    {"calamine_errors.xlsx", 7, 1,
     "its only cells are the formula errors A1:A7: errors count for the used range, "
     "and are not written"},
    {"edr_Test10x10000.xlsx", 0, 0, ""},
    {"phpss_issue.2316.xlsx", 0, 0, ""},
    {"poi_55745.xlsx", 0, 0, ""},
    {"readxl_inlineStr.xlsx", 2, 9, "I1 and I2 are empty cells with a style of their own"},
};

TEST_F(XlsxTest, SharedSamplesReadAsExpected) {
    ITEMFEED_REQUIRE_SAMPLES();
    const std::filesystem::path dir = testing_support::SampleSheets();
    for (const auto& sample : kSamples) {
        SCOPED_TRACE(sample.file);
        const ExpectedSheet expected = ReadExpected(dir / "expected" / (std::string(sample.file) + ".txt"));
        const auto grid = Read(sheet::ReadXlsx, FileBytes(dir / sample.file));
        const int rows = sample.rows ? sample.rows : expected.rows;
        const int cols = sample.cols ? sample.cols : expected.cols;
        EXPECT_EQ(grid.RowCount(), rows) << sample.why;
        EXPECT_EQ(grid.ColCount(), cols) << sample.why;
        ASSERT_FALSE(expected.cells.empty());
        for (const auto& cell : expected.cells) {
            SCOPED_TRACE(std::to_string(cell.row) + "," + std::to_string(cell.col));
            EXPECT_EQ(grid.Cell(cell.col, cell.row), OurText(cell));
        }
    }
}

TEST_F(XlsxTest, SamplesShowTheirWholeUsedRange) {
    ITEMFEED_REQUIRE_SAMPLES();
    // The large sample: every one of its 100,000 cells, not only the first ones.
    const auto grid = Read(sheet::ReadXlsx, FileBytes(testing_support::SampleSheets() / "edr_Test10x10000.xlsx"));
    int written = 0;
    for (int r = 0; r < grid.RowCount(); ++r)
        for (int c = 0; c < grid.ColCount(); ++c) written += !grid.Cell(c, r).empty();
    EXPECT_EQ(written, 100000);
    EXPECT_EQ(grid.Cell(9, 5000), "1x10");
}

}  // namespace
