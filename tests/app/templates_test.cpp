#include "WorkbenchFixture.h"

namespace workbench_test {
namespace {

using Templates = WorkbenchTest;

TEST(TemplateFileName, AppendsTheExtensionOnlyWhenNoCdsIsInTheName) {
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "abc.cds"},         {"abc.CDS", "abc.CDS"},
        {"a.cds.old", "a.cds.old"}, {"/tmp/x.Cds/abc", "/tmp/x.Cds/abc"},  // the whole name counts, folders too
        {"abc.cd", "abc.cd.cds"},   {"", ""},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(workbench::Templates::TemplateFileName(name), expected) << name;
}

TEST_F(Templates, SaveAndReadGiveTheSamePairsAndHideTheKeyColumnsAgain) {
    loadCsv("Code,Barcode,Title\nA001,471,Pen\n");
    pair(2, 2);
    pair(0, 0);
    pair(1, 2);
    const auto saved = Rows(tables().dataMaping);

    prompts.fileNames.emplace_back((dir / "supplier").string());
    wb.saveTemplate(prompts);
    ASSERT_TRUE(fs::exists(dir / "supplier.cds"));
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].kind, "save");
    EXPECT_EQ(prompts.shown[0].message, "Template|*.cds|Template|*.cds");
    EXPECT_EQ(prompts.shown[0].extension, "cds");

    // Pairs made since are discarded by the read.
    wb.deleteCurrentPair(prompts);
    pair(5, 1);
    EventLog log;
    wb.addObserver(&log);
    prompts.shown.clear();
    prompts.fileNames.emplace_back((dir / "supplier.cds").string());
    wb.readTemplate(prompts);
    ASSERT_EQ(prompts.shown.size(), 1u) << shownUtf8().back();
    EXPECT_EQ(prompts.shown[0].kind, "open");
    EXPECT_EQ(prompts.shown[0].message, "Template|*.cds|Template|*.cds");
    EXPECT_EQ(prompts.shown[0].extension, "cds");
    EXPECT_EQ(Rows(tables().dataMaping), saved);
    EXPECT_EQ(Hidden(tables().dataMaping), (std::vector<std::string>{"Tar_Col", "Tar_FiledName", "Src_Col"}));
    EXPECT_EQ(log.events, (std::vector<std::string>{"columns CDS_DataMaping"}));
}

TEST_F(Templates, CancelledDialogsDoNothing) {
    loadCsv("Code\nA001\n");
    pair(0, 0);
    const auto before = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
    wb.saveTemplate(prompts);
    wb.readTemplate(prompts);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), before);
    EXPECT_EQ(tables().dataMaping.recordCount(), 1);
    EXPECT_TRUE(prompts.messages("error").empty());
}

TEST_F(Templates, FailedSaveShowsTheErrorAndKeepsTheMapping) {
    loadCsv("Code\nA001\n");
    pair(0, 0);
    prompts.fileNames.emplace_back((dir / "no-such-folder" / "t.cds").string());
    wb.saveTemplate(prompts);
    EXPECT_EQ(prompts.messages("error").size(), 1u);
    EXPECT_EQ(tables().dataMaping.recordCount(), 1);
}

// Mended: a template that cannot be read leaves the mapping table open with its
// pairs, so pairing, conversions and Delete keep working.
TEST_F(Templates, UnreadableTemplateLeavesTheMappingOpenWithItsPairs) {
    loadCsv("Code,Price,Vip\nA001,10,9\n");
    pair(0, 0);
    pair(5, 1);
    const auto before = Rows(tables().dataMaping);
    for (const std::string& file : {write("junk.cds", "not a table at all"), (dir / "missing.cds").string()}) {
        SCOPED_TRACE(file);
        prompts.shown.clear();
        prompts.fileNames.emplace_back(file);
        wb.readTemplate(prompts);
        ASSERT_EQ(prompts.messages("error").size(), 1u);
        // The clerk's line first, by the failure's kind, then the failure's text.
        const std::string box = core::cp950::ToUtf8(prompts.messages("error")[0]);
        EXPECT_EQ(box.substr(0, box.find("\n\n")), file.ends_with("junk.cds")
                                                       ? "這不是本程式的設定檔：請選擇以「設定檔儲存」存下的 .cds 檔案"
                                                       : "無法開啟這個設定檔：請確認它存在且是一般檔案，再重新選擇");
        EXPECT_NE(box.find("\n\nCDS_DataMaping: "), std::string::npos) << box;
        EXPECT_TRUE(tables().dataMaping.active());
        EXPECT_EQ(Rows(tables().dataMaping), before);
        EXPECT_EQ(Hidden(tables().dataMaping), (std::vector<std::string>{"Tar_Col", "Tar_FiledName", "Src_Col"}));
    }
    prompts.shown.clear();
    pair(6, 2);
    EXPECT_EQ(tables().dataMaping.recordCount(), 3);
    wb.rowConversion().confirmConversion(prompts, false);
    EXPECT_EQ(tables().product.recordCount(), 1);
    EXPECT_TRUE(prompts.messages("error").empty());
}

TEST_F(Templates, EmptyFileKeepsThePairs) {
    loadCsv("Code\nA001\n");
    pair(0, 0);
    prompts.fileNames.emplace_back(write("empty.cds", ""));
    wb.readTemplate(prompts);
    EXPECT_TRUE(prompts.messages("error").empty());
    EXPECT_EQ(tables().dataMaping.recordCount(), 1);
}

TEST_F(Templates, TemplateWithOtherFieldsLoadsUnchangedAndTheConversionsFailOnIt) {
    // A foreign template: Src_Col spelled otherwise.
    core::Table foreign("CDS_DataMaping");
    foreign.addField("Tar_Col", core::FieldKind::ftInteger);
    foreign.addField("Tar_FiledName", core::FieldKind::ftString, 50);
    foreign.addField("Tar_DisplayName", core::FieldKind::ftString, 50);
    foreign.addField("Src_Column", core::FieldKind::ftInteger);
    foreign.addField("Src_FiledName", core::FieldKind::ftString, 50);
    foreign.createDataSet();
    foreign.append();
    foreign.setInteger(foreign.field(0), 0);
    foreign.setString(foreign.field(1), "PROD_ID");
    foreign.setInteger(foreign.field(3), 0);
    foreign.post();
    foreign.saveToFile(dir / "foreign.cds");

    loadCsv("Code\nA001\nA002\n");
    prompts.fileNames.emplace_back((dir / "foreign.cds").string());
    wb.readTemplate(prompts);
    ASSERT_TRUE(prompts.messages("error").empty());
    EXPECT_EQ(tables().dataMaping.field(3).name(), "Src_Column");
    EXPECT_EQ(Hidden(tables().dataMaping), (std::vector<std::string>{"Tar_Col", "Tar_FiledName", "Src_Column"}));

    wb.testConversion(prompts);
    EXPECT_EQ(prompts.messages("error"),
              (std::vector<std::string>{B5("第 2 列: CDS_DataMaping: Field 'Src_Col' not found\n"
                                           "請修正此筆或按 Esc 放棄")}));

    prompts.shown.clear();
    tables().product.cancel();
    prompts.confirmations.push_back(true);
    wb.confirmConversion(prompts);
    std::vector<std::string> failed;
    for (const auto& l : wb.report().lines) failed.push_back(std::to_string(l.gridRow) + l.code);
    EXPECT_EQ(failed, (std::vector<std::string>{"1A001", "2A002"}));
    EXPECT_EQ(tables().product.recordCount(), 0);
}

TEST_F(Templates, SourceColumnsBeyondTheSheetReadNothing) {
    loadCsv("Code,Price,Vip\nA001,10,9\n");
    pair(0, 0);
    pair(5, 1);
    pair(6, 2);
    // PROD_NAME from column 40 of a three-column sheet.
    tables().dataMaping.append();
    tables().dataMaping.setInteger(tables().dataMaping.field(0), 2);
    tables().dataMaping.setString(tables().dataMaping.field(1), "PROD_NAME");
    tables().dataMaping.setInteger(tables().dataMaping.field(3), 40);
    tables().dataMaping.post();
    wb.templates().saveTemplateFile((dir / "wide").string());
    wb.templates().readTemplateFile((dir / "wide.cds").string());

    const auto counts = wb.rowConversion().confirmConversion(prompts, false);
    EXPECT_EQ(counts.staged, 1);
    EXPECT_TRUE(tables().product.isNull(tables().product.fieldByName("PROD_NAME")));
    EXPECT_EQ(tables().product.text(tables().product.fieldByName("PROD_ID")), "A001");
}

}  // namespace
}  // namespace workbench_test

namespace workbench_test {
namespace {

// Next month the supplier inserts a 規格 column: the template read after it finds
// the moved titles, asks, and on Yes pairs each with the column of its title; a
// title the sheet no longer has stays where it was and is named.
TEST_F(Templates, MovedTitlesAreFoundAndPairedAgainByTitle) {
    loadCsv("Code,Name,List,Price,Note\nA1,Pen,12,10,x\n");
    pair(0, 0);
    pair(4, 2);  // SALE_PRICE <- List
    pair(5, 3);  // PSALE_PRICE <- Price
    pair(7, 4);  // PROVIDER_ID <- Note
    const std::string saved = (dir / "supplier.cds").string();
    wb.templates().saveTemplateFile(saved);

    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        prompts.shown.clear();
        loadCsv("Code,Name,Size,List,Price\nA1,Pen,S,12,10\n", "next-month.csv");
        prompts.fileNames.emplace_back(saved);
        prompts.confirmations.push_back(yes);
        wb.readTemplate(prompts);
        ASSERT_EQ(prompts.messages("confirm").size(), 1u);
        EXPECT_EQ(core::cp950::ToUtf8(prompts.messages("confirm")[0]),
                  "設定檔的標題與來源檔不符：\n"
                  "「List」原在第 3 欄，現在第 3 欄是「Size」，「List」在第 4 欄\n"
                  "「Price」原在第 4 欄，現在第 4 欄是「List」，「Price」在第 5 欄\n"
                  "「Note」原在第 5 欄，現在第 5 欄是「Price」，來源檔沒有「Note」\n\n"
                  "依標題重新對應?");
        EXPECT_EQ(Column(tables().dataMaping, "Src_Col"), yes ? (std::vector<std::string>{"0", "3", "4", "4"})
                                                              : (std::vector<std::string>{"0", "2", "3", "4"}));
        EXPECT_EQ(prompts.messages("information").size(), yes ? 1u : 0u);
        if (!yes) continue;
        EXPECT_EQ(core::cp950::ToUtf8(prompts.messages("information")[0]),
                  "下列對應找不到唯一相同的標題，維持原欄：\n「Note」原在第 5 欄，現在第 5 "
                  "欄是「Price」，來源檔沒有「Note」");
    }
    // The sheet the template was made on: nothing to ask.
    prompts.shown.clear();
    loadCsv("Code,Name,List,Price,Note\nA1,Pen,12,10,x\n", "same.csv");
    prompts.fileNames.emplace_back(saved);
    wb.readTemplate(prompts);
    EXPECT_TRUE(prompts.messages("confirm").empty());
}

}  // namespace
}  // namespace workbench_test
