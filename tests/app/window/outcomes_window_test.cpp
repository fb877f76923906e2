// The window after a check, a write, a cancel and an undo on a real database file:
// the outcome column and its tints, the figures line, the report panel and its
// buttons, and the command lock that lets only the cancel through while a run goes.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DbTestSupport.h"
#include "ScriptedPrompts.h"
#include "WindowTestSupport.h"
#include "app/window/FrmItemfeed.h"
#include "app/window/Grids.h"
#include "app/window/QtPrompts.h"
#include "app/window/ReportModel.h"
#include "app/window/TableModel.h"
#include "app/workbench/Workbench.h"
#include "core/Cp950.h"
#include "core/StopSignals.h"

namespace {

using window_test::B5;
using window_test::Q;
using window_test::U8;

// Scripted answers that also run `atQuestion` each time a command asks whether to
// stop, as the user acting at that record would.
class ActingPrompts : public testing_support::ScriptedPrompts {
public:
    std::function<void(int question)> atQuestion;
    // When set, the messages are shown in these real boxes instead of scripted.
    core::Prompts* boxes = nullptr;
    void information(const std::string& m) override { boxes ? boxes->information(m) : ScriptedPrompts::information(m); }
    void warning(const std::string& m) override { boxes ? boxes->warning(m) : ScriptedPrompts::warning(m); }
    void errorBox(const std::string& m) override { boxes ? boxes->errorBox(m) : ScriptedPrompts::errorBox(m); }
    // When set, the progress goes to this real bar too.
    core::Prompts* bar = nullptr;
    void setProgressMaximum(int maximum) override {
        ScriptedPrompts::setProgressMaximum(maximum);
        if (bar) bar->setProgressMaximum(maximum);
    }
    void setProgressPosition(int position) override {
        ScriptedPrompts::setProgressPosition(position);
        if (bar) bar->setProgressPosition(position);
    }
    void stepProgress() override { setProgressPosition(progressPosition + 1); }
    bool cancelRequested() override {
        const int asked = cancelQuestions;
        const bool stop = ScriptedPrompts::cancelRequested();
        if (atQuestion) atQuestion(asked);
        return stop;
    }
};

class OutcomesWindow : public ::testing::Test {
protected:
    void SetUp() override {
        const dbtest::fs::path database = dir / "ledgra.fdb";
        dbtest::CopyStandardDatabase(database, "NONE", false);
        dbtest::Settings settings;
        settings.database = database.string();
        dbtest::WriteSettingsFiles(dir, settings);
        db.emplace(dir, settings);
        db->exec("ALTER TABLE PRODUCT ADD CONSTRAINT CK_NO_BAD CHECK (PROD_NAME <> 'BAD')");
        db->exec("INSERT INTO PRODUCT (PROD_ID, PROD_NAME) VALUES ('OLD', 'known')");
        wb.connect(dir.programFile(), prompts);
        form = std::make_unique<TFormItemfeed>(wb, &prompts);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    // Reads a sheet of code, name, store price, member price and pairs the four.
    void load(const std::string& rows) {
        dbtest::WriteFile(dir / "sheet.csv", "Code,Name,Price,Vip\n" + rows);
        prompts.fileNames.emplace_back((dir / "sheet.csv").string());
        press(form->SpeedButton1);
        for (auto [target, col] : {std::pair{0, 0}, std::pair{2, 1}, std::pair{5, 2}, std::pair{6, 3}}) {
            wb.tables().gridCol.moveTo(target);
            wb.selectSourceColumn(col, prompts);
            wb.pairCurrentColumns(prompts);
        }
        prompts.confirmations.push_back(true);
        press(form->SpeedButton6);
        prompts.shown.clear();
        prompts.cancelQuestions = 0;  // the conversion asked once per row
    }
    static void press(QToolButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        QApplication::processEvents();
    }
    std::string cell(int row, int col) const { return U8(form->DBGrid1->model()->index(row, col).data().toString()); }
    std::vector<std::string> outcomeColumn() const {
        std::vector<std::string> out;
        for (int r = 0; r < form->DBGrid1->model()->rowCount(); ++r) out.push_back(cell(r, 0));
        return out;
    }
    QVariant tint(int row, int col) const { return form->DBGrid1->model()->index(row, col).data(Qt::BackgroundRole); }
    std::string reportCell(int row, int col) const {
        return U8(form->ReportList->model()->index(row, col).data().toString());
    }
    // `n` rows of codes `prefix`1.. with a price each: more than the writer's first
    // batch (it asks for a cancel before each batch).
    static std::string rows(const std::string& prefix, int n) {
        std::string out;
        for (int i = 1; i <= n; ++i) out += prefix + std::to_string(i) + ",item," + std::to_string(i) + ",1\n";
        return out;
    }
    std::vector<std::string> information() const {
        std::vector<std::string> out;
        for (const auto& m : prompts.messages("information")) out.push_back(core::cp950::ToUtf8(m));
        return out;
    }

    dbtest::TempDir dir;
    std::optional<dbtest::Db> db;
    ActingPrompts prompts;
    workbench::Workbench wb;
    std::unique_ptr<TFormItemfeed> form;
};

TEST_F(OutcomesWindow, CheckShowsEachRecordsOutcomeTheFiguresAndTheReport) {
    load("N1,pen,10,10\nOLD,again,5,5\nN1,twice,3,3\nN2,BAD,4,4\nN3,free,0,0\n");
    ASSERT_EQ(form->DBGrid1->model()->rowCount(), 5);
    EXPECT_EQ(outcomeColumn(), (std::vector<std::string>{"", "", "", "", ""}));
    press(form->CheckButton);
    ASSERT_TRUE(prompts.messages("error").empty()) << core::cp950::ToUtf8(prompts.messages("error")[0]);
    EXPECT_EQ(db->count(), 1);  // the check writes nothing

    EXPECT_EQ(outcomeColumn(), (std::vector<std::string>{"將寫入", "已存在", "檔內重複", "寫入失敗", "將寫入"}));
    EXPECT_EQ(U8(form->FiguresLine->text()),
              "暫存 5 筆 · 將寫入 2（其中 1 筆有提醒） · 已存在 1 · 檔內重複 1 · 寫入失敗 1");
    // Each kind its own tint, over the whole row; the price-0 warning is amber.
    const QVariant good = tint(0, 0), known = tint(1, 0), duplicate = tint(2, 0), bad = tint(3, 0), warned = tint(4, 0);
    for (const QVariant& v : {good, known, bad, warned}) EXPECT_TRUE(v.isValid());
    EXPECT_EQ(known, duplicate);
    EXPECT_NE(good, known);
    EXPECT_NE(good, bad);
    EXPECT_NE(good, warned);
    EXPECT_EQ(tint(3, 5), bad);

    // The report panel: row, code, name, outcome, reason; a click on a line makes
    // its record current in the staging grid.
    ASSERT_EQ(form->ReportList->model()->rowCount(), 5);
    EXPECT_EQ(reportCell(1, 0), "3");
    EXPECT_EQ(reportCell(1, 1), "OLD");
    EXPECT_EQ(reportCell(1, 3), "已存在");
    EXPECT_NE(reportCell(3, 4).find("CK_NO_BAD"), std::string::npos) << reportCell(3, 4);
    EXPECT_EQ(U8(form->StagingTabs->tabText(1)), "報告 (5)");
    EXPECT_TRUE(form->SaveReportButton->isEnabled());
    EXPECT_FALSE(form->UndoWriteButton->isEnabled());  // nothing written
    form->StagingTabs->setCurrentIndex(1);
    QApplication::processEvents();
    const QModelIndex line = form->ReportList->model()->index(3, 1);
    QTest::mouseClick(form->ReportList->viewport(), Qt::LeftButton, {}, form->ReportList->visualRect(line).center());
    QApplication::processEvents();
    EXPECT_EQ(form->StagingTabs->currentWidget(), form->DBGrid1);
    EXPECT_EQ(wb.tables().product.currentRow(), 3);

    // Deleting a record makes every outcome stale; the others keep their rows.
    wb.tables().product.moveTo(1);
    wb.tables().product.deleteRecord();
    QApplication::processEvents();
    EXPECT_EQ(outcomeColumn(), (std::vector<std::string>{"將寫入", "檔內重複", "寫入失敗", "將寫入"}));
    EXPECT_EQ(U8(form->FiguresLine->text()),
              "暫存 5 筆 · 將寫入 2（其中 1 筆有提醒） · 已存在 1 · 檔內重複 1 · 寫入失敗 1（需重新檢查）");
    EXPECT_TRUE(form->DBGrid1->model()->index(0, 1).data(Qt::ForegroundRole).isValid());  // greyed
    EXPECT_NE(tint(0, 0), good);                                                          // faded
}

// A row that did not convert is in the report panel; its line leads to the sheet
// row in the source grid.
TEST_F(OutcomesWindow, AConversionFailureLeadsToItsSheetRow) {
    load("K1,a,1,1\nK2,b,NT$5,5\nK3,c,3,3\n");
    EXPECT_EQ(U8(form->FiguresLine->text()), "轉入 2 · 轉檔失敗 1");
    ASSERT_EQ(form->ReportList->model()->rowCount(), 1);
    EXPECT_EQ(reportCell(0, 0), "3");
    EXPECT_EQ(reportCell(0, 3), "轉檔失敗");
    form->ReportListClick(0);
    // The cell that failed (the price) is current and selected.
    EXPECT_EQ(form->AdvStringGrid1->currentIndex().row(), 2);
    EXPECT_EQ(form->AdvStringGrid1->currentIndex().column(), 2);
    EXPECT_TRUE(form->AdvStringGrid1->selectionModel()->isSelected(form->AdvStringGrid1->currentIndex()));
    // The check's report keeps it at its row, between the two records, and its
    // figures keep it.
    press(form->CheckButton);
    EXPECT_EQ(reportCell(1, 0), "3");
    EXPECT_EQ(reportCell(1, 3), "轉檔失敗");
    EXPECT_EQ(outcomeColumn(), (std::vector<std::string>{"將寫入", "將寫入"}));
    EXPECT_EQ(U8(form->FiguresLine->text()), "暫存 2 筆 · 將寫入 2 · 已存在 0 · 檔內重複 0 · 寫入失敗 0 · 轉檔失敗 1");
}

// The report panel's filter shows the problems among the lines (the failures
// and the records to be written with a warning), what would be written, or one
// outcome, each with its count; a heading sorts; a click on a filtered line
// still leads to its own record.
TEST_F(OutcomesWindow, TheReportFilterAndSortFindTheProblems) {
    load("N1,pen,10,10\nOLD,again,5,5\nN2,BAD,4,4\nN3,free,0,0\nN4,x,NT$5,5\nN5,ok,2,2\n");
    press(form->CheckButton);
    QStringList entries;
    for (int i = 0; i < form->ReportFilter->count(); ++i) entries << form->ReportFilter->itemText(i);
    EXPECT_EQ(U8(entries.join(QLatin1Char('|'))),
              "全部 (6)|只看問題 (3)|只看寫入 (3)|將寫入 (3)|已存在 (1)|寫入失敗 (1)|轉檔失敗 (1)");
    EXPECT_EQ(U8(form->ReportShown->text()), "顯示 6 / 6 行");

    auto shownResults = [&] {
        std::vector<std::string> out;
        for (int r = 0; r < form->ReportList->model()->rowCount(); ++r) out.push_back(reportCell(r, 1));
        return out;
    };
    form->ReportFilter->setCurrentIndex(1);
    Q_EMIT form->ReportFilter->activated(1);
    EXPECT_EQ(shownResults(), (std::vector<std::string>{"N2", "N3", "N4"}));
    EXPECT_EQ(U8(form->ReportShown->text()), "顯示 3 / 6 行");
    // Sorted by the code, descending, by a click on its heading (twice).
    QHeaderView* header = form->ReportList->horizontalHeader();
    form->StagingTabs->setCurrentIndex(1);
    QApplication::processEvents();
    for (int click = 0; click < 2; ++click) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(1) + 5, header->height() / 2));
    }
    EXPECT_EQ(shownResults(), (std::vector<std::string>{"N4", "N3", "N2"}));
    // The first shown line is N3's record (the staging grid's row 3).
    form->ReportListClick(form->ReportFiltered->lineOf(1));
    EXPECT_EQ(wb.tables().product.currentRow(), 3);

    form->ReportFilter->setCurrentIndex(5);
    Q_EMIT form->ReportFilter->activated(5);
    EXPECT_EQ(shownResults(), (std::vector<std::string>{"N2"}));
}

// Each long step names itself on the bar with its count while it runs, and the
// bar's text goes when it ends.
TEST_F(OutcomesWindow, TheBarSaysWhichStepRunsAndHowFarItIs) {
    load(rows("P", 40));
    prompts.bar = &form->qtPrompts();
    for (auto [button, verb] : {std::pair{form->CheckButton, "檢查中 "}, std::pair{form->SpeedButton7, "寫入中 "}}) {
        std::string seen;
        prompts.atQuestion = [&](int asked) {
            if (asked == 1) seen = U8(form->ProgressBar1->text());
        };
        prompts.cancelQuestions = 0;
        press(button);
        EXPECT_TRUE(seen.starts_with(verb)) << seen;
        EXPECT_TRUE(seen.ends_with(" / 40 筆")) << seen;
        EXPECT_FALSE(form->ProgressBar1->isTextVisible());
    }
    prompts.bar = nullptr;
}

// A check or write lets go of the last report while it runs: the panel shows no
// line of it meanwhile, then the run's.
TEST_F(OutcomesWindow, ThePanelShowsNoLinesOfTheReportARunReplaces) {
    load(rows("R", 40));
    press(form->CheckButton);
    const int lines = form->ReportList->model()->rowCount();
    ASSERT_GE(lines, 40);  // a line each, and the remarks on the whole run
    for (QToolButton* button : {form->CheckButton, form->SpeedButton7}) {
        int shownLines = -1;
        std::string tab;
        prompts.atQuestion = [&](int asked) {
            if (asked != 1) return;
            QApplication::processEvents();
            shownLines = form->ReportList->model()->rowCount();
            tab = U8(form->StagingTabs->tabText(1));
            // What a repaint of the panel asks for.
            form->ReportList->viewport()->repaint();
        };
        prompts.cancelQuestions = 0;
        press(button);
        EXPECT_EQ(shownLines, 0);
        EXPECT_EQ(tab, "報告");
        EXPECT_EQ(form->ReportList->model()->rowCount(), lines);
        EXPECT_EQ(cell(0, 0), button == form->CheckButton ? "將寫入" : "已寫入");
        EXPECT_EQ(U8(form->StagingTabs->tabText(1)), "報告 (" + std::to_string(lines) + ")");
    }
    prompts.atQuestion = nullptr;
}

// Cancel at the writer's next stop (between batches): the records before it are
// written and stay, the report says so, the closing box says how far it got, and
// the rest can be written later.
TEST_F(OutcomesWindow, CancelMidWriteKeepsTheRowsBeforeItAndTheReportTrue) {
    load(rows("W", 40));
    bool cancelShown = false;
    bool commandsOff = false;
    prompts.atQuestion = [&](int asked) {
        if (asked != 1) return;
        cancelShown = form->CancelButton->isVisible();
        commandsOff = !form->SpeedButton7->isEnabled() && !form->CheckButton->isEnabled() && !form->Edit1->isEnabled();
    };
    prompts.cancelAfter = 1;
    press(form->SpeedButton7);
    EXPECT_TRUE(cancelShown);
    EXPECT_TRUE(commandsOff);
    EXPECT_TRUE(form->CancelButton->isHidden());
    EXPECT_TRUE(form->SpeedButton7->isEnabled());
    const int written = db->count("WHERE PROD_ID LIKE 'W%'");
    ASSERT_GT(written, 0);
    ASSERT_LT(written, 40);
    EXPECT_EQ(information(), std::vector<std::string>{"已取消：已寫入 " + std::to_string(written) + " 筆，未執行 " +
                                                      std::to_string(40 - written) + " 筆"});
    const std::vector<std::string> outcomes = outcomeColumn();
    for (int r = 0; r < 40; ++r) EXPECT_EQ(outcomes[r], r < written ? "已寫入" : "未執行") << r;
    EXPECT_EQ(U8(form->FiguresLine->text()), "已寫入 " + std::to_string(written) +
                                                 " · 已存在 0 · 檔內重複 0 · 寫入失敗 0 · 未執行 " +
                                                 std::to_string(40 - written) + "（已取消）");
    EXPECT_TRUE(form->UndoWriteButton->isEnabled());

    prompts.cancelAfter = -1;
    prompts.shown.clear();
    press(form->SpeedButton7);
    EXPECT_EQ(db->count("WHERE PROD_ID LIKE 'W%'"), 40);
    EXPECT_EQ(outcomeColumn()[written - 1], "已存在");
    EXPECT_EQ(outcomeColumn()[written], "已寫入");
}

// "儲存報告…" runs like the other long steps: its progress on the bar, "取消"
// shown, and a stop leaves no report under the chosen name.
TEST_F(OutcomesWindow, SavingTheReportTalksAndCanBeStopped) {
    load(rows("V", 40));
    press(form->CheckButton);
    prompts.bar = &form->qtPrompts();
    const std::string saved = (dir / "check.xlsx").string();
    std::string seen;
    bool cancelShown = false;
    prompts.atQuestion = [&](int) {
        seen = U8(form->ProgressBar1->text());
        cancelShown = form->CancelButton->isVisible();
    };
    prompts.cancelQuestions = 0;
    prompts.cancelAfter = 0;
    prompts.fileNames.emplace_back(saved);
    press(form->SaveReportButton);
    EXPECT_TRUE(seen.starts_with("正在儲存報告… ")) << seen;
    EXPECT_TRUE(cancelShown);
    EXPECT_FALSE(dbtest::fs::exists(saved));
    EXPECT_EQ(information().back(), "已取消：報告沒有儲存");
    EXPECT_TRUE(form->CancelButton->isHidden());
    EXPECT_TRUE(form->SaveReportButton->isEnabled());

    prompts.cancelAfter = -1;
    prompts.fileNames.emplace_back(saved);
    press(form->SaveReportButton);
    prompts.bar = nullptr;
    ASSERT_TRUE(prompts.messages("error").empty()) << core::cp950::ToUtf8(prompts.messages("error")[0]);
    EXPECT_TRUE(dbtest::fs::exists(saved));
}

// A write stopped and resumed: the panel offers each write's report, and one
// "復原寫入" takes both writes back.
TEST_F(OutcomesWindow, AResumedWriteOffersEachWritesReportAndOneUndoForBoth) {
    load(rows("R", 40));
    prompts.cancelAfter = 1;
    press(form->SpeedButton7);
    const int first = db->count("WHERE PROD_ID LIKE 'R%'");
    ASSERT_GT(first, 0);
    EXPECT_TRUE(form->ReportChoice->isHidden());  // one write: nothing to choose
    prompts.cancelAfter = -1;
    press(form->SpeedButton7);
    ASSERT_EQ(db->count("WHERE PROD_ID LIKE 'R%'"), 40);
    ASSERT_FALSE(form->ReportChoice->isHidden());
    QStringList entries;
    for (int i = 0; i < form->ReportChoice->count(); ++i) entries << form->ReportChoice->itemText(i);
    EXPECT_EQ(U8(entries.join(QLatin1Char('|'))), "最新的報告|第 1 次寫入|第 2 次寫入");

    form->ReportChoice->setCurrentIndex(1);
    Q_EMIT form->ReportChoice->activated(1);
    // The first write's 40 lines as its journal keeps them, and its note.
    EXPECT_EQ(form->ReportList->model()->rowCount(), 41);
    EXPECT_EQ(reportCell(0, 3), "已寫入");
    EXPECT_EQ(reportCell(first - 1, 3), "已寫入");
    EXPECT_EQ(reportCell(first, 3), "未執行");
    EXPECT_EQ(reportCell(39, 3), "未執行");
    EXPECT_EQ(outcomeColumn()[0], "已存在");  // the staging grid keeps the last write's outcomes

    prompts.confirmations.push_back(true);
    press(form->UndoWriteButton);
    EXPECT_EQ(prompts.messages("confirm"), std::vector<std::string>{B5("確定刪除本次轉檔後寫入的 40 筆商品?")});
    EXPECT_EQ(db->count("WHERE PROD_ID LIKE 'R%'"), 0);
    EXPECT_EQ(outcomeColumn(), std::vector<std::string>(40, "已復原"));
    EXPECT_TRUE(form->ReportChoice->isHidden());
    EXPECT_EQ(reportCell(0, 3), "已復原");
}

// While the write runs, the lock swallows what the user does to the window except
// the cancel: Escape stops the run at the next record, Ctrl+Delete deletes nothing.
TEST_F(OutcomesWindow, EscapeStopsARunAndNothingElseActsMeanwhile) {
    load(rows("E", 40));
    prompts.atQuestion = [&](int asked) {
        if (asked != 1) return;
        QTest::keyClick(form->DBGrid1, Qt::Key_Delete, Qt::ControlModifier);  // no "Delete record?" box
        QTest::keyClick(form->Edit1, Qt::Key_X);
        QTest::keyClick(form->DBGrid1, Qt::Key_Escape);
    };
    press(form->SpeedButton7);
    ASSERT_TRUE(prompts.messages("error").empty());
    EXPECT_EQ(wb.tables().product.recordCount(), 40);
    EXPECT_EQ(form->Edit1->text().right(1), Q("v"));  // still the sheet's path
    const int written = db->count("WHERE PROD_ID LIKE 'E%'");
    EXPECT_GT(written, 0);
    EXPECT_LT(written, 40);
    EXPECT_EQ(information(), std::vector<std::string>{"已取消：已寫入 " + std::to_string(written) + " 筆，未執行 " +
                                                      std::to_string(40 - written) + " 筆"});
    EXPECT_TRUE(wb.report().cancelled);
}

// A write whose insert waits for a row another program holds: the window keeps
// handling events meanwhile, and Escape ends the statement that waits (without
// it the insert would wait out the lock timeout and fail on the key).
TEST_F(OutcomesWindow, EscapeEndsAStatementThatWaitsOnAnotherProgram) {
    load("W1,held,10,10\nW2,free,10,10\n");
    dbtest::Db holder(dir, {db->connection.params().value("Database")});
    holder.connection.beginTransaction();
    holder.exec("INSERT INTO PRODUCT (PROD_ID, PROD_NAME) VALUES ('W1', 'held elsewhere')");
    QTimer::singleShot(300, form.get(), [this] { QTest::keyClick(form->DBGrid1, Qt::Key_Escape); });
    press(form->SpeedButton7);
    holder.connection.rollbackTransaction();
    // Stopped as between records: nothing refused, the two not reached.
    EXPECT_TRUE(prompts.messages("error").empty()) << core::cp950::ToUtf8(prompts.messages("error")[0]);
    EXPECT_EQ(information(), std::vector<std::string>{"已取消：已寫入 0 筆，未執行 2 筆"});
    EXPECT_TRUE(wb.report().cancelled);
    EXPECT_EQ(db->count("WHERE PROD_ID LIKE 'W%'"), 0);
    EXPECT_FALSE(form->commandRunning());
}

// Closing the window during a run asks first; on Yes the run stops and the window
// closes once it has.
TEST_F(OutcomesWindow, ClosingDuringARunAsksThenStopsAndCloses) {
    load(rows("C", 40));
    prompts.confirmations.push_back(true);
    prompts.atQuestion = [&](int asked) {
        if (asked == 1) form->close();
    };
    press(form->SpeedButton7);
    EXPECT_EQ(prompts.messages("confirm"), std::vector<std::string>{B5("作業進行中，確定停止並關閉視窗?")});
    EXPECT_GT(db->count("WHERE PROD_ID LIKE 'C%'"), 0);
    EXPECT_LT(db->count("WHERE PROD_ID LIKE 'C%'"), 40);
    QApplication::processEvents();
    EXPECT_FALSE(form->isVisible());
}

// Closing with staged products asks, counting those closing would lose: every
// record before a write; after it, the refused ones and those edited since.
TEST_F(OutcomesWindow, ClosingWithUnwrittenProductsAsksFirst) {
    load("W1,a,1,1\nW2,b,2,2\nOLD,c,3,3\nW3,BAD,4,4\n");
    form->close();  // No (the scripted default): the window stays
    EXPECT_EQ(prompts.messages("confirm"), std::vector<std::string>{B5("暫存區有 4 筆商品尚未寫入資料庫，確定關閉?")});
    EXPECT_TRUE(form->isVisible());

    press(form->SpeedButton7);
    ASSERT_EQ(db->count("WHERE PROD_ID LIKE 'W%'"), 2);  // W3 refused
    // The bar is full at the end of the write.
    EXPECT_EQ(prompts.progressPosition, prompts.progressMaximum);
    EXPECT_EQ(prompts.progressMaximum, 4);
    prompts.shown.clear();
    core::Table& p = wb.tables().product;
    p.moveTo(0);
    p.edit();
    p.setString(p.fieldByName("PROD_NAME"), "changed");
    p.post();
    form->close();
    EXPECT_EQ(prompts.messages("confirm"), std::vector<std::string>{B5("暫存區有 2 筆商品尚未寫入資料庫，確定關閉?")});
    EXPECT_TRUE(form->isVisible());

    prompts.confirmations.push_back(true);
    form->close();
    EXPECT_FALSE(form->isVisible());
}

// After a check, the closing question counts only what a write would take: not
// the code the database has, nor the second row of a code; its default is No.
TEST_F(OutcomesWindow, ClosingAfterACheckCountsOnlyWhatAWriteWouldTake) {
    load("K1,a,1,1\nOLD,c,3,3\nK1,again,1,1\nK2,b,2,2\n");
    press(form->CheckButton);
    prompts.shown.clear();
    form->close();
    EXPECT_EQ(prompts.messages("confirm"), std::vector<std::string>{B5("暫存區有 2 筆商品尚未寫入資料庫，確定關閉?")});
    EXPECT_TRUE(form->isVisible());
}

// F8 and F9 with nothing staged say what to do instead of checking nothing;
// F5 and F6 with no pairs say how to pair.
TEST_F(OutcomesWindow, CommandsWithNothingToWorkOnSayWhatToDoFirst) {
    dbtest::WriteFile(dir / "sheet.csv", "Code,Name\nA1,a\n");
    prompts.fileNames.emplace_back((dir / "sheet.csv").string());
    press(form->SpeedButton1);
    prompts.shown.clear();
    for (QToolButton* b : {form->CheckButton, form->SpeedButton7}) press(b);
    EXPECT_EQ(prompts.messages("warning"),
              (std::vector<std::string>{B5("暫存區沒有商品，請先轉檔"), B5("暫存區沒有商品，請先轉檔")}));
    EXPECT_TRUE(prompts.messages("information").empty());
    prompts.shown.clear();
    wb.tables().dataMaping.emptyDataSet();
    for (QToolButton* b : {form->SpeedButton5, form->SpeedButton6}) press(b);
    EXPECT_EQ(prompts.messages("warning"), (std::vector<std::string>{B5("樣本檔未設定!\n請先關聯欄位或讀取設定檔"),
                                                                     B5("樣本檔未設定!\n請先關聯欄位或讀取設定檔")}));
}

TEST_F(OutcomesWindow, NothingIsAskedOnCloseOnceEverythingIsWritten) {
    load("V1,a,1,1\nV1,again,1,1\nOLD,c,3,3\n");
    press(form->SpeedButton7);
    ASSERT_EQ(db->count("WHERE PROD_ID = 'V1'"), 1);
    prompts.shown.clear();
    form->close();
    EXPECT_TRUE(prompts.messages("confirm").empty());
    EXPECT_FALSE(form->isVisible());
}

// SIGTERM while a write runs: the write stops at its next batch, the window
// closes after it without asking (the session is ending), and what was written
// stays.
TEST_F(OutcomesWindow, SigtermDuringAWriteStopsItAndClosesWithoutAsking) {
    core::StopSignals::install();
    form->watchStopSignals();
    load(rows("T", 40));
    prompts.atQuestion = [&](int asked) {
        if (asked == 1) std::raise(SIGTERM);
    };
    press(form->SpeedButton7);
    QApplication::processEvents();
    EXPECT_TRUE(prompts.messages("confirm").empty());
    EXPECT_GT(db->count("WHERE PROD_ID LIKE 'T%'"), 0);
    EXPECT_LT(db->count("WHERE PROD_ID LIKE 'T%'"), 40);
    EXPECT_TRUE(wb.report().cancelled);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(core::StopSignals::received(), SIGTERM);
    // The run's closing box is not shown: nobody is left to answer it.
    EXPECT_TRUE(information().empty());
    core::StopSignals::reset();
}

// The window's own boxes (not scripted ones): SIGTERM during a check or a write
// stops the run at its next record or batch and the window closes without a box
// waiting for an answer; the run's closing text goes to the status line. Any box
// shown is closed by the guard and fails the test.
TEST_F(OutcomesWindow, SigtermDuringACheckOrAWriteClosesTheRealWindowWithNoBoxLeft) {
    core::StopSignals::install();
    for (const bool write : {false, true}) {
        SCOPED_TRACE(write ? "write" : "check");
        form = std::make_unique<TFormItemfeed>(wb, &prompts);
        form->watchStopSignals();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        if (write) prompts.choices.push_back(ActingPrompts::Choice::Yes);  // the check's records go first
        load(rows(write ? "S" : "Q", 40));
        prompts.boxes = &form->qtPrompts();
        prompts.atQuestion = [&](int asked) {
            if (asked == 1) std::raise(SIGTERM);
        };
        int boxesSeen = 0;
        QTimer guard;
        QObject::connect(&guard, &QTimer::timeout, [&] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                ++boxesSeen;
                box->close();
            }
        });
        guard.start(20);
        press(write ? form->SpeedButton7 : form->CheckButton);
        for (int spin = 0; spin < 20 && form->isVisible(); ++spin) QTest::qWait(10);
        guard.stop();
        prompts.boxes = nullptr;
        EXPECT_EQ(boxesSeen, 0);
        EXPECT_FALSE(form->isVisible());
        EXPECT_TRUE(wb.report().cancelled);
        EXPECT_NE(U8(form->statusBar()->currentMessage()).find("已取消"), std::string::npos)
            << U8(form->statusBar()->currentMessage());
        const int written = db->count("WHERE PROD_ID LIKE 'S%'");
        if (write) {
            EXPECT_GT(written, 0);
        }
        EXPECT_LT(written, 40);
        EXPECT_EQ(core::StopSignals::received(), SIGTERM);
        core::StopSignals::reset();
    }
}

TEST_F(OutcomesWindow, UndoAsksThenTakesTheWriteBackAndTheReportIsSaved) {
    load("U1,a,1,1\nU2,b,2,2\nOLD,c,3,3\n");
    press(form->SpeedButton7);
    ASSERT_EQ(db->count(), 3);
    ASSERT_TRUE(form->UndoWriteButton->isEnabled());

    press(form->UndoWriteButton);  // No: nothing happens
    EXPECT_EQ(prompts.messages("confirm"), std::vector<std::string>{B5("確定刪除本次寫入的 2 筆商品?")});
    EXPECT_EQ(db->count(), 3);
    prompts.confirmations.push_back(true);
    press(form->UndoWriteButton);
    EXPECT_EQ(db->count(), 1);
    EXPECT_EQ(outcomeColumn(), (std::vector<std::string>{"已復原", "已復原", ""}));
    EXPECT_EQ(U8(form->FiguresLine->text()), "已復原 2 · 保留 0");
    EXPECT_FALSE(form->UndoWriteButton->isEnabled());

    // "儲存報告…" proposes the sheet's name as a workbook first; the undo's report
    // is what is saved.
    const std::string saved = (dir / "undo.csv").string();
    prompts.fileNames.emplace_back(saved);
    const int busyBefore = prompts.busyCalls;
    press(form->SaveReportButton);
    EXPECT_GT(prompts.busyCalls, busyBefore);  // the hourglass while it saves
    EXPECT_EQ(prompts.busyDepth, 0);
    ASSERT_TRUE(prompts.messages("error").empty()) << core::cp950::ToUtf8(prompts.messages("error")[0]);
    const auto& save = prompts.shown.back();
    EXPECT_EQ(save.kind, "save");
    EXPECT_EQ(save.extension, "xlsx");
    EXPECT_EQ(prompts.lastDialog.defaultName, "sheet-報告.xlsx");
    // It asks before replacing a file, and opens first beside the sheet.
    EXPECT_TRUE(prompts.lastDialog.confirmReplace);
    EXPECT_EQ(prompts.lastDialog.firstFolder, dir.path().string());
    EXPECT_TRUE(dbtest::fs::exists(saved));
}

}  // namespace

namespace {

// Not a test: writes the pictures of the window after a check of the demo sheet
// for the README, into the folder ITEMFEED_SCREENSHOT_DIR names (run with
// --gtest_also_run_disabled_tests): check.png (the staging grid) and report.png
// (the report panel).
TEST(OutcomesScreenshot, DISABLED_AfterACheckOfTheDemoSheet) {
    const char* out = std::getenv("ITEMFEED_SCREENSHOT_DIR");
    ASSERT_NE(out, nullptr);
    dbtest::TempDir dir;
    const std::string make = "'" + std::string(ITEMFEED_SOURCE_DIR) + "/scripts/make-demo' '" +
                             dir.programFile().string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    testing_support::ScriptedPrompts prompts;
    workbench::Workbench wb;
    wb.connect(dir.programFile(), prompts);
    TFormItemfeed form(wb, &prompts);
    form.resize(900, 860);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    prompts.fileNames.emplace_back((dir / "demo/supplier-sheet.csv").string());
    QTest::mouseClick(form.SpeedButton1, Qt::LeftButton);
    prompts.fileNames.emplace_back((dir / "demo/supplier-sheet.cds").string());
    QTest::mouseClick(form.SpeedButton4, Qt::LeftButton);
    prompts.confirmations.push_back(true);
    QTest::mouseClick(form.SpeedButton6, Qt::LeftButton);
    QTest::mouseClick(form.CheckButton, Qt::LeftButton);
    ASSERT_TRUE(prompts.messages("error").empty()) << core::cp950::ToUtf8(prompts.messages("error")[0]);
    wb.tables().product.moveTo(2);
    QTest::qWait(50);
    const QString folder = QString::fromLocal8Bit(out);
    ASSERT_TRUE(form.grab().save(folder + QStringLiteral("/check.png")));
    form.StagingTabs->setCurrentIndex(1);
    form.ReportList->selectRow(10);
    QTest::qWait(50);
    ASSERT_TRUE(form.grab().save(folder + QStringLiteral("/report.png")));
}

}  // namespace

namespace {

// Not a test: writes the picture of the report panel showing only the problems
// after a check of a large sheet (ITEMFEED_SCREENSHOT_ROWS rows, 100,000 unless
// told; three of them bad) into the folder ITEMFEED_SCREENSHOT_DIR names, as
// problems.png (run with --gtest_also_run_disabled_tests).
TEST(OutcomesScreenshot, DISABLED_TheProblemsOfALargeCheck) {
    const char* out = std::getenv("ITEMFEED_SCREENSHOT_DIR");
    ASSERT_NE(out, nullptr);
    const char* rowsText = std::getenv("ITEMFEED_SCREENSHOT_ROWS");
    const int rows = rowsText ? std::atoi(rowsText) : 100000;
    ASSERT_GT(rows, 10);
    dbtest::TempDir dir;
    const std::string make = "'" + std::string(ITEMFEED_SOURCE_DIR) + "/scripts/make-demo' '" +
                             dir.programFile().string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    // The demo sheet's columns; every row a new product of a known supplier and
    // category, but for three: a price written with its currency (not
    // converted), a price with a digit held down (refused by the database), and
    // a supplier the database does not know (a warning).
    std::string sheet = "貨號,條碼,品名,定價,售價,會員價,廠商,單位,進價,類別,出版社,作者,譯者\n";
    sheet.reserve(static_cast<std::size_t>(rows) * 64);
    for (int i = 1; i <= rows; ++i) {
        const std::string code = "L" + std::to_string(100000 + i);
        if (i == rows / 4)
            sheet += code + ",,辦公文具組,NT$150,NT$135,120,S001,組,90,A01,,,\n";
        else if (i == rows / 2)
            sheet += code + ",,文具禮盒,1200,9999999999999999,999,S001,盒,800,A01,,,\n";
        else if (i == rows / 4 * 3)
            sheet += code + ",,牛奶糖,25,20,18,S009,包,10,A01,,,\n";
        else
            sheet += code + ",,原子筆（藍）,12,10,9,S001,支,6,A01,,,\n";
    }
    dbtest::WriteFile(dir / "large-sheet.csv", core::Big5(sheet));
    testing_support::ScriptedPrompts prompts;
    workbench::Workbench wb;
    wb.connect(dir.programFile(), prompts);
    TFormItemfeed form(wb, &prompts);
    form.resize(900, 860);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    prompts.fileNames.emplace_back((dir / "large-sheet.csv").string());
    QTest::mouseClick(form.SpeedButton1, Qt::LeftButton);
    prompts.fileNames.emplace_back((dir / "demo/supplier-sheet.cds").string());
    QTest::mouseClick(form.SpeedButton4, Qt::LeftButton);
    prompts.confirmations.push_back(true);
    QTest::mouseClick(form.SpeedButton6, Qt::LeftButton);
    QTest::mouseClick(form.CheckButton, Qt::LeftButton);
    ASSERT_TRUE(prompts.messages("error").empty()) << core::cp950::ToUtf8(prompts.messages("error")[0]);
    form.StagingTabs->setCurrentIndex(1);
    form.ReportFilter->setCurrentIndex(1);  // 只看問題
    Q_EMIT form.ReportFilter->activated(1);
    ASSERT_EQ(form.ReportList->model()->rowCount(), 3) << U8(form.ReportShown->text());
    form.ReportList->selectRow(1);
    QTest::qWait(50);
    ASSERT_TRUE(form.grab().save(QString::fromLocal8Bit(out) + QStringLiteral("/problems.png")));
}

}  // namespace
