// itemfeed-cli import, the program itself, against a real Firebird database file
// (embedded engine): the summary line, the messages on standard error and the
// exit status that scripts rely on.
//
// The per-user registry.ini ($XDG_CONFIG_HOME, pointed into the test's folder by
// dbtest::TempDir) names the settings files, as it does for the window; no file
// beside the built program takes part. One test copies the program instead, to
// show that the files beside the running binary are found without a registry.
// The test process and the program never hold the database file at the same time:
// the embedded engine opens a file for one process only.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DbTestSupport.h"
#include "ProgramRun.h"
#include "ScriptedPrompts.h"
#include "app/workbench/ReportFile.h"
#include "app/workbench/Workbench.h"
#include "core/Cp950.h"

namespace {

namespace fs = std::filesystem;

using testing_support::RunProgram;
using Outcome = testing_support::ProgramRun;

// The last line of standard output, without its line end.
std::string LastLine(const std::string& out) {
    std::string s = out;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    const auto nl = s.rfind('\n');
    return nl == std::string::npos ? s : s.substr(nl + 1);
}

// Staging field positions and the sheet columns that feed them.
struct Pair {
    int field;
    int column;
};
// Code, Barcode, Name, Price (store and member price), Unit.
const std::vector<Pair> kStandardPairs = {{0, 0}, {1, 1}, {2, 2}, {5, 3}, {6, 3}, {8, 4}};

class CliImport : public ::testing::Test {
protected:
    void SetUp() override {
        dbtest::CopyStandardDatabase(database, "NONE", false);
        settings.database = database.string();
        dbtest::WriteSettingsFiles(dir, settings);
        dbtest::WriteRegistryFile(dir);
    }

    // Writes a UTF-8 CSV sheet; returns its path.
    std::string sheet(const std::string& csv, const std::string& name = "items.csv") {
        dbtest::WriteFile(dir / name, csv);
        return (dir / name).string();
    }

    // Saves a template made in a workbench without a database, as a user would:
    // the sheet read, each target field paired with its column.
    std::string makeTemplate(const std::string& sheetPath, const std::vector<Pair>& pairs,
                             const std::string& name = "supplier.cds") {
        testing_support::ScriptedPrompts prompts;
        workbench::Workbench wb;
        wb.createStagingTable();
        wb.setUpWorkingTables(prompts);
        EXPECT_TRUE(wb.sheetLoading().loadSourceFile(sheetPath, prompts));
        for (const Pair& p : pairs) {
            wb.tables().gridCol.moveTo(p.field);
            EXPECT_TRUE(wb.sheetLoading().selectSourceColumn(p.column));
            wb.pairCurrentColumns(prompts);
        }
        EXPECT_EQ(wb.tables().dataMaping.recordCount(), static_cast<int>(pairs.size()));
        return wb.templates().saveTemplateFile((dir / name).string());
    }

    Outcome import(const std::vector<std::string>& args) { return RunProgram(ITEMFEED_CLI_PATH, args, dir.path()); }

    // Products of the database (the connection is closed again at once).
    int products(const std::string& where = "") {
        dbtest::Db db(dir, settings);
        return db.count(where);
    }
    void exec(const std::string& sql, const std::vector<std::string>& params = {}) {
        dbtest::Db db(dir, settings);
        db.exec(sql, params);
    }

    dbtest::TempDir dir;
    fs::path database = dir / "ledgra.fdb";
    dbtest::Settings settings;
};

// Rows 1..8: two new products, a blank row, a code known as a product code, a
// code known as a barcode, a code met earlier in the sheet, and two rows whose
// price is beyond any number (they fail to convert).
constexpr const char* kMixedSheet =
    "Code,Barcode,Name,Price,Unit\n"
    "A001,4710001,原子筆,12.5,\n"
    "A002,4710002,墨水,3,BOX\n"
    ",,,,\n"
    "EX01,,Known by code,5,\n"
    "B001,,Known by barcode,5,\n"
    "A002,,Again,1,\n"
    "A001,,Too dear,1E400,\n"
    "甲008,,Too dear,1E400,\n";

TEST_F(CliImport, CompletedRunWritesTheNewProductsOnceAndSaysWhatItDid) {
    exec("INSERT INTO PRODUCT (PROD_ID, PROD_NAME) VALUES ('EX01', 'old')");
    exec("INSERT INTO PRODUCT (PROD_ID, PROD_BARCODE, PROD_NAME) VALUES ('OLD1', 'B001', 'old')");
    const std::string items = sheet(kMixedSheet);
    const std::string tmpl = makeTemplate(items, kStandardPairs);

    const Outcome first = import({"import", items, "--template", tmpl});
    EXPECT_EQ(first.status, 0) << first.err;
    // Blank row 3 is neither staged nor failed, and not a skipped product.
    EXPECT_EQ(first.out, "staged 5, failed 2, written 2, skipped 3\n");
    // One line per row that failed, its 列 (as the report says) and code, in UTF-8;
    // nothing else.
    EXPECT_EQ(first.err, "第 8 列 A001\t門市售價超出數值範圍：1E400\n第 9 列 甲008\t門市售價超出數值範圍：1E400\n");

    {
        dbtest::Db db(dir, settings);
        EXPECT_EQ(db.count(), 4);
        EXPECT_EQ(db.value("SELECT PROD_NAME FROM PRODUCT WHERE PROD_ID = :ID", "PROD_NAME", {"A001"}),
                  dbtest::B5("原子筆"));
        EXPECT_EQ(db.value("SELECT UNITNAME FROM PRODUCT WHERE PROD_ID = :ID", "UNITNAME", {"A001"}), "PCE");
        EXPECT_EQ(db.value("SELECT PROD_NAME FROM PRODUCT WHERE PROD_ID = :ID", "PROD_NAME", {"A002"}),
                  dbtest::B5("墨水"));
    }

    // Again: everything staged is known now.
    const Outcome second = import({"import", "--template=" + tmpl, items});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, "staged 5, failed 2, written 0, skipped 5\n");
    EXPECT_EQ(products(), 4);
}

TEST_F(CliImport, DryRunInsertsNothingAndCountsWhatTheRealRunThenDoes) {
    exec("INSERT INTO PRODUCT (PROD_ID, PROD_NAME) VALUES ('EX01', 'old')");
    exec("INSERT INTO PRODUCT (PROD_ID, PROD_BARCODE, PROD_NAME) VALUES ('OLD1', 'B001', 'old')");
    // Besides the mixed rows: a code that equals a barcode staged earlier in the
    // same sheet, and a full-width code whose half-width form was staged earlier.
    const std::string items = sheet(std::string(kMixedSheet) +
                                    "C001,4710009,Pencil,2,\n"
                                    "4710009,,Same as a barcode above,2,\n"
                                    "Ｃ００１,,Full-width C001,2,\n");
    const std::string tmpl = makeTemplate(items, kStandardPairs);

    const Outcome dry = import({"import", items, "--template", tmpl, "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out, "staged 8, failed 2, written 3, skipped 5\n");
    EXPECT_EQ(dry.err, "第 8 列 A001\t門市售價超出數值範圍：1E400\n第 9 列 甲008\t門市售價超出數值範圍：1E400\n");
    EXPECT_EQ(products(), 2);

    const Outcome real = import({"import", items, "--template", tmpl});
    EXPECT_EQ(real.status, 0) << real.err;
    EXPECT_EQ(real.out, dry.out);
    EXPECT_EQ(products(), 5);
}

TEST_F(CliImport, DatabaseFailureEndsTheRunWithTheCountsSoFar) {
    // 1E20 is a number, but not one the NUMERIC(15,4) price column can take.
    const std::string items = sheet(
        "Code,Barcode,Name,Price,Unit\n"
        "F001,,First,1,\n"
        "F002,,Refused,1E20,\n"
        "F003,,Never reached,1,\n");
    const std::string tmpl = makeTemplate(items, kStandardPairs);

    const Outcome r = import({"import", items, "--template", tmpl});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "staged 3, failed 0, written 1, skipped 0\n");
    EXPECT_NE(r.err.find("overflow"), std::string::npos) << r.err;
    {
        dbtest::Db db(dir, settings);
        EXPECT_EQ(db.count("WHERE PROD_ID = 'F001'"), 1);  // committed before the failure
        EXPECT_EQ(db.count(), 1);
    }
}

// A PRODUCT without a unique index on PROD_ID: the check says once that two
// imports at once could write a product twice; with the key it says nothing.
TEST_F(CliImport, TheCheckWarnsOnceOfACodeWithoutAUniqueIndex) {
    const std::string items = sheet("Code,Barcode,Name,Price,Unit\nU1,,one,1,\nU2,,two,1,\n");
    const std::string tmpl = makeTemplate(items, kStandardPairs);
    const std::string warning = "PRODUCT 的 PROD_ID 沒有唯一索引";
    const Outcome keyed = import({"import", items, "--template", tmpl, "--dry-run"});
    EXPECT_EQ(keyed.status, 0) << keyed.err;
    EXPECT_EQ(keyed.err.find(warning), std::string::npos) << keyed.err;

    std::string key;
    {
        dbtest::Db db(dir, settings);
        key = db.value(
                    "SELECT TRIM(RDB$CONSTRAINT_NAME) AS N FROM RDB$RELATION_CONSTRAINTS WHERE "
                    "RDB$RELATION_NAME = 'PRODUCT' AND RDB$CONSTRAINT_TYPE = 'PRIMARY KEY'",
                    "N")
                  .value_or("");
    }
    ASSERT_FALSE(key.empty());
    exec("ALTER TABLE PRODUCT DROP CONSTRAINT " + key);
    const Outcome unkeyed = import({"import", items, "--template", tmpl, "--dry-run"});
    EXPECT_EQ(unkeyed.status, 0) << unkeyed.err;
    const auto at = unkeyed.err.find(warning);
    ASSERT_NE(at, std::string::npos) << unkeyed.err;
    EXPECT_EQ(unkeyed.err.find(warning, at + 1), std::string::npos) << unkeyed.err;
    EXPECT_EQ(LastLine(unkeyed.out), "staged 2, failed 0, written 2, skipped 0");
}

// The dry run is the write in a transaction that is rolled back: it finds what the
// database would refuse, lists every such record and goes on past it, and leaves
// the database as it was. Its report is saved too.
TEST_F(CliImport, DryRunListsWhatTheDatabaseWouldRefuse) {
    const std::string items = sheet(
        "Code,Barcode,Name,Price,Unit\n"
        "F001,,First,1,\n"
        "F002,,Refused,1E20,\n"
        "F003,,Third,1,\n"
        "F004,,Refused too,2E20,\n");
    const std::string tmpl = makeTemplate(items, kStandardPairs);
    const std::string report = (dir / "check.csv").string();

    const Outcome dry = import({"import", items, "--template", tmpl, "--dry-run", "--report", report});
    EXPECT_EQ(dry.status, 1) << dry.err;
    EXPECT_EQ(dry.out, "staged 4, failed 0, written 2, skipped 0\n");
    // Each refusal: its row and code, the reason naming the field and the value,
    // then the database's text on the next line.
    const auto refused = dry.err.find("第 3 列 F002：門市售價 1E20 超出欄位範圍\nSQL Server Error: ");
    ASSERT_NE(refused, std::string::npos) << dry.err;
    EXPECT_NE(dry.err.find("overflow", refused), std::string::npos) << dry.err;
    EXPECT_NE(dry.err.find("第 5 列 F004：門市售價 2E20 超出欄位範圍\n"), std::string::npos) << dry.err;
    EXPECT_EQ(products(), 0);

    const core::Report saved = workbench::LoadReport(report);
    EXPECT_EQ(saved.kind, core::Report::Kind::Check);
    ASSERT_EQ(saved.lines.size(), 4u);
    EXPECT_EQ(saved.lines[1].outcome, core::Outcome::Refused);
    EXPECT_EQ(saved.lines[2].outcome, core::Outcome::WouldWrite);

    // The real run stops where the dry run found the first refusal.
    const Outcome real = import({"import", items, "--template", tmpl});
    EXPECT_EQ(real.status, 1);
    EXPECT_EQ(real.out, "staged 4, failed 0, written 1, skipped 0\n");
    EXPECT_EQ(products(), 1);
}

// A write's report undoes the write: rows unchanged since are deleted, a row
// edited in between is kept and named, and nothing else is touched. A check's
// report, or one of another database, undoes nothing.
TEST_F(CliImport, UndoTakesBackWhatTheWriteReportSaysItWrote) {
    exec("INSERT INTO PRODUCT (PROD_ID, PROD_NAME) VALUES ('EX01', 'old')");
    const std::string items = sheet(
        "Code,Barcode,Name,Price,Unit\n"
        "U001,,One,1,\n"
        "EX01,,Known,1,\n"
        "U002,,Two,2,\n"
        "U003,,Three,3.25,\n");
    const std::string tmpl = makeTemplate(items, kStandardPairs);
    for (const char* ext : {"csv", "xlsx"}) {
        SCOPED_TRACE(ext);
        const std::string report = (dir / (std::string("write.") + ext)).string();
        const Outcome write = import({"import", items, "--template", tmpl, "--report", report});
        ASSERT_EQ(write.status, 0) << write.err;
        EXPECT_EQ(write.out, "staged 4, failed 0, written 3, skipped 1\n");
        // A workbook is made at the end from the journal kept beside it.
        EXPECT_EQ(dbtest::fs::exists(report + ".journal.csv"), std::string(ext) == "xlsx");
        exec("UPDATE PRODUCT SET PSALE_PRICE = 9 WHERE PROD_ID = 'U002'");  // sold at another price since
        // Sold since, in columns the import never writes.
        exec("UPDATE PRODUCT SET MEMO = 'x', LAST_SALE_DATE = CURRENT_DATE, STOCK_AMOUNT = 42 WHERE PROD_ID = 'U003'");

        const Outcome undo = import({"undo", report});
        EXPECT_EQ(undo.status, 0) << undo.err;
        EXPECT_EQ(undo.out, "undone 1, kept 2\n");
        EXPECT_NE(undo.err.find("第 4 列 U002\t此商品在寫入後已被修改：PSALE_PRICE"), std::string::npos) << undo.err;
        EXPECT_NE(undo.err.find("第 5 列 U003\t此商品在寫入後已被修改"), std::string::npos) << undo.err;
        EXPECT_EQ(products(), 3);
        EXPECT_EQ(products("WHERE PROD_ID IN ('EX01', 'U002', 'U003')"), 3);
        exec("DELETE FROM PRODUCT WHERE PROD_ID IN ('U002', 'U003')");
    }

    const std::string check = (dir / "check.csv").string();
    ASSERT_EQ(import({"import", items, "--template", tmpl, "--dry-run", "--report", check}).status, 0);
    const Outcome refused = import({"undo", check});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "undone 0, kept 0\n");
    EXPECT_NE(refused.err.find("此報告不是寫入報告"), std::string::npos) << refused.err;

    const std::string report = (dir / "other.csv").string();
    ASSERT_EQ(import({"import", items, "--template", tmpl, "--report", report}).status, 0);
    const std::string other = (dir / "other-database.csv").string();
    std::ifstream in(report, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t at = text.find(database.string()); at != std::string::npos; at = text.find(database.string(), at))
        text.replace(at, database.string().size(), "otherhost:/data/other.fdb");
    dbtest::WriteFile(other, text);
    // The 資料庫 cells edited: the report's seals no longer match.
    const Outcome elsewhere = import({"undo", other});
    EXPECT_EQ(elsewhere.status, 1);
    EXPECT_NE(elsewhere.err.find("報告內容已被修改，無法復原"), std::string::npos) << elsewhere.err;
    EXPECT_EQ(products(), 4);

    // A file that is no report, and one that is not there: a Chinese line first,
    // then the technical text; nothing deleted.
    const struct {
        std::string file, line, technical;
    } refusals[] = {
        {items, "這不是本程式的報告檔：請選擇寫入時存下的報告或記錄檔", "is not an itemfeed report"},
        {(dir / "none.csv").string(), "無法讀取這個報告檔：請確認它存在且是一般檔案，再重新選擇", "Cannot open file"},
    };
    for (const auto& r : refusals) {
        const Outcome o = import({"undo", r.file});
        EXPECT_EQ(o.status, 1) << r.file;
        const std::size_t lead = o.err.find(r.line), rest = o.err.find(r.technical);
        EXPECT_NE(lead, std::string::npos) << o.err;
        EXPECT_NE(rest, std::string::npos) << o.err;
        EXPECT_LT(lead, rest) << o.err;
    }
    EXPECT_EQ(products(), 4);
}

TEST_F(CliImport, FailuresBeforeTheRowsEndTheRunWithZeroCounts) {
    const std::string items = sheet("Code,Barcode,Name,Price,Unit\nG001,,Good,1,\n");
    const std::string tmpl = makeTemplate(items, kStandardPairs);
    dbtest::WriteFile(dir / "not-a-table.cds", "Code,Name\nthis is no template\n");
    const std::string noPairs = makeTemplate(items, {}, "empty.cds");

    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string errorText;  // UTF-8, somewhere on standard error
    };
    const Case cases[] = {
        {"template that is not a table file", {"import", items, "--template", (dir / "not-a-table.cds").string()}, ""},
        {"template that is missing", {"import", items, "--template", (dir / "missing.cds").string()}, ""},
        {"template without pairs", {"import", items, "--template", noPairs}, "樣本檔未設定!\n"},
        {"sheet that is missing",
         {"import", (dir / "missing.csv").string(), "--template", tmpl},
         (dir / "missing.csv").string() + ": no such file\n"},
    };
    for (const Case& c : cases) {
        const Outcome r = import(c.args);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, "staged 0, failed 0, written 0, skipped 0\n") << c.what;
        EXPECT_FALSE(r.err.empty()) << c.what;
        EXPECT_NE(r.err.find(c.errorText), std::string::npos) << c.what << ": " << r.err;
    }
    EXPECT_EQ(products(), 0);

    // The database file vanished: the connect fails with the window's start-up text.
    fs::remove(database);
    const Outcome r = import({"import", items, "--template", tmpl});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "staged 0, failed 0, written 0, skipped 0\n");
    // After the hint line and a blank line (see cli_startup_hint_test.cpp).
    EXPECT_EQ(r.err.find("\n\nException "), r.err.find('\n')) << r.err;
    EXPECT_NE(r.err.find(" in module itemfeed-cli at "), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(database));  // no database is made in its place
}

TEST_F(CliImport, WrongUseSaysHowAndTouchesNothing) {
    const std::string items = sheet("Code,Barcode,Name,Price,Unit\nH001,,Good,1,\n");
    const std::string tmpl = makeTemplate(items, kStandardPairs);
    const std::vector<std::vector<std::string>> cases = {
        {"import"},
        {"import", items},
        {"import", "--template", tmpl},
        {"import", items, "--template"},
        {"import", items, "--template="},
        {"import", items, "--template", tmpl, "--template", tmpl},
        {"import", items, items, "--template", tmpl},
        {"import", items, "--template", tmpl, "--dryrun"},
        {"import", items, "--template", tmpl, "--report"},
        {"import", items, "--template", tmpl, "--report", "r.txt"},
        {"import", items, "--template", tmpl, "--report=r.csv", "--report=r.csv"},
    };
    fs::remove(database);  // a bad --report is refused before any connect
    for (const auto& args : cases) {
        const Outcome r = import(args);
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_NE(r.err.find("usage: itemfeed-cli import FILE (--template T.cds | --auto) [--templates DIR]"),
                  std::string::npos)
            << shown << r.err;
        EXPECT_NE(r.err.find("staged N, failed F, written W, skipped S"), std::string::npos) << shown;
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"undo"}, {"undo", "a.csv", "b.csv"}, {"undo", "--force", "a.csv"}}) {
        const Outcome r = import(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("usage: itemfeed-cli undo REPORT"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(database));
}

TEST_F(CliImport, FindsTheSettingsFilesBesideTheRunningProgram) {
    // No registry.ini: the settings files beside the program decide, and the
    // program is the copy that runs, wherever it was started from.
    fs::remove(dir / "itemfeed" / "registry.ini");
    const fs::path copy = dir / "itemfeed-cli";
    fs::copy_file(ITEMFEED_CLI_PATH, copy);
    const std::string items = sheet("Code,Barcode,Name,Price,Unit\nK001,,Beside,1,\n");
    const std::string tmpl = makeTemplate(items, kStandardPairs);

    const Outcome r = RunProgram(copy, {"import", items, "--template", tmpl}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LastLine(r.out), "staged 1, failed 0, written 1, skipped 0");
    EXPECT_EQ(products("WHERE PROD_ID = 'K001'"), 1);
}

// --auto pairs by the titles below a banner (named on standard error as the
// title row); --title-row 0 keeps the banner as the titles, so nothing names
// PROD_ID and the run ends before converting.
TEST_F(CliImport, AutoPairsByTheTitlesBelowABanner) {
    const std::string items = sheet(
        "大同文具 2026 年報價單,,\n"
        "貨號,品名,售價\n"
        "N1,原子筆,12\n"
        "N2,墨水,3\n");
    const Outcome r = import({"import", items, "--auto"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "title row: 1\n");
    EXPECT_EQ(r.out, "staged 2, failed 0, written 2, skipped 0\n");
    EXPECT_EQ(products("WHERE PROD_ID IN ('N1', 'N2')"), 2);

    const Outcome banner = import({"import", items, "--auto", "--title-row", "0"});
    EXPECT_EQ(banner.status, 1);
    EXPECT_NE(banner.err.find("PROD_ID: no column's title names it"), std::string::npos) << banner.err;
    EXPECT_NE(banner.err.find("PSALE_PRICE"), std::string::npos) << banner.err;
    EXPECT_EQ(banner.out, "staged 0, failed 0, written 0, skipped 0\n");
    EXPECT_EQ(products(), 2);
    for (const auto& bad : std::vector<std::vector<std::string>>{
             {"import", items, "--auto", "--template", "t.cds"},
             {"import", items, "--auto", "--title-row", "-1"},
             {"import", items, "--auto", "--title-row", "x"},
             {"import", items, "--auto", "--title-sheet-row", "0"},
             {"import", items, "--auto", "--title-row", "1", "--title-sheet-row", "2"}})
        EXPECT_EQ(import(bad).status, 2) << bad.back();
}

// One numbering for people: two empty lines above the used range make the grid's
// row 0 the sheet's row 3. `title row: N` stays the grid row (0-based), the
// failure lines and the report name the sheet row, and --title-sheet-row takes the
// sheet row as the spreadsheet shows it.
TEST_F(CliImport, RowsAreNamedAsTheSpreadsheetNumbersThem) {
    const std::string items = sheet(
        "\n\n"
        "大同文具 2026 年報價單,,\n"
        "貨號,品名,售價\n"
        "R1,原子筆,12\n"
        "R2,墨水,abc\n");
    const fs::path report = dir / "r.csv";
    const Outcome r = import({"import", items, "--auto", "--dry-run", "--report", report.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "title row: 1\n第 6 列 R2\t門市售價不是數字：abc\n");
    const core::Report saved = workbench::LoadReport(report);
    ASSERT_EQ(saved.lines.size(), 2U);
    EXPECT_EQ(saved.lines[0].sheetRow, 5);
    EXPECT_EQ(saved.lines[1].sheetRow, 6);

    const Outcome bySheetRow = import({"import", items, "--auto", "--dry-run", "--title-sheet-row", "4"});
    EXPECT_EQ(bySheetRow.status, 0) << bySheetRow.err;
    EXPECT_EQ(bySheetRow.err, r.err);
    EXPECT_EQ(LastLine(bySheetRow.out), "staged 1, failed 1, written 1, skipped 0");
    const Outcome byGridRow = import({"import", items, "--auto", "--dry-run", "--title-row", "1"});
    EXPECT_EQ(byGridRow.err, bySheetRow.err);

    const Outcome outside = import({"import", items, "--auto", "--title-sheet-row", "2"});
    EXPECT_EQ(outside.status, 1);
    EXPECT_NE(outside.err.find("--title-sheet-row 2: the rows read are 3 to 6"), std::string::npos) << outside.err;
}

// A template whose titles moved: the run names them on standard error and ends
// before converting (status 1), unless --follow-titles (the pairs follow their
// titles) or --keep-columns (the pairs stay where they were) says what to do.
TEST_F(CliImport, TemplateTitlesThatMovedStopTheRunUnlessAFlagSaysWhatToDo) {
    const std::string before = sheet("Code,Name,Price\nM1,a,1\n", "before.csv");
    const std::string tmpl = makeTemplate(before, {{0, 0}, {2, 1}, {5, 2}, {6, 2}});
    const std::string after = sheet("Code,Size,Name,Price\nM1,s,a,1\n", "after.csv");
    const std::string named =
        "設定檔的標題與來源檔不符：\n"
        "「Name」（商品名稱）原在第 2 欄，現在第 3 欄\n"
        "「Price」（門市售價、會員售價）原在第 3 欄，現在第 4 欄\n";

    const Outcome stopped = import({"import", after, "--template", tmpl, "--dry-run"});
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.err.find(named), 0u) << stopped.err;
    EXPECT_NE(stopped.err.find("--follow-titles"), std::string::npos) << stopped.err;
    EXPECT_EQ(stopped.out, "staged 0, failed 0, written 0, skipped 0\n");

    // The pairs as read: the price pair reads the column of the name, the row
    // fails; with no row staged the run did not do its job.
    const Outcome kept = import({"import", after, "--template", tmpl, "--dry-run", "--keep-columns"});
    EXPECT_EQ(kept.status, 1) << kept.err;
    EXPECT_EQ(kept.err.find(named), 0u) << kept.err;
    EXPECT_EQ(LastLine(kept.out), "staged 0, failed 1, written 0, skipped 0");

    const Outcome followed = import({"import", after, "--template", tmpl, "--follow-titles"});
    EXPECT_EQ(followed.status, 0) << followed.err;
    EXPECT_EQ(followed.err, named);
    EXPECT_EQ(LastLine(followed.out), "staged 1, failed 0, written 1, skipped 0");
    EXPECT_EQ(products("WHERE PROD_ID = 'M1' AND PROD_NAME = 'a' AND PSALE_PRICE = 1"), 1);

    // A carton price inserted before the unit price under the same title: there is
    // no column to follow, so --follow-titles stops too; --keep-columns is the
    // clerk's explicit choice.
    const std::string carton = sheet("Code,Name,Price,Price\nM2,b,144,12\n", "carton.csv");
    const Outcome twice = import({"import", carton, "--template", tmpl, "--follow-titles"});
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.err.find("「Price」有兩欄：第 3、4 欄，請確認\n"), std::string::npos) << twice.err;
    EXPECT_EQ(twice.out, "staged 0, failed 0, written 0, skipped 0\n");
    EXPECT_EQ(products("WHERE PROD_ID = 'M2'"), 0);

    // Titles the vocabulary does not know, narrower than the rows below: the guess
    // would take the first product for the titles; the template's titles are all
    // in the row above it, so they are the titles and no product is lost.
    const std::string de = sheet("Art.-Nr.,Bezeichnung,Preis\nG1,Stift,2\n", "de-before.csv");
    const std::string deTemplate = makeTemplate(de, {{0, 0}, {2, 1}, {5, 2}, {6, 2}}, "de.cds");
    const std::string wide =
        sheet("Art.-Nr.,Bezeichnung,Preis\nG1,Stift,zwei,blau,rot,Satz,neu\nG2,Heft,3,,,,\n", "de-after.csv");
    const Outcome german = import({"import", wide, "--template", deTemplate, "--dry-run"});
    EXPECT_EQ(german.err, "第 2 列 G1\t門市售價不是數字：zwei\n") << "no title row line: row 0 holds the titles";
    EXPECT_EQ(LastLine(german.out), "staged 1, failed 1, written 1, skipped 0");

    // Both answers at once, or one without a template, is wrong use.
    for (const auto& bad : std::vector<std::vector<std::string>>{
             {"import", after, "--template", tmpl, "--follow-titles", "--keep-columns"},
             {"import", after, "--auto", "--keep-columns"}})
        EXPECT_EQ(import(bad).status, 2) << bad.back();
}

}  // namespace

namespace {

// --templates DIR without --template or --auto: the folder's template whose
// titles all fit is used (its columns followed by title); none that fits, or two
// that fit equally, end the run naming them; a workbook's third sheet is chosen.
TEST_F(CliImport, TheTemplateThatFitsTheTitlesIsUsed) {
    const fs::path folder = dir / "templates";
    fs::create_directories(folder);
    // Made on a sheet whose columns stood in another order.
    const std::string old = sheet("Name,Code,Barcode,Price,Unit\nPen,A0,1,1,\n", "old.csv");
    makeTemplate(old, {{0, 1}, {2, 0}, {5, 3}, {6, 3}}, "templates/宏達報價.cds");
    makeTemplate(old, {{0, 1}, {1, 2}, {2, 0}, {5, 3}, {8, 4}, {9, 4}}, "templates/other.cds");
    std::ofstream(folder / "broken.cds", std::ios::binary) << "not a template";
    const std::string items = sheet("Code,Name,Price\nA001,原子筆,12.5\nA002,墨水,3\n");

    const Outcome run = import({"import", items, "--templates", folder.string(), "--report", (dir / "r.csv").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "staged 2, failed 0, written 2, skipped 0\n") << run.err;
    EXPECT_NE(run.err.find("template: 宏達報價.cds\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("broken.cds"), std::string::npos) << run.err;
    EXPECT_EQ(products("WHERE PROD_ID = 'A002'"), 1);
    // The write's report names the template (the supplier's).
    std::ifstream saved(dir / "r.csv", std::ios::binary);
    const std::string report((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(report.find("設定檔：宏達報價.cds"), std::string::npos) << report;

    // Only the one that lacks titles: named with what it lacks, nothing written.
    fs::remove(folder / "宏達報價.cds");
    const Outcome none = import({"import", items, "--templates", folder.string()});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("other.cds: 3 of 5 titles found; the sheet lacks 「Barcode」、「Unit」"), std::string::npos)
        << none.err;
    // Two that fit equally: both named.
    makeTemplate(old, {{0, 1}, {2, 0}, {5, 3}, {6, 3}}, "templates/a.cds");
    makeTemplate(old, {{0, 1}, {2, 0}, {6, 3}, {5, 3}}, "templates/b.cds");
    const Outcome tied = import({"import", items, "--templates", folder.string()});
    EXPECT_EQ(tied.status, 1);
    EXPECT_NE(tied.err.find("templates that fit equally: a.cds, b.cds"), std::string::npos) << tied.err;
    EXPECT_EQ(products(), 2);

    // A sheet that is not in the workbook: status 2, nothing written.
    const Outcome missing = import({"import", items, "--auto", "--sheet-number", "2"});
    EXPECT_EQ(missing.status, 2) << missing.err;
    EXPECT_EQ(products(), 2);
}

// --update: names checked before connecting (a broken database setting would end
// the run with 1), the update's summary line, and the prices written.
TEST_F(CliImport, UpdateNamesKnownProductsColumnsAndCountsTheUpdates) {
    exec("INSERT INTO PRODUCT (PROD_ID, PROD_NAME, PSALE_PRICE) VALUES ('EX01', 'old', 4)");
    exec("INSERT INTO PRODUCT (PROD_ID, PROD_NAME, PSALE_PRICE) VALUES ('EX02', 'same', 5)");
    const std::string items = sheet(
        "Code,Barcode,Name,Price,Unit\n"
        "EX01,,New name,6,\n"
        "EX02,,same,5,\n"
        "N001,,New,7,\n"
        "EX01,,Again,8,\n");
    const std::string tmpl = makeTemplate(items, kStandardPairs);

    dbtest::Settings broken = settings;
    broken.database = (dir / "missing.fdb").string();
    dbtest::WriteSettingsFiles(dir, broken);
    // Unknown names, an empty part, and fields the template does not pair with a
    // column of their own (VIP_PRICE shares the store price's column).
    for (const std::string fields : {"NOPE", "PSALE_PRICE,", "PROD_ID", "FIRST_COST", "PSALE_PRICE,VIP_PRICE"}) {
        SCOPED_TRACE(fields);
        const Outcome r = import({"import", items, "--template", tmpl, "--update", fields});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
    }
    dbtest::WriteSettingsFiles(dir, settings);

    const Outcome dry = import({"import", items, "--template", tmpl, "--dry-run", "--update", "PSALE_PRICE,PROD_NAME"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out, "staged 4, failed 0, written 1, updated 1, skipped 2\n");
    EXPECT_EQ(products(), 2);

    const Outcome real = import({"import", items, "--template", tmpl, "--update=PSALE_PRICE,PROD_NAME"});
    EXPECT_EQ(real.status, 0) << real.err;
    EXPECT_EQ(real.out, dry.out);
    {
        dbtest::Db db(dir, settings);
        EXPECT_EQ(db.value("SELECT PSALE_PRICE FROM PRODUCT WHERE PROD_ID = 'EX01'", "PSALE_PRICE"), "6");
        EXPECT_EQ(db.value("SELECT PROD_NAME FROM PRODUCT WHERE PROD_ID = 'EX01'", "PROD_NAME"), "New name");
        EXPECT_EQ(db.count(), 3);
    }
    // Without --update the line keeps its form and known products stay.
    const Outcome plain = import({"import", items, "--template", tmpl});
    EXPECT_EQ(plain.out, "staged 4, failed 0, written 0, skipped 4\n");
}

}  // namespace
