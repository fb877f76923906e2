// The whole road through the workbench against a real Firebird database file (the
// embedded engine, no server): connect and bind, read a sheet, pair, convert, write.
#include <gtest/gtest.h>

#include "DbTestSupport.h"
#include "ScriptedPrompts.h"
#include "app/workbench/Workbench.h"
#include "core/Cp950.h"

namespace {

// Takes a small CSV sheet to PRODUCT rows through one Workbench, then reads the rows back over a
// separate connection. The steps depend on each other: settings files before connecting, working
// tables before the sheet, pairs before the conversion, a conversion before the write.
// ScriptedPrompts plays the user, so each file name and confirmation is queued before the call
// that needs it.
TEST(DatabaseRoad, SheetToProductRowsOnceEach) {
    dbtest::TempDir dir;
    const auto database = dir / "ledgra.fdb";
    dbtest::CopyStandardDatabase(database, "NONE", false);
    dbtest::Settings settings;
    settings.database = database.string();
    dbtest::WriteSettingsFiles(dir, settings);

    testing_support::ScriptedPrompts prompts;
    workbench::Workbench wb;
    wb.connect(dir.programFile(), prompts);
    ASSERT_TRUE(wb.hasSession());
    wb.setUpWorkingTables(prompts);

    // The three RD lines are staged and the line of bare commas is the one skipped. RD001 has no
    // unit and must come out as PCE, while RD002 keeps BOX.
    dbtest::WriteFile(dir / "items.csv", "Code,Name,Price,Unit\nRD001,Pen,12.5,\nRD002,Ink,3,BOX\n,,,\nRD003,Cap,7,\n");
    prompts.fileNames.emplace_back((dir / "items.csv").string());
    wb.readSourceSheet(prompts);
    ASSERT_TRUE(wb.commandPanelShown());
    // pairCurrentColumns is given neither field nor column: both the gridCol position and the
    // source column must be set first.
    auto pair = [&](int field, int col) {
        wb.tables().gridCol.moveTo(field);
        wb.selectSourceColumn(col, prompts);
        wb.pairCurrentColumns(prompts);
    };
    pair(0, 0);  // PROD_ID
    pair(2, 1);  // PROD_NAME
    pair(5, 2);  // PSALE_PRICE
    pair(6, 2);  // VIP_PRICE
    pair(8, 3);  // UNITNAME
    prompts.confirmations.push_back(true);
    const auto counts = wb.confirmConversion(prompts);
    EXPECT_EQ(counts.staged, 3);
    EXPECT_EQ(counts.skipped, 1);

    // Drops the conversion's messages, so the exact comparison below sees only the write's.
    prompts.shown.clear();
    wb.writeProducts(prompts);
    ASSERT_TRUE(prompts.messages("error").empty()) << core::cp950::ToUtf8(prompts.messages("error")[0]);
    EXPECT_EQ(prompts.messages("information"),
              (std::vector<std::string>{core::Big5("階段作業完成!\n已寫入 3 筆，已存在略過 0 筆")}));
    EXPECT_EQ(wb.report().count(core::Outcome::Written), 3);
    wb.productWriting().writeProducts(prompts);  // a second run skips what the first wrote
    EXPECT_EQ(wb.report().count(core::Outcome::Written), 0);
    EXPECT_EQ(wb.report().count(core::Outcome::Known), 3);

    dbtest::Db check(dir, settings);
    EXPECT_EQ(check.count("WHERE PROD_ID STARTING WITH 'RD'"), 3);
    EXPECT_EQ(check.value("SELECT PROD_NAME FROM PRODUCT WHERE PROD_ID = :ID", "PROD_NAME", {"RD001"}), "Pen");
    EXPECT_EQ(check.value("SELECT UNITNAME FROM PRODUCT WHERE PROD_ID = :ID", "UNITNAME", {"RD001"}), "PCE");
    EXPECT_EQ(check.value("SELECT UNITNAME FROM PRODUCT WHERE PROD_ID = :ID", "UNITNAME", {"RD002"}), "BOX");
}

}  // namespace
