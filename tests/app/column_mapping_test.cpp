#include "WorkbenchFixture.h"

namespace workbench_test {
namespace {

using ColumnMapping = WorkbenchTest;

constexpr int kProdId = 0, kBarcode = 1, kName = 2;

TEST_F(ColumnMapping, PairsTheCurrentTargetWithTheCurrentSource) {
    loadCsv("Code,Barcode,Title\nA001,471,Pen\n");
    pair(kName, 2);
    EXPECT_EQ(Rows(tables().dataMaping), (std::vector<std::string>{"2|PROD_NAME|" + B5("商品名稱") + "|2|Title"}));
    EXPECT_EQ(tables().dataMaping.recNo(), 0);
    pair(3, 0);  // PROD_SCALE has no label: its name stands in
    EXPECT_EQ(Rows(tables().dataMaping).back(), "3|PROD_SCALE|PROD_SCALE|0|Code");
    EXPECT_EQ(tables().dataMaping.recNo(), 1);
    EXPECT_TRUE(prompts.shown.empty());
}

// "自動關聯" on a price-change notice: the new prices are paired, the old ones are
// named in the box as left unpaired, never guessed.
TEST_F(ColumnMapping, AutoPairNamesTheColumnsItLeftUnpaired) {
    loadCsv("貨號,品名,原售價,新售價,進價\nA1,筆,12,14,6\n");
    prompts.shown.clear();
    wb.suggestPairs(prompts);
    ASSERT_EQ(prompts.messages("information").size(), 1u);
    const std::string box = core::cp950::ToUtf8(prompts.messages("information")[0]);
    EXPECT_NE(box.find("\n\n未關聯的欄位（請自行確認）：\n第 3 欄「原售價」：調整前的價格"), std::string::npos) << box;
    EXPECT_EQ(
        Column(tables().dataMaping, "Tar_FiledName"),
        (std::vector<std::string>{"PROD_ID", "PROD_NAME", "SALE_PRICE", "PSALE_PRICE", "VIP_PRICE", "FIRST_COST"}));
    EXPECT_EQ(Column(tables().dataMaping, "Src_Col"), (std::vector<std::string>{"0", "1", "3", "3", "3", "4"}));
}

TEST_F(ColumnMapping, OneSourceColumnMayFeedSeveralFields) {
    loadCsv("Code,Barcode,Title\nA001,471,Pen\n");
    pair(kProdId, 2);
    pair(kBarcode, 2);
    EXPECT_EQ(Column(tables().dataMaping, "Src_Col"), (std::vector<std::string>{"2", "2"}));
}

TEST_F(ColumnMapping, FieldPairedTwiceWarnsAndMakesTheExistingPairCurrent) {
    loadCsv("Code,Barcode,Title\nA001,471,Pen\n");
    pair(kProdId, 0);
    pair(kBarcode, 1);
    for (int col : {0, 2}) {
        SCOPED_TRACE(col);
        prompts.shown.clear();
        pair(kProdId, col);
        EXPECT_EQ(prompts.messages("warning"), (std::vector<std::string>{B5("欄位已選擇!")}));
        EXPECT_EQ(Column(tables().dataMaping, "Tar_FiledName"), (std::vector<std::string>{"PROD_ID", "PROD_BARCODE"}));
        EXPECT_EQ(tables().dataMaping.recNo(), 0);
    }
}

// Mended: a pair without a source column would only make every conversion row
// fail with no reason given, so "關聯" before a sheet is read pairs nothing.
TEST_F(ColumnMapping, WithoutASheetNothingIsPaired) {
    pair(kProdId, -1);
    EXPECT_EQ(prompts.messages("warning"), std::vector<std::string>{B5("請先讀取來源檔!")});
    EXPECT_EQ(tables().dataMaping.recordCount(), 0);
}

TEST_F(ColumnMapping, DeleteRemovesTheCurrentPairAtOnce) {
    loadCsv("Code,Barcode,Title\nA001,471,Pen\n");
    pair(kProdId, 0);
    pair(kBarcode, 1);
    pair(kName, 2);
    tables().dataMaping.moveTo(1);
    wb.deleteCurrentPair(prompts);
    EXPECT_EQ(Column(tables().dataMaping, "Tar_FiledName"), (std::vector<std::string>{"PROD_ID", "PROD_NAME"}));
    EXPECT_EQ(tables().dataMaping.recNo(), 1);  // the next pair became current
    EXPECT_TRUE(prompts.shown.empty());         // no question

    // Deleted, then paired again: accepted.
    pair(kBarcode, 1);
    EXPECT_EQ(tables().dataMaping.recordCount(), 3);
    EXPECT_TRUE(prompts.shown.empty());
}

TEST_F(ColumnMapping, DeleteOnAnEmptyMappingShowsTheTablesMessage) {
    wb.deleteCurrentPair(prompts);
    EXPECT_EQ(prompts.messages("error"),
              (std::vector<std::string>{"CDS_DataMaping: Cannot perform this operation on an empty dataset"}));
    // The window stays usable: the next command works.
    prompts.shown.clear();
    loadCsv("Code\nA001\n");
    pair(kProdId, 0);
    EXPECT_EQ(tables().dataMaping.recordCount(), 1);
}

}  // namespace
}  // namespace workbench_test
