/*
 * Pins down the state of a workbench before a sheet is read. Creating the staging table and
 * setting up the working tables together fill the target list, open an empty source list and
 * mapping, and tell observers which columns to hide. Writing without a database ends in an error
 * and no progress.
 */
#include "WorkbenchFixture.h"

namespace workbench_test {
namespace {

using StartUp = WorkbenchTest;

TEST_F(StartUp, BuildsTheListsAndHidesTheirKeyColumns) {
    EXPECT_EQ(tables().gridCol.recordCount(), core::kStagingFieldCount);
    EXPECT_EQ(tables().gridCol.recNo(), 0);
    EXPECT_EQ(Hidden(tables().gridCol), (std::vector<std::string>{"SNO", "FileName"}));

    EXPECT_TRUE(tables().gridCol2.active());
    EXPECT_TRUE(tables().gridCol2.isEmpty());
    EXPECT_TRUE(Hidden(tables().gridCol2).empty());

    EXPECT_TRUE(tables().dataMaping.active());
    EXPECT_TRUE(tables().dataMaping.isEmpty());
    EXPECT_EQ(Hidden(tables().dataMaping), (std::vector<std::string>{"Tar_Col", "Tar_FiledName", "Src_Col"}));

    EXPECT_TRUE(tables().product.active());
    EXPECT_EQ(tables().product.fieldCount(), core::kStagingFieldCount);
    EXPECT_FALSE(wb.commandPanelShown());
    EXPECT_TRUE(wb.sourcePath().empty());
}

TEST_F(StartUp, ShowingTheWindowAgainKeepsThePairs) {
    // The sheet comes first because a pair needs a source column; the second set-up call must then
    // leave the filled mapping alone.
    loadCsv("Code\nA001\n");
    pair(0, 0);
    ASSERT_EQ(tables().dataMaping.recordCount(), 1);
    wb.setUpWorkingTables(prompts);
    EXPECT_EQ(tables().dataMaping.recordCount(), 1);
}

TEST(StartUpNotices, TellTheWindowWhichColumnsToHide) {
    testing_support::ScriptedPrompts prompts;
    workbench::Workbench wb;
    EventLog log;
    // Added before the set-up, or its notices would be missed. CDS_GridCol2 sends none, as it has
    // no hidden columns.
    wb.addObserver(&log);
    wb.createStagingTable();
    wb.setUpWorkingTables(prompts);
    EXPECT_EQ(log.events, (std::vector<std::string>{"columns CDS_GridCol", "columns CDS_DataMaping"}));
    EXPECT_TRUE(prompts.shown.empty());
}

TEST(WriteWithoutDatabase, SaysSoAndTouchesNothing) {
    testing_support::ScriptedPrompts prompts;
    workbench::Workbench wb;
    wb.createStagingTable();
    wb.setUpWorkingTables(prompts);
    wb.writeProducts(prompts);
    EXPECT_EQ(prompts.messages("error"), (std::vector<std::string>{workbench::kNoSessionMessage}));
    EXPECT_TRUE(prompts.progressTrace.empty());
    // The workbench call above turns this failure into an error box; the part beneath it throws.
    EXPECT_THROW(wb.productWriting().writeProducts(prompts), core::Error);
}

}  // namespace
}  // namespace workbench_test
