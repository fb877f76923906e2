// Reading a file into the source grid: the reader is chosen by content, a failed
// read leaves the grid as it was, and formats we do not read go through
// LibreOffice (or fail with the spreadsheet application's not-found message).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "Samples.h"
#include "core/Cp950.h"
#include "core/Error.h"
#include "core/Locale.h"
#include "sheet/ReadSheet.h"
#include "sheet/SheetBuilder.h"

namespace {

namespace fs = std::filesystem;

// A folder of its own for each test, removed afterwards.
class ReadSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        core::SetLocaleSettings({});
        std::string pattern = (fs::temp_directory_path() / "itemfeed-readsheet-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
        if (savedPath_) ::setenv("PATH", savedPath_->c_str(), 1);
    }

    fs::path Write(const std::string& name, std::string_view bytes) {
        fs::path p = dir_ / fs::u8path(name);
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    // PATH without soffice (and without anything else) until the test ends.
    void HideSoffice() {
        if (!savedPath_) savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        fs::create_directories(dir_ / "empty-bin");
        ::setenv("PATH", (dir_ / "empty-bin").c_str(), 1);
    }
    static bool HaveSoffice() {
        const char* path = std::getenv("PATH");
        std::stringstream dirs(path ? path : "");
        for (std::string d; std::getline(dirs, d, ':');)
            if (::access((fs::path(d.empty() ? "." : d) / "soffice").c_str(), X_OK) == 0) return true;
        return false;
    }

    fs::path dir_;
    std::optional<std::string> savedPath_;
};

std::string Dump(const sheet::SourceGrid& g) {
    std::string out = std::to_string(g.ColCount()) + "x" + std::to_string(g.RowCount()) + "\n";
    for (int r = 0; r < g.RowCount(); ++r) {
        for (int c = 0; c < g.ColCount(); ++c) {
            if (c) out += '|';
            out += g.Cell(c, r);
        }
        out += '\n';
    }
    return out;
}

sheet::SourceGrid EarlierSheet() {
    sheet::SourceGrid g;
    g.SetSize(3, 4);
    g.SetCell(0, 0, "earlier");
    g.SetCell(2, 3, "sheet");
    return g;
}

// The failure message of reading `file` into a grid that holds an earlier sheet;
// the grid must come out of the failure unchanged.
core::Error FailedRead(const fs::path& file) {
    sheet::SourceGrid grid = EarlierSheet();
    const std::string before = Dump(grid);
    try {
        sheet::ReadSheet(file, grid);
    } catch (const core::Error& e) {
        EXPECT_EQ(Dump(grid), before) << "a failed read changed the grid";
        return e;
    }
    ADD_FAILURE() << file << " was read";
    return core::Error(core::ErrorKind::Exception, "");
}

TEST_F(ReadSheetTest, ASuccessfulReadLeavesNothingOfTheEarlierSheet) {
    sheet::SourceGrid grid = EarlierSheet();
    sheet::ReadSheet(Write("one.csv", "x\n"), grid);
    EXPECT_EQ(Dump(grid), "1x1\nx\n");
    grid.SetSize(3, 4);
    EXPECT_EQ(grid.Cell(2, 3), "") << "an earlier cell came back";
}

TEST_F(ReadSheetTest, TextIsFoundByContentWhateverTheName) {
    // A CSV saved under a spreadsheet's name, and one without any extension.
    const std::string csv = "code,price\n00123,\"1,234.5\"\n";
    for (const char* name : {"export.xls", "export.xlsx", "export"}) {
        sheet::SourceGrid grid;
        sheet::ReadSheet(Write(name, csv), grid);
        EXPECT_EQ(Dump(grid), "2x2\ncode|price\n00123|1234.5\n") << name;
    }
}

TEST_F(ReadSheetTest, FailuresLeaveTheGridAsItWasAndNameTheFile) {
    HideSoffice();
    struct Case {
        const char* name;
        std::string bytes;
        core::ErrorKind kind;
        const char* says;  // part of the message
    };
    const Case cases[] = {
        {"damaged.xlsx", std::string("PK\x03\x04", 4) + std::string(200, '\x11'), sheet::kSheetError, "damaged"},
        {"truncated.xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(100, '\0'),
         sheet::kSheetError, "truncated.xls"},
        // No format LibreOffice reads either: refused without asking for it.
        {"picture.xls", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), sheet::kSheetError,
         "no known spreadsheet or text format"},
    };
    for (const Case& c : cases) {
        const core::Error e = FailedRead(Write(c.name, c.bytes));
        EXPECT_EQ(e.kind(), c.kind) << c.name;
        EXPECT_NE(e.message().find(c.says), std::string::npos) << c.name << ": " << e.message();
        if (c.kind != core::ErrorKind::AdvGridError) {
            EXPECT_NE(e.message().find(c.name), std::string::npos) << e.message();
        }
    }

    const core::Error missing = FailedRead(dir_ / "not-there.csv");
    EXPECT_NE(missing.message().find("not-there.csv"), std::string::npos) << missing.message();
    const core::Error folder = FailedRead(dir_);
    EXPECT_NE(folder.message().find("folder"), std::string::npos) << folder.message();
}

TEST_F(ReadSheetTest, TheMessageNamesTheFileInCp950) {
    const fs::path file = Write("商品清單.xlsx", std::string("PK\x03\x04", 4) + "garbage");
    const core::Error e = FailedRead(file);
    EXPECT_NE(e.message().find(core::Big5("商品清單.xlsx")), std::string::npos) << e.message();
}

TEST_F(ReadSheetTest, MarkupIsNeverReadAsText) {
    // An HTML table (what web shops often save as .xls): read by its own reader,
    // without soffice, its cells and never a grid of tag soup.
    HideSoffice();
    for (const char* text : {"<html><body><table><tr><td>a</td></tr></table></body></html>",
                             "  <table>\n<tr><td>a</td></tr>\n</table>\n"}) {
        sheet::SourceGrid grid;
        sheet::ReadSheet(Write("shop.xls", text), grid);
        EXPECT_EQ(Dump(grid), "1x1\na\n") << text;
    }
    // XML that is no workbook is refused before any reader is looked for.
    const core::Error xml = FailedRead(Write("shop.xls", "\xEF\xBB\xBF<?xml version=\"1.0\"?><root><a>1</a></root>"));
    EXPECT_EQ(xml.kind(), sheet::kSheetError);
    EXPECT_EQ(xml.message().substr(0, xml.message().find('\n')),
              core::Big5("這不是試算表檔案（看來是 XML 資料）：請向廠商要試算表（.xls、.xlsx）或 .csv 檔案"));
}

TEST_F(ReadSheetTest, SpreadsheetMlIsFoundByItsRoot) {
    const std::string xml =
        "<?xml version=\"1.0\"?>\n<?mso-application progid=\"Excel.Sheet\"?>\n"
        "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"\n"
        " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\n"
        " <Worksheet ss:Name=\"S\"><Table><Row><Cell><Data ss:Type=\"String\">name</Data></Cell>"
        "<Cell><Data ss:Type=\"Number\">12.5</Data></Cell></Row></Table></Worksheet>\n</Workbook>\n";
    HideSoffice();  // must not need LibreOffice
    sheet::SourceGrid grid;
    sheet::ReadSheet(Write("shop-export.xls", xml), grid);
    EXPECT_EQ(Dump(grid), "2x1\nname|12.5\n");
}

TEST_F(ReadSheetTest, HtmlExportsNeedNoLibreOffice) {
    HideSoffice();
    // An HTML table under an .xls name, as web shops send them.
    const std::string html =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><table>"
        "<tr><td>商品名稱</td><td>售價</td></tr>"
        "<tr><td>許功蓋</td><td>1234.5</td></tr>"
        "</table></body></html>";
    sheet::SourceGrid grid = EarlierSheet();
    sheet::ReadSheet(Write("shop.xls", html), grid);
    EXPECT_EQ(Dump(grid), "2x2\n" + core::Big5("商品名稱|售價\n許功蓋|1234.5\n"));
    // The same page in Big5 without its charset tag: Big5, never Latin-1.
    std::string big5 = core::Big5(html);
    big5.erase(big5.find("<meta"), std::string_view("<meta charset=\"utf-8\">").size());
    sheet::ReadSheet(Write("big5.xls", big5), grid);
    EXPECT_EQ(Dump(grid), "2x2\n" + core::Big5("商品名稱|售價\n許功蓋|1234.5\n"));
}

TEST_F(ReadSheetTest, LibreOfficeFailureNamesTheFile) {
    if (!HaveSoffice()) GTEST_SKIP() << "soffice is not on PATH";
    std::string binary(4096, '\0');
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7 + 3);
    const core::Error e = FailedRead(Write("noise.bin", binary));
    EXPECT_EQ(e.kind(), sheet::kSheetError);
    EXPECT_NE(e.message().find("noise.bin"), std::string::npos) << e.message();
    EXPECT_NE(e.message().find("not a spreadsheet"), std::string::npos) << e.message();
}

// A stand-in soffice on PATH: shows how LibreOffice is started, and what a
// conversion that fails or hangs gives.
TEST_F(ReadSheetTest, LibreOfficeIsStartedWithoutAShellAndWithAPrivateProfile) {
    HideSoffice();
    const fs::path bin = dir_ / "empty-bin";
    const fs::path argsFile = dir_ / "args.txt";
    {
        std::ofstream script(bin / "soffice");
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << argsFile.string()
               << "'\nexit 1\n";
    }
    fs::permissions(bin / "soffice", fs::perms::owner_all);
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);  // ours comes first

    // A name a shell would take apart.
    const core::Error e = FailedRead(Write("it's a \"shop\" $HOME;.xls", "{\\rtf1 x}"));
    EXPECT_NE(e.message().find("not a spreadsheet"), std::string::npos) << e.message();

    std::ifstream in(argsFile);
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line);
    ASSERT_FALSE(args.empty());
    const auto has = [&](std::string_view prefix) {
        for (const auto& a : args)
            if (a.starts_with(prefix)) return true;
        return false;
    };
    EXPECT_TRUE(has("--headless"));
    EXPECT_TRUE(has("--convert-to"));
    EXPECT_TRUE(has("-env:UserInstallation=file:///")) << "no private profile";
    EXPECT_FALSE(
        has("-env:UserInstallation=file://" + std::string(std::getenv("HOME") ? std::getenv("HOME") : "/root")));
    // The input is a copy under a plain name in a private folder, so nothing of the
    // user's file name reaches the command line.
    EXPECT_TRUE(fs::path(args.back()).filename() == "source.xls") << args.back();
    EXPECT_FALSE(fs::exists(args.back())) << "the private folder was not removed";
}

TEST_F(ReadSheetTest, AHungConversionIsEndedAtTheTimeLimit) {
    HideSoffice();
    const fs::path bin = dir_ / "empty-bin";
    std::ofstream(bin / "soffice") << "#!/bin/sh\nsleep 60\n";
    fs::permissions(bin / "soffice", fs::perms::owner_all);
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);  // ours comes first

    sheet::SetLibreOfficeTimeLimit(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    const core::Error e = FailedRead(Write("slow.xls", "{\\rtf1 x}"));
    const auto took = std::chrono::steady_clock::now() - start;
    sheet::SetLibreOfficeTimeLimit(std::chrono::milliseconds(0));
    EXPECT_NE(e.message().find("did not finish"), std::string::npos) << e.message();
    EXPECT_LT(took, std::chrono::seconds(10));
}

// The cells of an expected/ file: size and the listed cells (text type only is
// compared as text; the expected files of CSV samples list text only).
struct Expected {
    int rows = 0, cols = 0;
    struct Cell {
        int row, col;
        std::string type, utf8;
    };
    std::vector<Cell> cells;
};

std::string Unquote(std::string_view q) {
    std::string out;
    for (std::size_t i = 1; i + 1 < q.size(); ++i) {
        if (q[i] != '\\') {
            out += q[i];
            continue;
        }
        const char e = q[++i];
        out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
    }
    return out;
}

Expected ReadExpected(const std::string& file) {
    std::ifstream in(testing_support::SampleSheets() / "expected" / (file + ".txt"));
    Expected x;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("grid_size:")) {
            std::sscanf(line.c_str(), "grid_size: %d rows x %d cols", &x.rows, &x.cols);
            continue;
        }
        std::stringstream fields(line);
        std::string first, col, ref, type;
        if (!std::getline(fields, first, '\t')) continue;
        if (first == "last_cell") std::getline(fields, first, '\t');
        if (first.empty() || first.find_first_not_of("0123456789") != std::string::npos) continue;
        std::getline(fields, col, '\t');
        std::getline(fields, ref, '\t');
        std::getline(fields, type, '\t');
        std::string rest;
        std::getline(fields, rest);
        x.cells.push_back({std::stoi(first), std::stoi(col), type, Unquote(rest)});
    }
    return x;
}

TEST_F(ReadSheetTest, SharedTextSamplesReadAsExpected) {
    ITEMFEED_REQUIRE_SAMPLES();
    for (const char* file : {"edr_comma_in_quotes.csv", "phpss_sep.csv",
                             "phpss_line_break_in_enclosure_with_escaped_quotes.csv", "swe_unicode_big5.txt"}) {
        const Expected x = ReadExpected(file);
        ASSERT_GT(x.rows, 0) << file;
        sheet::SourceGrid grid;
        sheet::ReadSheet(testing_support::SampleSheets() / file, grid);
        EXPECT_EQ(grid.RowCount(), x.rows) << file;
        EXPECT_EQ(grid.ColCount(), x.cols) << file;
        for (const auto& c : x.cells)
            EXPECT_EQ(grid.Cell(c.col, c.row), core::Big5(c.utf8)) << file << " " << c.row << "," << c.col;
    }
}

TEST_F(ReadSheetTest, RenamedSpreadsheetsAreFoundByContent) {
    ITEMFEED_REQUIRE_SAMPLES();
    const fs::path sheets = testing_support::SampleSheets();
    // A workbook under a text name still opens as the workbook it is.
    for (const char* file : {"poi_27852.xls", "phpss_issue.2316.xlsx", "phpss_OOCalcTest.ods"}) {
        sheet::SourceGrid original, renamed;
        sheet::ReadSheet(sheets / file, original);
        const fs::path copy = dir_ / (std::string(file) + ".csv");
        fs::copy_file(sheets / file, copy);
        sheet::ReadSheet(copy, renamed);
        EXPECT_EQ(Dump(renamed), Dump(original)) << file;
        EXPECT_GT(original.ColCount() * original.RowCount(), 1) << file;
    }
}

}  // namespace
