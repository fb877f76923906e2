// The road of a typical import over real supplier-like files of the shared samples:
// read the sheet, pair columns, save and read the template, convert.
#include "Samples.h"
#include "WorkbenchFixture.h"

namespace workbench_test {
namespace {

using SampleSheets = WorkbenchTest;

std::string Sample(const char* name) { return (testing_support::SampleSheets() / name).string(); }

TEST_F(SampleSheets, ChineseXlsxExportListsItsTitlesAndConverts) {
    ITEMFEED_REQUIRE_SAMPLES();
    prompts.fileNames.emplace_back(Sample("phpss_issue.2316.xlsx"));
    wb.readSourceSheet(prompts);
    ASSERT_TRUE(prompts.messages("error").empty()) << shownUtf8().back();
    const auto titles = Column(tables().gridCol2, "ColName");
    ASSERT_EQ(titles.size(), 12u);
    EXPECT_EQ(titles[0], B5("廠商訂單編號"));
    EXPECT_EQ(titles[2], B5("商品名稱"));
    EXPECT_EQ(titles[11], B5("備註"));

    pair(0, 0);
    pair(2, 2);
    pair(5, 3);
    pair(6, 3);
    prompts.fileNames.emplace_back((dir / "export").string());
    wb.saveTemplate(prompts);
    prompts.fileNames.emplace_back((dir / "export.cds").string());
    wb.readTemplate(prompts);
    ASSERT_TRUE(prompts.messages("error").empty()) << shownUtf8().back();
    EXPECT_EQ(Column(tables().dataMaping, "Src_FiledName"),
              (std::vector<std::string>{B5("廠商訂單編號"), B5("商品名稱"), B5("訂單金額"), B5("訂單金額")}));

    prompts.confirmations.push_back(true);
    const auto counts = wb.confirmConversion(prompts);
    // "v" is no number: the row fails rather than being staged with a price of 0.
    EXPECT_EQ(counts.failed, 1);
    EXPECT_EQ(tables().product.recordCount(), 0);
    ASSERT_EQ(wb.report().lines.size(), 1u);
    EXPECT_EQ(wb.report().lines[0].code, "v");
    EXPECT_EQ(wb.report().lines[0].explanation, B5("門市售價不是數字：v"));
}

TEST_F(SampleSheets, LargeXlsConvertsEveryRow) {
    ITEMFEED_REQUIRE_SAMPLES();
    prompts.fileNames.emplace_back(Sample("edr_Test10x10000.xls"));
    wb.readSourceSheet(prompts);
    ASSERT_TRUE(prompts.messages("error").empty()) << shownUtf8().back();
    EXPECT_EQ(wb.grid().RowCount(), 10000);
    EXPECT_EQ(Column(tables().gridCol2, "ColName").back(), "col10");
    for (int p = 0; p < core::kStagingFieldCount; ++p) pair(p, p % 10);
    const auto counts = wb.rowConversion().confirmConversion(prompts, false);
    // Its cells are texts like "1x5": no row has a price, each fails, and the
    // clerk gets one box and a report instead of 9,999 boxes.
    EXPECT_EQ(counts.staged, 0);
    EXPECT_EQ(counts.failed, 9999);
    EXPECT_EQ(prompts.messages("information").size(), 1u);
    EXPECT_TRUE(prompts.messages("warning").empty());
    ASSERT_EQ(wb.report().lines.size(), 9999u);
    EXPECT_EQ(wb.report().lines.back().explanation, B5("市價不是數字：1x5"));
    EXPECT_EQ(wb.report().lines.back().sheetRow, 10000);
    EXPECT_EQ(prompts.progressTrace.back(), 9999);
}

TEST_F(SampleSheets, UsedRangeAwayFromA1LandsAtTheFirstCell) {
    ITEMFEED_REQUIRE_SAMPLES();
    prompts.fileNames.emplace_back(Sample("poi_27852.xls"));
    wb.readSourceSheet(prompts);
    ASSERT_TRUE(prompts.messages("error").empty()) << shownUtf8().back();
    EXPECT_EQ(wb.grid().ColCount(), 3);
    EXPECT_EQ(tables().gridCol2.recordCount(), 3);
    EXPECT_EQ(wb.grid().Cell(0, 0), "10");
    // Reports name rows as the spreadsheet application does: grid row 0 is row 3.
    EXPECT_EQ(wb.grid().FirstRow(), 2);
    EXPECT_EQ(Column(tables().gridCol2, "ColName"), (std::vector<std::string>{"10", "", ""}));
}

}  // namespace
}  // namespace workbench_test
