// The real window on the offscreen platform, driven by mouse and keys as a user
// would, with scripted answers injected for the commands' prompts: proves that
// each control reaches its handler and that the grids follow their tables.
#include <gtest/gtest.h>
#include <algorithm>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "ScriptedPrompts.h"
#include "WindowTestSupport.h"
#include "app/window/FrmItemfeed.h"
#include "app/window/Grids.h"
#include "app/window/QtPrompts.h"
#include "app/window/SourceGridModel.h"
#include "app/window/TableModel.h"
#include "app/workbench/Workbench.h"
#include "core/Locale.h"

namespace {

using window_test::B5;
using window_test::OnNextModal;
using window_test::Q;
using window_test::U8;

// Fails the test when a modal box stays open (nothing answers it), and closes it
// so that the run goes on.
class UnansweredBoxGuard {
public:
    UnansweredBoxGuard() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* open = QApplication::activeModalWidget();
            if (!open) {
                since_ = -1;
                return;
            }
            if (since_ < 0) since_ = clock_.elapsed();
            if (clock_.elapsed() - since_ > 3000) {
                ADD_FAILURE() << "a box nobody expected stayed open: " << U8(open->windowTitle());
                open->close();
                since_ = -1;
            }
        });
        clock_.start();
        timer_.start(20);
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 since_ = -1;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        wb.createStagingTable();
        form = std::make_unique<TFormItemfeed>(wb, &prompts);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    // Return in the cell editor; the delegate stores the text once the event
    // loop runs.
    void commit() {
        QTest::keyClick(editor(), Qt::Key_Return);
        QApplication::processEvents();
    }

    // The cell editor the staging grid has open, or null.
    QLineEdit* editor() const {
        for (QLineEdit* e : form->DBGrid1->findChildren<QLineEdit*>())
            if (e->isVisible()) return e;
        return nullptr;
    }

    core::WorkingTables& tables() { return wb.tables(); }
    static std::vector<std::string> Column(const core::Table& t, const char* field) {
        std::vector<std::string> out;
        for (int r = 0; r < t.recordCount(); ++r) out.push_back(t.textAt(r, t.fieldByName(field).index()));
        return out;
    }

    // Writes `bytes` (the program's text) as a file of the temporary folder.
    QString write(const QString& name, const std::string& bytes) {
        QString path = dir.filePath(name);
        std::ofstream(QFile::encodeName(path).toStdString(), std::ios::binary) << bytes;
        return path;
    }

    // A sheet of five columns and three data rows, read with "讀取來源檔".
    QString loadSheet() {
        QString path = write(Q("供應商.csv"), B5("商品編號,商品名稱,售價,會員價,條碼\r\n"
                                                 "A001,茶杯,12.5,11,4710001\r\n"
                                                 "A002,茶壺,30,28,4710002\r\n"
                                                 "A003,杯墊,5,4.5,4710003\r\n"));
        prompts.fileNames.emplace_back(QFile::encodeName(path).toStdString());
        press(form->SpeedButton1);
        return path;
    }

    static void click(QAbstractItemView* view, int row, int col, Qt::MouseButton button = Qt::LeftButton) {
        const QModelIndex index = view->model()->index(row, col);
        ASSERT_TRUE(index.isValid()) << row << "," << col;
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), button, {}, view->visualRect(index).center());
        QApplication::processEvents();  // the grids follow their tables from the event loop
    }

    // A button click or a key as the user gives them: the event loop runs after each.
    static void press(QToolButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        QApplication::processEvents();
    }
    static void key(QWidget* w, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(w, k, mods);
        QApplication::processEvents();
    }

    static std::string cell(QAbstractItemView* view, int row, int col) {
        return U8(view->model()->index(row, col).data().toString());
    }

    // Stages records directly, as a conversion would.
    void stage(const std::vector<std::string>& codes) {
        core::Table& p = tables().product;
        for (const auto& code : codes) {
            p.append();
            p.setString(p.fieldByName("PROD_ID"), code);
            p.setFloat(p.fieldByName("PSALE_PRICE"), 10);
            p.setFloat(p.fieldByName("VIP_PRICE"), 9);
            p.post();
        }
    }

    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const auto& m : prompts.messages("error")) out.push_back(core::cp950::ToUtf8(m));
        return out;
    }

    QTemporaryDir dir;
    testing_support::ScriptedPrompts prompts;
    workbench::Workbench wb;  // outlives the window
    std::unique_ptr<TFormItemfeed> form;
    UnansweredBoxGuard guard;
};

TEST_F(WindowTest, OpensAsDesigned) {
    EXPECT_EQ(form->objectName(), Q("FormItemfeed"));
    EXPECT_EQ(U8(form->windowTitle()), "商品匯入幫手");
    EXPECT_EQ(form->size(), QSize(696, 575));
    // The captions' glyphs come from the CJK font, not from a fallback of boxes.
    EXPECT_TRUE(QFontInfo(form->SpeedButton1->font()).family().contains(Q("WenQuanYi")))
        << U8(QFontInfo(form->SpeedButton1->font()).family());

    struct Control {
        const char* name;
        QRect geometry;  // empty: only the size that is checked below
    };
    for (const Control& c :
         {Control{"Edit1", QRect(8, 8, 321, 21)}, Control{"SpeedButton1", QRect(330, 8, 109, 22)},
          Control{"SpeedButton3", QRect(8, 8, 81, 22)}, Control{"SpeedButton4", QRect(8, 32, 81, 22)},
          Control{"SpeedButton5", QRect(8, 56, 81, 22)}, Control{"SpeedButton6", QRect(96, 8, 73, 37)},
          Control{"SpeedButton7", QRect(96, 48, 73, 30)}}) {
        auto* w = form->findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(w, nullptr) << c.name;
        EXPECT_EQ(w->geometry(), c.geometry) << c.name;
    }
    EXPECT_EQ(form->Panel1->height(), 41);
    EXPECT_EQ(form->AdvStringGrid1->height(), 80);
    EXPECT_EQ(form->DBGridCol->width(), 320);
    EXPECT_EQ(form->DBGridCol2->width(), 320);
    EXPECT_EQ(form->SpeedButton2->height(), 22);
    EXPECT_GT(form->SpeedButton2->width(), 30);
    EXPECT_LT(form->SpeedButton2->geometry().right() + form->SpeedButton2->parentWidget()->x(), form->DBGridCol2->x());
    EXPECT_EQ(form->DBGridData->height(), 134);
    EXPECT_EQ(form->Panel3->height(), 149);
    EXPECT_EQ(form->Panel5->width(), 184);
    EXPECT_EQ(form->ProgressBar1->height(), 17);

    // Top to bottom: file row, source grid, the lists, mapping grid, bottom band.
    auto top = [&](QWidget* w) { return w->mapTo(form.get(), QPoint(0, 0)).y(); };
    EXPECT_LT(top(form->Panel1), top(form->AdvStringGrid1));
    EXPECT_LT(top(form->AdvStringGrid1), top(form->DBGridCol));
    EXPECT_LT(top(form->DBGridCol), top(form->DBGridData));
    EXPECT_LT(top(form->DBGridData), top(form->DBGrid1));
    EXPECT_LT(top(form->DBGrid1), top(form->ProgressBar1));

    struct Caption {
        QToolButton* button;
        const char* text;
    };
    for (const Caption& c : {Caption{form->SpeedButton1, "讀取來源檔"}, Caption{form->SpeedButton2, "關聯"},
                             Caption{form->SpeedButton3, "設定檔儲存"}, Caption{form->SpeedButton4, "設定檔讀取"},
                             Caption{form->SpeedButton5, "轉檔測試"}, Caption{form->SpeedButton6, "確定轉檔"},
                             Caption{form->SpeedButton7, "資料寫入"}}) {
        EXPECT_EQ(U8(c.button->text()), c.text);
        EXPECT_EQ(c.button->focusPolicy(), Qt::NoFocus) << c.text;
        EXPECT_EQ(U8(c.button->objectName()).rfind("SpeedButton", 0), 0u);
    }
    for (const char* name : {"Panel1", "Panel2", "Panel3", "Panel4", "Panel5", "AdvStringGrid1", "DBGridCol",
                             "DBGridCol2", "DBGridData", "DBGrid1", "ProgressBar1"})
        EXPECT_NE(form->findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;

    // FormShow has run: 15 target fields, the first current, only DisplayName and
    // ColumnWidth shown (headed in the clerk's words); empty source-column list; the mapping grid shows only
    // the target's display name and the source title; the panel waits for a sheet.
    EXPECT_FALSE(form->Panel5->isVisible());
    EXPECT_EQ(form->DBGridCol->model()->rowCount(), 15);
    EXPECT_EQ(form->DBGridCol->model()->columnCount(), 2);
    EXPECT_EQ(U8(form->DBGridCol->model()->headerData(0, Qt::Horizontal).toString()), "欄位");
    EXPECT_EQ(U8(form->DBGridCol->model()->headerData(1, Qt::Horizontal).toString()), "寬度");
    EXPECT_EQ(cell(form->DBGridCol, 0, 0), "商品編號");
    EXPECT_EQ(form->DBGridCol->selectionModel()->selectedRows().value(0).row(), 0);
    EXPECT_EQ(form->DBGridCol2->model()->rowCount(), 0);
    EXPECT_EQ(form->DBGridCol2->model()->columnCount(), 2);
    EXPECT_EQ(form->DBGridData->model()->rowCount(), 0);
    EXPECT_EQ(form->DBGridData->model()->columnCount(), 2);
    EXPECT_EQ(U8(form->DBGridData->model()->headerData(0, Qt::Horizontal).toString()), "目標欄位");
    EXPECT_EQ(U8(form->DBGridData->model()->headerData(1, Qt::Horizontal).toString()), "來源欄位");
    // The staging fields after the outcome column.
    EXPECT_EQ(form->DBGrid1->model()->columnCount(), 16);
    EXPECT_EQ(U8(form->DBGrid1->model()->headerData(0, Qt::Horizontal).toString()), "結果");
    EXPECT_EQ(U8(form->DBGrid1->model()->headerData(1, Qt::Horizontal).toString()), "商品編號");
    EXPECT_EQ(U8(form->DBGrid1->model()->headerData(4, Qt::Horizontal).toString()), "規格");
    EXPECT_EQ(cell(form->DBGridCol, 3, 0), "規格");             // the field without a label of its own
    EXPECT_EQ(wb.tables().gridCol.textAt(3, 2), "PROD_SCALE");  // as templates store it
    EXPECT_EQ(U8(form->CheckButton->text()), "檢查");
    EXPECT_EQ(form->CheckButton->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(form->CancelButton->isHidden());
    EXPECT_EQ(form->FiguresLine->text(), QString());
    EXPECT_FALSE(form->SaveReportButton->isEnabled());
    EXPECT_FALSE(form->UndoWriteButton->isEnabled());
    EXPECT_TRUE(prompts.shown.empty());
}

TEST_F(WindowTest, ReadButtonIconHasAGreyedImage) {
    const QIcon icon = form->SpeedButton1->icon();
    const QImage normal = icon.pixmap(16, QIcon::Normal).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage greyed = icon.pixmap(16, QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(normal.isNull());
    ASSERT_EQ(normal.size(), greyed.size());
    bool coloured = false, allGrey = true;
    for (int y = 0; y < normal.height(); ++y)
        for (int x = 0; x < normal.width(); ++x) {
            const QRgb n = normal.pixel(x, y), g = greyed.pixel(x, y);
            if (qAlpha(n) > 0 && qRed(n) != qBlue(n)) coloured = true;
            if (qAlpha(g) > 0 && !(qRed(g) == qGreen(g) && qGreen(g) == qBlue(g))) allGrey = false;
        }
    EXPECT_TRUE(coloured);
    EXPECT_TRUE(allGrey);
}

TEST_F(WindowTest, ReadButtonLoadsTheSheetListsItsColumnsAndShowsThePanel) {
    const QString path = loadSheet();
    // The open dialog, then (the mapping being empty and the titles naming fields)
    // the offer to pair by the titles, answered No.
    ASSERT_EQ(prompts.shown.size(), 2u) << core::cp950::ToUtf8(prompts.shown.back().message);
    EXPECT_EQ(prompts.shown[0].kind, "open");
    EXPECT_EQ(prompts.shown[1].kind, "confirm");
    EXPECT_EQ(core::cp950::ToUtf8(prompts.shown[1].message), "依標題自動關聯 5 個欄位?");
    EXPECT_EQ(tables().dataMaping.recordCount(), 0);
    EXPECT_GT(prompts.busyCalls, 0);
    EXPECT_EQ(prompts.busyDepth, 0);
    EXPECT_EQ(form->Edit1->text(), path);  // the file-system name, shown as it is
    EXPECT_TRUE(form->Panel5->isVisible());
    QAbstractItemModel* grid = form->AdvStringGrid1->model();
    EXPECT_EQ(grid->rowCount(), 4);
    EXPECT_EQ(grid->columnCount(), 5);
    EXPECT_EQ(cell(form->AdvStringGrid1, 0, 1), "商品名稱");
    EXPECT_EQ(cell(form->AdvStringGrid1, 2, 1), "茶壺");
    EXPECT_EQ(form->DBGridCol2->model()->rowCount(), 5);
    EXPECT_EQ(cell(form->DBGridCol2, 4, 1), "條碼");
    EXPECT_EQ(form->DBGridCol2->selectionModel()->selectedRows().value(0).row(), 0);
}

TEST_F(WindowTest, ACellPressSelectsItsSourceColumnButNotKeysRightButtonOrASecondClick) {
    loadSheet();
    core::Table& list = tables().gridCol2;
    QSignalSpy clicks(form->AdvStringGrid1, &window::SourceGridView::cellClicked);

    click(form->AdvStringGrid1, 2, 3);
    EXPECT_EQ(list.currentRow(), 3);
    EXPECT_EQ(form->DBGridCol2->selectionModel()->selectedRows().value(0).row(), 3);
    click(form->AdvStringGrid1, 0, 1);  // a fixed (title) cell counts too
    EXPECT_EQ(list.currentRow(), 1);
    ASSERT_EQ(clicks.count(), 2);
    EXPECT_EQ(clicks.at(1).at(0).toInt(), 0);
    EXPECT_EQ(clicks.at(1).at(1).toInt(), 1);

    click(form->AdvStringGrid1, 1, 4, Qt::RightButton);
    EXPECT_EQ(list.currentRow(), 1);
    form->AdvStringGrid1->setFocus();
    key(form->AdvStringGrid1, Qt::Key_Right);
    key(form->AdvStringGrid1, Qt::Key_End);
    EXPECT_EQ(list.currentRow(), 1);
    EXPECT_EQ(clicks.count(), 2);

    const QModelIndex i = form->AdvStringGrid1->model()->index(3, 2);
    QTest::mouseDClick(form->AdvStringGrid1->viewport(), Qt::LeftButton, {},
                       form->AdvStringGrid1->visualRect(i).center());
    EXPECT_EQ(clicks.count(), 3);  // the first press of the double click only
    EXPECT_EQ(list.currentRow(), 2);
    EXPECT_TRUE(prompts.shown.size() == 2u);  // the open dialog and the offer only
}

// "自動關聯" pairs the fields the titles name as ordinary pairs and says on what
// ground; a field already paired keeps its pair.
TEST_F(WindowTest, AutoPairPairsByTheTitlesAndSaysWhy) {
    loadSheet();                   // the offer after the read is answered No
    click(form->DBGridCol, 2, 0);  // 商品名稱 by hand
    click(form->AdvStringGrid1, 0, 1);
    press(form->SpeedButton2);
    prompts.shown.clear();
    press(form->AutoPairButton);
    ASSERT_EQ(prompts.messages("information").size(), 1u);
    const std::string box = core::cp950::ToUtf8(prompts.messages("information")[0]);
    EXPECT_EQ(box.rfind("已依標題關聯：\n商品編號 ← 第 1 欄「商品編號」（", 0), 0u) << box;
    EXPECT_EQ(box.find("尚未關聯的必要欄位"), std::string::npos) << box;
    EXPECT_EQ(Column(tables().dataMaping, "Tar_FiledName"),
              (std::vector<std::string>{"PROD_NAME", "PROD_ID", "PROD_BARCODE", "PSALE_PRICE", "VIP_PRICE"}));
    EXPECT_EQ(Column(tables().dataMaping, "Src_Col"), (std::vector<std::string>{"1", "0", "4", "2", "3"}));
    EXPECT_EQ(form->DBGridData->model()->rowCount(), 5);
}

// A TAB-separated export named .xls: cut at its TABs, and the status line says so.
TEST_F(WindowTest, TheStatusLineNamesASeparatorOtherThanTheComma) {
    const QString path = write(Q("export.xls"), B5("代號\t名稱\nA1\t筆, 藍\nA2\t尺\n"));
    prompts.fileNames.emplace_back(QFile::encodeName(path).toStdString());
    press(form->SpeedButton1);
    EXPECT_EQ(cell(form->AdvStringGrid1, 1, 1), "筆, 藍");
    EXPECT_EQ(U8(form->statusBar()->currentMessage()), "分隔字元：TAB");
    form->AdvStringGrid1TitleRow(1);
    EXPECT_EQ(U8(form->statusBar()->currentMessage()), "標題列：第 2 列（其上 1 列不轉入）；分隔字元：TAB");
    loadSheet();  // a comma-separated one: nothing to say
    EXPECT_EQ(U8(form->statusBar()->currentMessage()), "");
}

// "設為標題列" hides the rows above the chosen one and says so in the status line;
// "顯示全部列" brings them back.
// A column the clerk widened stays as wide while the sheet is shown (another
// title row included); the next sheet read starts at the default widths.
TEST_F(WindowTest, WidenedSourceColumnsKeepTheirWidthWhileTheSheetIsShown) {
    loadSheet();
    const int standard = form->AdvStringGrid1->columnWidth(1);
    form->AdvStringGrid1->horizontalHeader()->resizeSection(1, standard + 70);
    click(form->AdvStringGrid1, 1, 2);
    form->AdvStringGrid1TitleRow(1);
    QApplication::processEvents();
    ASSERT_EQ(wb.titleRow(), 1);
    EXPECT_EQ(form->AdvStringGrid1->columnWidth(1), standard + 70);
    form->AdvStringGrid1AllRows();
    QApplication::processEvents();
    EXPECT_EQ(form->AdvStringGrid1->columnWidth(1), standard + 70);
    loadSheet();
    EXPECT_EQ(form->AdvStringGrid1->columnWidth(1), standard);
}

TEST_F(WindowTest, TitleRowHidesTheRowsAboveIt) {
    loadSheet();
    form->AdvStringGrid1TitleRow(1);
    EXPECT_EQ(form->AdvStringGrid1->model()->rowCount(), 3);
    EXPECT_EQ(cell(form->AdvStringGrid1, 0, 0), "A001");
    EXPECT_EQ(cell(form->DBGridCol2, 0, 1), "A001");  // the source-column list from that row
    EXPECT_EQ(U8(form->statusBar()->currentMessage()), "標題列：第 2 列（其上 1 列不轉入）");
    form->AdvStringGrid1TitleRow(1);  // the shown row 1 is the sheet's row 2 now
    EXPECT_EQ(cell(form->AdvStringGrid1, 0, 0), "A002");
    form->AdvStringGrid1AllRows();
    EXPECT_EQ(form->AdvStringGrid1->model()->rowCount(), 4);
    EXPECT_EQ(cell(form->AdvStringGrid1, 0, 0), "商品編號");
    EXPECT_TRUE(errors().empty());
}

// The status line names the title row as the spreadsheet application numbers the
// sheet's rows: two empty lines above the sheet's used range count too.
TEST_F(WindowTest, TheStatusLineNamesTheTitleRowAsTheSheetNumbersIt) {
    const QString path = write(Q("banner.csv"), B5("\r\n\r\n大華文具 報價單,,\r\n"
                                                   "貨號,品名,售價\r\n"
                                                   "A001,茶杯,12\r\n"));
    prompts.fileNames.emplace_back(QFile::encodeName(path).toStdString());
    press(form->SpeedButton1);
    ASSERT_EQ(wb.grid().FirstRow(), 2);
    ASSERT_EQ(wb.titleRow(), 1);
    EXPECT_EQ(U8(form->statusBar()->currentMessage()), "標題列：第 4 列（其上 1 列不轉入）");
}

// Another supplier's sheet read over the pairs: the window asks before anything
// is converted, and Yes clears the pairs (then offers to pair by the new titles).
TEST_F(WindowTest, ASheetOfOtherTitlesReadOverThePairsAsksToClearThem) {
    loadSheet();
    press(form->AutoPairButton);
    ASSERT_EQ(tables().dataMaping.recordCount(), 5);
    const QString other = write(Q("other.csv"), B5("Art.-Nr.,Bezeichnung\r\nZ1,Stift\r\n"));
    prompts.shown.clear();
    prompts.fileNames.emplace_back(QFile::encodeName(other).toStdString());
    prompts.confirmations.push_back(true);
    press(form->SpeedButton1);
    EXPECT_EQ(prompts.messages("confirm"),
              (std::vector<std::string>{B5("這份表格的欄位標題與目前的關聯都不相符，是否清除關聯?")}));
    EXPECT_EQ(tables().dataMaping.recordCount(), 0);
    EXPECT_EQ(form->DBGridData->model()->rowCount(), 0);
}

// "清除關聯" asks first: No keeps the pairs, Yes removes them all.
TEST_F(WindowTest, ClearPairsAsksAndRemovesEveryPair) {
    loadSheet();
    press(form->AutoPairButton);
    ASSERT_EQ(tables().dataMaping.recordCount(), 5);
    prompts.shown.clear();
    press(form->ClearPairsButton);
    EXPECT_EQ(prompts.messages("confirm"), (std::vector<std::string>{B5("確定清除全部 5 個關聯?")}));
    EXPECT_EQ(tables().dataMaping.recordCount(), 5);
    prompts.confirmations.push_back(true);
    press(form->ClearPairsButton);
    EXPECT_EQ(tables().dataMaping.recordCount(), 0);
    EXPECT_EQ(form->DBGridData->model()->rowCount(), 0);
    prompts.shown.clear();
    press(form->ClearPairsButton);  // nothing to clear: nothing asked
    EXPECT_TRUE(prompts.shown.empty());
}

// A text typed into a price of the staging grid is refused in the clerk's words.
TEST_F(WindowTest, ANonNumberInAPriceIsRefusedInChinese) {
    core::Table& product = tables().product;
    product.append();
    product.setString(product.fieldByName("PROD_ID"), "A1");
    product.setString(product.fieldByName("PSALE_PRICE"), "1");
    product.setString(product.fieldByName("VIP_PRICE"), "1");
    product.post();
    QApplication::processEvents();
    const int price = tables().product.fieldByName("PSALE_PRICE").index() + 1;  // after 結果
    EXPECT_FALSE(form->DBGrid1->model()->setData(form->DBGrid1->model()->index(0, price), Q("abc")));
    EXPECT_EQ(errors(), std::vector<std::string>{"門市售價必須是數字"});
}

TEST_F(WindowTest, ClickingRowsMakesThemCurrentAndAssociatePairsThem) {
    loadSheet();
    click(form->DBGridCol, 2, 0);  // PROD_NAME
    EXPECT_EQ(tables().gridCol.currentRow(), 2);
    click(form->DBGridCol2, 1, 1);  // 商品名稱
    EXPECT_EQ(tables().gridCol2.currentRow(), 1);
    // The source column's number counted from 1, as the boxes count; stored from 0.
    EXPECT_EQ(cell(form->DBGridCol2, 1, 0), "2");
    EXPECT_EQ(tables().gridCol2.textAt(1, 0), "1");
    // Ctrl+click on the current record leaves it selected.
    const QModelIndex current = form->DBGridCol2->model()->index(1, 1);
    QTest::mouseClick(form->DBGridCol2->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      form->DBGridCol2->visualRect(current).center());
    EXPECT_EQ(form->DBGridCol2->selectionModel()->selectedRows().value(0).row(), 1);
    press(form->SpeedButton2);
    ASSERT_EQ(form->DBGridData->model()->rowCount(), 1);
    EXPECT_EQ(cell(form->DBGridData, 0, 0), "商品名稱");
    EXPECT_EQ(cell(form->DBGridData, 0, 1), "商品名稱");
    EXPECT_EQ(tables().dataMaping.textAt(0, tables().dataMaping.fieldByName("Src_Col").index()), "1");

    press(form->SpeedButton2);  // the same target again
    EXPECT_EQ(prompts.messages("warning"), std::vector<std::string>{B5("欄位已選擇!")});
    EXPECT_EQ(form->DBGridData->model()->rowCount(), 1);
}

TEST_F(WindowTest, DeleteInTheMappingGridRemovesTheCurrentPair) {
    loadSheet();
    for (int target : {0, 2, 5}) {
        click(form->DBGridCol, target, 0);
        click(form->AdvStringGrid1, 1, target % 5);
        press(form->SpeedButton2);
    }
    ASSERT_EQ(form->DBGridData->model()->rowCount(), 3);
    click(form->DBGridData, 1, 0);
    EXPECT_EQ(tables().dataMaping.currentRow(), 1);

    key(form->DBGridData, Qt::Key_Period);  // other keys are the grid's own
    key(form->DBGridData, Qt::Key_Backspace);
    EXPECT_EQ(form->DBGridData->model()->rowCount(), 3);
    key(form->DBGridData, Qt::Key_Delete);
    ASSERT_EQ(form->DBGridData->model()->rowCount(), 2);
    EXPECT_EQ(cell(form->DBGridData, 0, 0), "商品編號");
    EXPECT_EQ(cell(form->DBGridData, 1, 0), "門市售價");
    key(form->DBGridData, Qt::Key_Delete, Qt::ControlModifier);  // whatever the modifiers
    key(form->DBGridData, Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(form->DBGridData->model()->rowCount(), 0);
    EXPECT_TRUE(errors().empty());

    key(form->DBGridData, Qt::Key_Delete);
    EXPECT_EQ(errors(), std::vector<std::string>{"CDS_DataMaping: Cannot perform this operation on an empty dataset"});
}

// The handler's answer tells the grid whether the key was taken: every key but
// Delete is the grid's own, Delete is taken whatever the modifiers, also when the
// table is empty and the error box says why nothing was deleted.
TEST_F(WindowTest, MappingGridTakesOnlyTheDeleteKey) {
    loadSheet();
    press(form->SpeedButton2);
    ASSERT_EQ(tables().dataMaping.recordCount(), 1);
    // Qt::Key_Period is 46, the Windows code of Delete.
    for (Qt::Key k :
         {Qt::Key_Backspace, Qt::Key_Return, Qt::Key_Escape, Qt::Key_Insert, Qt::Key_Help, Qt::Key_Period, Qt::Key_D}) {
        SCOPED_TRACE(static_cast<int>(k));
        QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
        EXPECT_FALSE(form->DBGridDataKeyDown(&e));
    }
    EXPECT_EQ(tables().dataMaping.recordCount(), 1);

    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::ShiftModifier | Qt::KeypadModifier);
    EXPECT_TRUE(form->DBGridDataKeyDown(&del));
    EXPECT_EQ(tables().dataMaping.recordCount(), 0);
    EXPECT_TRUE(errors().empty());

    QKeyEvent again(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    EXPECT_TRUE(form->DBGridDataKeyDown(&again));
    EXPECT_EQ(errors(), std::vector<std::string>{"CDS_DataMaping: Cannot perform this operation on an empty dataset"});
}

TEST_F(WindowTest, CtrlDeleteInTheStagingGridAsksBeforeDeleting) {
    stage({"P1", "P2", "P3"});
    ASSERT_EQ(form->DBGrid1->model()->rowCount(), 3);
    click(form->DBGrid1, 1, 0);
    EXPECT_EQ(tables().product.currentRow(), 1);

    key(form->DBGrid1, Qt::Key_Delete);  // Delete alone deletes nothing
    EXPECT_EQ(tables().product.recordCount(), 3);

    window_test::BoxSeen seen;
    {
        OnNextModal<QMessageBox> cancel([&](QMessageBox* box) {
            seen = window_test::Inspect(box);
            QTest::keyClick(box, Qt::Key_Escape);
        });
        key(form->DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
    }
    EXPECT_EQ(seen.title, "Confirm");
    EXPECT_EQ(seen.text, "確定刪除這筆暫存商品?");
    EXPECT_EQ(seen.defaultButton, "OK");
    EXPECT_EQ(seen.escapeButton, "Cancel");
    EXPECT_EQ(tables().product.recordCount(), 3);
    {
        OnNextModal<QMessageBox> ok([](QMessageBox* box) { window_test::Press(box, "OK"); });
        key(form->DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
    }
    ASSERT_EQ(tables().product.recordCount(), 2);
    EXPECT_EQ(cell(form->DBGrid1, 0, 1), "P1");
    EXPECT_EQ(cell(form->DBGrid1, 1, 1), "P3");
    EXPECT_EQ(form->DBGrid1->selectionModel()->currentIndex().row(), tables().product.currentRow());
    EXPECT_TRUE(errors().empty());
}

TEST_F(WindowTest, StagingGridTakesCorrectionsAndNewRecordsFromTheKeyboard) {
    stage({"P1", "P2"});
    core::Table& p = tables().product;
    const int name = form->DS_Product->columnOf(p.fieldByName("PROD_NAME").index());
    const int price = form->DS_Product->columnOf(p.fieldByName("PSALE_PRICE").index());
    const int code = form->DS_Product->columnOf(p.fieldByName("PROD_ID").index());

    // Typing into a cell corrects the stored record.
    click(form->DBGrid1, 0, name);
    key(form->DBGrid1, Qt::Key_M);  // opens the cell editor with the key
    ASSERT_NE(editor(), nullptr);
    QTest::keyClicks(editor(), Q("ugs"));
    commit();
    EXPECT_EQ(editor(), nullptr);
    EXPECT_EQ(p.textAt(0, p.fieldByName("PROD_NAME").index()), "mugs");
    EXPECT_EQ(p.state(), core::Table::State::Browse);

    // A command takes what is still in the editor first (speed buttons take no
    // focus, so the editor is still open when one is clicked).
    click(form->DBGrid1, 1, name);
    key(form->DBGrid1, Qt::Key_T);
    ASSERT_NE(editor(), nullptr);
    QTest::keyClicks(editor(), Q("ea"));
    press(form->SpeedButton2);
    EXPECT_EQ(editor(), nullptr);
    EXPECT_EQ(p.textAt(1, p.fieldByName("PROD_NAME").index()), "tea");

    // Down on the last row adds a record; Escape abandons it.
    click(form->DBGrid1, 1, 0);
    key(form->DBGrid1, Qt::Key_Down);
    EXPECT_EQ(p.state(), core::Table::State::Insert);
    EXPECT_EQ(form->DBGrid1->model()->rowCount(), 3);
    EXPECT_EQ(form->DBGrid1->selectionModel()->currentIndex().row(), 2);
    key(form->DBGrid1, Qt::Key_Escape);
    EXPECT_EQ(form->DBGrid1->model()->rowCount(), 2);

    // Insert adds one too; it is stored when the user moves to another row.
    key(form->DBGrid1, Qt::Key_Insert);
    ASSERT_EQ(form->DBGrid1->model()->rowCount(), 3);
    for (auto [column, text] : {std::pair{code, "P9"}, std::pair{price, "12.5"}}) {
        // (A click on the cell already selected would open the editor itself,
        // after the double-click interval.)
        form->DBGrid1->setCurrentIndex(form->DBGrid1->model()->index(2, column));
        key(form->DBGrid1, Qt::Key_F2);
        ASSERT_NE(editor(), nullptr);
        editor()->selectAll();
        QTest::keyClicks(editor(), Q(text));
        commit();
    }
    EXPECT_EQ(p.state(), core::Table::State::Insert);
    click(form->DBGrid1, 0, 0);     // VIP_PRICE is still empty: the store is refused
    QApplication::processEvents();  // the error box comes once the click is handled
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0], "Field '會員售價' must have a value");
    EXPECT_EQ(form->DBGrid1->selectionModel()->currentIndex().row(), 2);  // back on the new record
    EXPECT_EQ(p.recordCount(), 2);
    key(form->DBGrid1, Qt::Key_Escape);
    EXPECT_EQ(form->DBGrid1->model()->rowCount(), 2);
}

// A test conversion that stops leaves its row's record pending, and its box says
// how to get out: Escape in the staging grid abandons the record, and the next
// command is no longer stopped by it.
TEST_F(WindowTest, EscapeAbandonsTheRecordAFailedTestConversionLeft) {
    loadSheet();
    click(form->DBGridCol, 2, 0);  // only the name: PROD_ID stays empty
    click(form->AdvStringGrid1, 0, 1);
    press(form->SpeedButton2);
    press(form->SpeedButton5);
    ASSERT_EQ(prompts.messages("error").size(), 1u);
    EXPECT_EQ(prompts.messages("error")[0], B5("第 2 列: Field '商品編號' must have a value\n請修正此筆或按 Esc 放棄"));
    core::Table& p = tables().product;
    EXPECT_TRUE(p.hasPending());
    form->DBGrid1->setFocus();
    key(form->DBGrid1, Qt::Key_Escape);
    EXPECT_FALSE(p.hasPending());
    EXPECT_EQ(form->DBGrid1->model()->rowCount(), 0);
    press(form->SpeedButton5);  // stops at the sheet's first row again, not at the old record
    ASSERT_EQ(prompts.messages("error").size(), 2u);
    EXPECT_EQ(prompts.messages("error")[1], prompts.messages("error")[0]);
}

// The record a failed test conversion left says its row and the way out at every
// command that would store it, until the field is given a value in the grid.
TEST_F(WindowTest, TheRecordAFailedTestConversionLeftNamesItsRowAtEveryCommand) {
    loadSheet();
    click(form->DBGridCol, 2, 0);  // only the name: PROD_ID stays empty
    click(form->AdvStringGrid1, 0, 1);
    press(form->SpeedButton2);
    press(form->SpeedButton5);
    ASSERT_EQ(prompts.messages("error").size(), 1u);
    const std::string box = prompts.messages("error")[0];
    prompts.confirmations.push_back(true);
    press(form->SpeedButton6);
    press(form->SpeedButton5);
    EXPECT_EQ(prompts.messages("error"), (std::vector<std::string>{box, box, box}));
    core::Table& p = tables().product;
    ASSERT_TRUE(p.hasPending());
    // Completed in the grid (the code and the two required prices), it is stored.
    QAbstractItemModel* grid = form->DBGrid1->model();
    for (const auto& [label, value] : {std::pair{"商品編號", "Z9"}, {"門市售價", "10"}, {"會員售價", "9"}}) {
        int column = -1;
        for (int c = 0; c < grid->columnCount(); ++c)
            if (grid->headerData(c, Qt::Horizontal).toString() == Q(label)) column = c;
        ASSERT_GE(column, 0) << label;
        ASSERT_TRUE(grid->setData(grid->index(grid->rowCount() - 1, column), Q(value), Qt::EditRole));
    }
    p.storePending();
    EXPECT_EQ(p.recordCount(), 1);
    EXPECT_EQ(prompts.messages("error").size(), 3u);
}

TEST_F(WindowTest, ConfirmedConversionFillsTheStagingGridAndMovesTheProgressBar) {
    loadSheet();
    // Pair the required fields and the name: target position -> sheet column.
    for (auto [target, col] : {std::pair{0, 0}, std::pair{2, 1}, std::pair{5, 2}, std::pair{6, 3}}) {
        click(form->DBGridCol, target, 0);
        click(form->AdvStringGrid1, 0, col);
        press(form->SpeedButton2);
    }
    ASSERT_EQ(form->DBGridData->model()->rowCount(), 4);
    prompts.confirmations.push_back(true);
    press(form->SpeedButton6);
    EXPECT_EQ(prompts.messages("information"), std::vector<std::string>{B5("階段作業完成!\n轉入 3 筆，失敗 0 筆")});
    EXPECT_EQ(prompts.progressMaximum, 3);  // one step per data row
    EXPECT_EQ(prompts.progressPosition, 3);
    ASSERT_EQ(form->DBGrid1->model()->rowCount(), 3);
    EXPECT_EQ(cell(form->DBGrid1, 1, 1), "A002");
    EXPECT_EQ(cell(form->DBGrid1, 1, 3), "茶壺");
    EXPECT_EQ(cell(form->DBGrid1, 2, 6), "5");
    EXPECT_EQ(U8(form->FiguresLine->text()), "轉入 3 · 轉檔失敗 0");

    // The same run through the window's own progress bar.
    TFormItemfeed& f = *form;
    window::QtPrompts& own = f.qtPrompts();
    own.setProgressPosition(0);
    // Records are staged already: the question, whose default (and Escape) keeps
    // everything, then "&No" appends as before and the closing box follows.
    std::unique_ptr<OnNextModal<QMessageBox>> done;
    {
        OnNextModal<QMessageBox> keep([&](QMessageBox* box) {
            const window_test::BoxSeen seen = window_test::Inspect(box);
            EXPECT_EQ(seen.title, "Confirm");
            EXPECT_EQ(seen.text, "暫存區已有 3 筆商品資料，是否先清除再轉檔?");
            std::vector<std::string> buttons = seen.buttons;  // laid out in the platform's order
            std::sort(buttons.begin(), buttons.end());
            EXPECT_EQ(buttons, (std::vector<std::string>{"&No", "&Yes", "Cancel"}));
            EXPECT_EQ(seen.defaultButton, "Cancel");
            EXPECT_EQ(seen.escapeButton, "Cancel");
            done = std::make_unique<OnNextModal<QMessageBox>>([](QMessageBox* b) { window_test::Press(b, "OK"); });
            window_test::Press(box, "&No");
        });
        wb.rowConversion().confirmConversion(own, false);
    }
    done.reset();
    EXPECT_EQ(f.ProgressBar1->maximum(), 3);
    EXPECT_EQ(f.ProgressBar1->value(), 3);  // full at the end
    EXPECT_EQ(f.DBGrid1->model()->rowCount(), 6);
}

TEST_F(WindowTest, TemplateSavedAndReadBackHidesTheSameColumns) {
    loadSheet();
    click(form->DBGridCol, 0, 0);
    click(form->AdvStringGrid1, 0, 0);
    press(form->SpeedButton2);
    const std::string name = QFile::encodeName(dir.filePath(Q("樣本"))).toStdString();
    prompts.fileNames.emplace_back(name);
    press(form->SpeedButton3);
    ASSERT_TRUE(QFile::exists(QFile::decodeName(QByteArray::fromStdString(name + ".cds"))));
    key(form->DBGridData, Qt::Key_Delete);
    ASSERT_EQ(form->DBGridData->model()->rowCount(), 0);

    prompts.fileNames.emplace_back(name + ".cds");
    press(form->SpeedButton4);
    EXPECT_TRUE(errors().empty());
    ASSERT_EQ(form->DBGridData->model()->rowCount(), 1);
    ASSERT_EQ(form->DBGridData->model()->columnCount(), 2);
    EXPECT_EQ(cell(form->DBGridData, 0, 0), "商品編號");
    EXPECT_EQ(cell(form->DBGridData, 0, 1), "商品編號");
}

TEST_F(WindowTest, LocaleChangeReadsTheSeparatorsAgain) {
    core::ReadLocaleSettings();
    const core::LocaleSettings user = core::Locale();
    core::LocaleSettings other = user;
    other.decimalSeparator = user.decimalSeparator == ',' ? '.' : ',';
    core::SetLocaleSettings(other);
    QEvent change(QEvent::LocaleChange);
    QApplication::sendEvent(form.get(), &change);
    EXPECT_EQ(core::Locale().decimalSeparator, user.decimalSeparator);
}

// Not a test: writes the picture of the window for the README when
// ITEMFEED_SCREENSHOT names the file (run with --gtest_also_run_disabled_tests).
TEST_F(WindowTest, DISABLED_Screenshot) {
    const char* out = std::getenv("ITEMFEED_SCREENSHOT");
    ASSERT_NE(out, nullptr);
    loadSheet();
    for (auto [target, col] : {std::pair{0, 0}, std::pair{1, 4}, std::pair{2, 1}, std::pair{5, 2}, std::pair{6, 3}}) {
        click(form->DBGridCol, target, 0);
        click(form->AdvStringGrid1, 0, col);
        press(form->SpeedButton2);
    }
    {  // through the window's own boxes and progress bar
        OnNextModal<QMessageBox> done([](QMessageBox* box) { window_test::Press(box, "OK"); });
        wb.rowConversion().confirmConversion(form->qtPrompts(), false);
    }
    click(form->DBGridCol, 2, 0);
    click(form->AdvStringGrid1, 1, 1);
    QTest::qWait(50);
    ASSERT_TRUE(form->grab().save(QString::fromLocal8Bit(out)));
}

// A workbook whose price list is behind a notes sheet and an empty cover: "工作表"
// offers the two that hold cells and reads the chosen one in place of the first,
// the path unchanged; a text file hides the selector.
TEST_F(WindowTest, TheSheetSelectorReadsTheChosenSheet) {
    const std::string book =
        "<?xml version=\"1.0\"?>\n<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\""
        " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">"
        "<Worksheet ss:Name=\"說明\"><Table><Row><Cell><Data ss:Type=\"String\">notes</Data></Cell></Row></Table>"
        "</Worksheet><Worksheet ss:Name=\"封面\"><Table/></Worksheet>"
        "<Worksheet ss:Name=\"價目表\"><Table>"
        "<Row><Cell><Data ss:Type=\"String\">商品編號</Data></Cell><Cell><Data ss:Type=\"String\">售價</Data></Cell>"
        "</Row><Row><Cell><Data ss:Type=\"String\">A001</Data></Cell><Cell><Data ss:Type=\"Number\">12</Data></Cell>"
        "</Row></Table></Worksheet></Workbook>\n";
    const QString path = dir.filePath(Q("報價.xml"));
    std::ofstream(QFile::encodeName(path).toStdString(), std::ios::binary) << book;
    prompts.fileNames.emplace_back(QFile::encodeName(path).toStdString());
    press(form->SpeedButton1);
    EXPECT_EQ(cell(form->AdvStringGrid1, 0, 0), "notes");
    ASSERT_TRUE(form->SheetBox->isVisible());
    ASSERT_EQ(form->SheetBox->count(), 2);
    EXPECT_EQ(U8(form->SheetBox->itemText(0)), "說明");
    EXPECT_EQ(U8(form->SheetBox->itemText(1)), "價目表");
    EXPECT_EQ(form->SheetBox->currentIndex(), 0);

    QTest::keyClicks(form->Edit1, Q("x"));  // typed, not read: the sheet comes from the workbook read
    form->SheetBox->setFocus();
    QTest::keyClick(form->SheetBox, Qt::Key_Down);  // the next sheet, as the clerk picks it
    QApplication::processEvents();
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(cell(form->AdvStringGrid1, 1, 0), "A001");
    EXPECT_EQ(cell(form->DBGridCol2, 0, 1), "商品編號");  // the source-column list of that sheet
    EXPECT_EQ(form->Edit1->text(), path);
    EXPECT_EQ(form->SheetBox->currentIndex(), 1);
    EXPECT_EQ(U8(form->statusBar()->currentMessage()), "工作表：價目表");

    loadSheet();  // a text file: no sheets to choose
    EXPECT_FALSE(form->SheetBox->isVisible());
    EXPECT_FALSE(form->SheetLabel->isVisible());
}

// A sheet read without pairs, with a template in the template folder whose
// titles all appear in it: the window offers the template; Yes reads it.
TEST_F(WindowTest, ASheetReadWithoutPairsOffersTheTemplateThatFits) {
    loadSheet();
    click(form->DBGridCol, 0, 0);
    click(form->AdvStringGrid1, 0, 0);
    press(form->SpeedButton2);  // 商品編號 ← 商品編號
    const std::string tmpl = QFile::encodeName(dir.filePath(Q("供應商.cds"))).toStdString();
    wb.templates().saveTemplateFile(tmpl);
    tables().dataMaping.emptyDataSet();
    prompts.shown.clear();
    prompts.confirmations.push_back(true);
    loadSheet();
    ASSERT_FALSE(prompts.messages("confirm").empty());
    EXPECT_EQ(core::cp950::ToUtf8(prompts.messages("confirm")[0]),
              "這份表格與設定檔「供應商.cds」的 1 個欄位標題相符，是否讀取?");
    EXPECT_EQ(tables().dataMaping.recordCount(), 1);
    EXPECT_TRUE(errors().empty());
}

}  // namespace
