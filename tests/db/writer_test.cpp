// The product writer against real databases: embedded files and the server on
// 127.0.0.1, each in character set NONE and BIG_5.
#include <gtest/gtest.h>

#include "DbTestSupport.h"
#include "ScriptedPrompts.h"
#include "ShopDatabaseTest.h"
#include "core/Error.h"
#include "core/Text.h"
#include "core/WorkingTables.h"
#include "db/Session.h"
#include "db/SessionObjects.h"
#include "db/Writer.h"

namespace {

using namespace dbtest;

class Writer : public ShopDatabaseTest {
protected:
    void SetUp() override {
        ShopDatabaseTest::SetUp();
        if (IsSkipped()) return;
        admin_->exec("INSERT INTO PRODUCT (PROD_ID, PROD_BARCODE, PROD_NAME) VALUES ('EX001', '4710001', :N)",
                     {B5("舊商品")});
    }

    // The write, expected to complete.
    db::WriteCounts Write(bool dryRun = false) {
        db::WriteCounts counts;
        db::WriteProducts(*session_, product_, prompts_, counts, dryRun);
        return counts;
    }

    std::string Column(const std::string& id, const std::string& column) {
        auto v = admin_->value("SELECT * FROM PRODUCT WHERE PROD_ID = :ID", column, {id});
        if (!v) ADD_FAILURE() << "no product " << id;
        return v.value_or("<no row>");
    }
};

TEST_P(Writer, WritesTheRowWithLookedUpNamesAndDefaults) {
    Connect();
    StagedProduct p;
    p.id = " N001 ";
    p.id2 = "  SECOND-CODE  ";
    p.barcode = "4710099";
    p.name = B5("  藍色原子筆  ");
    p.scale = "ignored";
    p.salePrice = 12.5;
    p.storePrice = 10.25;
    p.vipPrice = 9;  // not written: members pay the store price
    p.firstCost = 33.3;
    p.provider = "S001";
    p.unit = B5("支");
    p.category = "A01";
    p.publisher = B5("大同");
    p.author = "  Lin  ";
    p.render = "R";
    Stage(product_, p);
    const std::string today = core::DateStamp(core::CurrentLocalTime());

    db::WriteCounts c = Write();
    EXPECT_EQ(c.written, 1);
    EXPECT_EQ(c.skipped, 0);
    EXPECT_EQ(prompts_.messages("information"),
              std::vector<std::string>{B5("階段作業完成!\n已寫入 1 筆，已存在略過 0 筆")});
    EXPECT_EQ(prompts_.progressMaximum, 1);
    EXPECT_EQ(prompts_.progressTrace, (std::vector<int>{0, 1}));

    const std::string id = "N001";
    struct {
        const char* column;
        std::string value;
    } expected[] = {
        {"PROD_ID2", "SECOND-CODE"},
        {"PROD_BARCODE", "4710099"},
        {"PROD_NAME", B5("藍色原子筆")},
        {"PROD_SCALE", ""},
        {"PROD_SNAME", B5("藍色原子筆")},
        {"UNITNAME", B5("支")},
        {"PACK1_QTY", "1"},
        {"PACK1", B5("支")},
        {"PACK2_QTY", "1"},
        {"PACK2", B5("支")},
        {"PROVIDER_ID", "S001"},
        {"PROVIDER_NAME", B5("大同文具許功")},
        {"IN_PACK", B5("支")},
        {"SAL_PACK", B5("支")},
        {"STOCK_QTY", "Y"},
        {"PSALE_PRICE", "10.25"},
        {"SALE_PRICE", "12.5"},
        {"FIRST_COST", "33.3"},
        {"STD_COST", "33.3"},
        {"AVG_COST", "33.3"},
        {"IN_TAG", "0"},
        {"SAL_TAG", "0"},
        {"DEL_FLAG", "False"},
        {"FLAG", B5("商品")},
        {"PD_ITEMID", "A01"},
        {"PD_ITEMNAME", B5("文具用品")},
        {"PD_CLASSID", "A01"},
        {"PD_CLASSNAME", B5("文具用品")},
        {"CR_DATE", today},
        {"SAFE_DAY", "0"},
        {"SAFE_QTY", "0"},
        {"BEFORE_QTY", "0"},
        {"NOW_QTY", "0"},
        {"SHOW_QTY", "True"},
        {"CHG_DATE", today},
        {"TAX_KIND", B5("應稅")},
        {"BUY_CLASS", "US"},
        {"MS", "N"},
        {"PUT_ID", "AAAAA"},
        {"VIP_PRICE", "10.25"},
        {"PROVIDER_ID2", ""},
        {"PROVIDER_NAME2", ""},
        {"DEF_PROFIT", "0"},
        {"MEM_DISCOUNT", "Y"},
        {"U_DIS", "100"},
        {"CR_PRICE", "12.5"},
        {"P_PRICE", "12.5"},
        {"WEB_SHOW", "Y"},
        {"P_PRICE2", "12.5"},
        {"N_PRICE", "12.5"},
        {"ADD_COST", "0"},
        {"NET_COST", "33.3"},
        {"PUT_FACE", "0"},
        {"PUT_X", "0"},
        {"PUT_Y", "0"},
        {"LEND_QTY", "0"},
        {"FREE_TAX", "0"},
        {"SENDIN_QTY", "0"},
        {"SEND_YN", "N"},
        {"DE_RATE", "0"},
        {"ERN_RATE", "0"},
        {"P_VALUE", "0"},
        {"AUTHOR", "  Lin  "},
        {"RENDER", "R"},
        {"PUBLISHER", B5("大同")},
    };
    for (const auto& e : expected) {
        std::string got = Column(id, e.column);
        // CHAR(1) in a BIG_5 database holds two bytes: the blank pads it.
        if (got.size() == 2 && got[1] == ' ' && e.value.size() == 1) got.pop_back();
        EXPECT_EQ(Hex(got), Hex(e.value)) << e.column;
    }
    const std::string time = Column(id, "CHG_TIME");
    EXPECT_TRUE(time.size() == 8 && time[2] == ':' && time[5] == ':' && time < "24") << time;
    // Empty text goes as an empty string, never as null.
    EXPECT_EQ(admin_->count("WHERE PROD_SCALE = '' AND PROVIDER_ID2 = '' AND PROVIDER_NAME2 = ''"), 1);
    // The staging table is unchanged and ends on its last record.
    EXPECT_EQ(product_.recordCount(), 1);
    EXPECT_TRUE(product_.eof());
    EXPECT_FALSE(product_.controlsDisabled());
}

// Names with trail bytes that equal ASCII "\" (許 B3 5C, 功 A5 5C) and full-width
// punctuation come back byte for byte, in NONE and in BIG_5 columns alike.
TEST_P(Writer, ChineseTextRoundTripsByteExact) {
    Connect();
    StagedProduct p;
    p.id = "C001";
    p.name = B5("許功蓋－測試（中文）");
    p.author = B5("作者\\許");
    p.publisher = B5("出版社：功學社");
    p.render = B5("譯者");
    Stage(product_, p);
    Write();
    EXPECT_EQ(Hex(Column("C001", "PROD_NAME")), Hex(p.name));
    EXPECT_EQ(Hex(Column("C001", "AUTHOR")), Hex(p.author));
    EXPECT_EQ(Hex(Column("C001", "PUBLISHER")), Hex(p.publisher));
    EXPECT_EQ(Hex(Column("C001", "RENDER")), Hex(p.render));
    // The existence check finds it by its Chinese-free code on a second run.
    EXPECT_EQ(Write().skipped, 1);
}

TEST_P(Writer, SkipsCodesKnownAsCodeOrBarcode) {
    Connect();
    Stage(product_, {.id = "EX001"});    // an existing product code
    Stage(product_, {.id = "4710001"});  // an existing product's barcode
    Stage(product_, {.id = "NEW1"});
    db::WriteCounts c = Write();
    EXPECT_EQ(c.written, 1);
    EXPECT_EQ(c.skipped, 2);
    EXPECT_EQ(admin_->count(), 2);
    EXPECT_EQ(Column("EX001", "PROD_NAME"), B5("舊商品"));
    EXPECT_EQ(admin_->count("WHERE PROD_ID = '4710001'"), 0);
}

TEST_P(Writer, RunningTwiceWritesEachProductOnce) {
    Connect();
    for (const char* id : {"R1", "R2", "R3"}) Stage(product_, {.id = id});
    EXPECT_EQ(Write().written, 3);
    db::WriteCounts again = Write();
    EXPECT_EQ(again.written, 0);
    EXPECT_EQ(again.skipped, 3);
    EXPECT_EQ(admin_->count(), 4);
    EXPECT_EQ(prompts_.messages("information").size(), 2u);
}

// A code staged in full-width characters is looked up as staged and inserted in
// half-width form; once that form exists, the full-width record is skipped
// instead of failing on the key (or being inserted again).
TEST_P(Writer, FullWidthCodeIsInsertedHalfWidthAndNotTwice) {
    Connect();
    const std::string fullWidth = B5("ＡＢ１２３");
    Stage(product_, {.id = "AB123"});
    Stage(product_, {.id = fullWidth, .barcode = B5("４７１")});
    Stage(product_, {.id = B5("ＸＹ９")});
    db::WriteCounts c = Write();
    EXPECT_EQ(c.written, 2);
    EXPECT_EQ(c.skipped, 1);
    EXPECT_EQ(admin_->count("WHERE PROD_ID = 'XY9'"), 1);
    EXPECT_EQ(admin_->count("WHERE PROD_ID = 'AB123'"), 1);
    EXPECT_EQ(admin_->value("SELECT COUNT(*) AS N FROM PRODUCT WHERE PROD_ID = :F", "N", {fullWidth}), "0");
    EXPECT_EQ(admin_->count("WHERE PROD_BARCODE = '471'"), 0);  // AB123 came first, with no barcode
}

TEST_P(Writer, BlankUnitBecomesPCE) {
    Connect();
    Stage(product_, {.id = "U1", .unit = "   "});
    Stage(product_, {.id = "U2"});
    Write();
    for (const char* id : {"U1", "U2"})
        for (const char* column : {"UNITNAME", "PACK1", "PACK2", "IN_PACK", "SAL_PACK"})
            EXPECT_EQ(Column(id, column), "PCE") << id << " " << column;
}

TEST_P(Writer, LookUpsNotFoundGiveEmptyNames) {
    Connect();
    Stage(product_, {.id = "L1", .provider = "S999", .category = "Z99"});
    Stage(product_, {.id = "L2", .provider = "S001", .category = "A01"});
    Write();
    EXPECT_EQ(Column("L1", "PROVIDER_NAME"), "");
    EXPECT_EQ(Column("L1", "PD_ITEMNAME"), "");
    EXPECT_EQ(Column("L1", "PD_CLASSNAME"), "");
    EXPECT_EQ(Column("L1", "PD_ITEMID"), "Z99");
    EXPECT_EQ(Column("L2", "PROVIDER_NAME"), B5("大同文具許功"));
    EXPECT_EQ(Column("L2", "PD_CLASSNAME"), B5("文具用品"));
}

// Names are trimmed before they are cut, and no cut leaves half a character.
TEST_P(Writer, NamesAreTrimmedThenCutOnCharacterBoundaries) {
    Connect();
    const std::string thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234";
    // "A" and ten Chinese characters: 21 bytes, byte 20 is a lead byte.
    const std::string chinese = "A" + B5("一二三四五六七八九十");
    Stage(product_, {.id = "T1", .name = "  " + thirty});
    Stage(product_, {.id = "T2", .name = chinese});
    Write();
    EXPECT_EQ(Column("T1", "PROD_NAME"), thirty);
    EXPECT_EQ(Column("T1", "PROD_SNAME"), thirty.substr(0, 20));
    EXPECT_EQ(Hex(Column("T2", "PROD_NAME")), Hex(chinese));
    EXPECT_EQ(Hex(Column("T2", "PROD_SNAME")), Hex("A" + B5("一二三四五六七八九")));
}

TEST_P(Writer, EmptyStagingTableQueriesNothing) {
    Connect();
    const int prepared = session_->SQLConnection1.prepareCount();
    db::WriteCounts c = Write();
    EXPECT_EQ(c.written + c.skipped, 0);
    EXPECT_EQ(prompts_.progressMaximum, 0);
    EXPECT_EQ(prompts_.messages("information"),
              std::vector<std::string>{B5("階段作業完成!\n已寫入 0 筆，已存在略過 0 筆")});
    EXPECT_EQ(session_->SQLConnection1.prepareCount(), prepared);
}

// A refused insert ends the write at its record: the rows before it stay
// committed, nothing after it is tried, no completion message shows.
TEST_P(Writer, FailureEndsTheWriteAndEarlierRowsStay) {
    admin_->exec("ALTER TABLE PRODUCT ADD CONSTRAINT CK_NO_BAD CHECK (PROD_NAME <> 'BAD')");
    Connect();
    Stage(product_, {.id = "F1", .name = "good"});
    Stage(product_, {.id = "F2", .name = "BAD"});
    Stage(product_, {.id = "F3", .name = "good"});
    db::WriteCounts c;
    try {
        db::WriteProducts(*session_, product_, prompts_, c);
        FAIL() << "the write completed";
    } catch (const core::Error& e) {
        // The box: the row and code, the reason, then the database's own text.
        EXPECT_EQ(e.message().rfind(B5("手動新增的一筆 F2：不符合資料庫的檢查條件 CK_NO_BAD\n") +
                                        "SQL Server Error: Operation violates CHECK constraint CK_NO_BAD",
                                    0),
                  0u)
            << e.message();
        EXPECT_EQ(e.kind(), core::ErrorKind::DatabaseError);
    }
    EXPECT_EQ(c.written, 1);
    EXPECT_EQ(admin_->count("WHERE PROD_ID LIKE 'F%'"), 1);
    EXPECT_TRUE(prompts_.messages("information").empty());
    EXPECT_EQ(prompts_.progressPosition, 2);
    EXPECT_FALSE(product_.controlsDisabled());
    // The connection stays usable: with the bad record corrected, a re-run
    // completes the rest.
    product_.moveTo(1);
    product_.setString(product_.fieldByName("PROD_NAME"), "fixed");
    product_.post();
    db::WriteCounts again = Write();
    EXPECT_EQ(again.written, 2);
    EXPECT_EQ(again.skipped, 1);
}

// A cancel, asked before each batch, ends the write there: the batches before it
// stay written, the rest is "未執行", nothing is thrown, and a re-run completes
// the rest.
TEST_P(Writer, CancelKeepsWhatWasWrittenAndTheRestIsNotReached) {
    Connect();
    const int staged = 3 * db::kFirstBatchSize;
    for (int i = 0; i < staged; ++i) Stage(product_, {.id = "C" + std::to_string(i), .vipPrice = 100});
    prompts_.cancelAfter = 1;
    core::Report report;
    db::WriteProducts(*session_, product_, prompts_, report, db::WriteMode::Write);
    EXPECT_TRUE(report.cancelled);
    // The first batch passed; the second was not begun.
    EXPECT_EQ(prompts_.cancelQuestions, 2);
    const int written = report.count(core::Outcome::Written);
    EXPECT_EQ(written, db::kFirstBatchSize);
    ASSERT_EQ(report.lines.size(), static_cast<std::size_t>(staged));
    for (int i = 0; i < staged; ++i) {
        const core::ReportLine& line = report.lines[static_cast<std::size_t>(i)];
        EXPECT_EQ(line.outcome, i < written ? core::Outcome::Written : core::Outcome::NotReached) << i;
        EXPECT_EQ(admin_->count("WHERE PROD_ID = '" + line.code + "'"), i < written ? 1 : 0) << line.code;
    }
    EXPECT_EQ(admin_->count("WHERE PROD_ID LIKE 'C%'"), written);
    EXPECT_EQ(prompts_.progressPosition, written);
    EXPECT_FALSE(product_.controlsDisabled());
    prompts_.cancelAfter = -1;
    EXPECT_EQ(Write().written, staged - written);
}

// Every statement text is prepared once per connection, however many records. Per
// row: the existence check, the insert and the two look-ups. In batches of one
// size: the batch's code query, its insert block, and one query for each kind of
// name, which is asked only for names not fetched before (all of them are in the
// first batch here); embedded, the batch inserts with the per-row path's insert
// instead of a block, prepared already; after its inserts, the look for another
// import's rows that hold its codes as barcodes. Each path adds the read-back of the
// record versions, and the first write of the connection the database's
// identity. A second write on the connection prepares nothing.
TEST_P(Writer, EachStatementIsPreparedOnce) {
    Connect();
    int next = 0;
    for (const bool perRow : {true, false}) {
        for (int run = 0; run < 2; ++run) {
            product_.emptyDataSet();
            for (int i = 0; i < 30; ++i)
                Stage(product_, {.id = "P" + std::to_string(next++), .provider = "S001", .category = "A01"});
            db::WriteOptions options;
            options.perRow = perRow;
            options.batchSize = 8;
            core::Report report;
            const int before = session_->SQLConnection1.prepareCount();
            db::WriteProducts(*session_, product_, prompts_, report, options);
            EXPECT_EQ(report.count(core::Outcome::Written), 30);
            const int batched = session_->SQLConnection1.embedded() ? 5 : 6;
            EXPECT_EQ(session_->SQLConnection1.prepareCount() - before, run == 0 ? (perRow ? 6 : batched) : 0)
                << (perRow ? "per row" : "batched") << ", run " << run;
        }
    }
}

TEST_P(Writer, DryRunCountsAndWritesNothing) {
    Connect();
    Stage(product_, {.id = "EX001"});
    Stage(product_, {.id = "D1", .barcode = "B-D1"});
    Stage(product_, {.id = "D1"});    // met earlier in the same run
    Stage(product_, {.id = "B-D1"});  // the barcode of a product the run would insert
    Stage(product_, {.id = "D2"});
    db::WriteCounts c = Write(true);
    EXPECT_EQ(c.written, 2);
    EXPECT_EQ(c.skipped, 3);
    EXPECT_EQ(admin_->count(), 1);
    EXPECT_TRUE(prompts_.messages("information").empty());
}

INSTANTIATE_TEST_SUITE_P(Db, Writer, ::testing::ValuesIn(kShopTargets),
                         [](const ::testing::TestParamInfo<Target>& p) { return std::string(p.param.name); });

}  // namespace
