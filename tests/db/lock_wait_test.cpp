// A write that meets a row another transaction holds, embedded and through the
// server: it waits at most the lock timeout, and a stop asked meanwhile ends
// the statement that waits.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CuttingRelay.h"
#include "DbTestSupport.h"
#include "ScriptedPrompts.h"
#include "ShopDatabaseTest.h"
#include "core/ImportReport.h"
#include "db/Fail.h"
#include "db/Session.h"
#include "db/SessionObjects.h"
#include "db/Writer.h"

namespace {

using namespace dbtest;

class LockWait : public ShopDatabaseTest {
protected:
    // Another program inserts HELD and does not commit.
    void HoldCode() {
        holder_ = std::make_unique<Db>(dir_, settings_);
        holder_->connection.beginTransaction();
        holder_->exec("INSERT INTO PRODUCT (PROD_ID, PROD_NAME) VALUES ('HELD', 'held')");
    }
    void TearDown() override {
        if (holder_) holder_->connection.rollbackTransaction();
    }
    // The write of HELD and FREE; its report.
    core::Report Write() {
        StagedProduct held;
        held.id = "HELD";
        held.vipPrice = held.storePrice;  // no note line
        Stage(product_, held);
        StagedProduct free = held;
        free.id = "FREE";
        Stage(product_, free);
        core::Report report;
        db::WriteOptions options;
        options.perRow = true;
        try {
            db::WriteProducts(*session_, product_, prompts_, report, options);
        } catch (const core::Error&) {
            // the refused record ends a write: its line says why
        }
        return report;
    }

    std::unique_ptr<Db> holder_;
};

TEST_P(LockWait, ARowHeldElsewhereIsWaitedForOnlyUntilTheLockTimeout) {
    Connect();
    session_->SQLConnection1.setLockTimeout(1);
    HoldCode();
    const core::Report report = Write();
    ASSERT_EQ(report.lines.size(), 2u);
    EXPECT_EQ(report.lines[0].outcome, core::Outcome::Refused);
    // On 3.0 the wait ends as a key violation; nothing committed holds the code.
    EXPECT_EQ(report.lines[0].explanation.rfind(B5("手動新增的一筆 HELD：另一個程式正在修改這筆商品，請稍後再試\n"), 0),
              0u)
        << report.lines[0].explanation;
    EXPECT_FALSE(db::CancelledAStatement(*session_));
    EXPECT_EQ(admin_->count("WHERE PROD_ID = 'FREE'"), 0) << "a refusal ends the write";
}

TEST_P(LockWait, AStopAskedEndsTheStatementThatWaits) {
    Connect();
    session_->SQLConnection1.setLockTimeout(0);  // would wait for as long as the row is held
    HoldCode();
    std::thread stopper([&] {
        // Asked while the insert waits (asked before it, the watcher cancels it as it starts).
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        db::RequestCancel(*session_);
    });
    const core::Report report = Write();
    stopper.join();
    // The run ends as at a stop between records: nothing refused, nothing written.
    ASSERT_EQ(report.lines.size(), 2u);
    EXPECT_TRUE(report.cancelled);
    EXPECT_EQ(report.count(core::Outcome::NotReached), 2);
    EXPECT_TRUE(db::CancelledAStatement(*session_));
    // The connection stays usable for the next command.
    session_->SQLConnection1.rollbackTransaction();
    holder_->connection.rollbackTransaction();
    holder_.reset();
    product_.emptyDataSet();
    const core::Report again = Write();
    EXPECT_EQ(again.count(core::Outcome::Written), 2);
}

// Another program's insert of the code is committed while this write waits for
// it (its look for uncommitted rows, or its insert on the key): what it then
// reads as usual finds the product, 已存在 like any the database had; the write
// goes on.
TEST_P(LockWait, AProductCommittedElsewhereWhileTheInsertWaitsIsKnown) {
    Connect();
    HoldCode();
    std::thread committer([&] {
        // Once the write waits (seen in the monitoring tables of a new
        // attachment each time, whose snapshot is its own), the holder commits.
        for (int look = 0; look < 2000; ++look) {
            Db look_at(dir_, settings_);
            const auto n = look_at.value(
                "SELECT COUNT(*) AS N FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$ATTACHMENT_ID <> "
                "CURRENT_CONNECTION AND (MON$SQL_TEXT CONTAINING 'INSERT INTO PRODUCT' OR MON$SQL_TEXT CONTAINING "
                "'PROD_BARCODE IN' OR MON$SQL_TEXT CONTAINING 'IN (PROD_ID, PROD_BARCODE)')",
                "N");
            if (n && *n != "0") break;
        }
        holder_->connection.commitTransaction();
    });
    const core::Report report = Write();
    committer.join();
    holder_.reset();
    ASSERT_EQ(report.lines.size(), 2u);
    EXPECT_EQ(report.lines[0].outcome, core::Outcome::Known) << report.lines[0].explanation;
    EXPECT_EQ(report.lines[1].outcome, core::Outcome::Written) << report.lines[1].explanation;
    EXPECT_EQ(admin_->value("SELECT PROD_NAME FROM PRODUCT WHERE PROD_ID = 'HELD'", "PROD_NAME"), "held");
}

// Another import's batch in flight holds a product whose barcode is this
// write's code: no key stands between them, so only a look that meets the
// uncommitted row keeps the code from going in as a second product. The write
// waits for it, reads again, and the code is 已存在 by the barcode; batched and
// per row alike.
TEST_P(LockWait, ACodeThatIsAnUncommittedBarcodeIsWaitedForAndKnown) {
    for (const bool perRow : {true, false}) {
        SCOPED_TRACE(perRow ? "per row" : "batched");
        Connect();
        holder_ = std::make_unique<Db>(dir_, settings_);
        holder_->connection.beginTransaction();
        holder_->exec("INSERT INTO PRODUCT (PROD_ID, PROD_BARCODE, PROD_NAME) VALUES (:ID, 'C1', 'other import')",
                      {perRow ? "X1" : "X2"});
        std::thread committer([&] {
            for (int look = 0; look < 2000; ++look) {
                Db look_at(dir_, settings_);
                const auto n = look_at.value(
                    "SELECT COUNT(*) AS N FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$ATTACHMENT_ID <> "
                    "CURRENT_CONNECTION AND (MON$SQL_TEXT CONTAINING 'PROD_BARCODE IN' OR MON$SQL_TEXT CONTAINING "
                    "'IN (PROD_ID, PROD_BARCODE)')",
                    "N");
                if (n && *n != "0") break;
            }
            holder_->connection.commitTransaction();
        });
        StagedProduct p;
        p.id = "C1";
        p.vipPrice = p.storePrice;
        Stage(product_, p);
        core::Report report;
        db::WriteOptions options;
        options.perRow = perRow;
        try {
            db::WriteProducts(*session_, product_, prompts_, report, options);
        } catch (const core::Error& e) {
            ADD_FAILURE() << e.message();
        }
        committer.join();
        holder_.reset();
        ASSERT_EQ(report.lines.size(), 1u);
        EXPECT_EQ(report.lines[0].outcome, core::Outcome::Known) << report.lines[0].explanation;
        EXPECT_EQ(admin_->count("WHERE PROD_ID = 'C1'"), 0);
        admin_->exec("DELETE FROM PRODUCT WHERE PROD_BARCODE = 'C1'");
        session_.reset();
        product_.close();
    }
}

// A link to the server that goes silent while a statement runs: the call that
// does not come back is abandoned after the watcher's time, the write ends with
// "與資料庫的連線沒有回應", and with the link back the next write connects anew.
TEST(FrozenLink, ACallThatDoesNotComeBackIsAbandoned) {
    if (auto why = ServerUnavailableReason(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    CopyStandardDatabase(dir / "shop.fdb", "NONE", true);
    testing_support::CuttingRelay relay(3050);
    Settings settings;
    settings.password = *ServerPassword();
    settings.database = "127.0.0.1/" + std::to_string(relay.port()) + ":" + (dir / "shop.fdb").string();
    WriteSettingsFiles(dir, settings);
    core::Table product("CDS_PRODUCT");
    core::DefineStagingFields(product);
    // The link goes silent when the write asks whether to go on before its batch.
    struct Freezing : testing_support::ScriptedPrompts {
        testing_support::CuttingRelay* relay = nullptr;
        bool cancelRequested() override {
            relay->freeze();
            return false;
        }
    } prompts;
    prompts.relay = &relay;
    db::SessionPtr session = db::ConnectAndBind(dir.programFile(), product, prompts);
    session->watcher->setUnresponsiveAfter(std::chrono::milliseconds(500));
    StagedProduct p;
    p.id = "Z1";
    Stage(product, p);
    core::Report report;
    try {
        db::WriteProducts(*session, product, prompts, report, db::WriteOptions{});
        ADD_FAILURE() << "the write completed over a silent link";
    } catch (const core::Error& e) {
        EXPECT_NE(e.message().find(B5("與資料庫的連線沒有回應")), std::string::npos) << e.message();
    }
    EXPECT_FALSE(session->SQLConnection1.connected());
}

const Target kLockTargets[] = {
    {"EmbeddedNone", false, "NONE"},
    {"ServerNone", true, "NONE"},
};
INSTANTIATE_TEST_SUITE_P(Targets, LockWait, ::testing::ValuesIn(kLockTargets),
                         [](const ::testing::TestParamInfo<Target>& i) { return std::string(i.param.name); });

}  // namespace
