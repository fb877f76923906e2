/*
 * Mirrors a core::Table for a Qt grid by turning the table's notices into model signals. columns_,
 * rows_ and current_ are copies of what the views were last told, while cell texts are read from
 * the table on demand, so data() has to allow for moments when the two differ. The record handlers
 * do nothing while suspended_ is set; otherwise they report the exact change, or call reset() when
 * it does not fit the copies. setData() emits no signal of its own and relies on those notices to
 * bring a written value back to the views.
 */
#include "app/window/TableModel.h"

#include <QApplication>
#include <QPalette>

#include "core/Cp950.h"

namespace window {

namespace {

QString FromProgramText(const std::string& bytes) { return QString::fromStdString(core::cp950::ToUtf8(bytes)); }

// Marks the model as busy with a notice of its table for the life of the object.
class Following {
public:
    // A depth rather than a flag, because handlers can nest when a slot acts on the table and
    // causes another notice. following() then stays true until the outermost one ends.
    explicit Following(int& depth) : depth_(depth) { ++depth_; }
    ~Following() { --depth_; }
    // A copy would lower the depth a second time when destroyed.
    Following(const Following&) = delete;
    Following& operator=(const Following&) = delete;

private:
    int& depth_;
};

}  // namespace

TableModel::TableModel(core::Table& table, QObject* parent) : QAbstractTableModel(parent), table_(table) {
    // The copies are filled before the model registers as an observer, so that the first notice is
    // compared with real values. The reference kept here means the table must outlive the model,
    // whose destructor still calls it.
    columns_ = visibleFields();
    rows_ = tableRows();
    current_ = table_.active() ? table_.currentRow() : -1;
    suspended_ = table_.controlsDisabled();
    table_.addObserver(this);
}

TableModel::~TableModel() { table_.removeObserver(this); }

void TableModel::setLeadingColumn(const QString& title, RowMarker marker) {
    leadTitle_ = title;
    // Must be set before reset(), because visibleFields() adds the leading column only when there
    // is a marker.
    marker_ = std::move(marker);
    Following f(following_);
    reset();
}

void TableModel::marksChanged() {
    if (rows_ > 0 && !columns_.empty()) Q_EMIT dataChanged(index(0, 0), index(rows_ - 1, columnCount() - 1));
}

// Builds the map from shown column to field index. With a marker and fields 0 and 2 visible it is
// {-1, 0, 2}, so column 2 shows field 2.
std::vector<int> TableModel::visibleFields() const {
    std::vector<int> out;
    if (!table_.active()) return out;  // a closed table shows a blank grid
    if (marker_) out.push_back(-1);
    for (int i = 0; i < table_.fieldCount(); ++i)
        if (table_.field(i).visible()) out.push_back(i);
    return out;
}

int TableModel::tableRows() const { return table_.active() ? table_.displayRowCount() : 0; }

void TableModel::setHeading(const std::string& fieldName, const QString& heading, int offset) {
    headings_[fieldName] = {heading, offset};
    if (!columns_.empty()) Q_EMIT headerDataChanged(Qt::Horizontal, 0, static_cast<int>(columns_.size()) - 1);
}

void TableModel::setShownText(const std::string& fieldName, const std::string& stored, const QString& shown) {
    // `stored` is matched against the bytes of textAt(), before any conversion to UTF-8.
    shownTexts_[{fieldName, stored}] = shown;
}

void TableModel::syncColumns() {
    // Compared first because a reset makes the view drop its selection, which is not worth it when
    // the columns are the same.
    if (visibleFields() != columns_) {
        Following f(following_);
        reset();
    }
}

int TableModel::fieldAt(int column) const {
    if (column < 0 || column >= static_cast<int>(columns_.size())) return -1;
    return columns_[static_cast<std::size_t>(column)];
}

int TableModel::columnOf(int field) const {
    for (std::size_t c = 0; c < columns_.size(); ++c)
        if (columns_[c] == field) return static_cast<int>(c);
    return -1;
}

int TableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int TableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_) return {};
    const int field = fieldAt(index.column());
    // With a marker, this block answers the colours of every cell and all roles of the leading
    // column. Other roles of field cells pass on to the code below.
    if (marker_ && (role == Qt::BackgroundRole || role == Qt::ForegroundRole || field < 0)) {
        // The marks follow the table's rows as the table does (their keeper hears
        // of a deletion before the model): while a row is being removed, Qt asks
        // by the old positions. While suspended they may belong to other rows.
        int row = index.row();
        // The same shift as for the texts further down: with row 2 being removed, old row 3 asks
        // for the mark of row 2, and old row 2 gets nothing.
        if (removing_ >= 0) {
            if (row == removing_) return {};
            if (row > removing_) --row;
        }
        if (suspended_ || row >= tableRows()) return {};
        const RowMark mark = marker_(row);
        switch (role) {
            case Qt::BackgroundRole: return mark.background;
            case Qt::ForegroundRole:
                if (!mark.greyed) return {};
                return QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
            case Qt::DisplayRole:
            case Qt::ToolTipRole: return field < 0 ? QVariant(mark.text) : QVariant();
            default: break;
        }
        if (field < 0) return {};
    }
    // columns_ is a copy, so its index is checked against the fields the table has now.
    if (field < 0 || field >= table_.fieldCount()) return {};

    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole: {
            int row = index.row();
            // Between beginRemoveRows and the end of the removal the table has already
            // lost the row, while Qt still asks by the old positions.
            if (removing_ >= 0) {
                if (row == removing_) return {};
                if (row > removing_) --row;
            }
            // While suspended the table may hold other rows than the model shows.
            if (row >= tableRows()) return {};
            // A stored 0 with offset 1 is displayed as 1. EditRole skips this, so an editor starts
            // from the stored 0, which is also what setData() writes back. Values that are not
            // 32-bit integers are shown without the offset.
            if (const auto h = headings_.find(table_.field(field).name());
                h != headings_.end() && h->second.offset != 0 && role == Qt::DisplayRole) {
                const core::Value v = table_.valueAt(row, field);
                if (std::holds_alternative<std::int32_t>(v))
                    return QString::number(std::get<std::int32_t>(v) + h->second.offset);
            }
            // Applies to display alone; an editor opens with the stored text, not with its
            // replacement.
            if (!shownTexts_.empty() && role == Qt::DisplayRole) {
                const auto shown = shownTexts_.find({table_.field(field).name(), table_.textAt(row, field)});
                if (shown != shownTexts_.end()) return shown->second;
            }
            return FromProgramText(table_.textAt(row, field));
        }
        case Qt::TextAlignmentRole:
            if (table_.field(field).kind() != core::FieldKind::ftString) return int(Qt::AlignRight | Qt::AlignVCenter);
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        default: return {};
    }
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) {
        const int field = fieldAt(section);
        // fieldAt() answers -1 both for the leading column and for a section out of range; the
        // range test tells them apart.
        if (field < 0 && section >= 0 && section < columnCount()) return leadTitle_;
        if (field < 0 || field >= table_.fieldCount()) return {};
        if (const auto h = headings_.find(table_.field(field).name());
            h != headings_.end() && !h->second.text.isEmpty())
            return h->second.text;
        return FromProgramText(table_.field(field).displayLabel());
    }
    // The row indicator: the current record, "*" for a new record being entered,
    // "I" for a stored record being edited.
    if (section < 0 || section >= rows_ || section != current_ || !table_.active()) return QString();
    switch (table_.state()) {
        case core::Table::State::Insert: return QStringLiteral("*");
        case core::Table::State::Edit: return QStringLiteral("I");
        default: return QString(QChar(0x25B8));  // small right-pointing triangle
    }
}

Qt::ItemFlags TableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    // The leading column has no field to write to, so it stays read-only even in an editable grid.
    if (editable_ && fieldAt(index.column()) >= 0) f |= Qt::ItemIsEditable;
    return f;
}

bool TableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!editable_ || role != Qt::EditRole || !index.isValid() || index.row() >= rows_) return false;
    const int field = fieldAt(index.column());
    if (field < 0) return false;
    const int row = index.row();
    // Everything that touches the table runs inside guarded(), so an exception from the move, the
    // write or the post becomes a false return, which tells Qt that the edit was refused.
    return guarded([&] {
        // The setters take no row, so the table must stand on the edited record first. If the move
        // throws, nothing is written to the wrong record.
        if (row != table_.currentRow()) table_.moveTo(row);
        const core::Field& f = table_.field(field);
        // Cell text is the program's text; a character CP950 lacks becomes "?".
        const std::string text = core::cp950::FromUtf8(value.toString().toStdString());
        // Emptying a cell clears the field's value instead of storing an empty string.
        if (text.empty())
            table_.clearValue(f);
        else
            table_.setString(f, text);
        // A new record is stored when the user leaves it, so that its required
        // fields can be filled one by one; a correction of a stored record at once.
        if (table_.state() == core::Table::State::Edit) table_.post();
    });
}

// Catches what derives from std::exception; anything else passes through to the caller. Without a
// handler the false return is the only sign of a failure.
bool TableModel::guarded(const std::function<void()>& fn) {
    try {
        fn();
        return true;
    } catch (const std::exception& e) {
        if (onError_) onError_(e);
        return false;
    }
}

// --- following the table -------------------------------------------------------

void TableModel::reset() {
    // The copies change only between begin and end, as Qt requires of a reset.
    beginResetModel();
    columns_ = visibleFields();
    rows_ = tableRows();
    removing_ = -1;
    endResetModel();
    // Comes after endResetModel(), so that the view selects among the new rows. It is forced
    // because the row number may be unchanged although the selection is gone.
    followCurrent(true);
}

void TableModel::checkRows() {
    // A difference is expected while suspended; displayResumed() resets in any case.
    if (!suspended_ && rows_ != tableRows()) reset();
}

void TableModel::rowHeaderChanged(int row) {
    if (row >= 0 && row < rows_) Q_EMIT indicatorChanged();
}

void TableModel::followCurrent(bool force) {
    const int cur = table_.active() && rows_ > 0 ? table_.currentRow() : -1;
    // A current row the model does not show yet counts as none. If the table stands on row 3 while
    // rows_ is still 3, -1 is reported until the appended row has been taken in.
    const int current = cur < rows_ ? cur : -1;
    if (!force && current == current_) {
        rowHeaderChanged(current_);  // the record's state may have changed
        return;
    }
    const int old = current_;
    // Changed before the signals go out, because headerData() compares with current_ when the
    // indicator is painted again.
    current_ = current;
    rowHeaderChanged(old);
    if (old != current_) rowHeaderChanged(current_);
    Q_EMIT currentRowChanged(current_);
}

void TableModel::recordAppended(int row) {
    Following f(following_);
    if (suspended_) return;
    // An insertion is reported only at the end of the shown rows: with rows_ at 5 the new row must
    // be 5. Any other position means the copy is out of step with the table.
    if (row != rows_) {
        reset();
        return;
    }
    beginInsertRows(QModelIndex(), row, row);
    // Raised between begin and end, so that rowCount() matches what each signal announces.
    ++rows_;
    endInsertRows();
    followCurrent();
    checkRows();
}

void TableModel::recordStored(int row) {
    Following f(following_);
    if (suspended_) return;
    if (row >= 0 && row < rows_ && !columns_.empty()) Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
    followCurrent();
    checkRows();
}

void TableModel::pendingDropped(int row) {
    Following f(following_);
    if (suspended_) return;
    removeRow(row);
}

void TableModel::recordDeleted(int row) {
    Following f(following_);
    if (suspended_) return;
    removeRow(row);
}

void TableModel::removeRow(int row) {
    // A row the model never showed cannot be reported as removed, so the copies are taken afresh.
    if (row < 0 || row >= rows_) {
        reset();
        return;
    }
    // Set only while beginRemoveRows() runs, when its listeners may still ask data() by the old
    // positions. It is cleared before rows_ shrinks, since from then on model and table count
    // alike and a further shift would read the wrong row.
    removing_ = row;
    beginRemoveRows(QModelIndex(), row, row);
    removing_ = -1;
    --rows_;
    // With 3 rows and the last one current, current_ is 2 but only rows 0 and 1 remain. It must
    // not point past the end when endRemoveRows() signals the views.
    if (current_ >= rows_) current_ = -1;
    endRemoveRows();
    // Qt drops the selection of a removed row: select the table's current again.
    followCurrent(true);
    checkRows();
}

void TableModel::valueChanged(int row, int field) {
    Following f(following_);
    if (suspended_) return;
    // -1 for a hidden field: no cell is repainted then, but the indicator still is, as the change
    // may have put the record into the Edit state.
    const int col = columnOf(field);
    if (row >= 0 && row < rows_ && col >= 0) {
        const QModelIndex i = index(row, col);
        Q_EMIT dataChanged(i, i);
    }
    rowHeaderChanged(row);
}

void TableModel::currentMoved(int /*row*/) {
    Following f(following_);
    if (suspended_) return;
    followCurrent();
}

void TableModel::displaySuspended() { suspended_ = true; }

void TableModel::displayResumed() {
    if (table_.controlsDisabled()) return;  // an inner level of a nested suspension
    Following f(following_);
    // Cleared before the reset, because data() leaves the marks blank while it is set and the
    // views read the cells again once the reset ends.
    suspended_ = false;
    reset();
}

// Unlike the record notices, closing and opening reset even while suspended. For a table that is
// not active, visibleFields() and tableRows() give nothing, so the grid goes blank and the current
// row becomes -1.
void TableModel::tableClosed() {
    Following f(following_);
    reset();
}

void TableModel::tableOpened() {
    Following f(following_);
    reset();
}

}  // namespace window
