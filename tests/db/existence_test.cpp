// The existence check's answer, whatever the storage order and for empty codes
// and barcodes, per row and in batches, on a real database file.
#include <gtest/gtest.h>

#include <string>

#include "DbTestSupport.h"
#include "ShopDatabaseTest.h"
#include "core/Cp950.h"
#include "core/ImportReport.h"
#include "db/Session.h"
#include "db/SessionObjects.h"
#include "db/Writer.h"

namespace {

using namespace dbtest;

struct Path {
    const char* name;
    bool perRow;
};

class Existence : public ShopDatabaseTest {
protected:
    // A record of this code (and member price = store price: no note line).
    void StageCode(const std::string& id, const std::string& barcode = {}) {
        StagedProduct p;
        p.id = id;
        p.barcode = barcode;
        p.vipPrice = p.storePrice;
        Stage(product_, p);
    }
    core::Report Write(bool perRow) {
        core::Report report;
        db::WriteOptions options;
        options.perRow = perRow;
        options.batchSize = 1;  // each record sees the rows of the ones before it in the database
        db::WriteProducts(*session_, product_, prompts_, report, options);
        return report;
    }
};

// A code that is both an old product's and the barcode of a row this run has
// just inserted is 已存在, also when the new row is stored before the old one
// (in space freed by deleted rows), per row and batched alike.
TEST_P(Existence, AnOldProductWinsOverThisRunsRowWhateverTheStorageOrder) {
    for (const bool perRow : {true, false}) {
        SCOPED_TRACE(perRow ? "per row" : "batched");
        admin_->exec("DELETE FROM PRODUCT");
        for (int i = 0; i < 40; ++i)
            admin_->exec("INSERT INTO PRODUCT (PROD_ID, PROD_NAME) VALUES (:ID, :N)",
                         {"FILL" + std::to_string(i), std::string(45, 'f')});
        admin_->exec("INSERT INTO PRODUCT (PROD_ID, PROD_NAME) VALUES ('C9', 'old')");
        admin_->exec("DELETE FROM PRODUCT WHERE PROD_ID STARTING WITH 'FILL'");
        // The deleted rows' space is freed by the next reader that meets them
        // (a transaction of a new attachment, which nothing older holds back).
        Db(dir_, settings_).count();
        Connect();
        StageCode("N1", "C9");
        StageCode("C9");
        const core::Report report = Write(perRow);
        ASSERT_EQ(report.lines.size(), 2u);
        EXPECT_EQ(report.lines[0].outcome, core::Outcome::Written);
        EXPECT_EQ(report.lines[1].outcome, core::Outcome::Known) << core::cp950::ToUtf8(report.lines[1].explanation);
        EXPECT_EQ(core::cp950::ToUtf8(report.lines[1].explanation), "已有商品 C9 old（比對 PROD_ID）");
        // The case is the one meant: the row inserted now is met first.
        EXPECT_EQ(admin_->value("SELECT PROD_ID FROM PRODUCT WHERE 'C9' IN (PROD_ID, PROD_BARCODE)", "PROD_ID"), "N1");
        session_.reset();
        product_.close();
    }
}

// Blanks are no code: such a record is refused before anything is asked, and
// an empty barcode (the database's or this run's) names no product.
TEST_P(Existence, EmptyCodesAndBarcodesMatchNothing) {
    for (const bool perRow : {true, false}) {
        SCOPED_TRACE(perRow ? "per row" : "batched");
        admin_->exec("DELETE FROM PRODUCT");
        admin_->exec("INSERT INTO PRODUCT (PROD_ID, PROD_BARCODE, PROD_NAME) VALUES ('E1', '', 'no barcode')");
        Connect();
        StageCode(B5("　"));
        StageCode("E2");
        StageCode("E3");
        // A barcode of blanks (as a hand-made record may hold it) is none either.
        product_.moveTo(1);
        product_.setString(product_.fieldByName("PROD_BARCODE"), " ");
        product_.post();
        const core::Report report = Write(perRow);
        ASSERT_EQ(report.lines.size(), 3u);
        EXPECT_EQ(report.lines[0].outcome, core::Outcome::Refused);
        EXPECT_EQ(core::cp950::ToUtf8(report.lines[0].explanation), "商品編號是空的");
        EXPECT_EQ(report.lines[1].outcome, core::Outcome::Written) << core::cp950::ToUtf8(report.lines[1].explanation);
        EXPECT_EQ(report.lines[2].outcome, core::Outcome::Written) << core::cp950::ToUtf8(report.lines[2].explanation);
        EXPECT_EQ(admin_->count("WHERE PROD_ID IN ('E2', 'E3')"), 2);
        session_.reset();
        product_.close();
    }
}

const Target kExistenceTargets[] = {{"EmbeddedNone", false, "NONE"}, {"ServerBig5", true, "BIG_5"}};
INSTANTIATE_TEST_SUITE_P(Targets, Existence, ::testing::ValuesIn(kExistenceTargets),
                         [](const ::testing::TestParamInfo<Target>& i) { return std::string(i.param.name); });

}  // namespace
