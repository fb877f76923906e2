// Import reports saved as CSV and xlsx and read back, through our own readers.
#include "app/workbench/ReportFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "core/Cp950.h"
#include "core/Error.h"
#include "sheet/ReadSheet.h"
#include "sheet/SourceGrid.h"

namespace {

namespace fs = std::filesystem;
using core::Big5;
using core::Outcome;
using core::Report;
using core::ReportLine;

// Gives each test an empty directory of its own and removes it afterwards. The tests count the
// entries in it to show that a save leaves no stray files, so nothing else may be put there
// without adjusting those counts.
class ReportFile : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps two runs at the same time apart, and the test name separates the
        // tests within one run.
        dir = fs::temp_directory_path() / ("itemfeed-report-" + std::to_string(::getpid()) + "-" + info->name());
        // Process ids are reused, so a run that died before TearDown may have left this directory
        // behind; its files would spoil the entry counts. Removing a path that does not exist is
        // no error.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path write(const std::string& name, const std::string& bytes) const {
        fs::path p = dir / name;
        // Binary mode keeps the line ends exactly as the test spells them. The stream is a
        // temporary, so it is flushed and closed at the end of this statement, before the caller
        // gets the path to read.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

    fs::path dir;
};

ReportLine Line(int sheetRow, std::string code, std::string barcode, std::string name, Outcome outcome,
                std::string explanation = {}, const std::vector<std::string>& written = {}) {
    ReportLine line;
    line.sheetRow = sheetRow;
    line.record = sheetRow - 2;  // not saved: reads back as -1
    line.code = std::move(code);
    line.barcode = std::move(barcode);
    line.name = std::move(name);
    line.outcome = outcome;
    line.explanation = std::move(explanation);
    line.written = written;
    return line;
}

// Codes that look like numbers, Chinese texts (許 ends in the byte of a backslash),
// a field with a comma, a quote and line breaks, a line added by hand (no 列), a
// text that reads like the workbook's escape of a character.
Report CheckReport() {
    Report r;
    r.kind = Report::Kind::Check;
    r.lines = {
        Line(2, "00123", "4710088012345", Big5("大同電鍋"), Outcome::WouldWrite),
        Line(3, "1E5", "", Big5("許功蓋 小包"), Outcome::Known, Big5("商品編號已存在 _x0041_")),
        Line(0, "A,1", "\"471\"", Big5("手寫\r\n第二行"), Outcome::WouldWrite, Big5("售價未填,\n以 0 寫入")),
        Line(5, "", "", "", Outcome::ConversionFailed, Big5("第 5 列: 商品編號是空的")),
    };
    // Set to something other than -1 for the same reason: the comparison after loading expects -1.
    r.lines[3].gridRow = 3;  // not saved either
    return r;
}

Report WriteReport() {
    Report r;
    r.kind = Report::Kind::Write;
    r.database = "localhost:/var/lib/firebird/data/shop.fdb";
    // The written values of a line follow the order of these columns, one for each. B7 has an
    // empty second and last value, which must come back as four entries, while the refused and
    // unreached lines must come back with none.
    r.writtenColumns = {"PROD_ID", "PROD_BARCODE", "PROD_NAME", "PROD_PRICE"};
    r.lines = {
        Line(2, "00123", "4710088012345", Big5("大同電鍋"), Outcome::Written, "",
             {"00123", "4710088012345", Big5("大同電鍋"), "1E5"}),
        Line(3, "B7", "", Big5("許功蓋"), Outcome::Written, Big5("售價未填"), {"B7", "", Big5("許功蓋"), ""}),
        Line(4, "C9", "", "x", Outcome::Refused, "violation of PRIMARY or UNIQUE KEY\n\"PK_PRODUCT\""),
        Line(5, "D1", "", "y", Outcome::NotReached),
    };
    return r;
}

void ExpectSameReport(const Report& saved, const Report& loaded) {
    EXPECT_EQ(loaded.kind, saved.kind);
    EXPECT_EQ(loaded.database, saved.database);
    EXPECT_EQ(loaded.writtenColumns, saved.writtenColumns);
    // The loop below indexes the loaded lines by the saved count, so a shorter result has to stop
    // here. ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(loaded.lines.size(), saved.lines.size());
    for (std::size_t i = 0; i < saved.lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i));
        const ReportLine &s = saved.lines[i], &l = loaded.lines[i];
        EXPECT_EQ(l.sheetRow, s.sheetRow);
        EXPECT_EQ(l.record, -1);
        EXPECT_EQ(l.gridRow, -1);
        EXPECT_EQ(l.code, s.code);
        EXPECT_EQ(l.barcode, s.barcode);
        EXPECT_EQ(l.name, s.name);
        EXPECT_EQ(l.outcome, s.outcome);
        EXPECT_EQ(l.explanation, s.explanation);
        EXPECT_EQ(l.written, s.written);
    }
}

// Sends both kinds of report through both formats, with the extension in mixed case, since the
// format is picked by a name that users may type either way.
TEST_F(ReportFile, SavedReportsReadBackFieldForField) {
    const char* names[] = {"check.csv", "check.xlsx", "CHECK.XLSX", "Check.Csv"};
    for (const Report& report : {CheckReport(), WriteReport()}) {
        for (const char* name : names) {
            SCOPED_TRACE(std::string(name) + (report.kind == Report::Kind::Write ? " (write)" : " (check)"));
            const fs::path path = dir / name;
            workbench::SaveReport(report, path);
            ExpectSameReport(report, workbench::LoadReport(path));
            // Saved again over the first file, with nothing else left beside it.
            workbench::SaveReport(report, path);
            EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
            // Without this the next name would find two files in the directory and the count of 1
            // would fail.
            fs::remove(path);
        }
    }
}

// A write report that kept record versions, with a cell that a spreadsheet
// application would run as a formula in every kind of cell, and enough lines for
// several seals.
Report SealedReport() {
    Report r;
    r.kind = Report::Kind::Write;
    r.database = "=cmd|' /C calc'!A0";
    r.databaseIdentity = "2026-12-31 02:40:11.1230";
    r.versioned = true;
    r.writtenColumns = {"PROD_ID", "PROD_BARCODE", "PROD_NAME", "PSALE_PRICE"};
    const char* formulas[] = {
        "=HYPERLINK(\"http://x\",\"y\")", "+1", "-5", "@SUM(A1)", "\t=1+1", "\r=1", "'=1", "''x", "'plain"};
    for (int i = 0; i < 600; ++i) {
        const std::string f = formulas[i % std::size(formulas)];
        ReportLine line = Line(i + 2, f + std::to_string(i), f, Big5("許功蓋") + f, Outcome::Written, f,
                               {f + std::to_string(i), f, Big5("許功蓋") + f, "-12.5"});
        line.recordVersion = std::to_string(1000 + i);
        r.lines.push_back(std::move(line));
    }
    r.lines.push_back(Line(700, "K1", "", "known", Outcome::Known, "=1"));
    return r;
}

// Every cell that would run as a formula is written so that none does (no field
// starts with = + - @ or TAB/CR), and every one reads back exactly; the seals
// match, in CSV and xlsx alike.
TEST_F(ReportFile, SealedReportsReadBackExactlyAndNoCellRunsAsAFormula) {
    const Report report = SealedReport();
    for (const char* name : {"sealed.csv", "sealed.xlsx"}) {
        SCOPED_TRACE(std::string(name));
        const fs::path path = dir / name;
        workbench::SaveReport(report, path);
        const Report back = workbench::LoadReport(path);
        ExpectSameReport(report, back);
        EXPECT_EQ(back.seal, Report::Seal::Intact);
        EXPECT_TRUE(back.versioned);
        EXPECT_EQ(back.databaseIdentity, report.databaseIdentity);
        for (std::size_t i = 0; i < report.lines.size(); ++i)
            EXPECT_EQ(back.lines[i].recordVersion, report.lines[i].recordVersion);

        // As the sheet reader (and so a spreadsheet application) sees the cells.
        sheet::SourceGrid grid;
        sheet::ReadSheet(path, grid);
        int seals = 0;
        for (int r = 0; r < grid.RowCount(); ++r) {
            seals += grid.Cell(4, r) == Big5("校驗") ? 1 : 0;
            for (int c = 0; c < grid.ColCount(); ++c) {
                const std::string cell(grid.Cell(c, r));
                EXPECT_TRUE(cell.empty() || std::string("=+-@\t\r").find(cell[0]) == std::string::npos)
                    << "row " << r << " column " << c << ": " << cell;
            }
        }
        EXPECT_EQ(seals, 3);  // after 256 and 512 lines, and at the end
        EXPECT_EQ(grid.Cell(5, 1), report.databaseIdentity);
    }
}

// Any change to a sealed CSV report is found: a value, a cell the spreadsheet
// application saves again in its own way, a line copied, two lines swapped, the
// identity. A report cut short after a seal (a journal whose write was killed)
// is intact up to there; lines after the last seal that say they were written
// are an edit.
TEST_F(ReportFile, EditsBreakTheSealAndACutReportVerifiesToItsLastSeal) {
    Report report = SealedReport();
    report.lines[3].code = "00123";
    const fs::path path = dir / "sealed.csv";
    workbench::SaveReport(report, path);
    const std::string text = testing_support::ReadAll(path);
    std::vector<std::string> records;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        records.push_back(text.substr(at, end + 2 - at));
        at = end + 2;
    }
    auto join = [](const std::vector<std::string>& rs) {
        std::string t;
        for (const std::string& r : rs) t += r;
        return t;
    };
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = text;
        const std::size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    std::vector<std::string> copied = records, swapped = records, noIdentity = records;
    copied.insert(copied.begin() + 10, records[20]);
    std::swap(swapped[10], swapped[11]);
    noIdentity.erase(noIdentity.begin() + 1);
    const std::pair<const char*, std::string> edits[] = {
        {"a written value", replaced("-12.5", "-12.6")},
        {"re-saved: 00123 as 123", replaced(",00123,", ",123,")},
        {"a line copied", join(copied)},
        {"two lines swapped", join(swapped)},
        {"the identity", replaced("2026-12-31 02:40:11.1230", "2026-12-31 02:40:11.1231")},
        {"the identity row gone", join(noIdentity)},
        {"a cell beyond the header", replaced("-12.5\r\n", "-12.5,x\r\n")},
        {"the last seal gone", join(std::vector<std::string>(records.begin(), records.end() - 1))},
    };
    for (const auto& [what, bytes] : edits) {
        SCOPED_TRACE(what);
        EXPECT_EQ(workbench::LoadReport(write("edited.csv", bytes)).seal, Report::Seal::Edited);
    }
    // The 結果 of a versioned line is settled in place by the journal.
    const std::string settled = replaced(core::cp950::ToUtf8(Big5("已寫入")), core::cp950::ToUtf8(Big5("寫入中")));
    EXPECT_EQ(workbench::LoadReport(write("settled.csv", settled)).seal, Report::Seal::Intact);

    // Cut after the first seal (the header, the identity, 256 lines, the seal)
    // and in the middle of the next line.
    std::string cut = join(std::vector<std::string>(records.begin(), records.begin() + 2 + 256 + 1));
    cut += records[2 + 256 + 1].substr(0, 7);
    Report r = workbench::LoadReport(write("cut.csv", cut));
    EXPECT_EQ(r.seal, Report::Seal::Intact);
    EXPECT_EQ(r.lines.size(), 256u);
}

// A workbook holds so many lines a sheet and so many characters a cell: past
// them the lines go on in further sheets and a cell is cut with a mark. Such a
// workbook still saves, but is refused for an undo, which takes the CSV instead
// (read back whole).
TEST_F(ReportFile, AWorkbookPastItsLimitsSavesButIsRefusedForAnUndo) {
    Report report = SealedReport();
    report.lines.resize(10);
    const fs::path xlsx = dir / "big.xlsx", csv = dir / "big.csv";
    struct Case {
        const char* what;
        std::size_t rows, characters;
        std::string explanation;
    };
    const Case cases[] = {
        {"lines on three sheets", 6, 0, ""},
        {"a reason of 40,000 characters", 0, 0, std::string(40000, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Report r = report;
        if (!c.explanation.empty()) r.lines[2].explanation = c.explanation;
        workbench::SetWorkbookLimits(c.rows, c.characters);
        workbench::SaveReport(r, xlsx);
        workbench::SaveReport(r, csv);
        workbench::SetWorkbookLimits(0, 0);
        try {
            workbench::LoadReport(xlsx);
            ADD_FAILURE() << "read";
        } catch (const core::Error& e) {
            EXPECT_NE(e.message().find("take the CSV journal beside it"), std::string::npos) << e.message();
        }
        const Report back = workbench::LoadReport(csv);
        EXPECT_EQ(back.seal, Report::Seal::Intact);
        ExpectSameReport(r, back);
        sheet::SourceGrid grid;
        sheet::ReadSheet(xlsx, grid);
        if (!c.explanation.empty()) {
            EXPECT_EQ(core::cp950::ToUtf8(std::string(grid.Cell(5, 4))).size(), 32767u - 6 + 6 * 3);
        } else {
            EXPECT_EQ(grid.RowCount(), 6);  // the header, four rows, the mark
            EXPECT_EQ(grid.Cell(4, 5), Big5("續見下一個工作表"));
        }
    }
}

// An xlsx report edited in a spreadsheet application is found as well.
TEST_F(ReportFile, AnEditedWorkbookBreaksTheSeal) {
    if (std::system("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null") != 0) GTEST_SKIP() << "no python3-openpyxl";
    const fs::path path = dir / "sealed.xlsx";
    workbench::SaveReport(SealedReport(), path);
    // Saved again by another program: the seal covers the cells, not the bytes.
    auto resave = [&](const char* name, const std::string& edit) {
        fs::path to = dir / name;
        const std::string script =
            "/usr/bin/python3 -c \"import openpyxl,sys; b=openpyxl.load_workbook(sys.argv[1]); "
            "s=b.active; " +
            edit + "b.save(sys.argv[2])\" '" + path.string() + "' '" + to.string() + "'";
        EXPECT_EQ(std::system(script.c_str()), 0);
        return to;
    };
    EXPECT_EQ(workbench::LoadReport(resave("same.xlsx", "")).seal, Report::Seal::Intact);
    EXPECT_EQ(workbench::LoadReport(resave("edited.xlsx", "s.cell(row=5, column=2).value='X1'; ")).seal,
              Report::Seal::Edited);
}

// Checks the layout of the file without LoadReport, because a mistake made alike in saving and
// loading would still pass the round trip.
TEST_F(ReportFile, SavedFilesReadThroughTheSheetReader) {
    const std::vector<std::string> header = {Big5("列"),   Big5("商品編號"), Big5("商品條碼"), Big5("商品名稱"),
                                             Big5("結果"), Big5("說明"),     Big5("資料庫"),   "PROD_ID"};
    for (const char* name : {"report.csv", "report.xlsx"}) {
        SCOPED_TRACE(name);
        const fs::path path = dir / name;
        workbench::SaveReport(WriteReport(), path);
        sheet::SourceGrid grid;
        sheet::ReadSheet(path, grid);
        // Cell takes the column first, then the row; row 0 holds the titles and row 1 the first
        // report line.
        for (std::size_t c = 0; c < header.size(); ++c) EXPECT_EQ(grid.Cell(static_cast<int>(c), 0), header[c]);
        EXPECT_EQ(grid.Cell(0, 1), "2");
        EXPECT_EQ(grid.Cell(1, 1), "00123");
        EXPECT_EQ(grid.Cell(3, 2), Big5("許功蓋"));
        EXPECT_EQ(grid.Cell(4, 1), Big5("已寫入"));
        EXPECT_EQ(grid.Cell(6, 1), "localhost:/var/lib/firebird/data/shop.fdb");
        EXPECT_EQ(grid.Cell(6, 3), "");  // refused: nothing written, no database
    }
    // Every xlsx cell is a string: the sheet reader's number rule leaves them alone.
    sheet::SourceGrid grid;
    sheet::ReadSheet(dir / "report.xlsx", grid);
    // Seven fixed columns come before the target columns, so column 10 is 7 + 3, PROD_PRICE. Taken
    // as a number, 1E5 would not be sure to keep its spelling.
    EXPECT_EQ(grid.Cell(10, 1), "1E5");

    const std::string csv = testing_support::ReadAll(dir / "report.csv");
    EXPECT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
    // With the line feed at position p, the characters from 3 up to and including p number p - 2,
    // so the comparison covers the CR LF as well.
    EXPECT_EQ(csv.substr(3, csv.find('\n') - 2),
              core::cp950::ToUtf8(Big5("列,商品編號,商品條碼,商品名稱,結果,說明,資料庫,")) +
                  "PROD_ID,PROD_BARCODE,PROD_NAME,PROD_PRICE\r\n");
    // A quote inside a field is doubled, and the line break in the field stays a bare LF although
    // the title line ends in CR LF.
    EXPECT_NE(csv.find("\"violation of PRIMARY or UNIQUE KEY\n\"\"PK_PRODUCT\"\"\""), std::string::npos);
}

TEST_F(ReportFile, CsvWrittenElsewhereReadsToo) {
    // Without the byte-order mark and with LF alone; as CP950 (saved again by the
    // spreadsheet application); a last line without a line end.
    const std::string utf8 =
        core::cp950::ToUtf8(Big5("列,商品編號,商品條碼,商品名稱,結果,說明\n2,00123,,大同電鍋,將寫入,\n"));
    const std::string cp950 = Big5("列,商品編號,商品條碼,商品名稱,結果,說明\r\n2,00123,,大同電鍋,將寫入,");
    for (const std::string& bytes : {utf8, cp950}) {
        const Report r = workbench::LoadReport(write("other.csv", bytes));
        // Also shows that the line end closing the UTF-8 text does not count as a further, empty
        // line.
        ASSERT_EQ(r.lines.size(), 1u);
        EXPECT_EQ(r.kind, Report::Kind::Check);
        EXPECT_EQ(r.lines[0].code, "00123");
        EXPECT_EQ(r.lines[0].name, Big5("大同電鍋"));
        EXPECT_EQ(r.lines[0].outcome, Outcome::WouldWrite);
    }
}

// Only the last extension decides, in upper or lower case: "csv" has no dot and "a.csv.bak" ends
// in .bak, so both are refused.
TEST_F(ReportFile, NamesOtherThanCsvOrXlsxAreRefused) {
    const std::pair<const char*, bool> cases[] = {
        {"a.csv", true},  {"a.CSV", true},  {"a.xlsx", true}, {"a.XlSx", true},
        {"a.xls", false}, {"a.txt", false}, {"csv", false},   {"a.csv.bak", false},
    };
    for (const auto& [name, ok] : cases) EXPECT_EQ(workbench::IsReportFileName(name), ok) << name;
    try {
        workbench::SaveReport(CheckReport(), dir / "report.txt");
        FAIL() << "saved";
    } catch (const core::Error& e) {
        EXPECT_EQ(e.kind(), core::ErrorKind::FCreateError);
        EXPECT_EQ(e.message(),
                  "Cannot create file \"" + (dir / "report.txt").string() + "\". A report is saved as .csv or .xlsx");
    }
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(ReportFile, FailedSaveThrowsAndLeavesNothing) {
    // A folder where the target would be: the temporary file is written, then
    // cannot replace it, and goes again.
    fs::create_directories(dir / "taken.xlsx" / "inside");
    const fs::path targets[] = {dir / "missing" / "report.csv", dir / "taken.xlsx"};
    for (const fs::path& target : targets) {
        SCOPED_TRACE(target.string());
        try {
            workbench::SaveReport(WriteReport(), target);
            FAIL() << "saved";
        } catch (const core::Error& e) {
            EXPECT_EQ(e.kind(), core::ErrorKind::FCreateError);
            // rfind from position 0 can match only at the very start, so this tests the prefix;
            // the reason after it is left open.
            EXPECT_EQ(e.message().rfind("Cannot create file \"" + target.string() + "\". ", 0), 0u) << e.message();
        }
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
    // The one entry is the taken.xlsx folder itself, so no temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_directory(dir / "taken.xlsx" / "inside"));
}

// A save stopped by its progress, whenever it is stopped, leaves no file under
// the name (an earlier one stays as it was) and no temporary file beside it; one
// that goes on is told how far it is, up to the end, and reads back whole.
TEST_F(ReportFile, AStoppedSaveLeavesTheOldFileAndNothingElse) {
    Report big = CheckReport();
    for (int i = 0; i < 5000; ++i)
        big.lines.push_back(Line(10 + i, "N" + std::to_string(i), "", "n", Outcome::WouldWrite));
    for (const char* name : {"report.xlsx", "report.csv"}) {
        const fs::path target = dir / name;
        const std::string old = "the report saved before";
        write(name, old);
        int calls = 0;
        std::size_t last = 0, total = 0;
        const workbench::SaveProgress counting = [&](std::size_t done, std::size_t of) {
            ++calls;
            last = done;
            total = of;
            return true;
        };
        // Stopped while the lines are made into rows, and while the rows are written.
        for (int stopAt : {2, 7}) {
            SCOPED_TRACE(std::string(name) + " stopped at call " + std::to_string(stopAt));
            int asked = 0;
            const workbench::SaveProgress stopping = [&](std::size_t, std::size_t) { return ++asked < stopAt; };
            EXPECT_THROW(workbench::SaveReport(big, target, stopping), workbench::SaveStopped);
            EXPECT_EQ(asked, stopAt);
            std::ifstream in(target, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old);
            EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
        }
        workbench::SaveReport(big, target, counting);
        EXPECT_GT(calls, 8);
        EXPECT_EQ(last, total);
        ExpectSameReport(big, workbench::LoadReport(target));
        fs::remove(target);
    }
}

// The cases are foreign titles, no content at all, a title line lacking 說明, and correct titles
// over a row whose 列 is not a number and whose 結果 is empty.
TEST_F(ReportFile, FilesThatAreNoReportAreRefused) {
    const std::pair<const char*, std::string> cases[] = {
        {"sheet.csv", "Code,Barcode,Title\r\nA001,471,Pen\r\n"},
        {"empty.csv", ""},
        {"short.csv", Big5("列,商品編號,商品條碼,商品名稱,結果\r\n")},
        {"row.csv", Big5("列,商品編號,商品條碼,商品名稱,結果,說明\r\nx,A1,,,,\r\n")},
    };
    for (const auto& [name, bytes] : cases) {
        const fs::path path = write(name, bytes);
        try {
            workbench::LoadReport(path);
            // ADD_FAILURE does not return as FAIL does, so the remaining cases still run.
            ADD_FAILURE() << name << " read";
        } catch (const core::Error& e) {
            EXPECT_EQ(e.kind(), core::ErrorKind::FOpenError) << name;
            EXPECT_EQ(e.message().rfind("\"" + path.string() + "\" is not an itemfeed report: ", 0), 0u) << e.message();
        }
    }
    try {
        workbench::LoadReport(dir / "none.xlsx");
        FAIL() << "read";
    } catch (const core::Error& e) {
        EXPECT_EQ(e.kind(), core::ErrorKind::FOpenError);
        EXPECT_EQ(e.message(), "Cannot open file \"" + (dir / "none.xlsx").string() + "\". No such file or directory");
    }
    // A named pipe picked as the report is refused at once instead of waiting for a writer.
    const fs::path pipe = dir / "pipe.csv";
    // Opening a pipe for reading normally blocks until a writer appears, so a loader that opened
    // it first would hang this test rather than fail it.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    try {
        workbench::LoadReport(pipe);
        FAIL() << "read";
    } catch (const core::Error& e) {
        EXPECT_EQ(e.kind(), core::ErrorKind::FOpenError);
        EXPECT_EQ(e.message(), "Cannot open file \"" + pipe.string() + "\". It is not a regular file (a named pipe)");
    }
}

}  // namespace
