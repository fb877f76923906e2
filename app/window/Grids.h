#pragma once
// The two kinds of grid of the window.
//
// SourceGridView (AdvStringGrid1): the sheet, read-only, no sorting or pasting,
// range selection; reports a left-button press on any cell, fixed cells included.
// The model's fixed row and column stay in place while the rest scrolls: three
// views over the same model and selection lie on the viewport's top band, left
// band and corner, showing the fixed cells at their unscrolled places. They only
// paint; every mouse event on them goes to the grid itself, whose indexAt,
// visualRect and scrollTo know the bands, so a press, a drag, a context menu or a
// key works on the fixed cells as on the others.
//
// DataGridView (DBGridCol, DBGridCol2, DBGridData, DBGrid1): one core::Table
// through a TableModel. The selected row is the table's current record: the grid
// follows the table, and a click (or an arrow key) moves the table. Rows have one
// height, so a table of 100,000 records scrolls as fast as one of ten.
#include <QTableView>
#include <functional>

class QKeyEvent;

namespace window {

class SourceGridModel;
class TableModel;

class SourceGridView : public QTableView {
    Q_OBJECT

public:
    explicit SourceGridView(QWidget* parent = nullptr);
    void setSourceModel(SourceGridModel* model);

    // Viewport positions: a point on a band names the fixed cell shown there (so
    // the position of a context menu on a fixed cell resolves to that cell), and a
    // fixed cell's rectangle is where the band shows it.
    QModelIndex indexAt(const QPoint& point) const override;
    QRect visualRect(const QModelIndex& index) const override;
    // A fixed cell is always in view along its fixed direction; any other cell is
    // brought into view beside the bands, not beneath them.
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

Q_SIGNALS:
    // The left button went down on the cell at row, col.
    void cellClicked(int row, int col);

protected:
    // Qt delivers a double click's second press to mouseDoubleClickEvent, which
    // keeps the view's own handling and raises no cellClicked.
    void mousePressEvent(QMouseEvent* event) override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    void updateGeometries() override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The fixed rows (columns) that stay in place: the model's fixed counts.
    int frozenRows() const;
    int frozenCols() const;
    // The bands' height and width in pixels.
    int frozenHeight() const;
    int frozenWidth() const;
    // The fixed row (column) at a position on the band; -1 past it.
    int frozenRowAt(int y) const;
    int frozenColAt(int x) const;
    // Places, shows or hides the bands and brings their scroll positions and
    // column widths into step with the grid's.
    void layoutFrozen();
    void copyColumnWidths();
    // Sends a mouse, wheel or context-menu event that reached a band to the
    // grid's viewport, at the same place on the screen.
    bool forwardFromBand(QWidget* bandViewport, QEvent* event);

    SourceGridModel* model_ = nullptr;
    QTableView* top_ = nullptr;     // the fixed row; scrolls sideways with the grid
    QTableView* left_ = nullptr;    // the fixed column; scrolls up and down with the grid
    QTableView* corner_ = nullptr;  // the cell where both meet; never scrolls
    // A press on a band: the cell and the press position in content coordinates,
    // which Qt keeps as the anchor of a range dragged from there.
    QPersistentModelIndex bandPress_;
    QPoint bandPressAt_;
};

class DataGridView : public QTableView {
    Q_OBJECT

public:
    explicit DataGridView(QWidget* parent = nullptr);
    // rowSelect: the whole row shows as selected (the read-only lists); else the
    // current cell (the editable staging grid).
    void setTableModel(TableModel* model, bool rowSelect);
    TableModel* tableModel() const { return model_; }

    // Writes the text of an open cell editor into the table and closes the
    // editor, as leaving the cell would. The speed buttons take no focus, so a
    // command would otherwise run while the last correction is still in the editor.
    void commitEdit();

    // Called first for every key; true when the key was handled.
    std::function<bool(QKeyEvent*)> keyHandler;

    // Selects the table's current row (also after a failed move) and scrolls to it.
    void showCurrent();
    // The same once control returns to the event loop, once however often it is
    // asked: selecting and scrolling need row positions, which Qt recomputes over
    // all rows after each inserted one, so a long command that appends record
    // after record must not ask for them per record.
    void showCurrentLater();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // The current record stays selected: Ctrl+click on it does not deselect it.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent* event) const override;

private:
    void currentChangedByUser(const QModelIndex& current, const QModelIndex& previous);
    void fitColumns();

    TableModel* model_ = nullptr;
    bool rowSelect_ = true;
    bool showPending_ = false;
};

// Watches a panel's resizes: `edit` keeps its designed left edge and grows by
// what the panel is wider than `designedWidth`; `beside` keeps its place right of
// it. Owned by the panel.
class StretchAlong : public QObject {
public:
    StretchAlong(QWidget* panel, QWidget* edit, QWidget* beside, int designedWidth);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* edit_;
    QWidget* beside_;
    int designedWidth_;
    QRect editDesigned_, besideDesigned_;
};

}  // namespace window
