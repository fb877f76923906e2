#pragma once
// The model behind AdvStringGrid1: the cells of a sheet::SourceGrid as read-only
// texts. Row 0 and column 0 hold sheet data like the rest but are drawn as fixed
// (title) cells while the grid's size leaves another row and column; once a sheet
// of one row (column) has been shown they stay unfixed, as the grid they replace
// did (a fixed count never grows back by itself).
#include <QAbstractTableModel>
#include <QFont>

#include "sheet/SourceGrid.h"

namespace window {

class SourceGridModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit SourceGridModel(const sheet::SourceGrid& grid, QObject* parent = nullptr);

    // The grid holds a new sheet: take its size and cells again.
    void reload();
    // Shows the grid from row `row` on (the title row; the rows above it hidden).
    void setFirstRow(int row);
    int firstRow() const { return firstRow_; }
    // Whether the last reset showed the same sheet (another title row), so that
    // the view keeps the column widths the clerk set.
    bool sameSheet() const { return sameSheet_; }

    int fixedRows() const { return fixedRows_; }
    int fixedCols() const { return fixedCols_; }
    bool isFixed(const QModelIndex& index) const;
    // The font of the fixed cells (bold); set from the view's font.
    void setFixedFont(const QFont& font);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void takeSize();

    const sheet::SourceGrid& grid_;
    int firstRow_ = 0;
    bool sameSheet_ = false;
    int rows_ = 0;
    int cols_ = 0;
    int fixedRows_ = 1;
    int fixedCols_ = 1;
    QFont fixedFont_;
};

}  // namespace window
