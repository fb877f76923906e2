#pragma once
// The two kinds of grid of the window.
//
// SourceGridView (AdvStringGrid1): the sheet, read-only, no sorting or pasting,
// range selection; reports a left-button press on any cell, fixed cells included.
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

Q_SIGNALS:
    // The left button went down on the cell at row, col.
    void cellClicked(int row, int col);

protected:
    // Qt delivers a double click's second press to mouseDoubleClickEvent, which
    // keeps the view's own handling and raises no cellClicked.
    void mousePressEvent(QMouseEvent* event) override;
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

}  // namespace window
