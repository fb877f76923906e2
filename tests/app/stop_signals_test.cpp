// SIGINT (Ctrl+C) and SIGTERM (a logout, `kill`) with the embedded database open:
// the database client installs handlers of its own that shut its engine down and
// leave the program running; the program's own win. itemfeed-cli stops the run at
// its next row or batch, prints its summary line and ends with 128 + the signal;
// the window closes and the program ends the same way.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "DbTestSupport.h"
#include "ProgramRun.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunningProgram;

class StopSignals : public ::testing::Test {
protected:
    void SetUp() override {
        dbtest::CopyStandardDatabase(database, "NONE", false);
        settings.database = database.string();  // no host: the embedded engine
        dbtest::WriteSettingsFiles(dir, settings);
        dbtest::WriteRegistryFile(dir);
    }
    std::vector<std::pair<std::string, std::string>> environment() const {
        return {{"XDG_CONFIG_HOME", dir.path().string()}, {"HOME", dir.path().string()}};
    }

    dbtest::TempDir dir;
    fs::path database = dir / "ledgra.fdb";
    dbtest::Settings settings;
};

std::string LastLine(std::string out) {
    if (!out.empty() && out.back() == '\n') out.pop_back();
    const auto nl = out.rfind('\n');
    return nl == std::string::npos ? out : out.substr(nl + 1);
}

TEST_F(StopSignals, CtrlCStopsAnImportAtARowAndItsSummaryCountsWhatWasWritten) {
    std::string csv = "Code,Name,Price\n";
    for (int i = 1; i <= 30000; ++i) csv += "S" + std::to_string(i) + ",item," + std::to_string(i) + "\n";
    dbtest::WriteFile(dir / "big.csv", csv);
    RunningProgram cli(ITEMFEED_CLI_PATH, {"import", (dir / "big.csv").string(), "--auto"}, dir.path(), environment());
    // The embedded engine is loaded when the database is attached.
    ASSERT_TRUE(cli.waitForMapping("libEngine12")) << LastLine(cli.finish().err);
    kill(cli.pid(), SIGINT);
    const testing_support::ProgramRun r = cli.finish();
    EXPECT_EQ(r.status, 130) << r.err;
    const std::string last = LastLine(r.out);
    ASSERT_EQ(last.rfind("staged ", 0), 0u) << r.out << r.err;
    // What the summary says was written is what the database holds.
    const auto at = last.find("written ");
    ASSERT_NE(at, std::string::npos);
    const int written = std::stoi(last.substr(at + 8));
    dbtest::Db db(dir, settings);
    EXPECT_EQ(db.count("WHERE PROD_ID LIKE 'S%'"), written);
    EXPECT_LT(written, 30000);
}

// kill -9 of a real import in the middle of its write: the report it was given
// is its journal, which holds a line for every row committed, and the undo of
// that report takes PRODUCT back to what it was (the batch in flight was never
// committed; its lines, if any reached the file, are left as they are).
TEST_F(StopSignals, AnImportKilledMidWriteIsUndoneFromItsReport) {
    std::string csv = "Code,Name,Price\n";
    for (int i = 1; i <= 30000; ++i) csv += "K" + std::to_string(i) + ",item," + std::to_string(i) + "\n";
    dbtest::WriteFile(dir / "big.csv", csv);
    const fs::path report = dir / "killed.csv";
    {
        dbtest::Db db(dir, settings);
        db.exec("INSERT INTO PRODUCT (PROD_ID, PROD_NAME) VALUES ('K7', 'the shop''s own')");
    }
    RunningProgram cli(ITEMFEED_CLI_PATH, {"import", (dir / "big.csv").string(), "--auto", "--report", report.string()},
                       dir.path(), environment());
    // Killed once several batches are in the journal (eight seals), or when it ended.
    const std::string seal = "\xE6\xA0\xA1\xE9\xA9\x97";  // 校驗
    for (;;) {
        const std::string text = testing_support::ReadAll(report);
        std::size_t seals = 0;
        for (std::size_t at = text.find(seal); at != std::string::npos; at = text.find(seal, at + 1)) ++seals;
        siginfo_t info{};
        if (seals >= 8 || waitid(P_PID, static_cast<id_t>(cli.pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid != 0)
            break;
        usleep(1000);
    }
    kill(cli.pid(), SIGKILL);
    const testing_support::ProgramRun killed = cli.finish();
    int written = 0;
    {
        dbtest::Db db(dir, settings);
        written = db.count("WHERE PROD_ID LIKE 'K%'") - 1;
    }
    EXPECT_EQ(killed.status, 128 + SIGKILL) << "the import ended before it was killed: " << killed.err;
    EXPECT_GT(written, 0);

    const testing_support::ProgramRun undo =
        testing_support::RunProgram(ITEMFEED_CLI_PATH, {"undo", report.string()}, dir.path());
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(undo.out.rfind("undone " + std::to_string(written) + ", kept 0", 0), 0u) << undo.out << undo.err;
    dbtest::Db db(dir, settings);
    EXPECT_EQ(db.count("WHERE PROD_ID LIKE 'K%'"), 1);
    EXPECT_EQ(db.value("SELECT PROD_NAME FROM PRODUCT WHERE PROD_ID = 'K7'", "PROD_NAME"), "the shop's own");
}

// Ctrl+C during an undo rolls all of it back: nothing is deleted, and it says so.
TEST_F(StopSignals, CtrlCStopsAnUndoAndNothingIsDeleted) {
    std::string csv = "Code,Name,Price\n";
    for (int i = 1; i <= 10000; ++i) csv += "U" + std::to_string(i) + ",item," + std::to_string(i) + "\n";
    dbtest::WriteFile(dir / "big.csv", csv);
    const fs::path report = dir / "write.csv";
    const testing_support::ProgramRun write = testing_support::RunProgram(
        ITEMFEED_CLI_PATH, {"import", (dir / "big.csv").string(), "--auto", "--report", report.string()}, dir.path());
    ASSERT_EQ(write.status, 0) << write.err;
    RunningProgram cli(ITEMFEED_CLI_PATH, {"undo", report.string()}, dir.path(), environment());
    ASSERT_TRUE(cli.waitForMapping("libEngine12")) << LastLine(cli.finish().err);
    kill(cli.pid(), SIGINT);
    const testing_support::ProgramRun r = cli.finish();
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("已停止，未刪除任何商品"), std::string::npos) << r.err;
    EXPECT_EQ(LastLine(r.out), "undone 0, kept 0");
    dbtest::Db db(dir, settings);
    EXPECT_EQ(db.count("WHERE PROD_ID LIKE 'U%'"), 10000);
}

TEST_F(StopSignals, SigtermClosesTheWindowWithTheEmbeddedDatabaseOpen) {
    RunningProgram window(ITEMFEED_WINDOW_PATH, {}, dir.path(),
                          {{"XDG_CONFIG_HOME", dir.path().string()},
                           {"HOME", dir.path().string()},
                           {"QT_QPA_PLATFORM", "offscreen"},
                           {"XDG_RUNTIME_DIR", dir.path().string()}});
    ASSERT_TRUE(window.waitForMapping("libEngine12")) << window.finish().err;
    kill(window.pid(), SIGTERM);
    const testing_support::ProgramRun r = window.finish();  // before, it never ended
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
}

}  // namespace
