// A price list's updates taken back from the write's journal, against a real
// database: the journal holds each updated column with its old and new values,
// reads back exactly, and the undo restores the old values where the row is as
// the write left it, keeping (with the reason) one edited since.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "DbTestSupport.h"
#include "ShopDatabaseTest.h"
#include "app/workbench/ReportFile.h"
#include "app/workbench/Texts.h"
#include "db/Session.h"
#include "db/Undo.h"
#include "db/Writer.h"

namespace {

using namespace dbtest;
using core::Outcome;

using Rows = std::map<std::string, std::map<std::string, std::string>>;

class PriceUpdateUndo : public ShopDatabaseTest {
protected:
    void SetUp() override {
        ShopDatabaseTest::SetUp();
        if (IsSkipped()) return;
        admin_->exec(
            "INSERT INTO PRODUCT (PROD_ID, PROD_BARCODE, PROD_NAME, PSALE_PRICE, FIRST_COST, PROD_ID2, CHG_DATE, "
            "CHG_TIME) VALUES ('K1', '4711', :N, 120.125, 80, NULL, '2020/01/01', '08:00:00')",
            {B5("舊名稱")});
        admin_->exec("INSERT INTO PRODUCT (PROD_ID, PROD_NAME, PSALE_PRICE, FIRST_COST) VALUES ('K2', 'b', 50, 30)");
        Connect();
        // K1 by its barcode, with a new price, cost, name and second code; K2 a
        // new price; N1 a new product.
        Stage(product_,
              {.id = "4711", .name = B5("新名稱, \"=1+1\""), .storePrice = 135, .firstCost = 85, .id2 = "'X2"});
        Stage(product_, {.id = "K2", .name = "b", .storePrice = 55});
        Stage(product_, {.id = "N1", .name = "new", .storePrice = 70});
    }

    Rows Snapshot() {
        db::Query q(admin_->connection, "Snapshot");
        q.addLine("SELECT * FROM PRODUCT ORDER BY PROD_ID");
        Rows rows;
        for (q.open(); !q.eof(); q.next()) {
            auto& row = rows[q.fieldText("PROD_ID")];
            for (int i = 0; i < q.columnCount(); ++i)
                row[q.columnName(i)] = q.fieldIsNull(q.columnName(i)) ? "<null>" : q.fieldText(q.columnName(i));
        }
        return rows;
    }

    core::Report WriteWithJournal(const fs::path& journalPath) {
        workbench::ReportJournal journal(journalPath, 0600, true);
        db::WriteOptions options;
        options.update = {"PSALE_PRICE", "FIRST_COST", "PROD_NAME", "PROD_ID2"};
        options.journal = &journal;
        core::Report report;
        db::WriteProducts(*session_, product_, prompts_, report, options);
        journal.finish(report);
        return report;
    }
};

TEST_P(PriceUpdateUndo, TheJournalReadsBackEveryOldValueAndTheUndoRestoresThem) {
    const Rows before = Snapshot();
    const fs::path journalPath = dir_ / "write.csv";
    const core::Report written = WriteWithJournal(journalPath);
    ASSERT_EQ(written.lines[0].outcome, Outcome::Updated);
    ASSERT_EQ(written.lines[1].outcome, Outcome::Updated);
    ASSERT_EQ(written.lines[2].outcome, Outcome::Written);
    EXPECT_EQ(Snapshot().at("K1").at("PSALE_PRICE"), "135");
    EXPECT_EQ(workbench::texts::FiguresLine(written, false),
              B5("已寫入 1 · 已存在 0 · 檔內重複 0 · 寫入失敗 0 · 未執行 0 · 已更新 2 · 無變更 0 · 無法更新 0"));

    const core::Report loaded = workbench::LoadReport(journalPath);
    EXPECT_EQ(loaded.seal, core::Report::Seal::Intact);
    ASSERT_GE(loaded.lines.size(), 3u);
    EXPECT_EQ(loaded.lines[0].outcome, Outcome::Updated);
    // Every change as the write made it: the old value (null where it was) and the new.
    ASSERT_EQ(loaded.lines[0].changes.size(), written.lines[0].changes.size());
    for (std::size_t i = 0; i < loaded.lines[0].changes.size(); ++i) {
        const auto& a = loaded.lines[0].changes[i];
        const auto& b = written.lines[0].changes[i];
        SCOPED_TRACE(a.column);
        EXPECT_EQ(a.column, b.column);
        EXPECT_EQ(a.before, b.before);
        EXPECT_EQ(a.beforeNull, b.beforeNull);
        EXPECT_EQ(a.after, b.after);
    }
    EXPECT_EQ(loaded.lines[0].recordVersion, written.lines[0].recordVersion);

    // Someone sells K2 between the write and the undo.
    admin_->exec("UPDATE PRODUCT SET MEMO = 'sold' WHERE PROD_ID = 'K2'");
    const Rows edited = Snapshot();
    const core::Report undo = db::UndoWrite(*session_, loaded, prompts_);
    EXPECT_EQ(undo.count(Outcome::Undone), 2);  // N1 deleted, K1 restored
    EXPECT_EQ(undo.count(Outcome::Kept), 1);
    bool keptK2 = false;
    for (const auto& l : undo.lines)
        if (l.outcome == Outcome::Kept) keptK2 = l.code == "K2" && l.explanation == B5("此商品在寫入後已被修改");
    EXPECT_TRUE(keptK2);

    const Rows after = Snapshot();
    EXPECT_FALSE(after.count("N1"));
    EXPECT_EQ(after.at("K2"), edited.at("K2"));
    // K1 as before, but for the change stamp, made anew.
    std::map<std::string, std::string> k1 = before.at("K1");
    EXPECT_NE(after.at("K1").at("CHG_DATE"), k1.at("CHG_DATE"));
    k1["CHG_DATE"] = after.at("K1").at("CHG_DATE");
    k1["CHG_TIME"] = after.at("K1").at("CHG_TIME");
    EXPECT_EQ(after.at("K1"), k1);
}

INSTANTIATE_TEST_SUITE_P(Db, PriceUpdateUndo, ::testing::Values(kShopTargets[1], kShopTargets[2]),
                         [](const ::testing::TestParamInfo<Target>& p) { return std::string(p.param.name); });

}  // namespace
