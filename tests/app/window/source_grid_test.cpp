// The source grid's fixed row and column stay in place while the sheet scrolls:
// a real SourceGridView over a real SourceGridModel on the offscreen platform.
// What the clerk sees at a place is whatever widget lies there (a band over the
// viewport, or the viewport itself), read through that widget's own indexAt.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <string>
#include <utility>

#include "WindowTestSupport.h"
#include "app/window/Grids.h"
#include "app/window/SourceGridModel.h"
#include "sheet/SourceGrid.h"

namespace {

using window::SourceGridModel;
using window::SourceGridView;
using window_test::U8;

// The cell at grid row r, column c reads "r<r>c<c>".
void FillSheet(sheet::SourceGrid& grid, int cols, int rows) {
    grid.SetSize(cols, rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) grid.SetCell(c, r, "r" + std::to_string(r) + "c" + std::to_string(c));
}

// What lies at a point of the grid's viewport: the view that receives a press
// there (a band, or the grid itself) and the cell that view names.
struct Seen {
    QTableView* view = nullptr;
    QModelIndex cell;
};

class SourceGridTest : public ::testing::Test {
protected:
    sheet::SourceGrid sheet;
    std::unique_ptr<SourceGridModel> model;
    std::unique_ptr<SourceGridView> view;

    void SetUp() override {
        FillSheet(sheet, 30, 200);
        model = std::make_unique<SourceGridModel>(sheet);
        view = std::make_unique<SourceGridView>();
        view->setSourceModel(model.get());
        view->resize(420, 230);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        QApplication::processEvents();
    }

    void scrollToEnd() {
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum());
        QApplication::processEvents();
    }

    Seen at(QPoint inViewport) const {
        const QPoint inGrid = view->viewport()->mapTo(view.get(), inViewport);
        QWidget* hit = view->childAt(inGrid);
        if (!hit) return {};
        if (hit == view->viewport()) return {view.get(), view->indexAt(inViewport)};
        auto* band = qobject_cast<QTableView*>(hit->parentWidget());
        if (!band || hit != band->viewport()) return {};
        return {band, band->indexAt(hit->mapFrom(view.get(), inGrid))};
    }

    QString text(const QModelIndex& cell) const { return cell.data().toString(); }
    int rowBand() const { return view->rowHeight(0); }
    int colBand() const { return view->columnWidth(0); }

    // Sends a mouse event at the viewport point to `to`, or else to whatever
    // widget lies there (a drag's moves go to the widget pressed, which holds the
    // mouse); returns the widget it went to.
    QWidget* mouse(QEvent::Type type, Qt::MouseButton button, QPoint inViewport, QWidget* to = nullptr) {
        const QPoint inGrid = view->viewport()->mapTo(view.get(), inViewport);
        QWidget* target = to ? to : view->childAt(inGrid);
        if (!target) {
            ADD_FAILURE() << "nothing at " << inViewport.x() << "," << inViewport.y();
            return nullptr;
        }
        const QPointF local = target->mapFrom(view.get(), QPointF(inGrid));
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        const Qt::MouseButton changed = type == QEvent::MouseMove ? Qt::NoButton : button;
        QMouseEvent event(type, local, target->mapToGlobal(local), changed, held, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
        return target;
    }
    // The viewport point in a band's viewport (or the grid's).
    QPoint onView(const QTableView* v, QPoint inViewport) const {
        return v->viewport()->mapFrom(view.get(), view->viewport()->mapTo(view.get(), inViewport));
    }
};

// A cell's tooltip is its whole text, which a narrow column cuts.
TEST_F(SourceGridTest, ACellsTooltipIsItsWholeText) {
    const QModelIndex cell = view->model()->index(1, 1);
    ASSERT_FALSE(text(cell).isEmpty());
    EXPECT_EQ(cell.data(Qt::ToolTipRole).toString(), text(cell));
}

TEST_F(SourceGridTest, BandsShowTheFixedCellsOverAScrolledSheet) {
    scrollToEnd();
    ASSERT_GT(view->rowAt(view->viewport()->height() / 2), 150);
    ASSERT_GT(view->columnAt(view->viewport()->width() / 2), 20);
    const QPoint corner(4, 4);
    const QPoint onRow(colBand() + 30, 5);
    const QPoint onCol(8, rowBand() + 40);

    const Seen c = at(corner);
    ASSERT_NE(c.view, view.get());
    EXPECT_EQ(U8(text(c.cell)), "r0c0");

    const Seen r = at(onRow);
    ASSERT_NE(r.view, view.get());
    const int col = view->columnAt(onRow.x());
    ASSERT_GT(col, 20);
    EXPECT_EQ(U8(text(r.cell)), "r0c" + std::to_string(col));

    const Seen l = at(onCol);
    ASSERT_NE(l.view, view.get());
    const int row = view->rowAt(onCol.y());
    ASSERT_GT(row, 150);
    EXPECT_EQ(U8(text(l.cell)), "r" + std::to_string(row) + "c0");

    // Past the bands the scrolled cells show.
    const Seen inside = at(QPoint(colBand() + 30, rowBand() + 40));
    EXPECT_EQ(inside.view, view.get());
    EXPECT_EQ(inside.cell, model->index(row, col));

    // The grid itself names the cells the bands show (a context menu's position
    // resolves through it), and a band's cell lies exactly where the grid puts it:
    // the grid lines meet.
    for (const auto& [p, s] : {std::pair{corner, c}, std::pair{onRow, r}, std::pair{onCol, l}}) {
        EXPECT_EQ(view->indexAt(p), s.cell);
        const QPoint origin = onView(s.view, QPoint());
        EXPECT_EQ(s.view->visualRect(s.cell).translated(-origin), view->visualRect(s.cell));
    }
    // Bold as the model draws the fixed cells.
    EXPECT_TRUE(r.cell.data(Qt::FontRole).value<QFont>().bold());
}

TEST_F(SourceGridTest, PressesOnTheBandsReportTheFixedCell) {
    scrollToEnd();
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    QSignalSpy clicks(view.get(), &SourceGridView::cellClicked);
    QSignalSpy menus(view.get(), &QWidget::customContextMenuRequested);
    const QPoint onRow(colBand() + 30, 5);
    const QPoint onCol(8, rowBand() + 40);
    const int col = view->columnAt(onRow.x());
    const int row = view->rowAt(onCol.y());

    // A double click: its first press reports, its second does not.
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, onRow);
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, onRow);
    mouse(QEvent::MouseButtonDblClick, Qt::LeftButton, onRow);
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, onRow);
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_EQ(clicks.at(0).at(0).toInt(), 0);
    EXPECT_EQ(clicks.at(0).at(1).toInt(), col);

    mouse(QEvent::MouseButtonPress, Qt::LeftButton, onCol);
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, onCol);
    ASSERT_EQ(clicks.count(), 2);
    EXPECT_EQ(clicks.at(1).at(0).toInt(), row);
    EXPECT_EQ(clicks.at(1).at(1).toInt(), 0);

    mouse(QEvent::MouseButtonPress, Qt::RightButton, onRow);
    mouse(QEvent::MouseButtonRelease, Qt::RightButton, onRow);
    EXPECT_EQ(clicks.count(), 2);
    // The scroll position stayed: a press on a band does not scroll the sheet to
    // row 0 or column 0.
    EXPECT_EQ(view->columnAt(onRow.x()), col);
    EXPECT_EQ(view->rowAt(onCol.y()), row);

    // The window looks the menu's cell up with the grid's indexAt at the position given.
    QWidget* band = view->childAt(view->viewport()->mapTo(view.get(), onRow));
    ASSERT_NE(band, view->viewport());
    const QPoint local = band->mapFrom(view.get(), view->viewport()->mapTo(view.get(), onRow));
    QContextMenuEvent menu(QContextMenuEvent::Mouse, local, band->mapToGlobal(local));
    QApplication::sendEvent(band, &menu);
    ASSERT_EQ(menus.count(), 1);
    EXPECT_EQ(view->indexAt(menus.at(0).at(0).toPoint()), model->index(0, col));
}

// A drag from the fixed row keeps its anchor there while the sheet scrolls under
// it (as autoscroll or the wheel does during a drag).
TEST_F(SourceGridTest, ADragFromTheFixedRowSelectsFromTheFirstDataRow) {
    view->verticalScrollBar()->setValue(100);
    QApplication::processEvents();
    const QPoint onRow(colBand() + 70, 5);
    const int col = view->columnAt(onRow.x());
    const QPoint into(colBand() + 5, rowBand() + 50);
    QWidget* pressed = mouse(QEvent::MouseButtonPress, Qt::LeftButton, onRow);
    ASSERT_NE(pressed, view->viewport());
    mouse(QEvent::MouseMove, Qt::LeftButton, into, pressed);
    view->verticalScrollBar()->setValue(110);
    QApplication::processEvents();
    mouse(QEvent::MouseMove, Qt::LeftButton, into, pressed);
    const int reached = view->rowAt(into.y());
    ASSERT_GT(reached, 100);
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, into, pressed);

    QItemSelectionModel* sel = view->selectionModel();
    const int firstCol = view->columnAt(into.x());
    ASSERT_LT(firstCol, col);
    EXPECT_TRUE(sel->isSelected(model->index(1, col)));
    EXPECT_TRUE(sel->isSelected(model->index(reached, firstCol)));
    EXPECT_FALSE(sel->isSelected(model->index(reached + 1, col)));
    EXPECT_FALSE(sel->isSelected(model->index(0, col)));  // a fixed cell is never selected
    EXPECT_EQ(view->currentIndex(), model->index(reached, firstCol));
}

// scrollTo and the arrow keys bring a cell into view beside the bands.
TEST_F(SourceGridTest, ACellScrolledToLiesBesideTheBands) {
    struct Case {
        int row, col;
        bool fromEnd;
    };
    for (const Case k : {Case{1, 1, true}, Case{5, 3, true}, Case{120, 2, true}, Case{199, 29, false},
                         Case{0, 27, false}, Case{150, 0, false}}) {
        SCOPED_TRACE(std::to_string(k.row) + "," + std::to_string(k.col));
        if (k.fromEnd)
            scrollToEnd();
        else {
            view->scrollToTop();
            view->horizontalScrollBar()->setValue(0);
        }
        const QModelIndex cell = model->index(k.row, k.col);
        view->scrollTo(cell);
        QApplication::processEvents();
        const QRect rect = view->visualRect(cell);
        EXPECT_TRUE(view->viewport()->rect().contains(rect.center()));
        // The clerk sees the cell itself there, not a band over it.
        const Seen s = at(rect.center());
        EXPECT_EQ(s.cell, cell);
        if (k.row > 0) {
            EXPECT_EQ(s.view == view.get(), k.col > 0);
            EXPECT_GE(rect.top(), rowBand());
        }
        if (k.col > 0) {
            EXPECT_GE(rect.left(), colBand());
        }
    }

    // Up from the first row beside the band: the row above comes into view
    // beside it; then up into the fixed row, which needs no scrolling.
    scrollToEnd();
    view->setFocus();
    const int top = view->rowAt(rowBand() + 1);
    const int col = view->columnAt(colBand() + 1);
    view->setCurrentIndex(model->index(top, col));
    QTest::keyClick(view.get(), Qt::Key_Up);
    ASSERT_EQ(view->currentIndex(), model->index(top - 1, col));
    EXPECT_EQ(at(view->visualRect(view->currentIndex()).center()).view, view.get());
    EXPECT_EQ(view->rowAt(rowBand() + 1), top - 1);
    QTest::keyClick(view.get(), Qt::Key_Left);
    ASSERT_EQ(view->currentIndex(), model->index(top - 1, col - 1));
    EXPECT_GE(view->visualRect(view->currentIndex()).left(), colBand());
}

TEST_F(SourceGridTest, ColumnWidthsFollowBetweenTheGridAndTheBands) {
    scrollToEnd();
    view->setColumnWidth(0, 130);
    QApplication::processEvents();
    const Seen wide = at(QPoint(120, rowBand() + 40));
    ASSERT_NE(wide.view, view.get());
    EXPECT_EQ(wide.cell.column(), 0);
    EXPECT_EQ(at(QPoint(135, rowBand() + 40)).view, view.get());

    // A width set on the fixed row's band (as a drag there would) is the grid's too.
    const QPoint onRow(130 + 10, 5);
    const Seen r = at(onRow);
    ASSERT_NE(r.view, view.get());
    const int col = r.cell.column();
    r.view->horizontalHeader()->resizeSection(col, 150);
    QApplication::processEvents();
    EXPECT_EQ(view->columnWidth(col), 150);
    const Seen after = at(QPoint(view->columnViewportPosition(col) + 145, 5));
    EXPECT_EQ(after.cell, model->index(0, col));
}

// A sheet of one row has no fixed row (the model takes it away for good), so no
// band over the top; a sheet of one column has no band on the left.
TEST_F(SourceGridTest, ASheetWithoutFixedRowsOrColumnsFreezesNothingThere) {
    FillSheet(sheet, 30, 1);
    model->reload();
    QApplication::processEvents();
    ASSERT_EQ(model->fixedRows(), 0);
    EXPECT_EQ(at(QPoint(colBand() + 20, 5)).view, view.get());
    view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum());
    QApplication::processEvents();
    const Seen first = at(QPoint(colBand() + 20, 5));
    EXPECT_EQ(first.view, view.get());
    EXPECT_EQ(first.cell, model->index(0, view->columnAt(colBand() + 20)));

    FillSheet(sheet, 30, 200);
    model->reload();
    QApplication::processEvents();
    ASSERT_EQ(model->fixedRows(), 0);
    ASSERT_EQ(model->fixedCols(), 1);
    scrollToEnd();
    const Seen top = at(QPoint(colBand() + 20, 5));
    EXPECT_EQ(top.view, view.get());
    EXPECT_EQ(top.cell.row(), view->rowAt(5));
    EXPECT_EQ(U8(text(at(QPoint(5, 5)).cell)), "r" + std::to_string(view->rowAt(5)) + "c0");

    FillSheet(sheet, 1, 200);
    model->reload();
    QApplication::processEvents();
    ASSERT_EQ(model->fixedCols(), 0);
    scrollToEnd();
    const Seen left = at(QPoint(5, 5));
    EXPECT_EQ(left.view, view.get());
    EXPECT_EQ(left.cell.row(), view->rowAt(5));
}

// Another title row: the band shows the new first row.
TEST_F(SourceGridTest, TheFixedRowFollowsTheTitleRow) {
    model->setFirstRow(40);
    QApplication::processEvents();
    scrollToEnd();
    EXPECT_EQ(U8(text(at(QPoint(4, 4)).cell)), "r40c0");
    const QPoint onRow(colBand() + 30, 5);
    EXPECT_EQ(U8(text(at(onRow).cell)), "r40c" + std::to_string(view->columnAt(onRow.x())));
}

}  // namespace
