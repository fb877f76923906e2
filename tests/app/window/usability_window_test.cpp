// The window as a clerk works in it all day: the bands share the height through
// splitters and a taller window gives the staging grid the room; the layout, the
// window's place and the dialogs' folders are kept between runs; Tab walks the
// controls and leaves each grid; each command button has a function key; Enter
// reads the typed path and pairs in the lists; the sheet dialog offers every kind
// at once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStyleOptionToolButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ScriptedPrompts.h"
#include "WindowTestSupport.h"
#include "app/window/FrmItemfeed.h"
#include "app/window/Grids.h"
#include "app/window/QtPrompts.h"
#include "app/window/UpdateChoiceDialog.h"
#include "app/workbench/Texts.h"
#include "app/workbench/Workbench.h"

namespace {

using window_test::B5;
using window_test::OnNextModal;
using window_test::Q;
using window_test::U8;

class UsableWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        wb.createStagingTable();
        open();
    }

    // A window as the program makes one, keeping its layout in `settings`.
    void open() {
        form = std::make_unique<TFormItemfeed>(wb, &prompts);
        form->rememberIn(&settings);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    QString sheet() {
        QString path = dir.filePath(Q("items.csv"));
        std::ofstream(QFile::encodeName(path).toStdString(), std::ios::binary)
            << B5("商品編號,商品名稱,售價\r\nA001,茶杯,12\r\nA002,茶壺,30\r\n");
        return path;
    }

    static void key(QWidget* w, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(w, k, mods);
        QApplication::processEvents();
    }

    QTemporaryDir dir;
    QSettings settings{dir.filePath(Q("settings.conf")), QSettings::IniFormat};
    testing_support::ScriptedPrompts prompts;
    workbench::Workbench wb;
    std::unique_ptr<TFormItemfeed> form;
};

TEST_F(UsableWindow, ATallerWindowGivesTheStagingBandTheRoomAndTheLayoutIsKept) {
    const QString file = dir.filePath(Q("itemfeed.conf"));
    {
        QSettings kept(file, QSettings::IniFormat);
        form->rememberIn(&kept);
        form->resize(1280, 900);
        QApplication::processEvents();
        EXPECT_EQ(form->AdvStringGrid1->height(), 80);
        EXPECT_EQ(form->DBGridData->height(), 134);
        EXPECT_EQ(form->Panel3->height(), 149 + (900 - 575));

        // The clerk drags the source grid taller.
        QList<int> sizes = form->PairingSplitter->sizes();
        sizes[0] += 40;
        sizes[1] -= 40;
        form->PairingSplitter->setSizes(sizes);
        QApplication::processEvents();
        EXPECT_EQ(form->AdvStringGrid1->height(), 120);
        form->close();
    }

    // The next run opens as the last one closed.
    QSettings kept(file, QSettings::IniFormat);
    form = std::make_unique<TFormItemfeed>(wb, &prompts);
    form->rememberIn(&kept);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QApplication::processEvents();
    EXPECT_EQ(form->size(), QSize(1280, 900));
    EXPECT_EQ(form->AdvStringGrid1->height(), 120);
    EXPECT_EQ(form->Panel3->height(), 149 + (900 - 575));
}

TEST_F(UsableWindow, TabWalksTheControlsAndLeavesEveryGrid) {
    form->Edit1->setFocus();
    QApplication::processEvents();
    std::vector<QWidget*> walked;
    for (int i = 0; i < 8; ++i) {
        walked.push_back(QApplication::focusWidget());
        key(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // The staging tabs' bar, then round to the path box (the report list sits in
    // the hidden tab).
    EXPECT_EQ(walked,
              (std::vector<QWidget*>{form->Edit1, form->AdvStringGrid1, form->DBGridCol, form->DBGridCol2,
                                     form->DBGridData, form->DBGrid1, form->StagingTabs->tabBar(), form->Edit1}));
    // Shift+Tab walks back.
    for (auto [from, to] : {std::pair<QWidget*, QWidget*>{form->DBGridCol, form->AdvStringGrid1},
                            std::pair<QWidget*, QWidget*>{form->Edit1, form->StagingTabs->tabBar()}}) {
        from->setFocus();
        QApplication::processEvents();
        key(from, Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), to) << U8(from->objectName());
    }
    // No command button takes the focus, but for the report panel's two, which
    // Tab reaches after the tabs' bar when the panel is shown.
    for (QToolButton* b :
         {form->SpeedButton1, form->SpeedButton2, form->AutoPairButton, form->SpeedButton3, form->SpeedButton4,
          form->SpeedButton5, form->SpeedButton6, form->SpeedButton7, form->CheckButton, form->CancelButton})
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus) << U8(b->objectName());
    form->StagingTabs->setCurrentIndex(1);
    form->SaveReportButton->setEnabled(true);
    form->UndoWriteButton->setEnabled(true);
    QApplication::processEvents();
    form->StagingTabs->tabBar()->setFocus();
    key(form->StagingTabs->tabBar(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->SaveReportButton);
    key(form->SaveReportButton, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->UndoWriteButton);
}

// A wider window widens the path box by as much; the button stays beside it.
TEST_F(UsableWindow, ThePathBoxStretchesWithTheWindow) {
    const QRect edit = form->Edit1->geometry(), button = form->SpeedButton1->geometry();
    const int wider = 300;
    form->resize(form->width() + wider, form->height());
    QApplication::processEvents();
    EXPECT_EQ(form->Edit1->geometry(), edit.adjusted(0, 0, wider, 0));
    EXPECT_EQ(form->SpeedButton1->geometry(), button.translated(wider, 0));
}

// The report panel's commands have keys, named in their tooltips, that work from
// anywhere in the window; Shift+F10 opens the source grid's menu.
TEST_F(UsableWindow, TheReportCommandsHaveKeysAndTheSourceGridAMenuKey) {
    EXPECT_TRUE(U8(form->SaveReportButton->toolTip()).ends_with("(Ctrl+S)")) << U8(form->SaveReportButton->toolTip());
    EXPECT_TRUE(U8(form->UndoWriteButton->toolTip()).ends_with("(Shift+F9)")) << U8(form->UndoWriteButton->toolTip());
    // The menu itself (a popup) cannot open on this platform: only its request is
    // watched.
    QObject::disconnect(form->AdvStringGrid1, &QWidget::customContextMenuRequested, form.get(), nullptr);
    int asked = 0;
    QObject::connect(form->AdvStringGrid1, &QWidget::customContextMenuRequested, [&] { ++asked; });
    form->AdvStringGrid1->setFocus();
    QApplication::processEvents();
    key(form->AdvStringGrid1, Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(asked, 1);
}

TEST_F(UsableWindow, EachCommandButtonHasAFunctionKeyNamedInItsTooltip) {
    struct Case {
        QToolButton* button;
        const char* caption;
        const char* key;
    };
    for (const Case& c :
         {Case{form->SpeedButton1, "讀取來源檔", "F3"}, Case{form->SpeedButton2, "關聯", "F4"},
          Case{form->SpeedButton3, "設定檔儲存", "Shift+F7"}, Case{form->SpeedButton4, "設定檔讀取", "F7"},
          Case{form->SpeedButton5, "轉檔測試", "F5"}, Case{form->SpeedButton6, "確定轉檔", "F6"},
          Case{form->SpeedButton7, "資料寫入", "F9"}, Case{form->CheckButton, "檢查", "F8"}}) {
        EXPECT_EQ(U8(c.button->text()), c.caption);  // no mnemonic in the caption
        EXPECT_TRUE(U8(c.button->toolTip()).ends_with(std::string("(") + c.key + ")")) << U8(c.button->toolTip());
    }

    // Before a sheet is read the command panel is hidden: F9 does nothing.
    key(form.get(), Qt::Key_F9);
    EXPECT_TRUE(prompts.shown.empty());
    // F3 reads a sheet as the button does.
    prompts.fileNames.emplace_back(QFile::encodeName(sheet()).toStdString());
    key(form->DBGridCol, Qt::Key_F3);
    ASSERT_FALSE(prompts.shown.empty());
    EXPECT_EQ(prompts.shown[0].kind, "open");
    EXPECT_EQ(wb.grid().RowCount(), 3);
    EXPECT_TRUE(form->Panel5->isVisible());
    // F9 now writes: without a database the error box says so.
    prompts.shown.clear();
    key(form->DBGridCol, Qt::Key_F9);
    EXPECT_EQ(prompts.messages("error").size(), 1u);
}

TEST_F(UsableWindow, EnterReadsTheTypedPathAndSaysWhenItIsNotThere) {
    const QString missing = dir.filePath(Q("missing.csv"));  // typed: ASCII keys
    form->Edit1->setFocus();
    QTest::keyClicks(form->Edit1, missing);
    key(form->Edit1, Qt::Key_Return);
    EXPECT_EQ(prompts.messages("warning"),
              std::vector<std::string>{B5("找不到來源檔：") + core::cp950::FromUtf8(U8(missing))});
    EXPECT_FALSE(form->Panel5->isVisible());

    form->Edit1->clear();
    QTest::keyClicks(form->Edit1, sheet());
    key(form->Edit1, Qt::Key_Return);
    EXPECT_EQ(wb.grid().RowCount(), 3);
    EXPECT_EQ(wb.tables().gridCol2.recordCount(), 3);
    EXPECT_TRUE(form->Panel5->isVisible());
    // No file dialog was shown.
    for (const auto& s : prompts.shown) EXPECT_NE(s.kind, "open");
}

TEST_F(UsableWindow, EnterOrSpaceInEitherListPairs) {
    prompts.fileNames.emplace_back(QFile::encodeName(sheet()).toStdString());
    key(form.get(), Qt::Key_F3);
    ASSERT_EQ(wb.tables().gridCol2.recordCount(), 3);
    core::Table& mapping = wb.tables().dataMaping;

    form->DBGridCol->setFocus();
    key(form->DBGridCol, Qt::Key_Return);  // 商品編號 <- column 0
    ASSERT_EQ(mapping.recordCount(), 1);
    key(form->DBGridCol, Qt::Key_Down);
    key(form->DBGridCol, Qt::Key_Down);
    form->DBGridCol2->setFocus();
    key(form->DBGridCol2, Qt::Key_Down);
    key(form->DBGridCol2, Qt::Key_Space);  // the third field <- column 1
    ASSERT_EQ(mapping.recordCount(), 2);
    EXPECT_EQ(mapping.textAt(1, mapping.fieldByName("Src_Col").index()), "1");
    // Pairing the same field again is refused as the button refuses it.
    key(form->DBGridCol2, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(mapping.recordCount(), 2);
    EXPECT_EQ(prompts.messages("warning"), std::vector<std::string>{workbench::texts::FieldAlreadyPaired()});
}

TEST(SheetDialog, OffersEveryKindFirstAndOpensWhereTheLastOneWasLeft) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(Q("供應商"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + Q("/價目表.xlsx");
    QFile(file).open(QIODevice::WriteOnly);
    QSettings settings(dir.filePath(Q("itemfeed.conf")), QSettings::IniFormat);
    const core::FileDialogOptions options{workbench::texts::SourceFilter(), "", "",
                                          workbench::texts::kSheetFolder,   "", false};

    QStringList filters;
    QString openedIn;
    {
        window::QtPrompts prompts(nullptr, nullptr, Q("t"));
        prompts.rememberFoldersIn(&settings);
        OnNextModal<QFileDialog> choose([&](QFileDialog* d) {
            filters = d->nameFilters();
            openedIn = d->directory().absolutePath();
            d->selectFile(file);
            static_cast<QDialog*>(d)->accept();
        });
        ASSERT_EQ(prompts.openFileName(options), std::optional<std::string>(QFile::encodeName(file).toStdString()));
    }
    EXPECT_EQ(filters, (QStringList{Q("試算表 (*.xls *.xlsx *.ods *.csv *.txt)"), Q("Excel 97-2003 (*.xls)"),
                                    Q("Excel (*.xlsx)"), Q("OpenDocument (*.ods)"), Q("CSV (*.csv)"),
                                    Q("文字檔 (*.txt)"), Q("所有檔案 (*)")}));
    EXPECT_EQ(openedIn, QDir::homePath());  // nothing remembered yet

    // A later run opens the sheet dialog where this one was left; the template
    // dialog keeps its own folder.
    window::QtPrompts later(nullptr, nullptr, Q("t"));
    later.rememberFoldersIn(&settings);
    EXPECT_EQ(later.folderFor(workbench::texts::kSheetFolder), folder);
    EXPECT_EQ(later.folderFor(workbench::texts::kTemplateFolder), QDir::homePath());
}

}  // namespace

namespace {

// "更新已存在商品…": the paired fields may be chosen (VIP_PRICE not while it
// shares the store price's column), the choice is shown beside the control and
// kept for the next dialog, and "全部不更新" clears it.
TEST_F(UsableWindow, TheUpdateChoiceOffersThePairedFieldsAndShowsWhatWasChosen) {
    EXPECT_EQ(form->UpdateChoiceLine->text(), Q("全部不更新"));
    prompts.fileNames.emplace_back(QFile::encodeName(sheet()).toStdString());
    key(form.get(), Qt::Key_F3);
    for (const auto& [field, column] : {std::pair{0, 0}, {5, 2}, {6, 2}, {2, 1}}) {
        wb.tables().gridCol.moveTo(field);
        ASSERT_TRUE(wb.sheetLoading().selectSourceColumn(column));
        wb.pairCurrentColumns(prompts);
    }
    {
        OnNextModal<window::UpdateChoiceDialog> answer([](window::UpdateChoiceDialog* d) {
            EXPECT_TRUE(d->box("PSALE_PRICE")->isEnabled());
            EXPECT_TRUE(d->box("PROD_NAME")->isEnabled());
            EXPECT_FALSE(d->box("VIP_PRICE")->isEnabled());
            EXPECT_FALSE(d->box("FIRST_COST")->isEnabled());
            EXPECT_TRUE(d->chosen().empty());  // none by default
            d->box("PSALE_PRICE")->setChecked(true);
            d->box("PROD_NAME")->setChecked(true);
            d->accept();
        });
        form->UpdateChoiceButton->click();
    }
    EXPECT_EQ(wb.updateFields(), (std::vector<std::string>{"PSALE_PRICE", "PROD_NAME"}));
    EXPECT_EQ(form->UpdateChoiceLine->text(), Q("更新：門市售價、商品名稱"));
    {
        OnNextModal<window::UpdateChoiceDialog> answer([](window::UpdateChoiceDialog* d) {
            EXPECT_TRUE(d->box("PSALE_PRICE")->isChecked());  // kept
            d->findChild<QPushButton*>(Q("NoUpdates"))->click();
            d->accept();
        });
        form->UpdateChoiceButton->click();
    }
    EXPECT_TRUE(wb.updateFields().empty());
    EXPECT_EQ(form->UpdateChoiceLine->text(), Q("全部不更新"));
}

}  // namespace

namespace {

// The colour of the pixel at `at` of `w` as it paints now.
QColor PixelOf(QWidget* w, QPoint at) { return w->grab().toImage().pixelColor(at); }

// The grid or list that has the focus is framed in the highlight colour; the
// others are not, and their cells stay where they were.
TEST_F(UsableWindow, TheFocusedGridOrListIsFramed) {
    prompts.fileNames.emplace_back(QFile::encodeName(sheet()).toStdString());
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    QApplication::processEvents();
    const QColor highlight = form->palette().color(QPalette::Highlight);
    const std::vector<QAbstractItemView*> views = {form->AdvStringGrid1, form->DBGridCol, form->DBGridCol2,
                                                   form->DBGridData, form->DBGrid1};
    const QRect cells = form->DBGridCol->viewport()->geometry();
    for (QAbstractItemView* focused : views) {
        focused->setFocus();
        QApplication::processEvents();
        ASSERT_TRUE(focused->hasFocus()) << focused->objectName().toStdString();
        for (QAbstractItemView* v : views) {
            const QPoint edge(0, v->height() / 2);
            EXPECT_EQ(PixelOf(v, edge) == highlight, v == focused)
                << v->objectName().toStdString() << " with the focus on " << focused->objectName().toStdString();
        }
        EXPECT_EQ(form->DBGridCol->viewport()->geometry(), cells);
    }
}

// At the designed size every button's caption fits inside it, with the room the
// style gives a tool button's label (and its icon, when it shows one).
TEST_F(UsableWindow, EveryButtonsCaptionFitsAtTheDesignedSize) {
    form->resize(696, 575);
    prompts.fileNames.emplace_back(QFile::encodeName(sheet()).toStdString());
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    form->CancelButton->setVisible(true);  // shown while a command runs
    form->UndoInterruptedButton->setVisible(true);
    QApplication::processEvents();
    ASSERT_EQ(form->size(), QSize(696, 575));
    std::set<QToolButton*> checked;
    // Both tabs of the bottom band: the staging grid's and the report panel's.
    for (int tab = 0; tab < form->StagingTabs->count(); ++tab) {
        form->StagingTabs->setCurrentIndex(tab);
        QApplication::processEvents();
        for (QToolButton* b : form->findChildren<QToolButton*>()) {
            if (!b->isVisibleTo(form.get()) || b->text().isEmpty()) continue;
            // The tab bar's scroll arrows are no captions.
            if (qobject_cast<QTabBar*>(b->parentWidget())) continue;
            checked.insert(b);
            const QSize text = QFontMetrics(b->font()).size(0, b->text());
            QSize needed = text;
            if (b->toolButtonStyle() == Qt::ToolButtonTextBesideIcon && !b->icon().isNull())
                needed.rwidth() += b->iconSize().width() + 4;
            QStyleOptionToolButton option;
            option.initFrom(b);
            needed += b->style()->sizeFromContents(QStyle::CT_ToolButton, &option, QSize(0, 0), b);
            const std::string name = b->objectName().toStdString() + " \"" + U8(b->text()) + "\"";
            EXPECT_LE(needed.width(), b->contentsRect().width()) << name << " " << b->contentsRect().width();
            EXPECT_LE(text.height(), b->contentsRect().height()) << name;
            // ... and the button inside what shows it.
            EXPECT_TRUE(b->parentWidget()->rect().contains(b->geometry())) << name;
        }
    }
    EXPECT_EQ(checked.size(), 15u);
    // A wider window has the room for the pairing captions on one line.
    EXPECT_EQ(U8(form->AutoPairButton->text()), "自動\n關聯");
    form->resize(900, 575);
    QApplication::processEvents();
    EXPECT_EQ(U8(form->AutoPairButton->text()), "自動關聯");
    EXPECT_EQ(U8(form->ClearPairsButton->text()), "清除關聯");
    EXPECT_GE(form->AutoPairButton->width(), form->AutoPairButton->sizeHint().width());
}

}  // namespace
