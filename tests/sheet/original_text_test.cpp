// The texts the grid keeps beside its CP950 cells (SourceGrid::OriginalText): one
// sheet whose titles hold Simplified Chinese that CP950 lacks, written as a file of
// every Unicode format and read through ReadSheet; and the rules of the grid and
// the builder that keep those texts with their cells.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "XlsFixture.h"
#include "XlsxParts.h"
#include "core/Cp950.h"
#include "sheet/ReadSheet.h"
#include "sheet/SheetBuilder.h"
#include "sheet/SourceGrid.h"
#include "zip_formats_support.h"

namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;
using Position = std::pair<int, int>;  // col, row

// The sheet every file holds (UTF-8), from its first used row on. 货, 码 and 条 have
// no CP950 code; 品名 has; the soft hyphen after "Price" is dropped by the
// converter, so that cell reads "Price" and lost a character all the same.
Rows TheSheet() {
    Rows rows{{"货号", "品名", "条码", "Price\u00AD"}};
    for (int r = 1; r <= 25; ++r) {
        std::string name = "奶茶";
        if (r == 19 || r == 20) name = "新货";  // lossy on the last row kept and the first one not
        rows.push_back({"A" + std::to_string(r), name, r == 25 ? "条码" : "47100000" + std::to_string(10000 + r),
                        std::to_string(r * 10)});
    }
    return rows;
}

// A text of TheSheet() as the grid holds it: made Traditional whole where CP950
// lacks a character of it (the soft hyphen has no Traditional form either).
std::string Held(const std::string& utf8) {
    static const std::map<std::string, std::string> kTraditional = {
        {"货号", "貨號"}, {"条码", "條碼"}, {"新货", "新貨"}};
    const auto it = kTraditional.find(utf8);
    return core::cp950::FromUtf8(it == kTraditional.end() ? utf8 : it->second);
}

// The original texts the grid must hold for TheSheet(), and no others: the lossy
// cells of the first 20 rows. Row 20 and row 25 lose characters too, but are no
// candidate title rows.
std::map<Position, std::string> ExpectedOriginals() {
    return {{{0, 0}, "货号"}, {{2, 0}, "条码"}, {{3, 0}, "Price\u00AD"}, {{1, 19}, "新货"}};
}

std::u16string Utf16(std::string_view utf8) {
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : 3;  // the BMP is enough here
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : (c & 0x0F);
        for (std::size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out += static_cast<char16_t>(cp);
        i += n;
    }
    return out;
}

// ---- the sheet in each format; `skip` empty rows before it ------------------

std::string Csv(const Rows& rows, int skip, char separator) {
    std::string out(static_cast<std::size_t>(skip) * 2, '\0');
    for (int i = 0; i < skip; ++i) out.replace(static_cast<std::size_t>(i) * 2, 2, "\r\n");
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c > 0) out += separator;
            // The first title quoted: the quoted field's text is the cell's.
            out += &row == &rows.front() && c == 0 ? "\"" + row[c] + "\"" : row[c];
        }
        out += "\r\n";
    }
    return out;
}

std::string Utf16LeBytes(std::string_view utf8) {
    std::string out = "\xFF\xFE";
    for (const char16_t u : Utf16(utf8)) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

bool IsNumber(const std::string& text) { return text.find_first_not_of("0123456789") == std::string::npos; }

// Titles and the last row's barcode as shared strings (one string, two uses), the
// other texts inline.
std::string Xlsx(const Rows& rows, int skip) {
    std::vector<std::string> shared;
    const auto sharedIndex = [&](const std::string& text) {
        for (std::size_t i = 0; i < shared.size(); ++i)
            if (shared[i] == text) return i;
        shared.push_back(text);
        return shared.size() - 1;
    };
    std::string data;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::string row = std::to_string(r + 1 + static_cast<std::size_t>(skip));
        data += "<row r=\"" + row + "\">";
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            const std::string ref = std::string(1, static_cast<char>('A' + c)) + row;
            const std::string& text = rows[r][c];
            if (r == 0 || text == "条码")
                data += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(sharedIndex(text)) + "</v></c>";
            else if (IsNumber(text))
                data += "<c r=\"" + ref + "\"><v>" + text + "</v></c>";
            else
                data += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
        }
        data += "</row>";
    }
    std::string sst;
    for (const std::string& s : shared) sst += "<si><t>" + s + "</t></si>";
    return zip_formats::MakeZip(testing_support::XlsxParts(sst, data));
}

std::string Ods(const Rows& rows, int skip) {
    std::string data;
    if (skip > 0)
        data += "<table:table-row table:number-rows-repeated=\"" + std::to_string(skip) +
                "\"><table:table-cell/></table:table-row>";
    for (const auto& row : rows) {
        data += "<table:table-row>";
        for (const std::string& text : row) {
            if (IsNumber(text))
                data += "<table:table-cell office:value-type=\"float\" office:value=\"" + text + "\"><text:p>" + text +
                        "</text:p></table:table-cell>";
            else
                data +=
                    "<table:table-cell office:value-type=\"string\"><text:p>" + text + "</text:p></table:table-cell>";
        }
        data += "</table:table-row>";
    }
    const std::string content =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content"
        " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
        " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
        " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.3\">"
        "<office:body><office:spreadsheet><table:table table:name=\"S\">"
        "<table:table-column table:number-columns-repeated=\"4\"/>" +
        data + "</table:table></office:spreadsheet></office:body></office:document-content>";
    return zip_formats::MakeZip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                 {"content.xml", content},
                                 {"META-INF/manifest.xml",
                                  "<?xml version=\"1.0\"?><manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:"
                                  "opendocument:xmlns:manifest:1.0\"><manifest:file-entry manifest:full-path=\"/\"/>"
                                  "</manifest:manifest>"}},
                                true);
}

std::string SpreadsheetMl(const Rows& rows, int skip) {
    std::string data;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        data += r == 0 ? "<Row ss:Index=\"" + std::to_string(skip + 1) + "\">" : "<Row>";
        for (const std::string& text : rows[r])
            data += std::string("<Cell><Data ss:Type=\"") + (IsNumber(text) ? "Number" : "String") + "\">" + text +
                    "</Data></Cell>";
        data += "</Row>";
    }
    return "<?xml version=\"1.0\"?>\n<?mso-application progid=\"Excel.Sheet\"?>\n"
           "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\""
           " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\n"
           "<Worksheet ss:Name=\"S\"><Table>" +
           data + "</Table></Worksheet>\n</Workbook>\n";
}

// BIFF8: titles and the last row's barcode from the shared string table, the
// other texts as LABEL records (UTF-16 both).
std::string Xls(const Rows& rows, int skip) {
    using namespace xlsfixture;
    std::vector<std::string> shared;
    const auto sharedIndex = [&](const std::string& text) {
        for (std::size_t i = 0; i < shared.size(); ++i)
            if (shared[i] == text) return static_cast<std::uint32_t>(i);
        shared.push_back(text);
        return static_cast<std::uint32_t>(shared.size() - 1);
    };
    Book book;
    std::string& cells = book.sheets[0].records;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto row = static_cast<unsigned>(r) + static_cast<unsigned>(skip);
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            const std::string& text = rows[r][c];
            const auto col = static_cast<unsigned>(c);
            if (r == 0 || text == "条码")
                cells += LabelSst(row, col, sharedIndex(text));
            else if (IsNumber(text))
                cells += Number(row, col, std::stod(text));
            else
                cells += Label8(row, col, Utf16(text));
        }
    }
    std::string strings;
    for (const std::string& s : shared) strings += Wide(Utf16(s));
    book.globals = Sst(static_cast<std::uint32_t>(shared.size()), {strings});
    return xlsfixture::Xls(book);
}

struct Format {
    const char* file;
    std::string (*bytes)(const Rows& rows, int skip);
};

std::string CsvUtf8Bom(const Rows& rows, int skip) { return "\xEF\xBB\xBF" + Csv(rows, skip, ','); }
std::string CsvUtf8(const Rows& rows, int skip) { return Csv(rows, skip, ','); }
std::string CsvUtf16(const Rows& rows, int skip) { return Utf16LeBytes(Csv(rows, skip, '\t')); }

const Format kFormats[] = {
    {"bom.csv", CsvUtf8Bom}, {"plain.csv", CsvUtf8},      {"utf16.txt", CsvUtf16}, {"book.xlsx", Xlsx},
    {"book.ods", Ods},       {"book.xml", SpreadsheetMl}, {"book.xls", Xls},
};

class OriginalTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "itemfeed-original-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path Write(const std::string& name, std::string_view bytes) {
        fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    fs::path dir_;
};

// Each format, its sheet at the top and below empty rows (grid row 0 is the first
// used row either way): every cell is its text as CP950 (made Traditional where CP950 lacks a character); the lossy
// cells of the first 20 grid rows, and only they, keep their UTF-8 text.
TEST_F(OriginalTextTest, EveryUnicodeFormatKeepsTheLossyTextsOfTheTitleRows) {
    const Rows rows = TheSheet();
    const auto expected = ExpectedOriginals();
    for (const Format& format : kFormats) {
        for (const int skip : {0, 3}) {
            SCOPED_TRACE(std::string(format.file) + ", " + std::to_string(skip) + " empty rows first");
            sheet::SourceGrid grid;
            sheet::ReadSheet(Write(format.file, format.bytes(rows, skip)), grid);
            ASSERT_EQ(grid.RowCount(), static_cast<int>(rows.size()));
            ASSERT_EQ(grid.ColCount(), 4);
            EXPECT_EQ(grid.FirstRow(), skip);
            for (int r = 0; r < grid.RowCount(); ++r) {
                for (int c = 0; c < grid.ColCount(); ++c) {
                    const std::string& text = rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
                    EXPECT_EQ(grid.Cell(c, r), Held(text)) << "cell " << c << "," << r;
                    const auto it = expected.find({c, r});
                    const std::optional<std::string_view> original = grid.OriginalText(c, r);
                    if (it == expected.end())
                        EXPECT_FALSE(original.has_value()) << "cell " << c << "," << r << ": " << *original;
                    else
                        EXPECT_EQ(original.value_or("(none)"), it->second) << "cell " << c << "," << r;
                }
            }
        }
    }
    // What the converter makes of the titles: nothing a field name could match.
    EXPECT_EQ(core::cp950::ToUtf8(core::cp950::FromUtf8("条码")), "??");
    EXPECT_EQ(core::cp950::FromUtf8("Price\u00AD"), "Price");
}

// The CSV reader finds the originals by cutting the text as it will cut it in CP950:
// quoted fields with separators, doubled quotes and line breaks, a separator line,
// and rows with only empty fields before the first value.
TEST_F(OriginalTextTest, CsvOriginalsFollowTheCutsOfQuotesSeparatorLinesAndEmptyRows) {
    const std::string text =
        "\xEF\xBB\xBF"
        "sep=;\r\n"
        ";;\r\n"
        "\"货号;\"\"新\"\"\";\"条\r\n码\";名\r\n"
        "1;条码;x\r\n";
    sheet::SourceGrid grid;
    sheet::ReadSheet(Write("quoted.csv", text), grid);
    ASSERT_EQ(grid.RowCount(), 2);
    EXPECT_EQ(grid.OriginalText(0, 0).value_or("(none)"), "货号;\"新\"");
    EXPECT_EQ(grid.OriginalText(1, 0).value_or("(none)"), "条\r\n码");
    EXPECT_FALSE(grid.OriginalText(2, 0));
    EXPECT_EQ(grid.OriginalText(1, 1).value_or("(none)"), "条码");
    EXPECT_EQ(grid.Cell(1, 0), core::cp950::FromUtf8("條\r\n碼"));
}

// A file without a lossy character keeps nothing, whatever its encoding.
TEST_F(OriginalTextTest, TraditionalTitlesKeepNoOriginal) {
    const Rows rows = {{"貨號", "品名", "條碼"}, {"A1", "奶茶", "4710000000017"}};
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.file);
        sheet::SourceGrid grid;
        sheet::ReadSheet(Write(format.file, format.bytes(rows, 0)), grid);
        EXPECT_EQ(grid.Cell(0, 0), core::cp950::FromUtf8("貨號"));
        for (int r = 0; r < grid.RowCount(); ++r)
            for (int c = 0; c < grid.ColCount(); ++c) EXPECT_FALSE(grid.OriginalText(c, r)) << c << "," << r;
    }
}

// ---- the grid and the builder -----------------------------------------------

TEST(OriginalTextGrid, AnOriginalStaysWithItsCellUntilTheCellChanges) {
    sheet::SourceGrid grid;
    grid.SetSize(3, 25);
    grid.SetCell(0, 0, "??");
    grid.SetCell(1, 0, "??");
    grid.SetCell(2, 19, "??");
    grid.SetCell(2, 20, "??");
    grid.SetOriginalText(0, 0, "条码");
    grid.SetOriginalText(1, 0, "货号");
    grid.SetOriginalText(2, 19, "新货");
    grid.SetOriginalText(2, 20, "新货");  // below the title rows: not kept
    grid.SetOriginalText(0, 1, "空");     // an empty cell: not kept
    EXPECT_EQ(grid.OriginalText(0, 0).value_or(""), "条码");
    EXPECT_EQ(grid.OriginalText(2, 19).value_or(""), "新货");
    EXPECT_FALSE(grid.OriginalText(2, 20));
    EXPECT_FALSE(grid.OriginalText(0, 1));

    grid.SetCell(0, 0, "A1");  // a new text: the old original is gone
    EXPECT_FALSE(grid.OriginalText(0, 0));
    EXPECT_EQ(grid.OriginalText(1, 0).value_or(""), "货号");

    sheet::SourceGrid other;
    grid.swap(other);
    EXPECT_FALSE(grid.OriginalText(1, 0));
    EXPECT_EQ(other.OriginalText(1, 0).value_or(""), "货号");

    other.SetSize(2, 25);  // column 2 goes, and its original with it
    EXPECT_FALSE(other.OriginalText(2, 19));
    other.SetSize(3, 25);
    EXPECT_FALSE(other.OriginalText(2, 19));
    EXPECT_EQ(other.OriginalText(1, 0).value_or(""), "货号");
    other.Clear();
    EXPECT_FALSE(other.OriginalText(1, 0));
}

// Cells given out of order: an original goes with the value its cell keeps (the
// last given), and with a grid row among the first 20 once the used range's top
// is known.
TEST(OriginalTextGrid, TheBuilderKeepsTheOriginalOfTheValueThatStays) {
    sheet::SheetBuilder builder;
    builder.text(5, 0, "x");
    builder.lossyText(5, 1, "??", "条码");
    builder.text(5, 1, "plain");  // replaces the lossy value
    builder.text(5, 2, "first");
    builder.lossyText(5, 2, "??", "货号");  // replaces a plain one
    builder.lossyText(24, 0, "??", "新货");
    builder.lossyText(6, 0, "??", "货\xFF");  // malformed: mended
    EXPECT_TRUE(builder.keepsOriginalAt(24));
    EXPECT_FALSE(builder.keepsOriginalAt(25));
    builder.formatted(4, 3);  // the top is row 4 now: row 24 is grid row 20
    EXPECT_FALSE(builder.keepsOriginalAt(24));
    builder.lossyText(30, 0, "??", "条码");  // never a title row
    sheet::SourceGrid grid;
    builder.finishInto(grid);
    EXPECT_EQ(grid.Cell(1, 1), "plain");
    EXPECT_FALSE(grid.OriginalText(1, 1));
    EXPECT_EQ(grid.OriginalText(2, 1).value_or(""), "货号");
    EXPECT_EQ(grid.OriginalText(0, 2).value_or(""), "货\uFFFD");
    EXPECT_EQ(grid.Cell(0, 20), "??");
    EXPECT_FALSE(grid.OriginalText(0, 20));
    EXPECT_FALSE(grid.OriginalText(0, 26));

    // In row-major order from A1 the cells go over as they are, originals too.
    sheet::SheetBuilder ordered;
    ordered.lossyText(0, 0, "??", "条码");
    ordered.text(0, 1, "b");
    ordered.lossyText(19, 0, "??", "新货");
    ordered.lossyText(20, 0, "??", "新货");
    ordered.finishInto(grid);
    EXPECT_EQ(grid.OriginalText(0, 0).value_or(""), "条码");
    EXPECT_FALSE(grid.OriginalText(1, 0));
    EXPECT_EQ(grid.OriginalText(0, 19).value_or(""), "新货");
    EXPECT_FALSE(grid.OriginalText(0, 20));
}

}  // namespace

namespace {

// Simplified text through every reader: a cell holding a character CP950 lacks is
// made Traditional whole (价 is in CP950: alone it stays, beside 条码 it becomes
// 價; 头发 keeps the transliteration's context, 頭髮); what still
// cannot be held becomes "?" and keeps its text as the file had it, in any row;
// one warning counts the cells of each kind.
TEST_F(OriginalTextTest, SimplifiedCellsAreMadeTraditionalByEveryReader) {
    Rows rows = {{"货号", "品名", "售价条码", "价"}, {"A1", "自动铅笔", "头发", "价"}};
    for (int r = 2; r < 30; ++r) rows.push_back({"A" + std::to_string(r), "奶茶", "1", "2"});
    rows.push_back({"B1", "笔\u00AD", "1", "2"});  // the soft hyphen has no CP950 code
    const std::size_t lostRow = rows.size() - 1;
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.file);
        sheet::SourceGrid grid;
        sheet::ReadSheet(Write(format.file, format.bytes(rows, 0)), grid);
        const auto cell = [&](int c, int r) { return core::cp950::ToUtf8(grid.Cell(c, r)); };
        EXPECT_EQ(cell(0, 0), "貨號");
        EXPECT_EQ(cell(2, 0), "售價條碼");
        EXPECT_EQ(cell(3, 0), "价");
        EXPECT_EQ(cell(1, 1), "自動鉛筆");
        EXPECT_EQ(cell(2, 1), "頭髮");
        EXPECT_EQ(cell(1, static_cast<int>(lostRow)), "筆");
        // The title search keeps the file's text.
        EXPECT_EQ(grid.OriginalText(0, 0).value_or("(none)"), "货号");
        EXPECT_EQ(grid.LostText(1, static_cast<int>(lostRow)).value_or("(none)"), "笔\u00AD");
        EXPECT_FALSE(grid.LostText(1, 1));
        const std::vector<std::string> warnings = grid.Warnings();
        std::vector<std::string> expected = {
            core::Big5("有 4 格含有簡體字（Big5 沒有的字或簡體中文檔案的字），已整格轉為繁體字"),
            core::Big5("有 1 格含有 Big5 無法表示的字，已改為「?」")};
        EXPECT_EQ(warnings, expected);
    }
}

}  // namespace
