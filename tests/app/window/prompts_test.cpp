// The Qt Prompts: each box's caption, icon, buttons and what Enter, Escape and the
// title bar's close button answer; the file dialogs' filters, suffix and the
// paths they hand back; the progress bar and the busy pointer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "WindowTestSupport.h"
#include "app/window/Appearance.h"
#include "app/window/QtPrompts.h"

namespace {

using window::QtPrompts;
using window_test::B5;
using window_test::BoxSeen;
using window_test::Inspect;
using window_test::OnNextModal;
using window_test::Q;
using window_test::U8;

enum class Answer { Enter, Escape, Close };

// One row of the box table: the call that shows the box and what must be seen on it. Button texts
// keep their ampersands, since they are compared with the raw text of the buttons.
struct BoxCase {
    const char* name;
    // Shows the box; the answer (only the confirmation has one that matters).
    std::function<bool(QtPrompts&)> show;
    std::string title;  // empty: the application's title
    std::string text;
    QMessageBox::Icon icon;
    std::vector<std::string> buttons;
    std::string defaultButton;
    std::string escapeButton;
    // Calls without a result, such as warning, are wrapped in a lambda that returns true, so their
    // three answers are all true. In each row escape and close agree, because closing the box
    // counts as its escape button.
    bool enter, escape, close;  // what each answer returns
};

// Derives the expected title from the running executable, so a renamed test binary does not break
// the rows that leave their title empty.
std::string AppTitle() {
    return U8(window::ApplicationTitle(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString()));
}

// One case per line pair, as a table: kept as written, out of clang-format's reach.
// clang-format off
std::vector<BoxCase> Cases() {
    // The two confirmations differ in their default button: Enter gives true for the plain one and
    // false for the closing question, whose default and escape button are both "&No".
    return {
        {"warning", [](QtPrompts& p) { p.warning(B5("欄位已選擇!")); return true; }, "Warning",
         "欄位已選擇!", QMessageBox::Warning, {"OK"}, "OK", "OK", true, true, true},
        {"confirmation", [](QtPrompts& p) { return p.confirm(B5("確定轉入商品資料. now?")); }, "Confirm",
         "確定轉入商品資料. now?", QMessageBox::Question, {"&Yes", "&No"}, "&Yes", "&No", true, false, false},
        {"closing question: Enter never throws work away",
         [](QtPrompts& p) { return p.confirmDefaultNo(B5("暫存區有 10 筆商品尚未寫入資料庫，確定關閉?")); }, "Confirm",
         "暫存區有 10 筆商品尚未寫入資料庫，確定關閉?", QMessageBox::Question, {"&Yes", "&No"}, "&No", "&No",
         false, false, false},
        {"information", [](QtPrompts& p) { p.information(B5("階段作業完成!")); return true; }, "Information",
         "階段作業完成!", QMessageBox::Information, {"OK"}, "OK", "OK", true, true, true},
        {"error box adds the full stop",
         [](QtPrompts& p) { p.errorBox("CDS_DataMaping: Cannot perform this operation on an empty dataset"); return true; },
         "", "CDS_DataMaping: Cannot perform this operation on an empty dataset.", QMessageBox::Critical, {"OK"},
         "OK", "OK", true, true, true},
        {"error box keeps a message ending in !",
         [](QtPrompts& p) { p.errorBox(B5("無法開啟!")); return true; }, "", "無法開啟!",
         QMessageBox::Critical, {"OK"}, "OK", "OK", true, true, true},
        {"delete record question",
         [](QtPrompts&) { return window::ShowBox(nullptr, window::BoxKind::DeleteRecord, Q("Delete record?")); },
         "Confirm", "Delete record?", QMessageBox::Question, {"OK", "Cancel"}, "OK", "Cancel", true, false, false},
    };
}
// clang-format on

TEST(QtPrompts, MessageBoxesHaveTheirCaptionsButtonsAndAnswers) {
    // The title comes from the same expression as in AppTitle(). The two must stay alike, or the
    // error box rows, which expect the application's title, fail.
    QtPrompts prompts(
        nullptr, nullptr,
        window::ApplicationTitle(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString()));
    for (const BoxCase& c : Cases()) {
        // Each row is shown afresh for each answer, since an answered box is gone: seven rows by
        // three answers make 21 boxes.
        for (Answer answer : {Answer::Enter, Answer::Escape, Answer::Close}) {
            SCOPED_TRACE(std::string(c.name) + " answered by " +
                         (answer == Answer::Enter    ? "Enter"
                          : answer == Answer::Escape ? "Escape"
                                                     : "close"));
            BoxSeen seen;
            // The responder has to exist before the box is shown, because c.show() comes back only
            // once the box has been answered. The handler therefore runs in the middle of that
            // call.
            OnNextModal<QMessageBox> respond([&](QMessageBox* box) {
                // Taken before the answer, while the box is still open; the expectations below
                // read this copy after it has closed.
                seen = Inspect(box);
                if (answer == Answer::Enter)
                    QTest::keyClick(box, Qt::Key_Return);
                else if (answer == Answer::Escape)
                    QTest::keyClick(box, Qt::Key_Escape);
                else
                    box->close();
            });
            const bool result = c.show(prompts);
            EXPECT_EQ(seen.title, c.title.empty() ? AppTitle() : c.title);
            EXPECT_EQ(seen.text, c.text);
            EXPECT_EQ(seen.icon, c.icon);
            // Qt orders the buttons by the platform's layout, so copies of both lists are sorted
            // and only the set of texts is compared.
            std::vector<std::string> buttons = seen.buttons, expected = c.buttons;
            std::sort(buttons.begin(), buttons.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(buttons, expected);
            EXPECT_EQ(seen.defaultButton, c.defaultButton);
            EXPECT_EQ(seen.escapeButton, c.escapeButton);
            EXPECT_EQ(result, answer == Answer::Enter ? c.enter : answer == Answer::Escape ? c.escape : c.close);
        }
    }
}

// Presses the buttons themselves rather than keys, so the result is tied to the button and not to
// which one is the default. Each responder is set up just before the box it answers.
TEST(QtPrompts, ConfirmationAnswersYesOnlyForYes) {
    QtPrompts prompts(nullptr, nullptr, Q("t"));
    OnNextModal<QMessageBox> pressNo([](QMessageBox* box) { window_test::Press(box, "&No"); });
    EXPECT_FALSE(prompts.confirm("?"));
    OnNextModal<QMessageBox> pressYes([](QMessageBox* box) { window_test::Press(box, "&Yes"); });
    EXPECT_TRUE(prompts.confirm("?"));
}

// The message is given in Big5 and read back as UTF-8, so the check covers the conversion as well
// as the delivery to the window passed to the constructor.
TEST(QtPrompts, StatusGoesToTheMainWindowsStatusLine) {
    QMainWindow window;
    QtPrompts prompts(&window, nullptr, Q("t"));
    prompts.status(B5("已取消轉檔"));
    EXPECT_EQ(U8(window.statusBar()->currentMessage()), "已取消轉檔");
}

// The folder and a final .exe in either case go, the first letter stays as it is, and the rest
// turns lower case. So "/x/My.Prog.exe" loses only its last extension and gives "My.prog", while
// "itemfeed" keeps its small first letter.
TEST(ApplicationTitle, IsTheProgramFileNameWithTheRestLowerCase) {
    struct Case {
        const char* path;
        const char* title;
    };
    for (const Case& c : {Case{"/opt/itemfeed/bin/itemfeed", "itemfeed"}, Case{"C/ITEMFEED.EXE", "Itemfeed"},
                          Case{"/x/My.Prog.exe", "My.prog"}, Case{"ItemFeed", "Itemfeed"}})
        EXPECT_EQ(U8(window::ApplicationTitle(c.path)), c.title) << c.path;
}

// The filter string is a run of label|patterns pairs, each becoming one Qt entry "label
// (patterns)". Six parts thus give three entries, equal pairs are not merged, a semicolon between
// patterns becomes a space, and an empty string gives no entries.
TEST(DialogFilters, ComeFromTheVclForm) {
    EXPECT_EQ(window::DialogFilters("*.xls|*.xls|*.csv|*.csv|*.*|*.*"),
              (QStringList{Q("*.xls (*.xls)"), Q("*.csv (*.csv)"), Q("*.* (*.*)")}));
    EXPECT_EQ(window::DialogFilters("Template|*.cds|Template|*.cds"),
              (QStringList{Q("Template (*.cds)"), Q("Template (*.cds)")}));
    EXPECT_EQ(window::DialogFilters("Sheets|*.xls;*.xlsx"), QStringList{Q("Sheets (*.xls *.xlsx)")});
    EXPECT_TRUE(window::DialogFilters("").isEmpty());
}

// The dialog's settings, and the path it hands back for a chosen name.
struct DialogSeen {
    QStringList filters;
    QString suffix;
    // This and the next flag start opposite to what the tests expect of them, so a handler that
    // never ran cannot pass those checks.
    bool nonNative = false;
    bool confirmsOverwrite = true;
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
};

// Shows an open or save dialog, records its settings in seen and answers it with the path in
// choose. An empty choose cancels, which the callers see as an empty optional.
std::optional<std::string> RunDialog(bool save, const core::FileDialogOptions& options, const QString& choose,
                                     DialogSeen& seen) {
    QtPrompts prompts(nullptr, nullptr, Q("t"));
    OnNextModal<QFileDialog> respond([&](QFileDialog* d) {
        // The settings are read inside the handler because the dialog is there only during the
        // call at the end of this function.
        seen.filters = d->nameFilters();
        seen.suffix = d->defaultSuffix();
        seen.nonNative = d->testOption(QFileDialog::DontUseNativeDialog);
        seen.confirmsOverwrite = !d->testOption(QFileDialog::DontConfirmOverwrite);
        seen.mode = d->acceptMode();
        if (choose.isEmpty()) {
            d->reject();
            return;
        }
        d->selectFile(choose);
        // accept() is protected in QFileDialog but public in QDialog, so the cast makes it
        // callable; being virtual, it still runs the file dialog's version.
        static_cast<QDialog*>(d)->accept();  // QFileDialog::accept, which applies the suffix
    });
    return save ? prompts.saveFileName(options) : prompts.openFileName(options);
}

TEST(QtPrompts, OpenDialogHandsBackTheFileSystemPathUnconverted) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Chinese in both the folder and the file name makes a path that went through Big5 on its way
    // back differ from the expected UTF-8.
    const QString folder = dir.filePath(Q("來源"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + Q("/商品表.xls");
    // The file is really created, since an open dialog may refuse a name that does not exist.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    DialogSeen seen;
    const auto chosen = RunDialog(false, {"*.xls|*.xls|*.csv|*.csv|*.*|*.*", "", "", "", "", false}, file, seen);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, file.toStdString());  // UTF-8, as the file system names it
    EXPECT_TRUE(seen.nonNative);
    EXPECT_EQ(seen.mode, QFileDialog::AcceptOpen);
    EXPECT_EQ(seen.filters, (QStringList{Q("*.xls (*.xls)"), Q("*.csv (*.csv)"), Q("*.* (*.*)")}));
    // The second option, the default extension, is empty here, so no suffix may be set.
    EXPECT_TRUE(seen.suffix.isEmpty());

    EXPECT_FALSE(RunDialog(false, {"*.*|*.*", "", "", "", "", false}, QString(), seen).has_value());  // cancelled
}

TEST(QtPrompts, SaveDialogAddsTheBareDefaultSuffixAndReplacesWithoutAsking) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* extension;
        const char* typed;
        const char* expected;
    };
    // A leading "*." is stripped, so "cds" and "*.cds" both give the suffix "cds". The suffix goes
    // only to a name without an extension: "abc" becomes "abc.cds", while "abc.CDS" and
    // "a.cds.old" stay as typed.
    for (const Case& c : {Case{"cds", "abc", "abc.cds"}, Case{"*.cds", "abc", "abc.cds"},
                          Case{"cds", "abc.CDS", "abc.CDS"}, Case{"cds", "a.cds.old", "a.cds.old"}}) {
        DialogSeen seen;
        const auto chosen = RunDialog(true, {"Template|*.cds|Template|*.cds", c.extension, "", "", "", false},
                                      dir.filePath(Q(c.typed)), seen);
        ASSERT_TRUE(chosen.has_value()) << c.typed;
        EXPECT_EQ(*chosen, dir.filePath(Q(c.expected)).toStdString()) << c.extension << " " << c.typed;
        EXPECT_EQ(seen.suffix, Q("cds"));
        EXPECT_EQ(seen.mode, QFileDialog::AcceptSave);
        // The folder holds no file of these names, so no question could come up by itself; the
        // dialog's option is checked instead.
        EXPECT_FALSE(seen.confirmsOverwrite);
    }
}

// The report's save dialog: one entry per type, a name typed without an
// extension takes the chosen entry's, a file of that name is replaced only after
// a question, and the first dialog opens in the folder given (beside the sheet).
TEST(QtPrompts, ReportSaveDialogFollowsTheChosenTypeAndAsksBeforeReplacing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The name typed below is "r2", so the question can arise only if ".csv" is added before the
    // dialog looks for an existing file.
    QFile existing(dir.filePath(Q("r2.csv")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    core::FileDialogOptions options;
    options.filter = core::Big5("Excel 活頁簿|*.xlsx|CSV|*.csv");
    // Deliberately not the type chosen below: the result must be r2.csv, which shows that the
    // chosen entry wins over this default.
    options.defaultExtension = "xlsx";
    options.folderKind = "report";
    options.firstFolder = QFile::encodeName(dir.path()).toStdString();
    options.confirmReplace = true;

    QtPrompts prompts(nullptr, nullptr, Q("t"));
    QStringList filters;
    QString openedIn;
    bool asked = false;
    OnNextModal<QFileDialog> respond([&](QFileDialog* d) {
        filters = d->nameFilters();
        openedIn = d->directory().absolutePath();
        // This is the object name of the type list inside Qt's own file dialog; a native dialog
        // would have no such child.
        auto* types = d->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(types, nullptr);
        types->setCurrentIndex(1);
        // setCurrentIndex() does not emit activated(), which Qt keeps for a choice by the user, so
        // it is emitted by hand to make the dialog react. Index 1 is the CSV entry.
        Q_EMIT types->activated(1);
        d->selectFile(Q("r2"));
        // The question before replacing r2.csv: Yes.
        QTimer::singleShot(0, d, [&] {
            // The timer is set before accept() because accept() waits in the question's own event
            // loop, and the timer fires there. If no message box is on top, asked stays false and
            // the test fails.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                asked = true;
                box->button(QMessageBox::Yes)->click();
            }
        });
        static_cast<QDialog*>(d)->accept();
    });
    const auto chosen = prompts.saveFileName(options);
    EXPECT_EQ(filters, (QStringList{Q("Excel 活頁簿 (*.xlsx)"), Q("CSV (*.csv)")}));
    EXPECT_EQ(openedIn, QDir(dir.path()).absolutePath());
    EXPECT_TRUE(asked);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, dir.filePath(Q("r2.csv")).toStdString());
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        // False passes the event on, so the bar still paints itself while being counted.
        return false;
    }
};

TEST(QtPrompts, ProgressBarIsBoundedAndPaintsWithoutTheEventLoop) {
    QProgressBar bar;
    // A new QProgressBar has the value -1, so it is set to the start of its range first.
    bar.setValue(0);
    bar.resize(200, 17);
    bar.show();
    // A widget that is not on screen gets no paint events, so the count means something only once
    // the window is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    QtPrompts prompts(nullptr, &bar, Q("t"));
    PaintCounter counter;
    bar.installEventFilter(&counter);

    prompts.setProgressMaximum(10);
    prompts.setProgressPosition(3);
    EXPECT_EQ(bar.maximum(), 10);
    EXPECT_EQ(bar.value(), 3);
    const int before = counter.paints;
    // The paint has to arrive before this call returns, so the bar must be repainted at once; an
    // update merely queued would leave the count unchanged.
    prompts.stepProgress();  // no event loop runs here
    EXPECT_EQ(bar.value(), 4);
    EXPECT_GT(counter.paints, before);

    // QProgressBar by itself resets when its value falls outside a new range, and ignores a
    // setValue() out of range. Here 4 must become 2 under the new maximum, and -4 must become 0.
    prompts.setProgressMaximum(2);  // the position stays, bounded by the maximum
    EXPECT_EQ(bar.value(), 2);
    prompts.stepProgress();
    EXPECT_EQ(bar.value(), 2);
    prompts.setProgressPosition(-4);
    EXPECT_EQ(bar.value(), 0);
    // Qt shows a moving busy bar when minimum and maximum are both 0, so the range must stay
    // non-empty.
    prompts.setProgressMaximum(0);  // no busy animation for an empty range
    EXPECT_LT(bar.minimum(), bar.maximum());
    EXPECT_EQ(bar.value(), 0);
    bar.removeEventFilter(&counter);
}

// The bar's words: the count with thousands separated, the time left by the
// pace so far once a second has gone, none before nor at the end.
TEST(QtPrompts, ProgressTextCountsAndSaysTheTimeLeft) {
    struct Case {
        int position, maximum;
        qint64 elapsedMs;
        const char* text;
    };
    // The time left is the remaining records at the pace so far, rounded up: 37,968 left at 62,032
    // in 8 s is about 4.9 s, shown as 5 seconds; 99,000 left at 1,000 in 2 s is 198 s, shown as 4
    // minutes. At position 0 there is no pace to reckon with.
    for (const Case& c :
         {Case{62032, 100000, 8000, "檢查中 62,032 / 100,000 筆 · 約 5 秒"},
          Case{10, 100000, 900, "檢查中 10 / 100,000 筆"}, Case{0, 100000, 5000, "檢查中 0 / 100,000 筆"},
          Case{100000, 100000, 12000, "檢查中 100,000 / 100,000 筆"},
          Case{1000, 100000, 2000, "檢查中 1,000 / 100,000 筆 · 約 4 分"}})
        EXPECT_EQ(U8(QtPrompts::ProgressText(Q("檢查中"), c.position, c.maximum, c.elapsedMs)), c.text);

    QProgressBar bar;
    QtPrompts prompts(nullptr, &bar, Q("t"));
    prompts.setProgressStep(Q("寫入中"));
    prompts.setProgressMaximum(100000);
    EXPECT_TRUE(bar.isTextVisible());
    EXPECT_EQ(U8(bar.text()), "寫入中 0 / 100,000 筆");
    prompts.setProgressPosition(100000);  // the end is always shown
    EXPECT_EQ(U8(bar.text()), "寫入中 100,000 / 100,000 筆");
    // A phase past the last record takes the count's place until it ends.
    prompts.progressPhase(core::cp950::FromUtf8("正在儲存報告…"));
    EXPECT_EQ(U8(bar.text()), "正在儲存報告…");
    // A position reported during a phase must not bring the count back.
    prompts.setProgressPosition(100000);
    EXPECT_EQ(U8(bar.text()), "正在儲存報告…");
    // An empty text ends the phase, and the count returns without a new position being set.
    prompts.progressPhase({});
    EXPECT_EQ(U8(bar.text()), "寫入中 100,000 / 100,000 筆");
    // An empty step name ends the step and hides the text.
    prompts.setProgressStep(QString());
    EXPECT_FALSE(bar.isTextVisible());
}

TEST(QtPrompts, BusyPointerIsTheHourglassWhileAnyStepIsBusy) {
    QtPrompts prompts(nullptr, nullptr, Q("t"));
    // The override cursor belongs to the whole application, so one left behind by another test
    // would spoil the checks below.
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    prompts.setBusy(true);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Busy calls nest: after two starts and one end the hourglass must still show, and it goes
    // with the second end.
    prompts.setBusy(true);
    prompts.setBusy(false);
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    prompts.setBusy(false);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    prompts.setBusy(false);  // one too many restores nothing that others set
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A step that has gone on past its first second shows the hourglass until it
// ends; a box it shows meanwhile gets the ordinary pointer.
TEST(QtPrompts, ALongStepShowsTheHourglassButNotOverItsBoxes) {
    QProgressBar bar;
    QtPrompts prompts(nullptr, &bar, Q("t"));
    prompts.setProgressStep(Q("正在儲存報告…"));
    prompts.setProgressMaximum(10);
    prompts.setProgressPosition(1);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);  // not within its first second
    // Dropping the delay to 0 spares the test a real wait; the pointer changes at the next
    // position reported.
    prompts.setBusyAfterMs(0);
    prompts.setProgressPosition(2);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    bool plainOverTheBox = false;
    {
        window_test::OnNextModal<QMessageBox> answer([&](QMessageBox* box) {
            // Read while the box is open, since the hourglass is expected back once the step goes
            // on.
            plainOverTheBox = QApplication::overrideCursor() == nullptr;
            window_test::Press(box, "OK");
        });
        prompts.information(B5("已取消：報告沒有儲存"));
    }
    EXPECT_TRUE(plainOverTheBox);
    prompts.setProgressPosition(3);
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    // Ending the step takes the hourglass away with no setBusy(false) call.
    prompts.setProgressStep(QString());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace

namespace {

// Qt's own texts (the file dialogs, the grids' editors) in Traditional Chinese
// from Debian's qt6-translations-l10n; the boxes keep their own button texts.
TEST(QtTranslation, QtsOwnDialogsSpeakTraditionalChinese) {
    ASSERT_TRUE(window::UseQtTranslation()) << "qt_zh_TW.qm not found: is qt6-translations-l10n installed?";
    EXPECT_EQ(U8(QCoreApplication::translate("QFileDialog", "Look in:")), "尋找於：");
    EXPECT_EQ(U8(QCoreApplication::translate("QFileDialog", "Files of type:")), "檔案型態：");
    QtPrompts prompts(nullptr, nullptr, Q("t"));
    {
        OnNextModal<QMessageBox> look([](QMessageBox* box) {
            // The button text must stay "OK" with the translation loaded; the other tests also
            // find buttons by their English texts.
            EXPECT_EQ(U8(box->buttons().at(0)->text()), "OK");
            box->accept();
        });
        prompts.warning(B5("x"));
    }
    // Translators act on the whole application, so they are removed to keep Qt's texts in later
    // tests unchanged.
    for (QTranslator* t : QCoreApplication::instance()->findChildren<QTranslator*>())
        QCoreApplication::removeTranslator(t);
}

}  // namespace
