// The sheets of a workbook: every workbook format lists the sheets that can hold
// cells (name, hidden, size), reads the active one by default and another one
// chosen by name or number, and names the sheets there are when the choice is not
// one of them. One table of workbooks, written here in each format.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "XlsFixture.h"
#include "XlsxParts.h"
#include "core/Cp950.h"
#include "sheet/ReadSheet.h"
#include "zip_formats_support.h"

namespace {

namespace fs = std::filesystem;
using core::Big5;

// One sheet in no particular file format; each writer below turns a list of these into the bytes
// of one format, and the tests read those bytes back through ListSheets and ReadSheet. The tests
// fill it by position, so the order of the fields matters. Without rows the sheet exists but holds
// no cell.
struct SheetLayout {
    std::string name;  // UTF-8
    bool hidden = false;
    bool chart = false;                          // a chart sheet (xls and xlsx only)
    std::vector<std::vector<std::string>> rows;  // text cells, UTF-8
};
// Since active counts chart sheets, a writer that leaves them out cannot copy it as it stands: Ods
// looks up the name, SpreadsheetMl counts again.
struct BookLayout {
    std::vector<SheetLayout> sheets;
    int active = 0;  // index into sheets, chart sheets counted
};

// Only the sheet names in Xlsx pass through here; the other texts go into the XML directly, so a
// fixture text with & or < would give a malformed part.
std::string Escaped(const std::string& text) { return text; }  // fixture texts need no escaping

// The way through CP950 limits this to characters that code page holds. It serves the BIFF8 cell
// texts; sheet names take Utf16Exact.
std::u16string Utf16(const std::string& utf8) { return core::cp950::ToUtf16(Big5(utf8)); }
// A name CP950 may lack (Simplified): decoded from UTF-8 itself.
std::u16string Utf16Exact(const std::string& utf8) {
    std::u16string out;
    // Expects well-formed UTF-8 with characters up to U+FFFF: sequences of one to three bytes are
    // decoded, each into one UTF-16 unit, and the following bytes are read without a check.
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        unsigned c = b;
        std::size_t n = 1;
        // Lead bytes from E0 up also pass the test for C0, so the longer sequence has to be tried
        // first. Example: 说 is E8 AF B4, giving 8000 | BC0 | 34 = U+8BF4.
        if (b >= 0xE0) {
            c = (b & 0x0F) << 12 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F) << 6 |
                (static_cast<unsigned char>(utf8[i + 2]) & 0x3F);
            n = 3;
        } else if (b >= 0xC0) {
            c = (b & 0x1F) << 6 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
            n = 2;
        }
        out += static_cast<char16_t>(c);
        i += n;
    }
    return out;
}

// Builds a BIFF8 workbook for biff 8 and otherwise one with BIFF5 records. Chart sheets are
// written too, so positions in the book equal positions in the layout.
std::string Xls(const BookLayout& layout, int biff) {
    using namespace xlsfixture;
    Book book;
    book.biff = biff;
    // The active index can be passed on unchanged because no sheet of the layout is skipped below.
    book.globals = Window1(static_cast<unsigned>(layout.active));
    // Any sheet a new Book starts with would shift the positions that the active index refers to.
    book.sheets.clear();
    for (const SheetLayout& s : layout.sheets) {
        Sheet sheet;
        sheet.visibility = s.hidden ? 1 : 0;
        sheet.kind = s.chart ? 2 : 0;
        // BIFF8 stores the name as UTF-16 and can keep a Simplified one; the older form stores
        // CP950 bytes, which is why its entry in kFormats has simplifiedNames false.
        if (biff == 8)
            sheet.wideName = Utf16Exact(s.name);
        else
            sheet.name = Big5(s.name);
        // One label record for each cell, addressed row first, whereas SourceGrid::Cell takes the
        // column first.
        for (std::size_t r = 0; r < s.rows.size(); ++r)
            for (std::size_t c = 0; c < s.rows[r].size(); ++c)
                sheet.records += biff == 8
                                     ? Label8(static_cast<unsigned>(r), static_cast<unsigned>(c), Utf16(s.rows[r][c]))
                                     : Label5(static_cast<unsigned>(r), static_cast<unsigned>(c), Big5(s.rows[r][c]));
        book.sheets.push_back(sheet);
    }
    return xlsfixture::Xls(book);
}

// Takes a ready package, rewrites its workbook part and relationships, and exchanges its worksheet
// for one part per sheet of the layout.
std::string Xlsx(const BookLayout& layout) {
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const std::string pkg = "http://schemas.openxmlformats.org/package/2006/relationships";
    zip_formats::Entries entries = testing_support::XlsxParts("", "");
    std::string sheets, rels;
    zip_formats::Entries parts;
    for (std::size_t i = 0; i < layout.sheets.size(); ++i) {
        const SheetLayout& s = layout.sheets[i];
        // The id joins the sheet entry to its relationship, and the target is relative to xl/. For
        // i = 2 and a chart: id rS2, target chartsheets/sheet2.xml, stored as
        // xl/chartsheets/sheet2.xml.
        const std::string id = "rS" + std::to_string(i);
        const std::string part = (s.chart ? "chartsheets/sheet" : "worksheets/sheet") + std::to_string(i) + ".xml";
        sheets += "<sheet name=\"" + Escaped(s.name) + "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"" + id +
                  "\"" + (s.hidden ? " state=\"hidden\"" : "") + "/>";
        rels += "<Relationship Id=\"" + id + "\" Type=\"" + rel + (s.chart ? "/chartsheet" : "/worksheet") +
                "\" Target=\"" + part + "\"/>";
        std::string data;
        for (std::size_t r = 0; r < s.rows.size(); ++r) {
            data += "<row r=\"" + std::to_string(r + 1) + "\">";
            // The column is a single letter, so a fixture row may have at most 26 cells. Row index
            // 2, column index 1 becomes B3.
            for (std::size_t c = 0; c < s.rows[r].size(); ++c)
                data += "<c r=\"" + std::string(1, static_cast<char>('A' + c)) + std::to_string(r + 1) +
                        "\" t=\"inlineStr\"><is><t>" + s.rows[r][c] + "</t></is></c>";
            data += "</row>";
        }
        // A chart sheet gets an empty part, so rows given to it in a layout would be dropped.
        parts.push_back({"xl/" + part, s.chart ? "<?xml version=\"1.0\"?><chartsheet xmlns=\"" + main + "\"/>"
                                               : "<?xml version=\"1.0\"?><worksheet xmlns=\"" + main +
                                                     "\"><sheetData>" + data + "</sheetData></worksheet>"});
    }
    // Parts are replaced where they stand, so the package must already hold both names. activeTab
    // can take the layout's index because the sheet list includes the charts.
    for (auto& [name, content] : entries) {
        if (name == "xl/workbook.xml")
            content = "<?xml version=\"1.0\"?><workbook xmlns=\"" + main + "\" xmlns:r=\"" + rel +
                      "\"><bookViews><workbookView activeTab=\"" + std::to_string(layout.active) +
                      "\"/></bookViews><sheets>" + sheets + "</sheets></workbook>";
        if (name == "xl/_rels/workbook.xml.rels")
            content = "<?xml version=\"1.0\"?><Relationships xmlns=\"" + pkg + "\">" + rels + "</Relationships>";
    }
    // The package's own worksheet must go before the new parts come in: those are numbered from 0,
    // so a worksheet at index 1 has this very name and would be erased too if the order were
    // reversed.
    std::erase_if(entries, [](const auto& e) { return e.first == "xl/worksheets/sheet1.xml"; });
    entries.insert(entries.end(), parts.begin(), parts.end());
    return zip_formats::MakeZip(entries);
}

// Chart sheets are left out. A table's visibility lies in its style, so the names ta1 and taH must
// match the two styles defined in the content below.
std::string Ods(const BookLayout& layout) {
    std::string tables;
    // The settings part names the active table instead of numbering it, so skipping charts needs
    // no new count. It stays empty if the active sheet is a chart.
    std::string active;
    for (std::size_t i = 0; i < layout.sheets.size(); ++i) {
        const SheetLayout& s = layout.sheets[i];
        if (s.chart) continue;
        if (static_cast<int>(i) == layout.active) active = s.name;
        tables += "<table:table table:name=\"" + s.name + "\" table:style-name=\"" + (s.hidden ? "taH" : "ta1") +
                  "\"><table:table-column/>";
        for (const auto& row : s.rows) {
            tables += "<table:table-row>";
            for (const auto& cell : row)
                tables +=
                    "<table:table-cell office:value-type=\"string\"><text:p>" + cell + "</text:p></table:table-cell>";
            tables += "</table:table-row>";
        }
        tables += "</table:table>";
    }
    const std::string content =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content"
        " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
        " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
        " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
        " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.3\">"
        "<office:automatic-styles>"
        "<style:style style:name=\"ta1\" style:family=\"table\"><style:table-properties table:display=\"true\"/>"
        "</style:style>"
        "<style:style style:name=\"taH\" style:family=\"table\"><style:table-properties table:display=\"false\"/>"
        "</style:style></office:automatic-styles><office:body><office:spreadsheet>" +
        tables + "</office:spreadsheet></office:body></office:document-content>";
    const std::string settings =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-settings"
        " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
        " xmlns:config=\"urn:oasis:names:tc:opendocument:xmlns:config:1.0\"><office:settings>"
        "<config:config-item-set config:name=\"ooo:view-settings\"><config:config-item-map-indexed "
        "config:name=\"Views\"><config:config-item-map-entry><config:config-item config:name=\"ActiveTable\" "
        "config:type=\"string\">" +
        active +
        "</config:config-item></config:config-item-map-entry></config:config-item-map-indexed>"
        "</config:config-item-set></office:settings></office:document-settings>";
    // OpenDocument packages have mimetype as their first entry; keep it at the head of this list.
    return zip_formats::MakeZip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                 {"content.xml", content},
                                 {"settings.xml", settings}});
}

std::string SpreadsheetMl(const BookLayout& layout) {
    std::string sheets;
    // ActiveSheet counts from 0 over the worksheets written, so index advances only past sheets
    // that are not charts. In ThreeSheets the active sheet 3 has a chart before it and becomes 2.
    // An active chart would leave 0.
    int active = 0, index = 0;
    for (std::size_t i = 0; i < layout.sheets.size(); ++i) {
        const SheetLayout& s = layout.sheets[i];
        if (s.chart) continue;
        if (static_cast<int>(i) == layout.active) active = index;
        ++index;
        sheets += "<Worksheet ss:Name=\"" + s.name + "\"><Table>";
        for (const auto& row : s.rows) {
            sheets += "<Row>";
            for (const auto& cell : row) sheets += "<Cell><Data ss:Type=\"String\">" + cell + "</Data></Cell>";
            sheets += "</Row>";
        }
        sheets += "</Table>";
        // Visible sheets carry no options element; visible is what a reader assumes without one.
        if (s.hidden)
            sheets +=
                "<WorksheetOptions xmlns=\"urn:schemas-microsoft-com:office:excel\"><Visible>SheetHidden</Visible>"
                "</WorksheetOptions>";
        sheets += "</Worksheet>";
    }
    return "<?xml version=\"1.0\"?>\n<?mso-application progid=\"Excel.Sheet\"?>\n"
           "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\""
           " xmlns:x=\"urn:schemas-microsoft-com:office:excel\""
           " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">"
           "<ExcelWorkbook xmlns=\"urn:schemas-microsoft-com:office:excel\"><ActiveSheet>" +
           std::to_string(active) + "</ActiveSheet></ExcelWorkbook>" + sheets + "</Workbook>\n";
}

// One way of writing the same layouts; write returns the whole file as bytes.
struct Format {
    const char* name;
    const char* extension;
    std::function<std::string(const BookLayout&)> write;
    bool simplifiedNames;  // BIFF5 keeps names in the workbook's code page (here 950)
};

// Each test of WorkbookSheetsTest runs once per entry. The two xls entries wrap Xls to fix its
// BIFF version; the other writers already have the right signature.
const Format kFormats[] = {
    {"xls BIFF8", ".xls", [](const BookLayout& b) { return Xls(b, 8); }, true},
    {"xls BIFF5", ".xls", [](const BookLayout& b) { return Xls(b, 5); }, false},
    {"xlsx", ".xlsx", Xlsx, true},
    {"ods", ".ods", Ods, true},
    {"SpreadsheetML", ".xml", SpreadsheetMl, true},
};

class WorkbookSheetsTest : public ::testing::TestWithParam<Format> {
protected:
    // Writes the layout in the format under test. The process id in the directory keeps runs at
    // the same time apart, and the counter keeps apart the files of one test.
    fs::path Write(const BookLayout& layout) {
        const fs::path dir = fs::temp_directory_path() / ("itemfeed-sheets-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        fs::path file = dir / (std::string("book") + std::to_string(files_++) + GetParam().extension);
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before a test opens it.
        std::ofstream(file, std::ios::binary) << GetParam().write(layout);
        written_.push_back(file);
        return file;
    }
    // Runs after a failed ASSERT as well, so the files are removed in that case too.
    void TearDown() override {
        for (const auto& f : written_) fs::remove(f);
    }
    // Cover (empty), notes (hidden, a Simplified name), a chart, the price list (active).
    BookLayout ThreeSheets() const {
        // BIFF5 gets the Traditional spelling from the start, so the tests can expect 說明 from
        // every format.
        const bool simplified = GetParam().simplifiedNames;
        return {{{"封面", false, false, {}},
                 {simplified ? "说明" : "說明", true, false, {{"notes"}}},
                 {"Chart1", false, true, {}},
                 {"價目表", false, false, {{"品名", "售價"}, {"茶", "35"}, {"咖啡", "60"}}}},
                3};
    }

private:
    int files_ = 0;
    std::vector<fs::path> written_;
};

TEST_P(WorkbookSheetsTest, ListsTheSheetsThatHoldCellsWithoutChartSheets) {
    const auto sheets = sheet::ListSheets(Write(ThreeSheets()));
    // Four sheets in the layout, three expected: the chart is left out, while the empty cover and
    // the hidden sheet are listed.
    ASSERT_EQ(sheets.size(), 3u);
    EXPECT_EQ(sheets[0].name, Big5("封面"));
    EXPECT_FALSE(sheets[0].holdsCells);
    EXPECT_EQ(sheets[0].rows, 0);
    EXPECT_EQ(sheets[1].name, Big5("說明"));  // a Simplified name is held as Traditional
    EXPECT_TRUE(sheets[1].hidden);
    EXPECT_TRUE(sheets[1].holdsCells);
    EXPECT_EQ(sheets[2].name, Big5("價目表"));
    EXPECT_FALSE(sheets[2].hidden);
    // The title row counts as a row like the others.
    EXPECT_EQ(sheets[2].rows, 3);
    EXPECT_EQ(sheets[2].cols, 2);
}

// One grid serves all the reads, so each must replace the cells and the name left by the one
// before.
TEST_P(WorkbookSheetsTest, ReadsTheActiveSheetOrTheChosenOne) {
    const fs::path file = Write(ThreeSheets());
    sheet::SourceGrid grid;
    sheet::ReadSheet(file, grid);
    // Column 1, row 2, both from 0: the price of the coffee.
    EXPECT_EQ(grid.Cell(1, 2), "60");
    EXPECT_EQ(grid.SheetName(), Big5("價目表"));

    // Numbers start at 1 and follow the list of offered sheets, hidden ones included. A choice by
    // name carries the number 0.
    sheet::ReadSheet(file, grid, {"", 2});
    EXPECT_EQ(grid.Cell(0, 0), "notes");
    EXPECT_EQ(grid.SheetName(), Big5("說明"));
    sheet::ReadSheet(file, grid, {Big5("價目表"), 0});
    EXPECT_EQ(grid.Cell(0, 1), Big5("茶"));
    // The name as the clerk types it, Simplified or not.
    sheet::ReadSheet(file, grid, {sheet::SheetNameFromUtf8(GetParam().simplifiedNames ? "说明" : "說明"), 0});
    EXPECT_EQ(grid.Cell(0, 0), "notes");
}

TEST_P(WorkbookSheetsTest, AChoiceNotThereNamesTheSheetsThereAre) {
    const fs::path file = Write(ThreeSheets());
    sheet::SourceGrid grid;
    // Number 4 would exist only if the chart were counted, Chart1 is in some of the files but
    // never offered, and 價目 is just the beginning of a name, which must not match.
    for (const sheet::SheetChoice& choice :
         {sheet::SheetChoice{"", 4}, sheet::SheetChoice{"Chart1", 0}, sheet::SheetChoice{Big5("價目"), 0}}) {
        // Caught by hand rather than with EXPECT_THROW because the message itself is checked: each
        // offered sheet with its number, and the hidden one marked.
        try {
            sheet::ReadSheet(file, grid, choice);
            ADD_FAILURE() << "read a sheet that is not offered";
        } catch (const sheet::NoSuchSheet& e) {
            const std::string message = e.message();
            EXPECT_NE(message.find(Big5("1 封面")), std::string::npos) << core::cp950::ToUtf8(message);
            EXPECT_NE(message.find(Big5("2 說明 (隱藏)")), std::string::npos) << core::cp950::ToUtf8(message);
            EXPECT_NE(message.find(Big5("3 價目表")), std::string::npos) << core::cp950::ToUtf8(message);
        }
    }
    // The empty cover is there, and refused as an empty sheet is.
    EXPECT_THROW(sheet::ReadSheet(file, grid, {"", 1}), core::Error);
    EXPECT_EQ(grid.Cell(0, 0), "");  // the grid stays as it was
}

TEST_P(WorkbookSheetsTest, OneSheetAndThirtySheets) {
    EXPECT_EQ(sheet::ListSheets(Write({{{"Sheet1", false, false, {{"a"}}}}, 0})).size(), 1u);
    BookLayout many;
    // Sheets 7, 14, 21 and 28 are hidden.
    for (int i = 1; i <= 30; ++i)
        many.sheets.push_back({"S" + std::to_string(i), i % 7 == 0, false, {{"v" + std::to_string(i)}}});
    many.active = 0;
    const fs::path file = Write(many);
    const auto sheets = sheet::ListSheets(file);
    ASSERT_EQ(sheets.size(), 30u);
    // Index 13 is S14, one of the hidden sheets.
    EXPECT_TRUE(sheets[13].hidden);
    EXPECT_EQ(sheets[29].name, "S30");
    sheet::SourceGrid grid;
    // The hidden sheets keep their numbers, so 30 is still S30.
    sheet::ReadSheet(file, grid, {"", 30});
    EXPECT_EQ(grid.Cell(0, 0), "v30");
    sheet::ReadSheet(file, grid, {"S17", 0});
    EXPECT_EQ(grid.Cell(0, 0), "v17");
    sheet::ReadSheet(file, grid);
    EXPECT_EQ(grid.Cell(0, 0), "v1");
}

INSTANTIATE_TEST_SUITE_P(Formats, WorkbookSheetsTest, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format>& p) {
                             // GoogleTest does not accept spaces in these names. They must also
                             // stay distinct without them, as xlsBIFF8 and xlsBIFF5 do.
                             std::string name = p.param.name;
                             std::erase_if(name, [](char c) { return c == ' '; });
                             return name;
                         });

// An Excel 4 macro sheet holds formulas, not a price list: not offered, so the
// numbers count the worksheets only.
TEST(WorkbookSheets, MacroSheetsAreNotOffered) {
    using namespace xlsfixture;
    Book book;
    // The active index counts all three sheets of the book, so 2 is Prices.
    book.globals = Window1(2);
    // The last value is the kind: 1 macro, 2 chart, 0 worksheet. The macro sheet has a cell of its
    // own, so it is its kind and not emptiness that keeps it out of the list.
    book.sheets = {Sheet{"Macro1", Label8(0, 0, u"=HALT()"), 1}, Sheet{"Chart1", "", 2},
                   Sheet{"Prices", Label8(0, 0, u"price"), 0}};
    const fs::path file = fs::temp_directory_path() / ("itemfeed-macro-" + std::to_string(::getpid()) + ".xls");
    std::ofstream(file, std::ios::binary) << xlsfixture::Xls(book);
    const auto sheets = sheet::ListSheets(file);
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].name, "Prices");
    sheet::SourceGrid grid;
    // Third in the file, yet number 1, as the only sheet offered.
    sheet::ReadSheet(file, grid, {"", 1});
    EXPECT_EQ(grid.Cell(0, 0), "price");
    EXPECT_THROW(sheet::ReadSheet(file, grid, {"Macro1", 0}), sheet::NoSuchSheet);
    fs::remove(file);
}

// A text file has no sheet to choose, so even number 1 is refused; read without a choice it works
// and leaves the sheet name empty.
TEST(WorkbookSheets, AFileWithoutSheetsListsNoneAndRefusesAChoice) {
    const fs::path file = fs::temp_directory_path() / ("itemfeed-sheets-" + std::to_string(::getpid()) + ".csv");
    std::ofstream(file, std::ios::binary) << "a,b\n1,2\n";
    EXPECT_TRUE(sheet::ListSheets(file).empty());
    sheet::SourceGrid grid;
    EXPECT_THROW(sheet::ReadSheet(file, grid, {"", 1}), sheet::NoSuchSheet);
    sheet::ReadSheet(file, grid);
    EXPECT_EQ(grid.SheetName(), "");
    fs::remove(file);
}

}  // namespace
