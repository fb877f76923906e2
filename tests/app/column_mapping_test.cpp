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

TEST_F(ColumnMapping, WithoutASheetThePairHasNoSource) {
    pair(kProdId, -1);
    ASSERT_EQ(tables().dataMaping.recordCount(), 1);
    EXPECT_TRUE(tables().dataMaping.isNull(tables().dataMaping.fieldByName("Src_Col")));
    EXPECT_TRUE(tables().dataMaping.isNull(tables().dataMaping.fieldByName("Src_FiledName")));
    EXPECT_EQ(tables().dataMaping.text(tables().dataMaping.fieldByName("Tar_FiledName")), "PROD_ID");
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
    pair(kProdId, -1);
    EXPECT_EQ(tables().dataMaping.recordCount(), 1);
}

}  // namespace
}  // namespace workbench_test
