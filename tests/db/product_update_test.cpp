// Known products updated from a price list, against real databases: the check
// shows every change old -> new and leaves PRODUCT as it was; the write changes
// exactly the chosen columns and the change stamp, batched and record by record
// alike; blank or 0 prices, unchanged values and a code that names two products
// change nothing.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "DbTestSupport.h"
#include "ScriptedPrompts.h"
#include "ShopDatabaseTest.h"
#include "core/Text.h"
#include "db/ProductUpdate.h"
#include "db/Session.h"
#include "db/SessionObjects.h"
#include "db/Writer.h"

namespace {

using namespace dbtest;
using core::Outcome;

// Every column of every PRODUCT row, by PROD_ID.
using Rows = std::map<std::string, std::map<std::string, std::string>>;

class ProductUpdate : public ShopDatabaseTest {
protected:
    void SetUp() override {
        ShopDatabaseTest::SetUp();
        if (IsSkipped()) return;
        auto add = [&](const std::string& sql, const std::vector<std::string>& params = {}) {
            admin_->exec(sql, params);
        };
        add("INSERT INTO PRODUCT (PROD_ID, PROD_BARCODE, PROD_NAME, PSALE_PRICE, FIRST_COST, STD_COST, SALE_PRICE, "
            "CHG_DATE, CHG_TIME) VALUES ('K1', '4711', :N, 120, 80, 80, 150, '2020/01/01', '08:00:00')",
            {B5("舊名稱")});
        add("INSERT INTO PRODUCT (PROD_ID, PROD_NAME, PSALE_PRICE, FIRST_COST) VALUES ('K2', 'same', 50, 30)");
        add("INSERT INTO PRODUCT (PROD_ID, PROD_NAME, PSALE_PRICE, FIRST_COST) VALUES ('K3', 'blank', 99, 40)");
        // X9 is one product's code and another's barcode.
        add("INSERT INTO PRODUCT (PROD_ID, PROD_NAME, PSALE_PRICE) VALUES ('X9', 'one', 10)");
        add("INSERT INTO PRODUCT (PROD_ID, PROD_BARCODE, PROD_NAME, PSALE_PRICE) VALUES ('A1', 'X9', 'two', 20)");
        Connect();
        // The price list: changed, unchanged, a blank price (0) with a new cost,
        // the ambiguous code, a new product, and K1 by its barcode once more.
        Stage(product_, {.id = "K1", .name = B5("新名稱"), .storePrice = 135, .firstCost = 85});
        Stage(product_, {.id = "K2", .name = "same", .storePrice = 50, .firstCost = 30});
        Stage(product_, {.id = "K3", .name = "", .storePrice = 0, .firstCost = 45});
        Stage(product_, {.id = "X9", .name = "x", .storePrice = 11});
        Stage(product_, {.id = "N1", .name = "new", .storePrice = 70, .firstCost = 80});
        Stage(product_, {.id = "4711", .name = "again", .storePrice = 300});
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

    core::Report Run(db::WriteMode mode, bool perRow, int batch = 2) {
        db::WriteOptions options;
        options.mode = mode;
        options.perRow = perRow;
        options.batchSize = batch;
        options.update = {"PSALE_PRICE", "FIRST_COST"};
        options.clock = [] { return core::Moment{2026, 12, 31, 9, 30, 15}; };
        core::Report report;
        db::WriteProducts(*session_, product_, prompts_, report, options);
        return report;
    }
};

std::vector<Outcome> Outcomes(const core::Report& r) {
    std::vector<Outcome> v;
    for (const auto& l : r.lines)
        if (l.outcome != Outcome::Note) v.push_back(l.outcome);
    return v;
}

TEST_P(ProductUpdate, CheckShowsEveryChangeAndWritesNothing) {
    const Rows before = Snapshot();
    for (const bool perRow : {false, true}) {
        SCOPED_TRACE(perRow ? "per row" : "batched");
        const core::Report r = Run(db::WriteMode::Check, perRow);
        EXPECT_EQ(Outcomes(r), (std::vector<Outcome>{Outcome::WouldUpdate, Outcome::Unchanged, Outcome::WouldUpdate,
                                                     Outcome::CannotUpdate, Outcome::WouldWrite, Outcome::Duplicate}));
        EXPECT_EQ(r.lines[0].explanation, B5("門市售價 120 → 135（+12.5%）；期初成本 80 → 85（+6.3%）"));
        // The blank store price never overwrites; the new cost does.
        EXPECT_EQ(r.lines[2].explanation, B5("期初成本 40 → 45（+12.5%）"));
        EXPECT_NE(r.lines[3].explanation.find("X9"), std::string::npos);
        EXPECT_NE(r.lines[3].explanation.find("A1"), std::string::npos);
        // The warning of a price below the cost, on an insert too.
        EXPECT_NE(r.lines[4].explanation.find(B5("售價低於進價：售價 70，進價 80")), std::string::npos);
        EXPECT_EQ(Snapshot(), before);
    }
}

TEST_P(ProductUpdate, WriteChangesExactlyTheChosenColumnsBatchedAndPerRowAlike) {
    const Rows before = Snapshot();
    const core::Report batched = Run(db::WriteMode::Write, false);
    const Rows afterBatched = Snapshot();
    EXPECT_EQ(Outcomes(batched), (std::vector<Outcome>{Outcome::Updated, Outcome::Unchanged, Outcome::Updated,
                                                       Outcome::CannotUpdate, Outcome::Written, Outcome::Duplicate}));
    for (const auto& [id, row] : before) {
        SCOPED_TRACE(id);
        std::map<std::string, std::string> expected = row;
        if (id == "K1") {
            expected["PSALE_PRICE"] = "135";
            expected["FIRST_COST"] = "85";
        } else if (id == "K3") {
            expected["FIRST_COST"] = "45";
        }
        if (id == "K1" || id == "K3") {
            expected["CHG_DATE"] = afterBatched.at(id).at("CHG_DATE");
            expected["CHG_TIME"] = afterBatched.at(id).at("CHG_TIME");
            EXPECT_NE(expected["CHG_DATE"], row.at("CHG_DATE"));
            EXPECT_FALSE(batched.lines[id == "K1" ? 0 : 2].recordVersion.empty());
        }
        EXPECT_EQ(afterBatched.at(id), expected);
    }
    ASSERT_TRUE(afterBatched.count("N1"));
    // The old values as the write read them, the new ones as written.
    ASSERT_EQ(batched.lines[0].changes.size(), 2u);
    EXPECT_EQ(batched.lines[0].changes[0].column, "PSALE_PRICE");
    EXPECT_EQ(batched.lines[0].changes[0].before, "120");
    EXPECT_EQ(batched.lines[0].changes[0].after, "135");

    // The same run record by record, on the database as it was: the same rows
    // and the same report.
    for (const auto& [id, row] : afterBatched) admin_->exec("DELETE FROM PRODUCT WHERE PROD_ID = :I", {id});
    for (const auto& [id, row] : before) {
        std::string cols, marks;
        std::vector<std::string> values;
        for (const auto& [c, v] : row) {
            if (v == "<null>") continue;
            cols += (cols.empty() ? "" : ",") + c;
            marks += std::string(marks.empty() ? "" : ",") + ":P" + std::to_string(values.size());
            values.push_back(v);
        }
        admin_->exec("INSERT INTO PRODUCT (" + cols + ") VALUES (" + marks + ")", values);
    }
    ASSERT_EQ(Snapshot(), before);
    const core::Report perRow = Run(db::WriteMode::Write, true);
    Rows afterPerRow = Snapshot();
    EXPECT_EQ(afterPerRow, afterBatched);
    ASSERT_EQ(perRow.lines.size(), batched.lines.size());
    for (std::size_t i = 0; i < perRow.lines.size(); ++i) {
        EXPECT_EQ(perRow.lines[i].outcome, batched.lines[i].outcome) << i;
        EXPECT_EQ(perRow.lines[i].explanation, batched.lines[i].explanation) << i;
    }
}

TEST_P(ProductUpdate, WithoutTheChoiceKnownProductsStayAsTheyAre) {
    const Rows before = Snapshot();
    core::Report report;
    db::WriteProducts(*session_, product_, prompts_, report, db::WriteMode::Write);
    EXPECT_EQ(report.count(Outcome::Known), 5);
    EXPECT_EQ(report.count(Outcome::Updated) + report.count(Outcome::Unchanged), 0);
    Rows after = Snapshot();
    after.erase("N1");
    EXPECT_EQ(after, before);
}

// A supplier or category updates its names with it, looked up as on insert; an
// empty one leaves the product's as they are.
TEST_P(ProductUpdate, SupplierAndCategoryUpdateTheirNamesToo) {
    product_.emptyDataSet();
    Stage(product_, {.id = "K1", .name = "x", .provider = "S001", .category = "A01"});
    Stage(product_, {.id = "K2", .name = "x"});
    db::WriteOptions options;
    options.update = {"PROVIDER_ID", "PD_ITEMID"};
    core::Report report;
    db::WriteProducts(*session_, product_, prompts_, report, options);
    EXPECT_EQ(Outcomes(report), (std::vector<Outcome>{Outcome::Updated, Outcome::Unchanged}));
    const Rows after = Snapshot();
    EXPECT_EQ(after.at("K1").at("PROVIDER_ID"), "S001");
    EXPECT_EQ(after.at("K1").at("PROVIDER_NAME"), B5("大同文具許功"));
    EXPECT_EQ(after.at("K1").at("PD_ITEMID"), "A01");
    EXPECT_EQ(after.at("K1").at("PD_CLASSID"), "A01");
    EXPECT_EQ(after.at("K1").at("PD_ITEMNAME"), B5("文具用品"));
    EXPECT_EQ(after.at("K1").at("PD_CLASSNAME"), B5("文具用品"));
    EXPECT_EQ(after.at("K2").at("PROVIDER_ID"), "<null>");
}

// The update is guarded by the record version the write read with the old
// values: a row another program changed in between is not touched, so that the
// old values a report keeps are always those the update replaced.
TEST_P(ProductUpdate, ARowChangedAfterItWasReadIsNotUpdated) {
    db::UpdateStatements statements(session_->SQLConnection1,
                                    db::OptionsFor(session_->productColumns, db::WriteMode::Write).insertWidths);
    session_->SQLConnection1.beginTransaction();
    const std::vector<db::StoredProduct> read = statements.stored({"K1", "K2"});
    ASSERT_EQ(read.size(), 2u);
    session_->SQLConnection1.commitTransaction();
    admin_->exec("UPDATE PRODUCT SET MEMO = 'sold' WHERE PROD_ID = 'K1'");

    std::vector<db::UpdateStatements::Target> targets;
    for (const db::StoredProduct& p : read)
        targets.push_back({p.id, p.version, {{"PSALE_PRICE", "1", false, "77"}}, "2026/12/31", "09:30:15"});
    session_->SQLConnection1.beginTransaction();
    const std::vector<std::string> versions = statements.update(targets);
    session_->SQLConnection1.commitTransaction();
    ASSERT_EQ(versions.size(), 2u);
    const bool k1First = db::InsertedCode(read[0].id) == "K1";
    EXPECT_TRUE(versions[k1First ? 0 : 1].empty());
    EXPECT_FALSE(versions[k1First ? 1 : 0].empty());
    EXPECT_EQ(admin_->value("SELECT PSALE_PRICE FROM PRODUCT WHERE PROD_ID = 'K1'", "PSALE_PRICE"), "120");
    EXPECT_EQ(admin_->value("SELECT PSALE_PRICE FROM PRODUCT WHERE PROD_ID = 'K2'", "PSALE_PRICE"), "77");
}

INSTANTIATE_TEST_SUITE_P(Targets, ProductUpdate, ::testing::Values(kShopTargets[1], kShopTargets[2]),
                         [](const ::testing::TestParamInfo<Target>& p) { return std::string(p.param.name); });

}  // namespace
