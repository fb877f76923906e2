// The demo that the README's run command sets up: scripts/make-demo beside a
// program file, then start-up and a write on it, embedded.
#include <gtest/gtest.h>

#include <cstdio>

#include "DbTestSupport.h"
#include "ScriptedPrompts.h"
#include "core/Error.h"
#include "core/ImportReport.h"
#include "core/Text.h"
#include "core/WorkingTables.h"
#include "db/Session.h"
#include "db/SessionObjects.h"
#include "db/Writer.h"
#include "sheet/ReadSheet.h"

namespace {

using namespace dbtest;

int RunMakeDemo(const fs::path& program) {
    const std::string cmd =
        "'" + std::string(ITEMFEED_SOURCE_DIR) + "/scripts/make-demo' '" + program.string() + "' >/dev/null 2>&1";
    return std::system(cmd.c_str());
}

TEST(Demo, StartsUpOnTheEmbeddedDemoAndWritesItsSheet) {
    TempDir dir;
    ASSERT_EQ(RunMakeDemo(dir.programFile()), 0);
    for (const char* f : {"dbxconnections.ini", "dbxdrivers.ini", "demo/itemfeed-demo.fdb", "demo/supplier-sheet.csv",
                          "demo/supplier-sheet.cds"})
        EXPECT_TRUE(fs::exists(dir / f)) << f;

    core::WorkingTables tables;
    core::DefineStagingFields(tables.product);
    testing_support::ScriptedPrompts prompts;
    db::SessionPtr session = db::ConnectAndBind(dir.programFile(), tables.product, prompts);

    // The template pairs every mapped field with the sheet column of its title.
    tables.dataMaping.loadFromFile(dir / "demo" / "supplier-sheet.cds");
    sheet::SourceGrid grid;
    sheet::ReadSheet(dir / "demo" / "supplier-sheet.csv", grid);
    ASSERT_EQ(tables.dataMaping.recordCount(), 13);
    const auto& srcCol = tables.dataMaping.fieldByName("Src_Col");
    const auto& srcName = tables.dataMaping.fieldByName("Src_FiledName");
    const auto& tarName = tables.dataMaping.fieldByName("Tar_FiledName");
    for (tables.dataMaping.first(); !tables.dataMaping.eof(); tables.dataMaping.next()) {
        const int col = std::get<std::int32_t>(tables.dataMaping.value(srcCol));
        EXPECT_EQ(std::string(grid.Cell(col, 0)), tables.dataMaping.text(srcName));
        EXPECT_NE(tables.product.findField(tables.dataMaping.text(tarName)), nullptr);
    }

    // The sheet's rows staged the plain way (the conversion proper is the
    // workbench's). The check finds each kind of outcome the demo is made to show:
    // the known P0001, P0002 a second time, and D3001's price the database refuses.
    const auto& f = [&](const char* n) -> const core::Field& { return tables.product.fieldByName(n); };
    for (int row = 1; row < grid.RowCount(); ++row) {
        tables.product.append();
        tables.product.setString(f("PROD_ID"), grid.Cell(0, row));
        tables.product.setString(f("PROD_NAME"), grid.Cell(2, row));
        tables.product.setFloat(f("PSALE_PRICE"), core::ToNumber(grid.Cell(4, row), 0));
        tables.product.setFloat(f("VIP_PRICE"), core::ToNumber(grid.Cell(5, row), 0));
        tables.product.setString(f("PROVIDER_ID"), grid.Cell(6, row));
        tables.product.post();
    }
    core::Report check;
    db::WriteProducts(*session, tables.product, prompts, check, db::WriteMode::Check);
    EXPECT_EQ(check.count(core::Outcome::Known), 1);
    EXPECT_EQ(check.count(core::Outcome::Duplicate), 1);
    EXPECT_EQ(check.count(core::Outcome::Refused), 1);
    EXPECT_EQ(check.count(core::Outcome::WouldWrite), grid.RowCount() - 1 - 3);

    // The write stops at D3001; the rows before it are written.
    core::Report write;
    EXPECT_THROW(db::WriteProducts(*session, tables.product, prompts, write, db::WriteMode::Write), core::Error);
    EXPECT_EQ(write.count(core::Outcome::Refused), 1);
    EXPECT_EQ(write.count(core::Outcome::NotReached), 1);
    db::Query q(session->SQLConnection1, "Check");
    q.addLine("SELECT PROVIDER_NAME FROM PRODUCT WHERE PROD_ID = 'AB123'");
    q.open();
    EXPECT_EQ(q.fieldText("PROVIDER_NAME"), B5("許氏食品行"));
}

}  // namespace
