// The window after a write that was cut short (its journal has no end): it opens
// on its report panel showing "復原上次中斷的寫入", and that takes back what the
// write committed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QToolButton>

#include <memory>

#include "DbTestSupport.h"
#include "ScriptedPrompts.h"
#include "WindowTestSupport.h"
#include "app/window/FrmItemfeed.h"
#include "app/workbench/ReportFile.h"
#include "app/workbench/Workbench.h"
#include "core/WorkingTables.h"
#include "db/Session.h"
#include "db/Writer.h"

namespace {

TEST(InterruptedWrite, TheWindowOffersToUndoTheWriteCutShort) {
    dbtest::TempDir dir;
    const dbtest::fs::path database = dir / "ledgra.fdb";
    dbtest::CopyStandardDatabase(database, "NONE", false);
    dbtest::Settings settings;
    settings.database = database.string();
    dbtest::WriteSettingsFiles(dir, settings);
    testing_support::ScriptedPrompts prompts;
    {
        core::Table product("CDS_PRODUCT");
        core::DefineStagingFields(product);
        db::SessionPtr session = db::ConnectAndBind(dir.programFile(), product, prompts);
        for (const char* id : {"I1", "I2"}) dbtest::Stage(product, {.id = id});
        // Never finished: as if the program had been killed during the write.
        workbench::ReportJournal journal(workbench::NewJournalPath("items.csv"), 0600, false);
        db::WriteOptions options;
        options.journal = &journal;
        core::Report report;
        db::WriteProducts(*session, product, prompts, report, options);
    }
    dbtest::Db db(dir, settings);
    ASSERT_EQ(db.count("WHERE PROD_ID LIKE 'I%'"), 2);

    workbench::Workbench wb;
    wb.connect(dir.programFile(), prompts);
    auto form = std::make_unique<TFormItemfeed>(wb, &prompts);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_TRUE(wb.hasInterruptedWrite());
    ASSERT_TRUE(form->UndoInterruptedButton->isVisible());
    prompts.confirmations.push_back(true);
    QTest::mouseClick(form->UndoInterruptedButton, Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(prompts.messages("error").empty()) << core::cp950::ToUtf8(prompts.messages("error")[0]);
    EXPECT_EQ(db.count("WHERE PROD_ID LIKE 'I%'"), 0);
    EXPECT_FALSE(form->UndoInterruptedButton->isVisible());
}

}  // namespace
