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
    EXPECT_EQ(counts.staged, 1);
    ASSERT_EQ(tables().product.recordCount(), 1);
    EXPECT_EQ(tables().product.text(tables().product.fieldByName("PROD_ID")), "v");
    EXPECT_EQ(tables().product.text(tables().product.fieldByName("PSALE_PRICE")), "0");  // "v" is no number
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
    EXPECT_EQ(counts.staged, 9999);
    EXPECT_EQ(counts.failed, 0);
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
    EXPECT_EQ(Column(tables().gridCol2, "ColName"), (std::vector<std::string>{"10", "", ""}));
}

}  // namespace
}  // namespace workbench_test
