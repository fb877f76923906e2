#include "app/window/Grids.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <initializer_list>
#include <string>

#include "app/window/SourceGridModel.h"
#include "app/window/TableModel.h"
#include "core/Cp950.h"

namespace window {

// --- SourceGridView ---------------------------------------------------------------

namespace {

// Paints a band's cells as the grid paints its own, with the focus frame on the
// grid's current cell while the grid has the focus (a band never takes it).
class BandDelegate : public QStyledItemDelegate {
public:
    BandDelegate(const QAbstractItemView* grid, QObject* parent) : QStyledItemDelegate(parent), grid_(grid) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem shown(option);
        if (grid_->hasFocus() && index == grid_->currentIndex()) shown.state |= QStyle::State_HasFocus;
        QStyledItemDelegate::paint(painter, shown, index);
    }

private:
    const QAbstractItemView* grid_;
};

// One band of fixed cells over the grid's viewport. It paints only: it takes no
// focus, gets no mouse event (the grid takes them from its viewport) and scrolls
// only when the grid sets its scroll bars.
class FrozenBand : public QTableView {
public:
    explicit FrozenBand(SourceGridView* grid) : QTableView(grid) {
        horizontalHeader()->hide();
        verticalHeader()->hide();
        horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
        horizontalHeader()->setDefaultSectionSize(grid->horizontalHeader()->defaultSectionSize());
        verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        verticalHeader()->setDefaultSectionSize(grid->verticalHeader()->defaultSectionSize());
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setShowGrid(grid->showGrid());
        setGridStyle(grid->gridStyle());
        setWordWrap(false);
        setSelectionMode(grid->selectionMode());
        setSelectionBehavior(grid->selectionBehavior());
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setSortingEnabled(false);
        setDragDropMode(QAbstractItemView::NoDragDrop);
        setAutoScroll(false);
        setFocusPolicy(Qt::NoFocus);
        setItemDelegate(new BandDelegate(grid, this));
        hide();
    }

    // The shared selection model moves the current cell far from the band; the
    // band stays where the grid put it.
    void scrollTo(const QModelIndex& /*index*/, ScrollHint /*hint*/) override {}
};

}  // namespace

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

    // Stacked in this order, the corner on top.
    top_ = new FrozenBand(this);
    left_ = new FrozenBand(this);
    corner_ = new FrozenBand(this);
    for (QTableView* band : {top_, left_, corner_}) band->viewport()->installEventFilter(this);

    // The bands follow the grid's scroll position (the top band sideways, the
    // left one up and down) and take it again once their own range is known.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, top_->horizontalScrollBar(), &QScrollBar::setValue);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, left_->verticalScrollBar(), &QScrollBar::setValue);
    connect(top_->horizontalScrollBar(), &QScrollBar::rangeChanged, this,
            [this] { top_->horizontalScrollBar()->setValue(horizontalScrollBar()->value()); });
    connect(left_->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this] { left_->verticalScrollBar()->setValue(verticalScrollBar()->value()); });

    // Column widths and row heights are the same in the grid and the bands,
    // whichever of them changes one.
    auto followWidth = [this](QTableView* from) {
        connect(from->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int col, int, int width) {
            for (QTableView* view : {static_cast<QTableView*>(this), top_, left_, corner_})
                if (view->columnWidth(col) != width) view->setColumnWidth(col, width);
            if (col < frozenCols()) layoutFrozen();
        });
    };
    for (QTableView* view : {static_cast<QTableView*>(this), top_, left_, corner_}) followWidth(view);
    connect(verticalHeader(), &QHeaderView::sectionResized, this, [this](int row, int, int height) {
        for (QTableView* band : {top_, left_, corner_})
            if (band->rowHeight(row) != height) band->setRowHeight(row, height);
        if (row < frozenRows()) layoutFrozen();
    });
}

void SourceGridView::setSourceModel(SourceGridModel* model) {
    if (model_) disconnect(model_, nullptr, this, nullptr);
    model_ = model;
    setModel(model);
    model->setFixedFont(font());
    for (QTableView* band : {top_, left_, corner_}) {
        band->setModel(model);
        band->setSelectionModel(selectionModel());
    }
    // A new sheet or another title row: the fixed counts may have changed. The
    // columns keep the widths the clerk gave them while the sheet is shown
    // (another title row); a new sheet starts at the default width.
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        bandPress_ = QPersistentModelIndex();
        if (!model_->sameSheet())
            for (int c = 0; c < model_->columnCount(); ++c) setColumnWidth(c, horizontalHeader()->defaultSectionSize());
        copyColumnWidths();
        layoutFrozen();
    });
    copyColumnWidths();
    layoutFrozen();
}

int SourceGridView::frozenRows() const { return model_ && model() == model_ ? model_->fixedRows() : 0; }

int SourceGridView::frozenCols() const { return model_ && model() == model_ ? model_->fixedCols() : 0; }

int SourceGridView::frozenHeight() const {
    int height = 0;
    for (int r = 0; r < frozenRows(); ++r) height += rowHeight(r);
    return height;
}

int SourceGridView::frozenWidth() const {
    int width = 0;
    for (int c = 0; c < frozenCols(); ++c) width += columnWidth(c);
    return width;
}

int SourceGridView::frozenRowAt(int y) const {
    int bottom = 0;
    for (int r = 0; r < frozenRows(); ++r) {
        bottom += rowHeight(r);
        if (y >= 0 && y < bottom) return r;
    }
    return -1;
}

int SourceGridView::frozenColAt(int x) const {
    int right = 0;
    for (int c = 0; c < frozenCols(); ++c) {
        right += columnWidth(c);
        if (x >= 0 && x < right) return c;
    }
    return -1;
}

QModelIndex SourceGridView::indexAt(const QPoint& point) const {
    const int bandRow = frozenRowAt(point.y());
    const int bandCol = frozenColAt(point.x());
    if (bandRow < 0 && bandCol < 0) return QTableView::indexAt(point);
    const int row = bandRow >= 0 ? bandRow : rowAt(point.y());
    const int col = bandCol >= 0 ? bandCol : columnAt(point.x());
    if (row < 0 || col < 0) return {};
    return model()->index(row, col, rootIndex());
}

QRect SourceGridView::visualRect(const QModelIndex& index) const {
    QRect rect = QTableView::visualRect(index);
    if (!index.isValid() || rect.isEmpty()) return rect;
    if (index.row() < frozenRows()) rect.moveTop(verticalHeader()->sectionPosition(index.row()));
    if (index.column() < frozenCols()) rect.moveLeft(horizontalHeader()->sectionPosition(index.column()));
    return rect;
}

void SourceGridView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid() || index.model() != model()) return;
    const bool rowFixed = index.row() < frozenRows();
    const bool colFixed = index.column() < frozenCols();
    if (rowFixed && colFixed) return;  // the corner
    QScrollBar* vertical = verticalScrollBar();
    QScrollBar* horizontal = horizontalScrollBar();
    const int verticalBefore = vertical->value();
    const int horizontalBefore = horizontal->value();
    QTableView::scrollTo(index, hint);
    // Qt places the cell in the whole viewport: keep a fixed direction where it
    // was, and move a cell that came to lie beneath a band out beside it.
    if (rowFixed) {
        vertical->setValue(verticalBefore);
    } else if (frozenRows() > 0) {
        const int band = frozenHeight();
        for (int step = 0; step < model()->rowCount(rootIndex()) && rowViewportPosition(index.row()) < band; ++step) {
            const int before = vertical->value();
            const int by = verticalScrollMode() == ScrollPerPixel ? band - rowViewportPosition(index.row()) : 1;
            vertical->setValue(before - by);
            if (vertical->value() == before) break;
        }
    }
    if (colFixed) {
        horizontal->setValue(horizontalBefore);
    } else if (frozenCols() > 0) {
        const int band = frozenWidth();
        for (int step = 0; step < model()->columnCount(rootIndex()) && columnViewportPosition(index.column()) < band;
             ++step) {
            const int before = horizontal->value();
            const int by = horizontalScrollMode() == ScrollPerPixel ? band - columnViewportPosition(index.column()) : 1;
            horizontal->setValue(before - by);
            if (horizontal->value() == before) break;
        }
    }
}

void SourceGridView::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    // Qt anchors a range that a drag or a Shift+click makes at the press position
    // in content coordinates; on a band that names the cell scrolled beneath it,
    // so the cell pressed is kept here (see setSelection).
    if (!(selectionCommand(index, event) & QItemSelectionModel::Current)) {
        const bool onBand = frozenRowAt(at.y()) >= 0 || frozenColAt(at.x()) >= 0;
        bandPress_ = onBand ? QPersistentModelIndex(index) : QPersistentModelIndex();
        bandPressAt_ = at + QPoint(horizontalOffset(), verticalOffset());
    }
    QTableView::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && index.isValid()) Q_EMIT cellClicked(index.row(), index.column());
}

void SourceGridView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    // Qt passes the anchor as the rectangle's first corner and the cell reached
    // as its second.
    const bool fromBand =
        bandPress_.isValid() && rect.topLeft() == bandPressAt_ - QPoint(horizontalOffset(), verticalOffset());
    if (!fromBand || !selectionModel()) {
        QTableView::setSelection(rect, command);
        return;
    }
    const QModelIndex reached = indexAt(rect.bottomRight());
    if (!reached.isValid()) return;
    const QModelIndex first = model()->index(std::min(bandPress_.row(), reached.row()),
                                             std::min(bandPress_.column(), reached.column()), rootIndex());
    const QModelIndex last = model()->index(std::max(bandPress_.row(), reached.row()),
                                            std::max(bandPress_.column(), reached.column()), rootIndex());
    QItemSelection selection;
    const QItemSelectionRange range(first, last);
    if (!range.isEmpty()) selection.append(range);
    selectionModel()->select(selection, command);
}

void SourceGridView::updateGeometries() {
    QTableView::updateGeometries();
    layoutFrozen();
}

void SourceGridView::layoutFrozen() {
    if (!top_) return;
    const QRect area = viewport()->geometry();
    const int rows = frozenRows();
    const int cols = frozenCols();
    const int height = std::min(frozenHeight(), area.height());
    const int width = std::min(frozenWidth(), area.width());
    top_->setGeometry(area.x(), area.y(), area.width(), height);
    left_->setGeometry(area.x(), area.y(), width, area.height());
    corner_->setGeometry(area.x(), area.y(), width, height);
    top_->setVisible(rows > 0);
    left_->setVisible(cols > 0);
    corner_->setVisible(rows > 0 && cols > 0);
    // Each band shows its cells from the model's first row and column on.
    top_->verticalScrollBar()->setValue(0);
    top_->horizontalScrollBar()->setValue(horizontalScrollBar()->value());
    left_->horizontalScrollBar()->setValue(0);
    left_->verticalScrollBar()->setValue(verticalScrollBar()->value());
    corner_->horizontalScrollBar()->setValue(0);
    corner_->verticalScrollBar()->setValue(0);
}

void SourceGridView::copyColumnWidths() {
    if (!model()) return;
    for (QTableView* band : {top_, left_, corner_})
        for (int c = 0; c < model()->columnCount(rootIndex()); ++c)
            if (band->columnWidth(c) != columnWidth(c)) band->setColumnWidth(c, columnWidth(c));
}

void SourceGridView::focusInEvent(QFocusEvent* event) {
    QTableView::focusInEvent(event);
    for (QTableView* band : {top_, left_, corner_}) band->viewport()->update();
}

void SourceGridView::focusOutEvent(QFocusEvent* event) {
    QTableView::focusOutEvent(event);
    for (QTableView* band : {top_, left_, corner_}) band->viewport()->update();
}

bool SourceGridView::eventFilter(QObject* watched, QEvent* event) {
    for (QTableView* band : {top_, left_, corner_})
        if (band && watched == band->viewport()) return forwardFromBand(band->viewport(), event);
    return QTableView::eventFilter(watched, event);
}

bool SourceGridView::forwardFromBand(QWidget* bandViewport, QEvent* event) {
    auto toViewport = [&](const QPointF& at) { return viewport()->mapFrom(this, bandViewport->mapTo(this, at)); };
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: {
            const auto* e = static_cast<QMouseEvent*>(event);
            QMouseEvent copy(e->type(), toViewport(e->position()), e->scenePosition(), e->globalPosition(), e->button(),
                             e->buttons(), e->modifiers(), e->pointingDevice());
            copy.setTimestamp(e->timestamp());
            QCoreApplication::sendEvent(viewport(), &copy);
            event->setAccepted(copy.isAccepted());
            return true;
        }
        case QEvent::Wheel: {
            const auto* e = static_cast<QWheelEvent*>(event);
            QWheelEvent copy(toViewport(e->position()), e->globalPosition(), e->pixelDelta(), e->angleDelta(),
                             e->buttons(), e->modifiers(), e->phase(), e->inverted(), e->source(), e->pointingDevice());
            copy.setTimestamp(e->timestamp());
            QCoreApplication::sendEvent(viewport(), &copy);
            event->setAccepted(copy.isAccepted());
            return true;
        }
        case QEvent::ContextMenu: {
            const auto* e = static_cast<QContextMenuEvent*>(event);
            QContextMenuEvent copy(e->reason(), toViewport(QPointF(e->pos())).toPoint(), e->globalPos(),
                                   e->modifiers());
            QCoreApplication::sendEvent(viewport(), &copy);
            event->setAccepted(copy.isAccepted());
            return true;
        }
        default: return false;
    }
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

StretchAlong::StretchAlong(QWidget* panel, QWidget* edit, QWidget* beside, int designedWidth)
    : QObject(panel),
      edit_(edit),
      beside_(beside),
      designedWidth_(designedWidth),
      editDesigned_(edit->geometry()),
      besideDesigned_(beside->geometry()) {}

bool StretchAlong::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && watched == parent()) {
        const int extra = std::max(0, static_cast<QWidget*>(watched)->width() - designedWidth_);
        edit_->setGeometry(editDesigned_.adjusted(0, 0, extra, 0));
        beside_->setGeometry(besideDesigned_.translated(extra, 0));
    }
    return false;
}

}  // namespace window
