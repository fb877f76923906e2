// The supplier's template found by its titles: a folder of templates with two
// that fit the sheet, one that almost does and one broken; the offer after a read
// that left the mapping empty, and the template re-paired by its titles.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "WorkbenchFixture.h"
#include "app/workbench/TemplateFinding.h"
#include "app/workbench/Templates.h"
#include "core/WorkingTables.h"

namespace workbench_test {
namespace {

using core::Big5;

class TemplateFinding : public WorkbenchTest {
protected:
    // A template of (field, source column, title UTF-8) pairs, saved in the folder.
    fs::path saveTemplate(const std::string& name,
                          const std::vector<std::tuple<std::string, int, std::string>>& pairs) {
        core::Table t(core::kMappingTableName);
        core::CreateMappingTable(t);
        for (const auto& [field, col, title] : pairs) {
            t.append();
            t.setInteger(t.fieldByName("Tar_Col"), 0);
            t.setString(t.fieldByName("Tar_FiledName"), field);
            t.setString(t.fieldByName("Tar_DisplayName"), field);
            t.setInteger(t.fieldByName("Src_Col"), col);
            t.setString(t.fieldByName("Src_FiledName"), Big5(title));
            t.post();
        }
        fs::path file = folder() / name;
        t.saveToFile(file);
        return file;
    }
    fs::path folder() {
        fs::create_directories(dir / "templates");
        return dir / "templates";
    }
    // Two that fit (the first covering more of the sheet's titles), one that lacks
    // a title, one broken, one with nothing in common.
    void fillFolder() {
        saveTemplate("宏達報價.cds",
                     {{"PROD_ID", 5, "貨號"}, {"PROD_NAME", 6, "品 名"}, {"PSALE_PRICE", 7, "售價（含稅）"}});
        saveTemplate("大成.cds", {{"PROD_ID", 0, "貨號"}, {"PSALE_PRICE", 1, "售價(含稅)"}});
        saveTemplate("舊版.cds", {{"PROD_ID", 0, "貨號"}, {"PROD_BARCODE", 1, "國際條碼"}});
        std::ofstream(folder() / "壞掉.cds", std::ios::binary) << "PK\x03\x04 not a template";
        std::ofstream(folder() / "huge.cds", std::ios::binary) << std::string((1u << 20) + 1, 'x');
        saveTemplate("other.CDS", {{"PROD_ID", 0, "Artikel"}});
    }
    const std::string kSheet = "備註,貨號,品名,售價(含稅),條碼\nx,A1,Pen,10,4710000000017\n";
};

TEST_F(TemplateFinding, TemplatesWhoseTitlesAllFitComeBestFirst) {
    fillFolder();
    const workbench::TemplateSearch search =
        workbench::FindTemplates(folder(), {"備註", "貨號", "品名", "售價(含稅)", "條碼"});
    ASSERT_EQ(search.fitting.size(), 2u);
    EXPECT_EQ(search.fitting[0].file.filename(), "宏達報價.cds");
    EXPECT_EQ(search.fitting[0].titles, 3);
    EXPECT_DOUBLE_EQ(search.fitting[0].share, 3.0 / 5.0);
    EXPECT_EQ(search.fitting[1].file.filename(), "大成.cds");
    EXPECT_FALSE(search.tied());
    ASSERT_EQ(search.almost.size(), 1u);
    EXPECT_EQ(search.almost[0].file.filename(), "舊版.cds");
    EXPECT_EQ(search.almost[0].missing, std::vector<std::string>{Big5("國際條碼")});
    ASSERT_EQ(search.warnings.size(), 2u);
    EXPECT_NE(search.warnings[0].find(Big5("huge.cds")), std::string::npos) << core::cp950::ToUtf8(search.warnings[0]);
    EXPECT_NE(search.warnings[1].find(Big5("壞掉.cds")), std::string::npos) << core::cp950::ToUtf8(search.warnings[1]);

    // Two that cover the same share: neither is chosen.
    saveTemplate("宏達報價-2.cds", {{"PROD_ID", 0, "貨號"}, {"PROD_NAME", 1, "品名"}, {"VIP_PRICE", 2, "售價(含稅)"}});
    EXPECT_TRUE(workbench::FindTemplates(folder(), {"備註", "貨號", "品名", "售價(含稅)", "條碼"}).tied());
    // A missing folder finds nothing.
    EXPECT_TRUE(workbench::FindTemplates(dir / "none", {"貨號"}).fitting.empty());
}

TEST_F(TemplateFinding, AReadThatLeavesTheMappingEmptyOffersTheTemplateThatFits) {
    fillFolder();
    wb.templates().setFolder(folder());
    wb.sheetLoading().setOfferTemplate(true);
    for (const bool yes : {false, true}) {
        prompts.shown.clear();
        prompts.confirmations.push_back(yes);
        prompts.fileNames.emplace_back(write("宏達報價-2026-12.csv", kSheet));
        wb.readSourceSheet(prompts);
        const auto shown = shownUtf8();
        ASSERT_GE(shown.size(), 3u);
        EXPECT_EQ(shown[1].rfind("warning: 略過設定檔「huge.cds」", 0), 0u) << shown[1];
        EXPECT_NE(shown[1].find("\n略過設定檔「壞掉.cds」"), std::string::npos) << shown[1];
        EXPECT_EQ(shown[2], "confirm: 這份表格與設定檔「宏達報價.cds」的 3 個欄位標題相符，是否讀取?");
        if (!yes) {
            EXPECT_EQ(tables().dataMaping.recordCount(), 0);
            continue;
        }
        // Re-paired by its titles: the sheet has them at columns 1 to 3.
        EXPECT_EQ(Column(tables().dataMaping, "Src_Col"), (std::vector<std::string>{"1", "2", "3"}));
        EXPECT_EQ(shown.size(), 3u) << shown.back();
    }
    // Pairs there already: no offer, the titles check as before.
    prompts.shown.clear();
    prompts.fileNames.emplace_back(write("again.csv", kSheet));
    wb.readSourceSheet(prompts);
    for (const auto& s : shownUtf8()) EXPECT_EQ(s.find("相符，是否讀取"), std::string::npos) << s;
}

// A template saved from the window is proposed the sheet's name without its date
// and extension; a number that is no date stays.
TEST(DefaultTemplateName, DropsTheDateAndTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/x/宏達報價-2026-12.xlsx", "宏達報價"},
        {"宏達報價_20261201.xls", "宏達報價"},
        {"大成 2026年12月.csv", "大成"},
        {"價目表-12.xls", "價目表-12"},
        {"2026-12.xlsx", "2026-12"},
        {"", ""},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(workbench::Templates::DefaultTemplateName(path), name) << path;
}

}  // namespace
}  // namespace workbench_test
