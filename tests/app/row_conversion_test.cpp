#include "WorkbenchFixture.h"

#include "core/Locale.h"
#include "core/Text.h"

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
        {"PROD_BARCODE", " " + std::string(20, 'x') + "  ", std::string(20, 'x')},  // fits once trimmed
        {"PROD_BARCODE", "   " + std::string(19, 'x'), std::string(19, 'x')},       // all of it, not cut to 21
        {"PROD_NAME", std::string(55, 'n'), std::string(50, 'n')},                  // other text is still cut
        {"PROD_NAME", "A" + B5(tenChars) + B5(tenChars) + B5(tenChars),
         "A" + (B5(tenChars) + B5(tenChars) + B5(tenChars)).substr(0, 48)},  // no half character
        {"PROD_ID", "", core::Value()},
        {"PROD_ID", "'", core::Value()},
        {"PSALE_PRICE", "12.5", 12.5},
        {"PSALE_PRICE", "'12.5", 12.5},
        {"PSALE_PRICE", "", 0.0},
        {"PSALE_PRICE", "   ", 0.0},
        {"SALE_PRICE", " 3 ", 3.0},
        // Mended: numbers as supplier sheets write them.
        {"PSALE_PRICE", "1,200", 1200.0},
        {"PSALE_PRICE", "12,345.5", 12345.5},
        {"PSALE_PRICE", "-1,234,567", -1234567.0},
        {"PSALE_PRICE", B5("１２０"), 120.0},
        {"PSALE_PRICE", B5("－５．５"), -5.5},
        {"PSALE_PRICE", B5("１，２００"), 1200.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " <- [" + c.cell + "]");
        product.append();
        workbench::ApplyCellValue(product, product.fieldByName(c.field), c.cell);
        EXPECT_EQ(product.value(product.fieldByName(c.field)), c.expected);
        product.cancel();
    }
}

// Mended: a code that does not fit, or a price that is no number, fails its row
// instead of being cut or written as 0; the reason names the field by its label.
TEST(CellValueRule, RefusesWhatWouldBeWrittenWrong) {
    core::Table product("CDS_PRODUCT");
    core::CreateStagingTable(product);
    std::string tenChars;
    for (int i = 0; i < 10; ++i) tenChars += "商";
    const std::pair<const char*, std::string> cases[] = {
        {"PROD_BARCODE", std::string(25, '7')},
        {"PROD_BARCODE", " " + std::string(21, 'x')},
        {"PROD_ID", "A" + B5(tenChars)},  // 21 bytes
        {"PSALE_PRICE", "abc"},
        {"PSALE_PRICE", "NT$120"},
        {"PSALE_PRICE", B5("120元")},
        {"PSALE_PRICE", "1,2,0"},
        {"PSALE_PRICE", "12,34"},
        {"SALE_PRICE", "1,200,"},
    };
    for (const auto& [field, cell] : cases) {
        SCOPED_TRACE(std::string(field) + " <- [" + cell + "]");
        product.append();
        const core::Field& f = product.fieldByName(field);
        try {
            workbench::ApplyCellValue(product, f, cell);
            ADD_FAILURE() << "accepted";
        } catch (const core::Error& e) {
            EXPECT_EQ(e.kind(), core::ErrorKind::ConvertError);
            EXPECT_EQ(e.message().rfind(f.displayLabel(), 0), 0u) << core::cp950::ToUtf8(e.message());
            EXPECT_NE(e.message().find(core::TrimEnds(cell)), std::string::npos);
            if (f.kind() == core::FieldKind::ftString) {
                EXPECT_NE(e.message().find("20"), std::string::npos);
            }
        }
        EXPECT_TRUE(product.isNull(f));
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
    // In the window each says what to do about it on its second line.
    EXPECT_EQ(shownUtf8(), (std::vector<std::string>{"warning: 樣本檔未設定!\n請先關聯欄位或讀取設定檔",
                                                     "warning: 樣本檔未設定!\n請先關聯欄位或讀取設定檔"}));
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
    // The row with empty cells 0..2 is staged too; here it fails on PROD_ID. The
    // box names the sheet row (the grid's row 2 is the sheet's row 3) and the way out.
    EXPECT_EQ(prompts.messages("error"),
              (std::vector<std::string>{B5("第 3 列: Field '商品編號' must have a value\n請修正此筆或按 Esc 放棄")}));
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
    // The stale record cannot be stored: the run ends with its message, which
    // names the row and the way out again, stages nothing, reports no innocent
    // row, and the record stays for the user.
    prompts.confirmations.push_back(true);
    wb.confirmConversion(prompts);
    EXPECT_EQ(shownUtf8(), (std::vector<std::string>{
                               "confirm: 確定轉入商品資料. now?",
                               "error: 第 3 列: Field '商品編號' must have a value\n請修正此筆或按 Esc 放棄"}));
    EXPECT_EQ(tables().product.recordCount(), 1);
    EXPECT_TRUE(tables().product.hasPending());
    // Once the user completes it, the run stores it first and stages every row.
    tables().product.setString(tables().product.fieldByName("PROD_ID"), "B002");
    prompts.shown.clear();
    prompts.confirmations.push_back(true);
    prompts.choices.push_back(core::Prompts::Choice::No);  // keep what is staged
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

    // Mended: one closing box with the figures, the failed row in the report.
    EXPECT_EQ(shownUtf8(),
              (std::vector<std::string>{"confirm: 確定轉入商品資料. now?",
                                        "information: 階段作業完成!\n轉入 3 筆，失敗 1 筆（明細請見報告）"}));
    ASSERT_EQ(wb.report().lines.size(), 1u);
    const core::ReportLine& failed = wb.report().lines[0];
    EXPECT_EQ(failed.outcome, core::Outcome::ConversionFailed);
    EXPECT_EQ(failed.sheetRow, 5);  // the title is the sheet's row 1
    EXPECT_EQ(failed.gridRow, 4);
    EXPECT_EQ(failed.barcode, "471");
    EXPECT_EQ(failed.name, "Ink");
    EXPECT_EQ(failed.explanation, B5("Field '商品編號' must have a value"));
    // Each record keeps the sheet row it came from.
    EXPECT_EQ(tables().product.recordTag(0), 2);
    EXPECT_EQ(tables().product.recordTag(1), 4);
    EXPECT_EQ(tables().product.recordTag(2), 6);
    EXPECT_EQ(counts.staged, 3);
    EXPECT_EQ(counts.failed, 1);
    EXPECT_EQ(counts.skipped, 1);
    EXPECT_FALSE(tables().product.hasPending());
    EXPECT_EQ(Rows(tables().product),
              (std::vector<std::string>{"A001|471|Pen|Box|1|10|9|P01|PCE|5|C1|Pub|Au|Re|X1",
                                        // empty price cells read as 0, empty text cells as no value
                                        "A003||||0|30|29|||0|||||", "A005|00123|||0|50|49|||0|||||"}));
}

// The lines under the last product whose code cell holds a footer's words are not
// converted, whatever their other cells hold (a total in the price column), and
// are named together in one report line; a row holding such words above a
// product is converted as any other.
TEST_F(RowConversion, FootersUnderTheLastProductAreNoProducts) {
    const struct {
        const char* what;
        std::string rows;              // after the title line Code,Name,Price
        std::vector<std::string> ids;  // PROD_ID of the records staged
        std::string note;              // the report's footer line ("": none)
        int failed;
    } cases[] = {
        {"a footer of several lines, a blank one among them",
         "A1,Pen,12\nA2,Ink,3\n以下空白,,\n,,\n合計：2 項,,15\n製表人：王小明,,\n",
         {"A1", "A2"},
         "表尾，未轉入：第 4 至 7 列",
         0},
        {"English footer words", "A1,Pen,12\nTotal,,12\nPrepared by: Lin,,\n", {"A1"}, "表尾，未轉入：第 3 至 4 列", 0},
        {"a remark above a product is converted (and fails on its price)",
         "A1,Pen,12\n備註,see below,x\nA3,Ink,3\n",
         {"A1", "A3"},
         "",
         1},
        {"no footer", "A1,Pen,12\nA2,Ink,3\n", {"A1", "A2"}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tables().dataMaping.emptyDataSet();
        tables().product.emptyDataSet();
        loadCsv("Code,Name,Price\n" + c.rows, "footer.csv");
        pair(0, 0);
        pair(2, 1);
        pair(5, 2);
        pair(6, 2);
        const auto counts = wb.rowConversion().confirmConversion(prompts, false);
        EXPECT_EQ(Column(tables().product, "PROD_ID"), c.ids);
        EXPECT_EQ(counts.failed, c.failed);
        std::vector<std::string> notes;
        for (const core::ReportLine& l : wb.report().lines)
            if (l.outcome == core::Outcome::Note) notes.push_back(core::cp950::ToUtf8(l.explanation));
        EXPECT_EQ(notes, c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
        prompts.shown.clear();
    }
    // The test conversion stops above the footer too: nothing fails on it.
    tables().product.emptyDataSet();
    loadCsv("Code,Name,Price\nA1,Pen,12\n合計,,12\n", "footer-test.csv");
    wb.testConversion(prompts);
    EXPECT_TRUE(prompts.messages("error").empty());
    EXPECT_EQ(Column(tables().product, "PROD_ID"), (std::vector<std::string>{"A1"}));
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
    EXPECT_TRUE(prompts.messages("warning").empty());
    ASSERT_EQ(wb.report().lines.size(), 1u);
    EXPECT_EQ(wb.report().lines[0].gridRow, 7);  // itemfeed-cli's warning: 7 and cell 0, "7A001"
    EXPECT_EQ(wb.grid().Cell(0, 7), "A001");
    EXPECT_EQ(tables().product.recordCount(), 6);
}

TEST_F(RowConversion, OnlyTheNameMappedFailsEveryRow) {
    loadCsv(kTitles + "A001,471,Pen\nA002,472,Ink\n,,,x\nA004\n");
    pair(2, 2);
    wb.testConversion(prompts);
    EXPECT_EQ(prompts.messages("error"),
              (std::vector<std::string>{B5("第 2 列: Field '商品編號' must have a value\n請修正此筆或按 Esc 放棄")}));
    EXPECT_EQ(tables().product.recordCount(), 0);
    EXPECT_EQ(Column(tables().product, "PROD_NAME"), (std::vector<std::string>{"Pen"}));  // pending, row 1

    tables().product.cancel();
    prompts.shown.clear();
    const auto counts = wb.rowConversion().confirmConversion(prompts, false);
    EXPECT_EQ(shownUtf8(),
              (std::vector<std::string>{"information: 階段作業完成!\n轉入 0 筆，失敗 3 筆（明細請見報告）"}));
    std::vector<std::string> failed;
    for (const auto& l : wb.report().lines) failed.push_back(std::to_string(l.gridRow) + l.code);
    EXPECT_EQ(failed, (std::vector<std::string>{"1A001", "2A002", "4A004"}));
    EXPECT_EQ(counts.failed, 3);
    EXPECT_EQ(counts.skipped, 1);
    EXPECT_EQ(tables().product.displayRowCount(), 0);
}

TEST_F(RowConversion, PairWithoutSourceFailsEveryRow) {
    loadCsv("Code\nA001\nA002\n");
    // A pair without Src_Col, as a template made elsewhere may hold.
    core::Table& mapping = tables().dataMaping;
    mapping.append();
    mapping.setInteger(mapping.fieldByName("Tar_Col"), 0);
    mapping.setString(mapping.fieldByName("Tar_FiledName"), "PROD_ID");
    mapping.post();
    wb.testConversion(prompts);
    EXPECT_EQ(prompts.messages("error"),
              (std::vector<std::string>{B5(
                  "第 2 列: Could not convert variant of type (Null) into type (Integer)\n請修正此筆或按 Esc 放棄")}));
    tables().product.cancel();
    prompts.shown.clear();
    wb.rowConversion().confirmConversion(prompts, false);
    EXPECT_EQ(wb.report().lines.size(), 2u);
    EXPECT_EQ(tables().product.displayRowCount(), 0);
}

TEST_F(RowConversion, TitleRowOnly) {
    loadCsv(kTitles);
    pairAllFifteen();
    wb.testConversion(prompts);
    EXPECT_TRUE(prompts.shown.empty());
    prompts.confirmations.push_back(true);
    wb.confirmConversion(prompts);
    EXPECT_EQ(shownUtf8(), (std::vector<std::string>{"confirm: 確定轉入商品資料. now?",
                                                     "information: 階段作業完成!\n轉入 0 筆，失敗 0 筆"}));
    EXPECT_EQ(tables().product.displayRowCount(), 0);
}

// Mended: the confirmed conversion starts its progress bar at 0, not where the
// last command left it, and ends it full: one step per data row.
TEST_F(RowConversion, ProgressStartsAtZeroAndEndsFull) {
    loadCsv(kTitles + "A001,,,,,1,1\n,,,\nA003,,,,,1,1\n");
    pairAllFifteen();
    prompts.setProgressMaximum(100);
    prompts.setProgressPosition(60);
    prompts.progressTrace.clear();
    wb.rowConversion().confirmConversion(prompts, false);
    EXPECT_EQ(prompts.progressMaximum, 3);  // the rows below the title row
    EXPECT_EQ(prompts.progressTrace, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(prompts.progressPosition, prompts.progressMaximum);
}

// Stopped by the user before a row: the rows before it stay staged, the box counts
// the rows left that hold cells (blank rows are no work), and the report says it
// was cancelled.
TEST_F(RowConversion, CancelKeepsTheRowsBeforeItStaged) {
    loadCsv(kTitles + "A001,,,,,1,1\nA002,,,,,1,1\n,,,\nA004,,,,,1,1\n");
    pairAllFifteen();
    prompts.cancelAfter = 2;
    wb.rowConversion().confirmConversion(prompts, false);
    EXPECT_EQ(shownUtf8(), std::vector<std::string>{"information: 已取消：轉入 2 筆，未執行 1 筆"});
    EXPECT_EQ(Rows(tables().product).size(), 2u);
    EXPECT_TRUE(wb.report().cancelled);
    EXPECT_EQ(wb.report().staged, 2);
    EXPECT_FALSE(tables().product.controlsDisabled());
}

TEST_F(RowConversion, BothCommandsSuspendBothDisplaysUntilTheEnd) {
    loadCsv(kTitles + "A001,,,,,1,1\nA002,,,,,1,1\n");
    pairAllFifteen();
    for (bool confirmed : {false, true}) {
        SCOPED_TRACE(confirmed ? "confirmed" : "test");
        prompts.choices.push_back(core::Prompts::Choice::No);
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

// Mended: a run that finds records staged asks first; "&No" appends the sheet again
// (the old behaviour), "&Yes" empties the staging table first, Cancel (the default,
// Escape, closing the box) ends with nothing changed.
TEST_F(RowConversion, RecordsAlreadyStagedAreClearedKeptOrLeftOnRequest) {
    using Choice = core::Prompts::Choice;
    loadCsv(kTitles + "A001,,,,,1,1\nA002,,,,,1,1\n");
    pairAllFifteen();
    wb.testConversion(prompts);
    EXPECT_TRUE(prompts.shown.empty());  // nothing staged yet: no question

    prompts.choices = {Choice::No};
    wb.rowConversion().confirmConversion(prompts, false);
    EXPECT_EQ(shownUtf8().front(), "choice: 暫存區已有 2 筆商品資料，是否先清除再轉檔?");
    EXPECT_EQ(Column(tables().product, "PROD_ID"), (std::vector<std::string>{"A001", "A002", "A001", "A002"}));

    prompts.shown.clear();
    prompts.choices = {Choice::Cancel};
    wb.testConversion(prompts);
    prompts.choices = {Choice::Cancel};
    prompts.confirmations = {true};
    wb.confirmConversion(prompts);
    // Each Cancel says so in the status line.
    EXPECT_EQ(shownUtf8(),
              (std::vector<std::string>{"choice: 暫存區已有 4 筆商品資料，是否先清除再轉檔?", "status: 已取消轉檔",
                                        "confirm: 確定轉入商品資料. now?",
                                        "choice: 暫存區已有 4 筆商品資料，是否先清除再轉檔?", "status: 已取消轉檔"}));
    EXPECT_EQ(tables().product.recordCount(), 4);

    // A correction in a record is thrown away only on Yes; the sheet is staged once.
    tables().product.first();
    tables().product.setString(tables().product.fieldByName("PROD_NAME"), "fixed");
    prompts.choices = {Choice::Yes};
    wb.testConversion(prompts);
    EXPECT_EQ(Column(tables().product, "PROD_ID"), (std::vector<std::string>{"A001", "A002"}));
    EXPECT_EQ(Column(tables().product, "PROD_NAME"), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(tables().product.recordTag(0), 2);
}

// Mended: an empty row the clerk only added in the staging grid is dropped by the
// implicit store; it does not stop the confirmed conversion.
TEST_F(RowConversion, AnUntouchedNewRecordDoesNotStopTheConfirmedConversion) {
    loadCsv(kTitles + "A001,,,,,1,1\n");
    pairAllFifteen();
    tables().product.append();
    const auto counts = wb.rowConversion().confirmConversion(prompts, false);
    EXPECT_EQ(counts.staged, 1);
    EXPECT_TRUE(prompts.messages("choice").empty());
    EXPECT_EQ(Column(tables().product, "PROD_ID"), (std::vector<std::string>{"A001"}));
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
    prompts.choices.push_back(core::Prompts::Choice::No);
    wb.rowConversion().testConversion(prompts);
    EXPECT_EQ(Column(tables().product, "PROD_ID"), (std::vector<std::string>{"A001", "B001"}));
}

}  // namespace
}  // namespace workbench_test

namespace workbench_test {
namespace {

// A sheet that opens with a banner and an empty line: the clerk makes its third row
// the title row. The rows above it are hidden from the source-column list and the
// conversions, 列 stays the sheet row, the mapping stays, and row 0 brings
// everything back.
TEST_F(RowConversion, TitleRowBelowABannerKeepsSheetRowsAndTheMapping) {
    loadCsv("XX 公司 2026 年報價單,,\n,,\nCode,Name,Price\nA1,Pen,10\nA2,Ink,NT$5\n");
    wb.sheetLoading().setTitleRow(2);
    EXPECT_EQ(Column(tables().gridCol2, "ColName"), (std::vector<std::string>{"Code", "Name", "Price"}));
    pair(0, 0);
    pair(2, 1);
    pair(5, 2);
    pair(6, 2);
    wb.rowConversion().confirmConversion(prompts, false);
    EXPECT_EQ(Column(tables().product, "PROD_ID"), (std::vector<std::string>{"A1"}));
    EXPECT_EQ(tables().product.recordTag(0), 4);
    ASSERT_EQ(wb.report().lines.size(), 1u);
    EXPECT_EQ(wb.report().lines[0].sheetRow, 5);
    EXPECT_EQ(wb.report().lines[0].gridRow, 4);
    EXPECT_EQ(prompts.progressMaximum, 2);  // the two rows below the title row

    wb.sheetLoading().setTitleRow(0);
    EXPECT_EQ(Column(tables().gridCol2, "ColName")[0], B5("XX 公司 2026 年報價單"));
    EXPECT_EQ(tables().dataMaping.recordCount(), 4);
    EXPECT_THROW(wb.sheetLoading().setTitleRow(5), core::Error);
}

}  // namespace
}  // namespace workbench_test
