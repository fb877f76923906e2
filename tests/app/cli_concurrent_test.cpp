// itemfeed-cli import against another program on the same database, through the
// server on 127.0.0.1 (the embedded engine opens a file for one process only):
// a row another transaction holds, and two imports at once.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "DbTestSupport.h"
#include "ProgramRun.h"
#include "ScriptedPrompts.h"
#include "app/workbench/Workbench.h"

namespace {

namespace fs = std::filesystem;

using testing_support::RunningProgram;

std::string LastLine(const std::string& out) {
    std::string s = out;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    const auto nl = s.rfind('\n');
    return nl == std::string::npos ? s : s.substr(nl + 1);
}

class CliConcurrent : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = dbtest::ServerUnavailableReason(); !why.empty()) GTEST_SKIP() << why;
        const fs::path file = dir / "shop.fdb";
        dbtest::CopyStandardDatabase(file, "NONE", true);
        settings.database = "127.0.0.1:" + file.string();
        settings.password = *dbtest::ServerPassword();
        dbtest::WriteSettingsFiles(dir, settings);
        dbtest::WriteRegistryFile(dir);
    }

    // A sheet of code, barcode, name, price and its template (columns in that order).
    std::string sheetAndTemplate(const std::string& name, const std::string& rows) {
        std::string sheet = (dir / (name + ".csv")).string();
        dbtest::WriteFile(sheet, "Code,Barcode,Name,Price\n" + rows);
        testing_support::ScriptedPrompts prompts;
        workbench::Workbench wb;
        wb.createStagingTable();
        wb.setUpWorkingTables(prompts);
        EXPECT_TRUE(wb.sheetLoading().loadSourceFile(sheet, prompts));
        for (auto [field, column] : {std::pair{0, 0}, {1, 1}, {2, 2}, {5, 3}, {6, 3}}) {
            wb.tables().gridCol.moveTo(field);
            EXPECT_TRUE(wb.sheetLoading().selectSourceColumn(column));
            wb.pairCurrentColumns(prompts);
        }
        templates.push_back(wb.templates().saveTemplateFile((dir / name).string()));
        return sheet;
    }

    // Whether another attachment runs an insert into PRODUCT now (asked on a
    // new attachment: the monitoring tables are a snapshot per transaction).
    bool insertRunsElsewhere() {
        dbtest::Db look(dir, settings);
        const auto n = look.value(
            "SELECT COUNT(*) AS N FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$ATTACHMENT_ID <> "
            "CURRENT_CONNECTION AND (MON$SQL_TEXT CONTAINING 'INSERT INTO PRODUCT' OR MON$SQL_TEXT CONTAINING "
            "'PROD_BARCODE IN' OR MON$SQL_TEXT CONTAINING 'IN (PROD_ID, PROD_BARCODE)')",
            "N");
        return n && *n != "0";
    }

    // Two imports at once into an emptied PRODUCT, each of its sheet with its
    // template, each run from a folder of its own; both are waited for.
    std::pair<testing_support::ProgramRun, testing_support::ProgramRun> importAtOnce(const std::string& sheetA,
                                                                                     const std::string& templateA,
                                                                                     const std::string& sheetB,
                                                                                     const std::string& templateB) {
        {
            dbtest::Db db(dir, settings);
            db.exec("DELETE FROM PRODUCT");
        }
        fs::create_directories(dir / "a");
        fs::create_directories(dir / "b");
        RunningProgram a(ITEMFEED_CLI_PATH, {"import", sheetA, "--template", templateA}, dir / "a");
        RunningProgram b(ITEMFEED_CLI_PATH, {"import", sheetB, "--template", templateB}, dir / "b");
        testing_support::ProgramRun ra = a.finish();
        return {std::move(ra), b.finish()};
    }

    dbtest::TempDir dir;
    dbtest::Settings settings;
    std::vector<std::string> templates;
};

// Ctrl+C while the import's insert waits for a row another program holds: the
// statement ends, the run stops as stopped (130) with its summary line, and the
// held row is not waited for.
TEST_F(CliConcurrent, CtrlCEndsAnImportWaitingOnAHeldRow) {
    const std::string sheet = sheetAndTemplate("held", "HELD,,held,10\nFREE,,free,10\n");
    dbtest::Db holder(dir, settings);
    holder.connection.beginTransaction();
    holder.exec("INSERT INTO PRODUCT (PROD_ID, PROD_NAME) VALUES ('HELD', 'held elsewhere')");

    RunningProgram import(ITEMFEED_CLI_PATH, {"import", sheet, "--template", templates[0]}, dir.path());
    bool waiting = false;
    for (int look = 0; look < 2000 && !(waiting = insertRunsElsewhere()); ++look) {}
    ASSERT_TRUE(waiting) << "the import never came to its insert";
    kill(import.pid(), SIGINT);
    const testing_support::ProgramRun r = import.finish();
    holder.connection.rollbackTransaction();
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_EQ(LastLine(r.out).rfind("staged 2, failed 0, written 0", 0), 0u) << r.out;
    EXPECT_EQ(r.err.find("violation"), std::string::npos) << r.err;
}

// Two imports of the same sheet at once: every product is written once, and
// both runs end as completed (what the other wrote first is 已存在 to the one
// that comes second, also when its insert met the other's row on the key).
TEST_F(CliConcurrent, TwoImportsOfOneSheetAtOnceBothComplete) {
    std::string rows;
    constexpr int kRows = 300;
    for (int i = 0; i < kRows; ++i) rows += "R" + std::to_string(i) + ",,item " + std::to_string(i) + ",10\n";
    const std::string sheet = sheetAndTemplate("same", rows);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto [ra, rb] = importAtOnce(sheet, templates[0], sheet, templates[0]);
        EXPECT_EQ(ra.status, 0) << ra.err;
        EXPECT_EQ(rb.status, 0) << rb.err;
        dbtest::Db db(dir, settings);
        EXPECT_EQ(db.count(), kRows);
        // Between them every product once: written by one, skipped by the other.
        auto written = [](const std::string& out) {
            const std::string line = LastLine(out);
            const auto at = line.find("written ");
            return at == std::string::npos ? -1 : std::stoi(line.substr(at + 8));
        };
        EXPECT_EQ(written(ra.out) + written(rb.out), kRows) << ra.out << rb.out;
    }
}

// Two imports at once of sheets where each one's codes are the other's
// barcodes: as one after the other, one product of each pair is written and the
// other is 已存在 against its barcode; never both, never a code that is another
// product's barcode, however the two runs' batches meet. Also where the last
// batch of each is written record by record (a CHECK refuses its last row,
// which ends each run there).
TEST_F(CliConcurrent, CodesThatAreTheOtherImportsBarcodesAreWrittenOnce) {
    constexpr int kRows = 300;
    std::string one;
    std::string two;
    for (int i = 0; i < kRows; ++i) {
        const std::string x = "X" + std::to_string(i);
        const std::string y = "Y" + std::to_string(i);
        const std::string price = i == kRows - 1 ? "5000" : "10";
        one += x + "," + y + ",item " + std::to_string(i) + "," + price + "\n";
        two += y + "," + x + ",item " + std::to_string(i) + "," + price + "\n";
    }
    const std::string sheetOne = sheetAndTemplate("one", one);
    const std::string sheetTwo = sheetAndTemplate("two", two);
    for (const bool lastRefused : {false, true}) {
        if (lastRefused) {
            dbtest::Db db(dir, settings);
            db.exec("ALTER TABLE PRODUCT ADD CONSTRAINT CK_PRICE CHECK (PSALE_PRICE < 1000)");
        }
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(lastRefused ? "the last row refused, " : "") + "round " + std::to_string(round));
            const auto [ra, rb] = importAtOnce(sheetOne, templates[0], sheetTwo, templates[1]);
            EXPECT_EQ(ra.status, lastRefused ? 1 : 0) << ra.err;
            EXPECT_EQ(rb.status, lastRefused ? 1 : 0) << rb.err;
            dbtest::Db db(dir, settings);
            EXPECT_EQ(db.count(), lastRefused ? kRows - 1 : kRows);
            EXPECT_EQ(db.value("SELECT COUNT(*) AS N FROM PRODUCT P JOIN PRODUCT Q ON P.PROD_ID = Q.PROD_BARCODE", "N"),
                      "0");
        }
    }
}

}  // namespace
