/*
 * Serves the cells of a borrowed sheet::SourceGrid to a Qt view, starting at a chosen row, and
 * sets the fixed title cells apart by font and palette colours. The cells are read from the grid
 * on demand, but the size is a copy made by takeSize(), so reload() must follow a change of the
 * grid. Every reset goes through takeSize(), which also adjusts the first row and the fixed
 * counts.
 */
#include "app/window/SourceGridModel.h"

#include <QBrush>
#include <QGuiApplication>
#include <QPalette>
#include <algorithm>
#include <string>

#include "core/Cp950.h"

namespace window {

SourceGridModel::SourceGridModel(const sheet::SourceGrid& grid, QObject* parent)
    : QAbstractTableModel(parent), grid_(grid) {
    fixedFont_.setBold(true);
    takeSize();
}

void SourceGridModel::takeSize() {
    // Keeps at least one row shown when the grid has any: with 20 rows, a first row of 25 becomes
    // 19. An empty grid gives 0 and no rows.
    firstRow_ = std::clamp(firstRow_, 0, std::max(grid_.RowCount() - 1, 0));
    rows_ = grid_.RowCount() - firstRow_;
    cols_ = grid_.ColCount();
    // A size that leaves no row (column) beside the fixed ones takes them away.
    if (rows_ <= fixedRows_) fixedRows_ = rows_ > 0 ? rows_ - 1 : 0;
    if (cols_ <= fixedCols_) fixedCols_ = cols_ > 0 ? cols_ - 1 : 0;
}

void SourceGridModel::reload() {
    // Set before the reset begins, so that whatever answers the reset signals already reads the
    // right value.
    sameSheet_ = false;
    beginResetModel();
    firstRow_ = 0;
    takeSize();
    endResetModel();
}

void SourceGridModel::setFirstRow(int row) {
    sameSheet_ = true;
    beginResetModel();
    // May be out of range here; takeSize() clamps it before the reset ends.
    firstRow_ = row;
    takeSize();
    endResetModel();
}

bool SourceGridModel::isFixed(const QModelIndex& index) const {
    return index.isValid() && (index.row() < fixedRows_ || index.column() < fixedCols_);
}

void SourceGridModel::setFixedFont(const QFont& font) {
    fixedFont_ = font;
    fixedFont_.setBold(true);
    if (rows_ > 0 && cols_ > 0) Q_EMIT dataChanged(index(0, 0), index(rows_ - 1, cols_ - 1), {Qt::FontRole});
}

int SourceGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int SourceGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : cols_; }

QVariant SourceGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_ || index.column() >= cols_) return {};
    switch (role) {
        // The tooltip is the cell's whole text, for a cell its column cuts.
        case Qt::ToolTipRole:
        case Qt::DisplayRole: {
            // The grid takes the column first. With firstRow_ at 3, the model's row 0 is the
            // grid's row 3.
            const std::string_view cell = grid_.Cell(index.column(), firstRow_ + index.row());
            if (cell.empty()) return QString();
            return QString::fromStdString(core::cp950::ToUtf8(cell));
        }
        case Qt::FontRole:
            if (isFixed(index)) return fixedFont_;
            return {};
        case Qt::BackgroundRole:
            // Read from the palette at each call, so that a repaint picks up a changed palette.
            if (isFixed(index)) return QBrush(QGuiApplication::palette().color(QPalette::Button));
            return {};
        case Qt::ForegroundRole:
            if (isFixed(index)) return QBrush(QGuiApplication::palette().color(QPalette::ButtonText));
            return {};
        default: return {};
    }
}

Qt::ItemFlags SourceGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Fixed cells are not part of a range selection; no cell is editable.
    if (isFixed(index)) return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

}  // namespace window
