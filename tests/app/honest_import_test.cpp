// The import as a shop sees it, against a real Firebird database file: a messy
// supplier sheet through the confirmed conversion, the check and the write; what
// each record's outcome is, what the database holds afterwards, and that the check
// and the write agree record by record.
#include <gtest/gtest.h>

#include "app/workbench/ReportFile.h"

#include <functional>
#include <string>
#include <vector>

#include "DbTestSupport.h"
#include "ScriptedPrompts.h"
#include "app/workbench/Workbench.h"
#include "core/Cp950.h"
#include "core/WorkingTables.h"
#include "db/Session.h"
#include "db/Writer.h"

namespace {

using core::Outcome;
using dbtest::B5;

class HonestImport : public ::testing::Test {
protected:
    void SetUp() override {
        database = dir / "ledgra.fdb";
        dbtest::CopyStandardDatabase(database, "NONE", false);
        settings.database = database.string();
        dbtest::WriteSettingsFiles(dir, settings);
        db.emplace(dir, settings);
        wb.connect(dir.programFile(), prompts);
        ASSERT_TRUE(wb.hasSession());
        wb.setUpWorkingTables(prompts);
    }

    // Reads a UTF-8 CSV sheet and pairs its columns, in order, with these staging
    // field positions (-1: not paired).
    void load(const std::string& csv, const std::vector<int>& fields) {
        dbtest::WriteFile(dir / "sheet.csv", csv);
        prompts.fileNames.emplace_back((dir / "sheet.csv").string());
        wb.readSourceSheet(prompts);
        ASSERT_TRUE(wb.commandPanelShown());
        for (std::size_t col = 0; col < fields.size(); ++col) {
            if (fields[col] < 0) continue;
            wb.tables().gridCol.moveTo(fields[col]);
            wb.selectSourceColumn(static_cast<int>(col), prompts);
            wb.pairCurrentColumns(prompts);
        }
        prompts.shown.clear();
    }
    void convert() {
        prompts.confirmations.push_back(true);
        wb.confirmConversion(prompts);
    }
    // 列, code and outcome of every line of the last report.
    std::vector<std::string> outcomes() const {
        std::vector<std::string> out;
        for (const core::ReportLine& l : wb.report().lines)
            out.push_back(std::to_string(l.sheetRow) + " " + core::cp950::ToUtf8(l.code) + " " +
                          core::cp950::ToUtf8(core::OutcomeText(l.outcome)));
        return out;
    }
    const core::ReportLine& line(const std::string& codeUtf8) const {
        for (const core::ReportLine& l : wb.report().lines)
            if (l.code == B5(codeUtf8.c_str()) && l.outcome != Outcome::ConversionFailed) return l;
        for (const core::ReportLine& l : wb.report().lines)
            if (l.code == B5(codeUtf8.c_str())) return l;
        throw std::runtime_error("no line for " + codeUtf8);
    }
    std::string explanation(const std::string& codeUtf8) const {
        return core::cp950::ToUtf8(line(codeUtf8).explanation);
    }
    std::optional<std::string> column(const std::string& id, const std::string& col) {
        return db->value("SELECT " + col + " FROM PRODUCT WHERE PROD_ID = :ID", col, {id});
    }

    dbtest::TempDir dir;
    dbtest::fs::path database;
    dbtest::Settings settings;
    std::optional<dbtest::Db> db;
    testing_support::ScriptedPrompts prompts;
    workbench::Workbench wb;
};

// Code, barcode, name, store price, member price, supplier, category.
const std::vector<int> kPairs = {0, 1, 2, 5, 6, 7, 10};

TEST_F(HonestImport, MessySheetEachRowsOutcomeAndTheDatabaseAfterwards) {
    db->exec("INSERT INTO PRODUCT (PROD_ID, PROD_BARCODE, PROD_NAME) VALUES ('A1', '4710001', 'Known pen')");
    // A supplier table wider than PRODUCT.PROVIDER_NAME (50): its name is cut, not refused.
    db->exec("ALTER TABLE PROVIDER ALTER PROVIDER_NAME TYPE VARCHAR(80)");
    const std::string longName(45, 'L');
    db->exec("INSERT INTO PROVIDER (PROVIDER_ID, PROVIDER_NAME) VALUES ('S1', :N)",
             {B5(("大同" + longName + "文具行").c_str())});
    db->exec("INSERT INTO PROD_ITEM (PD_ITEMID, PD_ITEMNAME) VALUES ('C1', 'Pens')");
    const int before = db->count();

    load(
        "Code,Barcode,Name,Price,Vip,Supplier,Category\n"
        "A1,,Again,10,10,S1,C1\n"                             // 2: known code
        "　A1,,Wide blank,10,10,S1,C1\n"                      // 3: ideographic space before a known code
        "4710001,,Barcode,10,10,S1,C1\n"                      // 4: the code is a known barcode
        "N1,,Dollar,NT$120,1,S1,C1\n"                         // 5: a price that is no number
        "N2,,Grouped,\"1,200\",1200,S1,C1\n"                  // 6
        "N3,,Full width,１２０,120,S1,C1\n"                   // 7
        "ABCDEFGHIJKLMNOPQRSTUVWXY,,Long code,10,10,S1,C1\n"  // 8: longer than PROD_ID
        "N2,,Twice,5,5,S1,C1\n"                               // 9: N2 again
        "N5,,Free,0,0,S999,C9\n"                              // 10: price 0, unknown supplier and category
        "N6,,Member,50,45,S1,C1\n",                           // 11: a member price that is not written
        kPairs);
    convert();
    ASSERT_TRUE(prompts.messages("error").empty()) << core::cp950::ToUtf8(prompts.messages("error")[0]);
    EXPECT_EQ(prompts.messages("information"),
              std::vector<std::string>{B5("階段作業完成!\n轉入 8 筆，失敗 2 筆（明細請見報告）")});
    EXPECT_TRUE(prompts.messages("warning").empty());

    // In 列 order: the rows that did not convert stand among the others.
    const std::vector<std::string> expected = {"2 A1 已存在",
                                               "3 　A1 已存在",
                                               "4 4710001 已存在",
                                               "5 N1 轉檔失敗",
                                               "6 N2 將寫入",
                                               "7 N3 將寫入",
                                               "8 ABCDEFGHIJKLMNOPQRSTUVWXY 轉檔失敗",
                                               "9 N2 檔內重複",
                                               "10 N5 將寫入",
                                               "11 N6 將寫入",
                                               "0  注意"};
    prompts.shown.clear();
    wb.checkProducts(prompts);
    ASSERT_TRUE(prompts.messages("error").empty()) << core::cp950::ToUtf8(prompts.messages("error")[0]);
    EXPECT_EQ(outcomes(), expected);
    EXPECT_EQ(db->count(), before) << "the check leaves the database as it was";
    EXPECT_EQ(prompts.messages("information"),
              std::vector<std::string>{B5("檢查完成!\n將寫入 4 筆，已存在 3 筆，檔內重複 1 筆，寫入失敗 0 筆")});

    EXPECT_EQ(explanation("N1"), "門市售價不是數字：NT$120");
    EXPECT_EQ(explanation("ABCDEFGHIJKLMNOPQRSTUVWXY"), "商品編號超過欄位寬度 20 位元組：ABCDEFGHIJKLMNOPQRSTUVWXY");
    EXPECT_EQ(explanation("A1"), "已有商品 A1 Known pen（比對 PROD_ID）");
    EXPECT_EQ(explanation("4710001"), "已有商品 A1 Known pen（比對 PROD_BARCODE）");
    EXPECT_EQ(explanation("N5"), "廠商代號 S999 不在廠商資料中；類別代號 C9 不在類別資料中；門市售價為 0");
    EXPECT_EQ(explanation("N3"), "");
    EXPECT_EQ(core::cp950::ToUtf8(wb.report().lines.back().explanation),
              "1 筆的會員售價與門市售價不同：寫入的會員售價一律等於門市售價");
    const core::ReportLine& twice = wb.report().lines[7];
    EXPECT_EQ(core::cp950::ToUtf8(twice.explanation), "與第 6 列的商品編號重複");

    // The write agrees with the check record by record.
    prompts.shown.clear();
    wb.writeProducts(prompts);
    ASSERT_TRUE(prompts.messages("error").empty()) << core::cp950::ToUtf8(prompts.messages("error")[0]);
    std::vector<std::string> written = expected;
    for (std::string& s : written)
        if (const auto at = s.find("將寫入"); at != std::string::npos)
            s.replace(at, std::string("將寫入").size(), "已寫入");
    EXPECT_EQ(outcomes(), written);
    EXPECT_EQ(prompts.messages("information"),
              std::vector<std::string>{B5("階段作業完成!\n已寫入 4 筆，已存在略過 4 筆")});

    EXPECT_EQ(db->count(), before + 4);
    EXPECT_EQ(db->count("WHERE PROD_ID = 'A1'"), 1) << "no second A1 from the wide blank";
    EXPECT_EQ(column("N2", "PSALE_PRICE"), "1200");
    EXPECT_EQ(column("N2", "PROD_NAME"), "Grouped");
    EXPECT_EQ(column("N3", "PSALE_PRICE"), "120");
    EXPECT_EQ(column("N6", "VIP_PRICE"), "50");
    const std::string supplier = *column("N3", "PROVIDER_NAME");
    // 60 bytes cut to 50 would split "文" after 49: the half character goes too.
    EXPECT_EQ(supplier, B5(("大同" + longName).c_str()));
    EXPECT_EQ(column("N5", "PROVIDER_NAME"), "");
    // The report in memory keeps what the panel shows; the write's journal holds
    // what the undo needs, line for line.
    const core::ReportLine& n3 = line("N3");
    EXPECT_TRUE(n3.written.empty());
    EXPECT_EQ(wb.report().database, settings.database);
    const core::Report journal = workbench::LoadReport(wb.productWriting().lastJournal());
    EXPECT_EQ(journal.seal, core::Report::Seal::Intact);
    ASSERT_EQ(journal.lines.size(), wb.report().lines.size());
    for (std::size_t i = 0; i < journal.lines.size(); ++i) {
        const core::ReportLine &j = journal.lines[i], &m = wb.report().lines[i];
        EXPECT_EQ(j.code, m.code);
        EXPECT_EQ(j.outcome, m.outcome) << j.code;
        EXPECT_EQ(j.explanation, m.explanation) << j.code;
        EXPECT_EQ(j.recordVersion, m.recordVersion) << j.code;
        EXPECT_EQ(j.written.empty(), m.outcome != core::Outcome::Written) << j.code;
    }
    EXPECT_EQ(journal.lines[static_cast<std::size_t>(&n3 - wb.report().lines.data())].written.size(),
              wb.report().writtenColumns.size());
}

// A new product whose store-price cell was empty converts to 0 but is not written:
// "寫入失敗" with its reason, and the write goes on; once given a price it is
// written. A cell holding 0 is still 0, written with its warning. The footer is
// no product and is one report line.
TEST_F(HonestImport, ABlankStorePriceIsNotWrittenAndTheFooterIsNoProduct) {
    load(
        "Code,Name,Price,Vip\n"
        "F1,Pen,12,12\n"        // 2
        "F2,Blank price,,\n"    // 3
        "F3,Zero,0,0\n"         // 4
        "F4,Ink,3,3\n"          // 5
        "以下空白,,,\n"         // 6
        ",,,\n"                 // 7
        "合計：4 項,,15,15\n"   // 8
        "製表人：王小明,,,\n",  // 9
        {0, 2, 5, 6});
    convert();
    ASSERT_TRUE(prompts.messages("error").empty()) << core::cp950::ToUtf8(prompts.messages("error")[0]);
    EXPECT_EQ(prompts.messages("information"), std::vector<std::string>{B5("階段作業完成!\n轉入 4 筆，失敗 0 筆")});
    const int before = db->count();

    prompts.shown.clear();
    wb.writeProducts(prompts);
    ASSERT_TRUE(prompts.messages("error").empty()) << core::cp950::ToUtf8(prompts.messages("error")[0]);
    EXPECT_EQ(outcomes(),
              (std::vector<std::string>{"2 F1 已寫入", "3 F2 寫入失敗", "4 F3 已寫入", "5 F4 已寫入", "6  注意"}));
    EXPECT_EQ(core::cp950::ToUtf8(wb.report().lines[4].explanation), "表尾，未轉入：第 6 至 9 列");
    EXPECT_EQ(explanation("F2"), "新商品沒有門市售價");
    EXPECT_EQ(explanation("F3"), "門市售價為 0");
    EXPECT_EQ(db->count(), before + 3);
    EXPECT_EQ(db->count("WHERE PROD_ID = 'F2'"), 0);

    // The clerk gives F2 its price in the staging grid: the next write writes it.
    core::Table& product = wb.tables().product;
    product.moveTo(1);
    product.setFloat(product.fieldByName("PSALE_PRICE"), 9);
    product.post();
    prompts.shown.clear();
    wb.writeProducts(prompts);
    EXPECT_EQ(line("F2").outcome, Outcome::Written);
    EXPECT_EQ(column("F2", "PSALE_PRICE"), "9");
}

// A CHECK constraint that refuses several rows: the check lists every one and goes
// on; the write stops at the first, the rest not reached, and the two agree up to
// and including it.
TEST_F(HonestImport, TheCheckListsEveryRefusalTheWriteStopsAtTheFirst) {
    db->exec("ALTER TABLE PRODUCT ADD CONSTRAINT CK_PRICE CHECK (PSALE_PRICE < 1000)");
    const int before = db->count();
    load("Code,Barcode,Name,Price,Vip\nC1,,a,10,10\nC2,,b,5000,5000\nC3,,c,20,20\nC4,,d,7000,7000\nC5,,e,30,30\n",
         {0, 1, 2, 5, 6});
    convert();

    wb.checkProducts(prompts);
    EXPECT_EQ(outcomes(), (std::vector<std::string>{"2 C1 將寫入", "3 C2 寫入失敗", "4 C3 將寫入", "5 C4 寫入失敗",
                                                    "6 C5 將寫入"}));
    EXPECT_NE(explanation("C2").find("CK_PRICE"), std::string::npos) << explanation("C2");
    EXPECT_EQ(db->count(), before);
    const std::vector<std::string> checked = outcomes();

    prompts.shown.clear();
    wb.writeProducts(prompts);
    ASSERT_EQ(prompts.messages("error").size(), 1u);
    EXPECT_NE(core::cp950::ToUtf8(prompts.messages("error")[0]).find("CK_PRICE"), std::string::npos);
    EXPECT_EQ(outcomes(),
              (std::vector<std::string>{"2 C1 已寫入", "3 C2 寫入失敗", "4 C3 未執行", "5 C4 未執行", "6 C5 未執行"}));
    EXPECT_EQ(checked[1], outcomes()[1]);
    EXPECT_EQ(db->count(), before + 1);
    EXPECT_EQ(db->count("WHERE PROD_ID = 'C1'"), 1);
}

// The report reads in 列 order, in memory and in the write's journal alike: a
// row that did not convert stands among the records (here after a refusal whose
// batch was written again record by record), a record added by hand last.
TEST_F(HonestImport, TheReportAndTheJournalReadInSheetRowOrder) {
    db->exec("ALTER TABLE PRODUCT ADD CONSTRAINT CK_PRICE CHECK (PSALE_PRICE < 1000)");
    load("Code,Barcode,Name,Price,Vip\nC1,,a,10,10\nC2,,b,5000,5000\nX1,,c,NT$5,5\nC3,,d,30,30\n", {0, 1, 2, 5, 6});
    convert();
    core::Table& product = wb.tables().product;
    product.append();
    product.setString(*product.findField("PROD_ID"), "H1");
    product.setFloat(*product.findField("PSALE_PRICE"), 12);
    product.setFloat(*product.findField("VIP_PRICE"), 12);
    product.post();

    wb.checkProducts(prompts);
    EXPECT_EQ(outcomes(), (std::vector<std::string>{"2 C1 將寫入", "3 C2 寫入失敗", "4 X1 轉檔失敗", "5 C3 將寫入",
                                                    "0 H1 將寫入"}));
    prompts.shown.clear();
    wb.writeProducts(prompts);
    EXPECT_EQ(outcomes(), (std::vector<std::string>{"2 C1 已寫入", "3 C2 寫入失敗", "4 X1 轉檔失敗", "5 C3 未執行",
                                                    "0 H1 未執行"}));
    const core::Report journal = workbench::LoadReport(wb.productWriting().lastJournal());
    EXPECT_EQ(journal.seal, core::Report::Seal::Intact);
    std::vector<std::string> journalOutcomes;
    for (const core::ReportLine& l : journal.lines)
        journalOutcomes.push_back(std::to_string(l.sheetRow) + " " + core::cp950::ToUtf8(l.code) + " " +
                                  core::cp950::ToUtf8(core::OutcomeText(l.outcome)));
    EXPECT_EQ(journalOutcomes, outcomes());
}

// Past the last record the bar does not stand silent: the check's end (its
// rollback) and the keeping of the report show as phases once every record is
// counted, and the bar is given back afterwards; also when the write fails.
TEST_F(HonestImport, TheStepsAfterTheLastRecordShowInTheProgress) {
    db->exec("ALTER TABLE PRODUCT ADD CONSTRAINT CK_PRICE CHECK (PSALE_PRICE < 1000)");
    load("Code,Name,Price,Vip\nP1,a,10,10\nP2,b,20,20\nP3,c,5000,5000\n", {0, 2, 5, 6});
    convert();
    const std::string ending = B5("正在結束檢查…"), saving = B5("正在儲存報告…");
    struct Case {
        const char* name;
        std::function<void()> run;
        int counted;  // the bar's position when the phases show
        std::vector<std::string> phases;
    };
    const Case cases[] = {
        {"check", [&] { wb.checkProducts(prompts); }, 3, {ending, "", saving, ""}},
        {"write refused at the last record", [&] { wb.writeProducts(prompts); }, 3, {saving, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts.phases.clear();
        c.run();
        std::vector<std::string> shown;
        for (const auto& [phase, position] : prompts.phases) {
            shown.push_back(phase);
            EXPECT_EQ(position, c.counted) << core::cp950::ToUtf8(phase);
        }
        EXPECT_EQ(shown, c.phases);
    }
}

// A correction made after a test conversion is what gets written: the confirmed
// conversion no longer stages the sheet a second time behind the clerk's back.
TEST_F(HonestImport, ACorrectionAfterTheTestConversionIsWritten) {
    load("Code,Barcode,Name,Price,Vip\nT1,,typo,10,10\n", {0, 1, 2, 5, 6});
    wb.testConversion(prompts);
    core::Table& product = wb.tables().product;
    product.first();
    product.setString(product.fieldByName("PROD_NAME"), "fixed");
    product.post();
    prompts.confirmations.push_back(true);
    prompts.choices.push_back(core::Prompts::Choice::Cancel);  // the default: nothing is thrown away
    wb.confirmConversion(prompts);
    EXPECT_EQ(product.recordCount(), 1);
    wb.writeProducts(prompts);
    EXPECT_EQ(column("T1", "PROD_NAME"), "fixed");
}

// A row the test conversion stopped at stays pending with what it got: no later
// command stores it (and so writes it) while the failed field holds what the
// conversion left, and each says which row it is and the way out; an edit of
// that field lets it go in.
TEST_F(HonestImport, ATestConversionsFailedRecordIsNeverWrittenHalfDone) {
    load("Code,Barcode,Name,Price,Vip,Cost\nH1,,half,10,10,NT$90\n", {0, 1, 2, 5, 6, 9});
    const int before = db->count();
    wb.testConversion(prompts);
    const std::string box = B5("第 2 列: 期初成本不是數字：NT$90\n請修正此筆或按 Esc 放棄");
    ASSERT_EQ(prompts.messages("error"), std::vector<std::string>{box});
    core::Table& product = wb.tables().product;
    ASSERT_TRUE(product.hasPending());

    const std::function<void()> commands[] = {
        [&] { wb.writeProducts(prompts); },
        [&] { wb.checkProducts(prompts); },
        [&] { wb.testConversion(prompts); },
        [&] {
            prompts.confirmations.push_back(true);
            wb.confirmConversion(prompts);
        },
        // Edits of other fields leave the mark.
        [&] {
            product.setString(product.fieldByName("PROD_NAME"), "still half");
            wb.writeProducts(prompts);
        },
    };
    for (const auto& command : commands) {
        prompts.shown.clear();
        command();
        EXPECT_EQ(prompts.messages("error"), std::vector<std::string>{box});
        EXPECT_TRUE(product.hasPending());
        EXPECT_EQ(db->count(), before);
    }

    product.setFloat(product.fieldByName("FIRST_COST"), 90);
    prompts.shown.clear();
    wb.writeProducts(prompts);
    ASSERT_TRUE(prompts.messages("error").empty()) << core::cp950::ToUtf8(prompts.messages("error")[0]);
    EXPECT_EQ(column("H1", "FIRST_COST"), "90");
    EXPECT_EQ(column("H1", "PROD_NAME"), "still half");
}

// A code cell of blanks that are full-width (one ideographic space) is no code:
// its row fails in the conversion, and nothing is written under an empty
// PROD_ID; a barcode of such blanks is stored as no barcode.
TEST_F(HonestImport, ACodeOfFullWidthBlanksFailsItsRow) {
    db->exec("INSERT INTO PRODUCT (PROD_ID, PROD_BARCODE, PROD_NAME) VALUES ('E1', '', 'No barcode')");
    load("Code,Barcode,Name,Price,Vip\n　,,blank code,10,10\n　　 ,,two blanks,10,10\nE2,　,blank barcode,10,10\n",
         {0, 1, 2, 5, 6});
    convert();
    EXPECT_EQ(outcomes(), (std::vector<std::string>{"2 　 轉檔失敗", "3 　　 轉檔失敗"}));
    EXPECT_EQ(core::cp950::ToUtf8(wb.report().lines[0].explanation), "商品編號是空的");
    EXPECT_EQ(wb.tables().product.recordCount(), 1);
    EXPECT_EQ(wb.tables().product.textAt(0, wb.tables().product.fieldByName("PROD_BARCODE").index()), "");
}

// What the conversion cut to fit a field is a warning of the record written, as
// long as the record still holds the value as cut (a clerk's correction ends it).
TEST_F(HonestImport, TextsCutToFitTheirFieldAreWarnedOf) {
    const std::string longName(60, 'n');
    load("Code,Barcode,Name,Price,Vip\nL1," + std::string() + "," + longName + ",10,10\nL2,," + longName + ",10,10\n",
         {0, 1, 2, 5, 6});
    convert();
    core::Table& product = wb.tables().product;
    product.moveTo(1);
    product.setString(product.fieldByName("PROD_NAME"), "corrected");
    product.post();
    wb.checkProducts(prompts);
    EXPECT_EQ(explanation("L1"), "商品名稱超過欄位寬度 50 位元組，已截為「" + std::string(50, 'n') + "」");
    EXPECT_EQ(explanation("L2"), "");
}

// Characters Big5 cannot hold, even made Traditional: a name keeps "?" with a
// warning naming the file's text; a code holding one fails its row; a Simplified
// name that Traditional characters can hold is staged in them, without a word.
TEST_F(HonestImport, CharactersBig5CannotHoldAreWarnedOfAndFailACode) {
    load(
        "Code,Barcode,Name,Price,Vip\nL1,,笔\xF0\x9F\x98\x80,10,10\nL2\xF0\x9F\x98\x80,,pen,10,10\n"
        "L3,,自动铅笔,10,10\n",
        {0, 1, 2, 5, 6});
    convert();
    EXPECT_EQ(outcomes(), (std::vector<std::string>{"3 L2? 轉檔失敗"}));
    EXPECT_NE(explanation("L2?").find("商品編號有 Big5 無法表示的字：L2[U+1F600]"), std::string::npos)
        << explanation("L2?");
    wb.checkProducts(prompts);
    EXPECT_EQ(explanation("L1"), "商品名稱有 Big5 無法表示的字：[U+7B14][U+1F600]");
    EXPECT_EQ(explanation("L3"), "");
    core::Table& product = wb.tables().product;
    product.moveTo(1);
    EXPECT_EQ(core::cp950::ToUtf8(product.text(product.fieldByName("PROD_NAME"))), "自動鉛筆");
}

// A write cut short (its journal has no end) is offered for undoing once, from
// its journal: what it committed goes, a product edited since stays; a write that
// ran to its end is not offered.
TEST_F(HonestImport, AWriteCutShortIsOfferedForUndoingFromItsJournal) {
    EXPECT_FALSE(wb.findInterruptedWrite());
    {
        core::Table product("CDS_PRODUCT");
        core::DefineStagingFields(product);
        db::SessionPtr other = db::ConnectAndBind(dir.programFile(), product, prompts);
        for (const char* id : {"J1", "J2", "J3"}) dbtest::Stage(product, {.id = id});
        // The journal is never finished: as if the program had been killed.
        workbench::ReportJournal journal(workbench::NewJournalPath("items.csv"), 0600, false);
        db::WriteOptions options;
        options.journal = &journal;
        core::Report report;
        db::WriteProducts(*other, product, prompts, report, options);
        ASSERT_EQ(report.count(Outcome::Written), 3);
    }
    db->exec("UPDATE PRODUCT SET MEMO = 'sold' WHERE PROD_ID = 'J2'");
    // The journals are the user's alone: the folder 0700, each file 0600.
    const dbtest::fs::path folder = workbench::JournalFolder();
    EXPECT_EQ(dbtest::fs::status(folder).permissions() & dbtest::fs::perms::all, dbtest::fs::perms::owner_all);
    for (const auto& entry : dbtest::fs::directory_iterator(folder))
        EXPECT_EQ(entry.status().permissions() & dbtest::fs::perms::all,
                  dbtest::fs::perms::owner_read | dbtest::fs::perms::owner_write);

    ASSERT_TRUE(wb.findInterruptedWrite());
    prompts.confirmations.push_back(true);
    wb.confirmUndoInterruptedWrite(prompts);
    ASSERT_TRUE(prompts.messages("error").empty()) << core::cp950::ToUtf8(prompts.messages("error")[0]);
    EXPECT_EQ(outcomes(), (std::vector<std::string>{"0 J1 已復原", "0 J2 保留", "0 J3 已復原"}));
    EXPECT_EQ(db->count("WHERE PROD_ID LIKE 'J%'"), 1);
    EXPECT_FALSE(wb.findInterruptedWrite());

    load("Code,Barcode,Name,Price,Vip\nW1,,a,10,10\n", {0, 1, 2, 5, 6});
    convert();
    wb.writeProducts(prompts);
    EXPECT_FALSE(wb.findInterruptedWrite());
}

// The session's last write can be taken back (the window's "復原寫入"): what it
// wrote goes, a product edited since stays, and there is nothing left to undo.
TEST_F(HonestImport, TheLastWriteOfTheSessionCanBeUndone) {
    db->exec("INSERT INTO PRODUCT (PROD_ID, PROD_NAME) VALUES ('OLD', 'kept')");
    const int before = db->count();
    load("Code,Barcode,Name,Price,Vip\nW1,,a,10,10\nW2,,b,20,20\nOLD,,c,1,1\n", {0, 1, 2, 5, 6});
    convert();
    wb.writeProducts(prompts);
    ASSERT_EQ(db->count(), before + 2);
    db->exec("UPDATE PRODUCT SET PROD_NAME = 'renamed' WHERE PROD_ID = 'W2'");

    prompts.shown.clear();
    wb.undoLastWrite(prompts);
    ASSERT_TRUE(prompts.messages("error").empty()) << core::cp950::ToUtf8(prompts.messages("error")[0]);
    EXPECT_EQ(outcomes(), (std::vector<std::string>{"2 W1 已復原", "3 W2 保留"}));
    EXPECT_NE(explanation("W2").find("PROD_NAME"), std::string::npos) << explanation("W2");
    EXPECT_EQ(db->count(), before + 1);
    EXPECT_EQ(column("OLD", "PROD_NAME"), "kept");
    EXPECT_EQ(wb.lastWrite().kind, core::Report::Kind::None);

    wb.undoLastWrite(prompts);
    EXPECT_EQ(prompts.messages("error"), std::vector<std::string>{B5("本次沒有可復原的寫入")});
}

}  // namespace

namespace {

// `n` rows of codes `prefix`1.. (more than the writer's first batch, which is
// asked about a stop before it).
std::string SeriesRows(const std::string& prefix, int n) {
    std::string out = "Code,Barcode,Name,Price,Vip\n";
    for (int i = 1; i <= n; ++i) out += prefix + std::to_string(i) + ",,item," + std::to_string(i) + ",1\n";
    return out;
}

// A write stopped and then resumed with "資料寫入" again is one series: "復原寫入"
// asks about both together and takes PRODUCT back to what it was before the first.
TEST_F(HonestImport, AWriteStoppedAndResumedIsUndoneAsOne) {
    db->exec("INSERT INTO PRODUCT (PROD_ID, PROD_NAME) VALUES ('OLD', 'kept')");
    const int before = db->count();
    load(SeriesRows("S", 40), {0, 1, 2, 5, 6});
    convert();
    prompts.cancelQuestions = 0;
    prompts.cancelAfter = 1;
    wb.writeProducts(prompts);
    const int first = db->count() - before;
    ASSERT_GT(first, 0);
    ASSERT_LT(first, 40);
    prompts.cancelAfter = -1;
    wb.writeProducts(prompts);
    ASSERT_EQ(db->count(), before + 40);
    ASSERT_EQ(wb.seriesSize(), 2);

    // Each write's report can be shown again; the last report stays the one the
    // staging rows' outcomes come from.
    wb.showSeriesReport(0, prompts);
    EXPECT_EQ(wb.shownSeriesReport(), 0);
    EXPECT_EQ(wb.shownReport().count(Outcome::Written), first);
    EXPECT_EQ(wb.shownReport().count(Outcome::NotReached), 40 - first);
    EXPECT_EQ(wb.report().count(Outcome::Written), 40 - first);
    wb.showSeriesReport(-1, prompts);
    EXPECT_EQ(&wb.shownReport(), &wb.report());

    prompts.shown.clear();
    prompts.confirmations.push_back(true);
    wb.confirmUndoLastWrite(prompts);
    ASSERT_TRUE(prompts.messages("error").empty()) << core::cp950::ToUtf8(prompts.messages("error")[0]);
    EXPECT_EQ(prompts.messages("confirm"), std::vector<std::string>{B5("確定刪除本次轉檔後寫入的 40 筆商品?")});
    EXPECT_EQ(db->count(), before);
    EXPECT_EQ(column("OLD", "PROD_NAME"), "kept");
    EXPECT_EQ(wb.report().count(Outcome::Undone), 40);
    // The oldest write's lines first, in the sheet's order.
    ASSERT_EQ(wb.report().lines.size(), 40u);
    EXPECT_EQ(wb.report().lines.front().code, "S1");
    EXPECT_EQ(wb.report().lines.back().code, "S40");
    // Every staging record, whichever write wrote it, shows the undo.
    for (int r = 0; r < 40; ++r) EXPECT_EQ(wb.outcomes().at(r).outcome, Outcome::Undone) << r;
    EXPECT_FALSE(wb.canUndo());
    EXPECT_EQ(wb.seriesSize(), 0);
}

// A conversion starts a new series: the undo after it asks about, and takes
// back, only the writes made since.
TEST_F(HonestImport, AConversionStartsANewSeriesOfWrites) {
    const int before = db->count();
    load(SeriesRows("A", 3), {0, 1, 2, 5, 6});
    convert();
    wb.writeProducts(prompts);
    load(SeriesRows("B", 2), {});
    prompts.choices.push_back(core::Prompts::Choice::Yes);  // the staged records cleared first
    convert();
    wb.writeProducts(prompts);
    ASSERT_EQ(db->count(), before + 5);
    EXPECT_EQ(wb.seriesSize(), 1);
    prompts.shown.clear();
    prompts.confirmations.push_back(true);
    wb.confirmUndoLastWrite(prompts);
    EXPECT_EQ(prompts.messages("confirm"), std::vector<std::string>{B5("確定刪除本次寫入的 2 筆商品?")});
    EXPECT_EQ(db->count("WHERE PROD_ID LIKE 'A%'"), 3);
    EXPECT_EQ(db->count("WHERE PROD_ID LIKE 'B%'"), 0);
}

// Stopped on the earlier write after the later one was taken back: the later
// stays undone, the earlier stays to undo, and the error box says both.
TEST_F(HonestImport, AnUndoOfTheSeriesStoppedHalfwayKeepsTheEarlierWriteToUndo) {
    const int before = db->count();
    load(SeriesRows("H", 40), {0, 1, 2, 5, 6});
    convert();
    prompts.cancelQuestions = 0;
    prompts.cancelAfter = 1;
    wb.writeProducts(prompts);
    const int first = db->count() - before;
    ASSERT_GT(first, 0);
    prompts.cancelAfter = -1;
    wb.writeProducts(prompts);

    // The later write's undo asks twice (before its one block and before its
    // commit); the earlier one is stopped at its first question.
    prompts.shown.clear();
    prompts.cancelQuestions = 0;
    prompts.cancelAfter = 2;
    wb.undoLastWrite(prompts);
    EXPECT_EQ(prompts.messages("error"), std::vector<std::string>{B5(("已復原較後的寫入 " + std::to_string(40 - first) +
                                                                      " 筆；較早的寫入未復原：已停止，未刪除任何商品")
                                                                         .c_str())});
    EXPECT_EQ(db->count(), before + first);
    EXPECT_EQ(wb.seriesSize(), 1);

    prompts.cancelAfter = -1;
    prompts.shown.clear();
    prompts.confirmations.push_back(true);
    wb.confirmUndoLastWrite(prompts);
    EXPECT_EQ(prompts.messages("confirm"),
              std::vector<std::string>{B5(("確定刪除本次寫入的 " + std::to_string(first) + " 筆商品?").c_str())});
    EXPECT_EQ(db->count(), before);
}

}  // namespace
