#include "WorkbenchFixture.h"

#include "core/Locale.h"

namespace workbench_test {
namespace {

using RowConversion = WorkbenchTest;

// Column c of the fixture sheets feeds staging field c.
const std::string kTitles =
    "PROD_ID,PROD_BARCODE,PROD_NAME,PROD_SCALE,SALE_PRICE,PSALE_PRICE,VIP_PRICE,PROVIDER_ID,"
    "UNITNAME,FIRST_COST,PD_ITEMID,PUBLISHER,AUTHOR,RENDER,PROD_ID2\n";

struct CellCase {
    const char* field;
    std::string cell;
    core::Value expected;
};

TEST(CellValueRule, GivesEachKindItsValue) {
    core::Table product("CDS_PRODUCT");
    core::CreateStagingTable(product);
    std::string tenChars;
    for (int i = 0; i < 10; ++i) tenChars += "商";
    const CellCase cases[] = {
        {"PROD_ID", "'00123", std::string("00123")},    // one apostrophe goes, zeros stay
        {"PROD_ID", "''00123", std::string("'00123")},  // only the first
        {"PROD_ID", "  A001 \t", std::string("A001")},
        {"PROD_BARCODE", std::string(25, '7'), std::string(20, '7')},
        {"PROD_BARCODE", " " + std::string(21, 'x'), std::string(20, 'x')},      // cut to 21, trimmed
        {"PROD_BARCODE", "A" + B5(tenChars), "A" + B5(tenChars).substr(0, 18)},  // no half character
        {"PROD_ID", "", core::Value()},
        {"PROD_ID", "'", core::Value()},
        {"PSALE_PRICE", "12.5", 12.5},
        {"PSALE_PRICE", "'12.5", 12.5},
        {"PSALE_PRICE", "abc", 0.0},
        {"PSALE_PRICE", "", 0.0},
        {"SALE_PRICE", " 3 ", 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " <- [" + c.cell + "]");
        product.append();
        workbench::ApplyCellValue(product, product.fieldByName(c.field), c.cell);
        EXPECT_EQ(product.value(product.fieldByName(c.field)), c.expected);
        product.cancel();
    }
}

TEST(CellValueRule, IntegerFieldsTakeIntegerText) {
    core::Table t("T");
    const core::Field& n = t.addField("N", core::FieldKind::ftInteger);
    t.createDataSet();
    const std::pair<std::string, std::int32_t> cases[] = {{"42", 42}, {"'$1F", 31}, {"abc", 0}, {"", 0}, {"1.5", 0}};
    for (const auto& [cell, expected] : cases) {
        t.append();
        workbench::ApplyCellValue(t, n, cell);
        EXPECT_EQ(t.value(n), core::Value(expected)) << cell;
        t.cancel();
    }
}

TEST(CellValueRule, PricesUseTheLocalesDecimalSeparator) {
    const core::LocaleSettings saved = core::Locale();
    core::LocaleSettings comma = saved;
    comma.decimalSeparator = ',';
    core::SetLocaleSettings(comma);
    core::Table product("CDS_PRODUCT");
    core::CreateStagingTable(product);
    product.append();
    workbench::ApplyCellValue(product, product.fieldByName("PSALE_PRICE"), "12,5");
    EXPECT_EQ(product.value(product.fieldByName("PSALE_PRICE")), core::Value(12.5));
    core::SetLocaleSettings(saved);
}

TEST_F(RowConversion, EmptyMappingWarnsInBothCommands) {
    loadCsv("Code\nA001\n");
    wb.testConversion(prompts);
    wb.confirmConversion(prompts);
    EXPECT_EQ(shownUtf8(), (std::vector<std::string>{"warning: 樣本檔未設定!", "warning: 樣本檔未設定!"}));
    EXPECT_EQ(tables().product.displayRowCount(), 0);
    EXPECT_TRUE(prompts.progressTrace.empty());
}

TEST_F(RowConversion, TestConversionTakesBlankRowsAndStopsAtTheFirstFailure) {
    loadCsv(kTitles + "A001,471,Pen,,1,10,9\n,,,S,2,20,19\nA003,,,,3,30,29\n");
    pair(0, 0);
    pair(5, 5);
    pair(6, 6);
    pair(3, 3);
    wb.testConversion(prompts);
    // The row with empty cells 0..2 is staged too; here it fails on PROD_ID.
    EXPECT_EQ(prompts.messages("error"), (std::vector<std::string>{B5("Field '商品編號' must have a value")}));
    EXPECT_EQ(tables().product.recordCount(), 1);
    ASSERT_TRUE(tables().product.hasPending());
    EXPECT_EQ(Column(tables().product, "PROD_SCALE"), (std::vector<std::string>{"", "S"}));
    EXPECT_EQ(Column(tables().product, "PSALE_PRICE"), (std::vector<std::string>{"10", "20"}));
    EXPECT_FALSE(tables().dataMaping.controlsDisabled());
    EXPECT_FALSE(tables().product.controlsDisabled());
    EXPECT_TRUE(prompts.progressTrace.empty());
    EXPECT_TRUE(prompts.messages("information").empty());
}

TEST_F(RowConversion, ConfirmedConversionAfterAFailedTestConversionKeepsEveryRow) {
    loadCsv(kTitles + "A001,471,Pen,,1,10,9\n,,,S,2,20,19\n");
    pair(0, 0);
    pair(5, 5);
    pair(6, 6);
    wb.testConversion(prompts);
    ASSERT_TRUE(tables().product.hasPending());
    prompts.shown.clear();
    // The stale record cannot be stored: the run ends with its message, stages
    // nothing, reports no innocent row, and the record stays for the user.
    prompts.confirmations.push_back(true);
    wb.confirmConversion(prompts);
    EXPECT_EQ(shownUtf8(), (std::vector<std::string>{"confirm: 確定轉入商品資料. now?",
                                                     "error: Field '商品編號' must have a value"}));
    EXPECT_EQ(tables().product.recordCount(), 1);
    EXPECT_TRUE(tables().product.hasPending());
    // Once the user completes it, the run stores it first and stages every row.
    tables().product.setString(tables().product.fieldByName("PROD_ID"), "B002");
    prompts.shown.clear();
    prompts.confirmations.push_back(true);
    const auto counts = wb.confirmConversion(prompts);
    EXPECT_EQ(counts.staged, 1);
    EXPECT_EQ(Column(tables().product, "PROD_ID"), (std::vector<std::string>{"A001", "B002", "A001"}));
}

TEST_F(RowConversion, TestConversionWithoutFailureShowsNothing) {
    loadCsv(kTitles + "A001,471,Pen,,1,10,9\nA002,,,S,2,20,19\n");
    pairAllFifteen();
    wb.testConversion(prompts);
    EXPECT_TRUE(prompts.shown.empty()) << shownUtf8().front();
    EXPECT_EQ(Column(tables().product, "PROD_ID"), (std::vector<std::string>{"A001", "A002"}));
    EXPECT_FALSE(tables().product.hasPending());
}

TEST_F(RowConversion, ConfirmedConversionAsksAndNoEndsIt) {
    loadCsv(kTitles + "A001,471,Pen,,1,10,9\n");
    pairAllFifteen();
    prompts.confirmations.push_back(false);
    const auto counts = wb.confirmConversion(prompts);
    EXPECT_EQ(shownUtf8(), (std::vector<std::string>{"confirm: 確定轉入商品資料. now?"}));
    EXPECT_EQ(counts.staged + counts.failed + counts.skipped, 0);
    EXPECT_EQ(tables().product.displayRowCount(), 0);
    EXPECT_TRUE(prompts.progressTrace.empty());
}

TEST_F(RowConversion, ConfirmedConversionStagesSkipsAndReportsRowByRow) {
    loadCsv(kTitles +
            "A001,471,Pen,Box,1,10,9,P01,PCE,5,C1,Pub,Au,Re,X1\n"  // row 1
            ",,,only later cells,1,2,3\n"                          // row 2: blank start, skipped
            "A003,,,,,30,29\n"                                     // row 3
            ",471,Ink,,,40,39\n"                                   // row 4: no PROD_ID, fails
            "A005,'00123,,,,50,49\n");                             // row 5
    pairAllFifteen();
    prompts.confirmations.push_back(true);
    const auto counts = wb.confirmConversion(prompts);

    EXPECT_EQ(shownUtf8(), (std::vector<std::string>{"confirm: 確定轉入商品資料. now?", "warning: 4",
                                                     "information: 階段作業完成!"}));
    EXPECT_EQ(counts.staged, 3);
    EXPECT_EQ(counts.failed, 1);
    EXPECT_EQ(counts.skipped, 1);
    EXPECT_FALSE(tables().product.hasPending());
    EXPECT_EQ(Rows(tables().product),
              (std::vector<std::string>{"A001|471|Pen|Box|1|10|9|P01|PCE|5|C1|Pub|Au|Re|X1",
                                        // empty price cells read as 0, empty text cells as no value
                                        "A003||||0|30|29|||0|||||", "A005|00123|||0|50|49|||0|||||"}));
}

TEST_F(RowConversion, FailureWarningIsTheRowNumberAndTheFirstCell) {
    // PROD_ID comes from column 1, column 0 holds the supplier's own code.
    loadCsv(
        "Ref,Code,Name,Price,Vip\nR1,A1,Pen,1,1\nR2,A2,Ink,1,1\nR3,A3,Cap,1,1\nR4,A4,Box,1,1\n"
        "R5,A5,Bag,1,1\nR6,A6,Mug,1,1\nA001,,Cup,1,1\n");
    pair(0, 1);
    pair(5, 3);
    pair(6, 4);
    wb.rowConversion().confirmConversion(prompts, false);
    EXPECT_EQ(prompts.messages("warning"), (std::vector<std::string>{"7A001"}));
    EXPECT_EQ(tables().product.recordCount(), 6);
}

TEST_F(RowConversion, OnlyTheNameMappedFailsEveryRow) {
    loadCsv(kTitles + "A001,471,Pen\nA002,472,Ink\n,,,x\nA004\n");
    pair(2, 2);
    wb.testConversion(prompts);
    EXPECT_EQ(prompts.messages("error"), (std::vector<std::string>{B5("Field '商品編號' must have a value")}));
    EXPECT_EQ(tables().product.recordCount(), 0);
    EXPECT_EQ(Column(tables().product, "PROD_NAME"), (std::vector<std::string>{"Pen"}));  // pending, row 1

    tables().product.cancel();
    prompts.shown.clear();
    const auto counts = wb.rowConversion().confirmConversion(prompts, false);
    EXPECT_EQ(shownUtf8(), (std::vector<std::string>{"warning: 1A001", "warning: 2A002", "warning: 4A004",
                                                     "information: 階段作業完成!"}));
    EXPECT_EQ(counts.failed, 3);
    EXPECT_EQ(counts.skipped, 1);
    EXPECT_EQ(tables().product.displayRowCount(), 0);
}

TEST_F(RowConversion, PairWithoutSourceFailsEveryRow) {
    pair(0, -1);  // no sheet yet: the pair has no Src_Col
    loadCsv("Code\nA001\nA002\n");
    wb.testConversion(prompts);
    EXPECT_EQ(prompts.messages("error"),
              (std::vector<std::string>{"Could not convert variant of type (Null) into type (Integer)"}));
    tables().product.cancel();
    prompts.shown.clear();
    wb.rowConversion().confirmConversion(prompts, false);
    EXPECT_EQ(prompts.messages("warning"), (std::vector<std::string>{"1A001", "2A002"}));
    EXPECT_EQ(tables().product.displayRowCount(), 0);
}

TEST_F(RowConversion, TitleRowOnly) {
    loadCsv(kTitles);
    pairAllFifteen();
    wb.testConversion(prompts);
    EXPECT_TRUE(prompts.shown.empty());
    prompts.confirmations.push_back(true);
    wb.confirmConversion(prompts);
    EXPECT_EQ(shownUtf8(), (std::vector<std::string>{"confirm: 確定轉入商品資料. now?", "information: 階段作業完成!"}));
    EXPECT_EQ(tables().product.displayRowCount(), 0);
}

// Mended: the confirmed conversion starts its progress bar at 0, not where the
// last command left it.
TEST_F(RowConversion, ProgressStartsAtZeroAndStepsOncePerRow) {
    loadCsv(kTitles + "A001,,,,,1,1\n,,,\nA003,,,,,1,1\n");
    pairAllFifteen();
    prompts.setProgressMaximum(100);
    prompts.setProgressPosition(60);
    prompts.progressTrace.clear();
    wb.rowConversion().confirmConversion(prompts, false);
    EXPECT_EQ(prompts.progressMaximum, 4);  // the grid's row count, title row included
    EXPECT_EQ(prompts.progressTrace, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(RowConversion, BothCommandsSuspendBothDisplaysUntilTheEnd) {
    loadCsv(kTitles + "A001,,,,,1,1\nA002,,,,,1,1\n");
    pairAllFifteen();
    for (bool confirmed : {false, true}) {
        SCOPED_TRACE(confirmed ? "confirmed" : "test");
        EventLog staging, mapping;
        tables().product.addObserver(&staging);
        tables().dataMaping.addObserver(&mapping);
        if (confirmed)
            wb.rowConversion().confirmConversion(prompts, false);
        else
            wb.rowConversion().testConversion(prompts);
        tables().product.removeObserver(&staging);
        tables().dataMaping.removeObserver(&mapping);
        EXPECT_EQ(staging.events, (std::vector<std::string>{"suspended", "resumed"}));
        EXPECT_EQ(mapping.events, (std::vector<std::string>{"suspended", "resumed"}));
    }
    EXPECT_EQ(tables().product.recordCount(), 4);
}

TEST_F(RowConversion, EachRunAppendsTheSheetAgain) {
    loadCsv(kTitles + "A001,,,,,1,1\n");
    pairAllFifteen();
    wb.testConversion(prompts);
    wb.rowConversion().confirmConversion(prompts, false);
    wb.rowConversion().confirmConversion(prompts, false);
    EXPECT_EQ(Column(tables().product, "PROD_ID"), (std::vector<std::string>{"A001", "A001", "A001"}));
}

TEST_F(RowConversion, FieldsFollowTheFirstPairForTheirPosition) {
    // A template may hold two pairs for one field; the confirmed conversion takes the
    // first, the test conversion writes both in order (the last one wins).
    loadCsv("A,B,P\nA001,B001,1\n");
    pair(0, 0);
    pair(5, 2);
    pair(6, 2);
    core::Table& m = tables().dataMaping;
    m.append();
    m.setInteger(m.field(0), 0);
    m.setString(m.field(1), "PROD_ID");
    m.setInteger(m.field(3), 1);
    m.post();
    wb.rowConversion().confirmConversion(prompts, false);
    wb.rowConversion().testConversion(prompts);
    EXPECT_EQ(Column(tables().product, "PROD_ID"), (std::vector<std::string>{"A001", "B001"}));
}

}  // namespace
}  // namespace workbench_test
