#pragma once
// The model behind a data-bound grid: one core::Table shown as rows (the stored
// records, then the pending new record) and columns (the fields whose visible() is
// true, in field order).
//
// The model follows the table through core::TableObserver and keeps its own row
// count, so every begin/end pair it emits matches what rowCount() answered before
// and after. While the table's display is suspended nothing is reported; on resume
// (and when the table is opened) the model resets once. The table's current row
// is reported through currentRowChanged so that the grid can select it.
//
// Editing (DBGrid1 only) writes through Table::setValue; an edit of a stored
// record is stored at once, a new record is stored when the user leaves it (the
// table stores a pending record before every move). Failures are passed to the
// error handler (the window's error box) and the edit is refused.
#include <QAbstractTableModel>
#include <exception>
#include <functional>
#include <map>
#include <vector>

#include "core/Table.h"

namespace window {

class TableModel : public QAbstractTableModel, private core::TableObserver {
    Q_OBJECT

public:
    using ErrorHandler = std::function<void(const std::exception&)>;
    // What a leading column (not a field) shows of a row, and the row's tint.
    struct RowMark {
        QString text;
        QVariant background;  // for every cell of the row (empty: the grid's own)
        bool greyed = false;  // the row's texts in the disabled colour
    };
    using RowMarker = std::function<RowMark(int row)>;

    explicit TableModel(core::Table& table, QObject* parent = nullptr);
    ~TableModel() override;

    core::Table& table() const { return table_; }

    void setEditable(bool editable) { editable_ = editable; }
    bool editable() const { return editable_; }
    void setErrorHandler(ErrorHandler handler) { onError_ = std::move(handler); }
    // The column of field `fieldName` is headed `heading` (the field's display
    // label otherwise), and its numbers are shown `offset` higher than stored (a
    // column number counted from 1 as the clerk counts).
    void setHeading(const std::string& fieldName, const QString& heading, int offset = 0);
    // A cell of field `fieldName` holding `stored` shows `shown` (a field name
    // that has no label of its own, in the clerk's words).
    void setShownText(const std::string& fieldName, const std::string& stored, const QString& shown);

    // A first column titled `title`, read-only, with `marker`'s text for each row;
    // its tint and greying apply to the whole row. fieldAt() is -1 for it. The
    // marks must follow the table's changes before this model hears of them (their
    // keeper observes the table first), as the table's own rows do.
    void setLeadingColumn(const QString& title, RowMarker marker);
    // The marks changed: repaints every row.
    void marksChanged();

    // Takes Field::visible() again; resets the model when the shown columns differ.
    void syncColumns();
    // Field index shown in `column`, or -1.
    int fieldAt(int column) const;
    // Column that shows field `field`, or -1 when it is hidden.
    int columnOf(int field) const;
    // The table's current row as the model last reported it (-1: none).
    int currentRow() const { return current_; }
    // True while the model is handling a notice of its table: views must not act
    // on the selection changes that Qt makes meanwhile.
    bool following() const { return following_ > 0; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // Runs `fn` against the table; a failure goes to the error handler. Returns
    // whether it succeeded.
    bool guarded(const std::function<void()>& fn);

Q_SIGNALS:
    // The table's current row moved to `row` (-1: none), or the model was reset.
    void currentRowChanged(int row);
    // The row indicator (the vertical header's marker of the current record and
    // its state) changed. Not headerDataChanged: a vertical header answers that
    // with the section's position, which after every inserted row costs a walk
    // over all rows; a repaint of the header is all the marker needs.
    void indicatorChanged();

private:
    // core::TableObserver
    void recordAppended(int row) override;
    void recordStored(int row) override;
    void pendingDropped(int row) override;
    void recordDeleted(int row) override;
    void valueChanged(int row, int field) override;
    void currentMoved(int row) override;
    void displaySuspended() override;
    void displayResumed() override;
    void tableClosed() override;
    void tableOpened() override;

    std::vector<int> visibleFields() const;
    int tableRows() const;
    void removeRow(int row);
    void reset();
    // Reports the table's current row when it differs from the last one reported
    // (always after a reset, since Qt clears the selection then).
    void followCurrent(bool force = false);
    // Resets when the cached row count no longer matches the table (a sequence of
    // notices the model does not know must not leave the view inconsistent).
    void checkRows();
    void rowHeaderChanged(int row);  // the indicator of `row` may have changed

    core::Table& table_;
    struct Heading {
        QString text;
        int offset = 0;
    };
    std::map<std::string, Heading> headings_;                            // by field name
    std::map<std::pair<std::string, std::string>, QString> shownTexts_;  // (field name, stored) -> shown
    std::vector<int> columns_;
    // field index per shown column (-1: the leading column)
    QString leadTitle_;
    RowMarker marker_;
    int rows_ = 0;
    int current_ = -1;
    int removing_ = -1;  // row being removed, during begin/endRemoveRows
    int following_ = 0;
    bool suspended_ = false;
    bool editable_ = false;
    ErrorHandler onError_;
};

}  // namespace window
