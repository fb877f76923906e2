#include "WorkbenchFixture.h"

namespace workbench_test {
namespace {

using Templates = WorkbenchTest;

// The search for the extension ignores case, so abc.CDS stays as it is, while abc.cd lacks it and
// becomes abc.cd.cds. An empty name stays empty instead of turning into a bare extension.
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
    // The first number is the target field, the second the source column. Targets are paired out
    // of order and two of them share column 2, so the round trip must keep both the sequence and
    // the repeated source.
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
    // With one pair deleted and another added after the save, the rows match the saved ones again
    // only if the read replaces the table rather than adding to it.
    pair(5, 1);
    EventLog log;
    // Attached after the edits, so the log holds just what the read itself announces: the window
    // has to be told again which columns to hide.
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
    // No file name is queued, which the prompts treat as a cancelled dialog. Counting the folder's
    // entries would reveal a file written under any name.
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
    // The missing folder is not created by the save; the failure arrives as one error box and no
    // exception leaves the call.
    prompts.fileNames.emplace_back((dir / "no-such-folder" / "t.cds").string());
    wb.saveTemplate(prompts);
    EXPECT_EQ(prompts.messages("error").size(), 1u);
    EXPECT_EQ(tables().dataMaping.recordCount(), 1);
}

// A name that is a symbolic link is saved through only onto a template: a link
// planted where the clerk keeps templates never gets another file overwritten.
TEST_F(Templates, SavingOntoALinkReplacesOnlyATemplate) {
    loadCsv("Code\nA001\n");
    pair(0, 0);
    const std::string shopData = "the shop's database, not a template";
    const std::string victim = write("posdata.fdb", shopData);
    fs::create_symlink(victim, dir / "planted.cds");
    fs::create_symlink(dir / "gone.fdb", dir / "dangling.cds");
    for (const char* name : {"planted.cds", "dangling.cds"}) {
        prompts.shown.clear();
        prompts.fileNames.emplace_back((dir / name).string());
        wb.saveTemplate(prompts);
        EXPECT_EQ(prompts.messages("error"), std::vector<std::string>{B5("「") + core::cp950::FromPath(dir / name) +
                                                                      B5("」指向的不是設定檔，沒有覆寫")});
    }
    std::ifstream in(victim, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), shopData);
    EXPECT_FALSE(fs::exists(dir / "gone.fdb"));

    // A link to a template (one kept in another folder) is written through and stays a link.
    wb.templates().saveTemplateFile((dir / "real.cds").string());
    fs::create_symlink(dir / "real.cds", dir / "linked.cds");
    pair(2, 0);
    prompts.shown.clear();
    prompts.fileNames.emplace_back((dir / "linked.cds").string());
    wb.saveTemplate(prompts);
    EXPECT_TRUE(prompts.messages("error").empty());
    EXPECT_TRUE(fs::is_symlink(dir / "linked.cds"));
    core::Table read("read");
    read.loadFromFile(dir / "real.cds");
    EXPECT_EQ(read.recordCount(), 2);
}

// A pair whose target field is none of the staging table's is named when the
// template is read.
TEST_F(Templates, PairsNamingNoStagingFieldAreWarnedOf) {
    loadCsv("Code,Name\nA001,Pen\n");
    pair(0, 0);
    pair(2, 1);
    core::Table& mapping = tables().dataMaping;
    mapping.first();
    mapping.setString(mapping.fieldByName("Tar_FiledName"), "PROD_COLOUR");
    mapping.post();
    wb.templates().saveTemplateFile((dir / "odd.cds").string());
    prompts.shown.clear();
    prompts.fileNames.emplace_back((dir / "odd.cds").string());
    wb.readTemplate(prompts);
    EXPECT_EQ(prompts.messages("warning"), std::vector<std::string>{B5("設定檔有對應的欄位不在暫存區中：PROD_COLOUR")});
    EXPECT_EQ(wb.templates().unknownTargetFields(), std::vector<std::string>{"PROD_COLOUR"});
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

// A file of zero bytes is no error, unlike the junk file above: no box appears and the pair stays.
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
    // The fourth field holds the source column under another name; its position and type are what
    // the foreign row below relies on.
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
    // The hidden list follows the field's position, since the fourth field is hidden although its
    // name differs.
    EXPECT_EQ(Hidden(tables().dataMaping), (std::vector<std::string>{"Tar_Col", "Tar_FiledName", "Src_Column"}));

    // The trial run stops at the first failing row with a box. Grid row 1 is reported as row 2
    // because the titles occupy the first row.
    wb.testConversion(prompts);
    EXPECT_EQ(prompts.messages("error"),
              (std::vector<std::string>{B5("第 2 列: CDS_DataMaping: Field 'Src_Col' not found\n"
                                           "請修正此筆或按 Esc 放棄")}));

    prompts.shown.clear();
    // The stopped trial leaves its record unfinished, so it is cancelled before the full
    // conversion, which goes on past failures and lists both rows in the report.
    tables().product.cancel();
    prompts.confirmations.push_back(true);
    wb.confirmConversion(prompts);
    std::vector<std::string> failed;
    // Grid row and code are joined, so 1A001 means grid row 1 with code A001.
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
    // Written straight into the table, because the source list has three entries and offers no
    // column 40 to pair.
    tables().dataMaping.setInteger(tables().dataMaping.field(0), 2);
    tables().dataMaping.setString(tables().dataMaping.field(1), "PROD_NAME");
    tables().dataMaping.setInteger(tables().dataMaping.field(3), 40);
    tables().dataMaping.post();
    // These calls take the path directly, without a dialog. The save appends the extension to
    // "wide", so the read names wide.cds.
    wb.templates().saveTemplateFile((dir / "wide").string());
    wb.templates().readTemplateFile((dir / "wide.cds").string());

    // Column 40 yields no text, so PROD_NAME stays null, yet the row is still staged with its code
    // and prices.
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
        tables().dataMaping.emptyDataSet();  // a new session: no pairs when the sheet is read
        loadCsv("Code,Name,Size,List,Price\nA1,Pen,S,12,10\n", "next-month.csv");
        prompts.fileNames.emplace_back(saved);
        prompts.confirmations.push_back(yes);
        wb.readTemplate(prompts);
        ASSERT_EQ(prompts.messages("confirm").size(), 1u);
        EXPECT_EQ(core::cp950::ToUtf8(prompts.messages("confirm")[0]),
                  "設定檔的標題與來源檔不符：\n"
                  "「List」（市價）原在第 3 欄，現在第 4 欄\n"
                  "「Price」（門市售價）原在第 4 欄，現在第 5 欄\n"
                  "「Note」（廠商代號）原在第 5 欄，現在第 5 欄是「Price」，來源檔沒有「Note」\n\n"
                  "依標題重新對應?");
        EXPECT_EQ(Column(tables().dataMaping, "Src_Col"), yes ? (std::vector<std::string>{"0", "3", "4", "4"})
                                                              : (std::vector<std::string>{"0", "2", "3", "4"}));
        EXPECT_EQ(prompts.messages("information").size(), yes ? 1u : 0u);
        if (!yes) continue;
        EXPECT_EQ(core::cp950::ToUtf8(prompts.messages("information")[0]),
                  "下列對應找不到唯一相同的標題，維持原欄：\n「Note」（廠商代號）原在第 5 欄，現在第 5 "
                  "欄是「Price」，來源檔沒有「Note」");
    }
    // The sheet the template was made on: nothing to ask.
    prompts.shown.clear();
    tables().dataMaping.emptyDataSet();
    loadCsv("Code,Name,List,Price,Note\nA1,Pen,12,10,x\n", "same.csv");
    prompts.fileNames.emplace_back(saved);
    wb.readTemplate(prompts);
    EXPECT_TRUE(prompts.messages("confirm").empty());
}

}  // namespace
}  // namespace workbench_test

namespace workbench_test {
namespace {

// The titles check against the template's sheet (the columns the template was
// made on) of sheets as they come next: one line per title and column, naming its
// fields; what Yes does to the pairs (Src_Col by field, in pair order).
TEST_F(Templates, TheTitlesCheckNamesEveryTitleThatIsNotAloneWhereItWas) {
    const struct {
        const char* what;
        std::string made;                        // the sheet the template was made on (UTF-8 CSV)
        std::string next;                        // the sheet read with it
        std::vector<std::pair<int, int>> pairs;  // (field, column) on `made`
        std::string lines;                  // the box's lines between its first line and the question ("" : no box)
        std::vector<std::string> afterYes;  // Src_Col of each pair after Yes
    } cases[] = {
        {"a carton price inserted before the unit price, with the same title",
         "Code,Name,售價\nA1,Pen,12\n",
         "Code,Name,售價,售價\nA1,Pen,144,12\n",
         {{0, 0}, {2, 1}, {5, 2}, {6, 2}},
         "「售價」有兩欄：第 3、4 欄，請確認",
         {"0", "1", "2", "2"}},
        {"a moved title used by two fields is one line naming both",
         "Code,Name,售價\nA1,Pen,12\n",
         "Code,Size,Name,售價\nA1,S,Pen,12\n",
         {{0, 0}, {2, 1}, {5, 2}, {6, 2}},
         "「Name」（商品名稱）原在第 2 欄，現在第 3 欄\n「售價」（門市售價、會員售價）原在第 3 欄，現在第 4 欄",
         {"0", "2", "3", "3"}},
        {"a trailing blank, full-width brackets and letters are the same title",
         "Code,售價,進價(未稅)\nA1,12,6\n",
         "ＣＯＤＥ,售價 ,進價（未稅）\nA1,12,6\n",
         {{0, 0}, {5, 1}, {9, 2}},
         "",
         {"0", "1", "2"}},
        {"the same titles moved, with other spellings",
         "Code,售價,進價(未稅)\nA1,12,6\n",
         "進價（未稅）,售價 ,Code\n6,12,A1\n",
         {{0, 0}, {5, 1}, {9, 2}},
         "「Code」（商品編號）原在第 1 欄，現在第 3 欄\n「進價(未稅)」（期初成本）原在第 3 欄，現在第 1 欄",
         {"2", "1", "0"}},
        {"titles saved as ?? (Hangul: neither Big5 nor its Traditional form holds it) cannot be compared, "
         "also with a sheet whose titles are ?? too",
         "\xEF\xBB\xBF상품,品名,코드\nA1,Pen,4710000000011\n",
         "\xEF\xBB\xBF코드,品名,상품\n4710000000011,Pen,A1\n",
         {{0, 0}, {2, 1}, {1, 2}},
         "「??」（商品編號）原在第 1 欄，無法比對\n「??」（商品條碼）原在第 3 欄，無法比對",
         {"0", "1", "2"}},
    };
    // A read may warn (of the "?" cells), but asks nothing.
    const auto read = [&](const std::string& csv, const std::string& name) {
        prompts.fileNames.emplace_back(write(name, csv));
        wb.readSourceSheet(prompts);
        for (const auto& m : prompts.shown) EXPECT_TRUE(m.kind == "open" || m.kind == "warning") << Describe(m);
        prompts.shown.clear();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tables().dataMaping.emptyDataSet();
        read(c.made, "made.csv");
        for (const auto& [field, col] : c.pairs) pair(field, col);
        const std::string saved = wb.templates().saveTemplateFile((dir / "t").string());
        tables().dataMaping.emptyDataSet();
        read(c.next, "next.csv");
        prompts.fileNames.emplace_back(saved);
        prompts.confirmations.push_back(true);
        wb.readTemplate(prompts);
        const auto confirms = prompts.messages("confirm");
        if (c.lines.empty()) {
            EXPECT_TRUE(confirms.empty()) << core::cp950::ToUtf8(confirms.at(0));
        } else {
            ASSERT_EQ(confirms.size(), 1u);
            EXPECT_EQ(core::cp950::ToUtf8(confirms[0]),
                      "設定檔的標題與來源檔不符：\n" + c.lines + "\n\n依標題重新對應?");
        }
        EXPECT_EQ(Column(tables().dataMaping, "Src_Col"), c.afterYes);
        prompts.shown.clear();
        prompts.confirmations.clear();
    }
}

// Titles the vocabulary does not know, narrower than the rows below them: the
// guess takes them for a banner and the first product for the titles. The
// template's titles are all in the row above the guess, so that row holds the
// titles and no product is lost, after reading the template and when the sheet is
// read over the pairs.
TEST_F(Templates, TheTitleRowIsNeverBelowARowHoldingAllTheTemplatesTitles) {
    loadCsv("Art.-Nr.,Bezeichnung,Preis\nA-1,Stift,2\n", "made.csv");
    ASSERT_EQ(wb.titleRow(), 0);
    pair(0, 0);
    pair(2, 1);
    pair(5, 2);
    const std::string saved = wb.templates().saveTemplateFile((dir / "t").string());
    const std::string next = "Art.-Nr.,Bezeichnung,Preis\nA-1,Stift,zwei,blau,rot,Satz,neu\nB-2,Heft,3,,,,\n";

    tables().dataMaping.emptyDataSet();
    wb.templates().setFolder(dir / "no-templates");  // nothing learned from the template's titles
    loadCsv(next, "next.csv");
    ASSERT_EQ(wb.titleRow(), 1);  // the guess without the template
    prompts.fileNames.emplace_back(saved);
    wb.readTemplate(prompts);
    EXPECT_EQ(wb.titleRow(), 0);
    EXPECT_TRUE(prompts.messages("confirm").empty());

    // Read again with the template's pairs in the mapping table.
    prompts.shown.clear();
    wb.templates().setFolder(dir / "no-templates");
    loadCsv(next, "again.csv");
    EXPECT_EQ(wb.titleRow(), 0);
}

}  // namespace
}  // namespace workbench_test
