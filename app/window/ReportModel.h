#pragma once
// The report panel's model: the workbench's last report, one row per line, in
// the columns 列, 商品編號, 商品名稱, 結果, 說明; the 結果 cell tinted as the
// staging grid tints the record.
#include <QAbstractTableModel>

#include "core/ImportReport.h"

namespace window {

class ReportModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit ReportModel(const core::Report& report, QObject* parent = nullptr);

    // The report was replaced: shows it from scratch.
    void reload();
    const core::Report& report() const { return report_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    const core::Report& report_;
    int rows_ = 0;
};

}  // namespace window
