#pragma once
// The report panel's model: the workbench's last report, one row per line, in
// the columns 列, 商品編號, 商品名稱, 結果, 說明; the 結果 cell tinted as the
// staging grid tints the record.
#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QStringList>
#include <vector>

#include "core/ImportReport.h"

namespace window {

class ReportModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit ReportModel(const core::Report& report, QObject* parent = nullptr);

    // The report was replaced: shows it from scratch.
    void reload();
    // Shows `report` instead (it must outlive the model or the next show).
    void show(const core::Report& report);
    const core::Report& report() const { return *report_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Qt::UserRole: the cell's sort key (the sheet row as a number).
    static constexpr int SortRole = Qt::UserRole;

private:
    const core::Report* report_;
    int rows_ = 0;
};

// What the report panel shows of the report: every line, only its problems
// (寫入失敗, 轉檔失敗, 無法更新 and the records written or to be written with a
// warning), only what was (or would be) written or updated, or one outcome;
// sorted by any column.
class ReportFilterModel : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit ReportFilterModel(ReportModel* lines, QObject* parent = nullptr);

    // The filter's entries as the panel's list shows them, each with its count:
    // "全部 (n)", "只看問題 (n)", "只看寫入 (n)", then one per outcome the report has.
    QStringList entries() const;
    // Shows the lines of entry `entry` of entries() (0: all).
    void choose(int entry);
    int chosen() const { return chosen_; }
    // The line of the report a shown row stands for.
    int lineOf(int shownRow) const;
    // "顯示 3 / 100001 行".
    QString shownText() const;
    // The report was replaced: the filter's entries are made again (the choice
    // kept when the new report has that entry).
    void reportReplaced();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    struct Entry {
        enum class Kind { All, Problems, Written, One } kind;
        core::Outcome outcome = core::Outcome::None;
        int count = 0;
    };
    bool accepts(const Entry& entry, const core::ReportLine& line) const;
    void makeEntries();

    ReportModel* lines_;
    std::vector<Entry> entries_;
    int chosen_ = 0;
};

}  // namespace window
