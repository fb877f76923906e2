#include "app/window/Grids.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>
#include <string>

#include "app/window/SourceGridModel.h"
#include "app/window/TableModel.h"
#include "core/Cp950.h"

namespace window {

// --- SourceGridView ---------------------------------------------------------------

SourceGridView::SourceGridView(QWidget* parent) : QTableView(parent) {
    // The cells themselves draw row 0 and column 0 as titles: they hold sheet data.
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setDefaultSectionSize(64);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(21);
    setShowGrid(true);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setDragEnabled(false);
    setAcceptDrops(false);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setWordWrap(false);
}

void SourceGridView::setSourceModel(SourceGridModel* model) {
    setModel(model);
    model->setFixedFont(font());
}

void SourceGridView::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    QTableView::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && index.isValid()) Q_EMIT cellClicked(index.row(), index.column());
}

// --- DataGridView -----------------------------------------------------------------

DataGridView::DataGridView(QWidget* parent) : QTableView(parent) {
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setMinimumSectionSize(fontMetrics().height() + 2);
    // The row indicator column: the current record's marker only.
    verticalHeader()->setFixedWidth(std::max(14, fontMetrics().horizontalAdvance(QLatin1Char('I')) + 10));
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setStretchLastSection(false);
    setSortingEnabled(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setWordWrap(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
}

void DataGridView::setTableModel(TableModel* model, bool rowSelect) {
    model_ = model;
    rowSelect_ = rowSelect;
    setSelectionBehavior(rowSelect ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
    setModel(model);
    connect(model, &TableModel::currentRowChanged, this, [this](int) { showCurrentLater(); });
    connect(model, &TableModel::indicatorChanged, verticalHeader()->viewport(), qOverload<>(&QWidget::update));
    connect(model, &QAbstractItemModel::modelReset, this, &DataGridView::fitColumns);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, &DataGridView::currentChangedByUser);
    fitColumns();
    showCurrent();
}

void DataGridView::showCurrent() {
    // While the table's display is suspended the model's rows are those of before
    // the suspension; the reset on resume shows the current row again.
    if (!model_ || model_->table().controlsDisabled()) return;
    const int row = model_->currentRow();
    QItemSelectionModel* sel = selectionModel();
    if (row < 0 || row >= model_->rowCount() || model_->columnCount() == 0) {
        sel->clearSelection();
        return;
    }
    // With no current cell yet, the first field's column (not the outcome column).
    int col = 0;
    if (currentIndex().isValid())
        col = currentIndex().column();
    else
        while (col < model_->columnCount() - 1 && model_->fieldAt(col) < 0) ++col;
    col = std::clamp(col, 0, model_->columnCount() - 1);
    const QModelIndex index = model_->index(row, col);
    QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::ClearAndSelect;
    if (rowSelect_) flags |= QItemSelectionModel::Rows;
    sel->setCurrentIndex(index, flags);
    scrollTo(index);
}

void DataGridView::showCurrentLater() {
    if (showPending_) return;
    showPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            showPending_ = false;
            showCurrent();
        },
        Qt::QueuedConnection);
}

void DataGridView::currentChangedByUser(const QModelIndex& current, const QModelIndex& /*previous*/) {
    // Qt moves the current index of its own while the model follows the table
    // (rows removed, a reset); only the user's moves go to the table.
    if (!model_ || model_->following() || !current.isValid() || model_->table().controlsDisabled()) return;
    const int row = current.row();
    if (row == model_->table().currentRow()) return;
    std::string failure;
    try {
        model_->table().moveTo(row);
        return;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // The table stays where it was (a pending record that cannot be stored keeps
    // it): report after the click has been handled, then select the current row.
    QTimer::singleShot(0, this, [this, failure] {
        model_->guarded([&] { throw std::runtime_error(failure); });
        showCurrent();
    });
}

void DataGridView::commitEdit() {
    if (state() != QAbstractItemView::EditingState) return;
    QAbstractItemDelegate* delegate = itemDelegateForIndex(currentIndex());
    if (!delegate) return;
    // The editor is the visible child of the viewport (the grids have no
    // persistent editors).
    for (QWidget* editor : viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!editor->isVisible()) continue;
        Q_EMIT delegate->commitData(editor);
        Q_EMIT delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
        return;
    }
}

void DataGridView::keyPressEvent(QKeyEvent* event) {
    if (keyHandler && keyHandler(event)) {
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

QItemSelectionModel::SelectionFlags DataGridView::selectionCommand(const QModelIndex& index,
                                                                   const QEvent* event) const {
    QItemSelectionModel::SelectionFlags command = QTableView::selectionCommand(index, event);
    if (command & (QItemSelectionModel::Deselect | QItemSelectionModel::Toggle)) {
        command = QItemSelectionModel::ClearAndSelect;
        if (rowSelect_) command |= QItemSelectionModel::Rows;
    }
    return command;
}

void DataGridView::fitColumns() {
    if (!model_) return;
    const core::Table& table = model_->table();
    const QFontMetrics fm = fontMetrics();
    const QFontMetrics headerFm = horizontalHeader()->fontMetrics();
    for (int c = 0; c < model_->columnCount(); ++c) {
        const int f = model_->fieldAt(c);
        if (f < 0) {  // the outcome column: its longest text has four characters
            const int width = std::max(fm.horizontalAdvance(QStringLiteral("檔內重複")),
                                       headerFm.horizontalAdvance(model_->headerData(c, Qt::Horizontal).toString()));
            setColumnWidth(c, width + 12);
            continue;
        }
        if (f >= table.fieldCount()) continue;
        const core::Field& field = table.field(f);
        // Wide enough for the title and for a typical value, not for the longest
        // one the field can hold (a 50-byte name would fill the list on its own).
        int chars = 10;
        if (field.kind() == core::FieldKind::ftString) chars = std::clamp(field.size(), 4, 20);
        const QString label = model_->headerData(c, Qt::Horizontal).toString();
        const int width = std::max(fm.averageCharWidth() * chars, headerFm.horizontalAdvance(label)) + 12;
        setColumnWidth(c, std::min(width, 220));
    }
}

}  // namespace window
