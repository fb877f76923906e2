/*
 * Presents a core::Report as a read-only Qt table, one row per report line. The report is held by
 * reference and must outlive the model, while the row count is a copy taken at construction and in
 * reload(). Whoever replaces the report's lines must therefore call reload() before views learn
 * the new number of rows.
 */
#include "app/window/ReportModel.h"

#include "app/window/Tints.h"
#include "core/Cp950.h"

namespace window {

namespace {

QString FromProgramText(const std::string& bytes) { return QString::fromStdString(core::cp950::ToUtf8(bytes)); }

// The order here is the column order on screen, shared by data() and headerData(); ColumnCount
// must stay last because columnCount() returns it.
enum Column { SheetRow, Code, Name, Result, Explanation, ColumnCount };

}  // namespace

ReportModel::ReportModel(const core::Report& report, QObject* parent)
    : QAbstractTableModel(parent), report_(report), rows_(static_cast<int>(report.lines.size())) {}

void ReportModel::reload() {
    beginResetModel();
    rows_ = static_cast<int>(report_.lines.size());
    endResetModel();
}

int ReportModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int ReportModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant ReportModel::data(const QModelIndex& index, int role) const {
    // Checked against both counts: if the lines shrink from 10 to 4 before reload(), rows_ is
    // still 10, and rows 4 to 9 answer empty instead of reading past the vector.
    if (!index.isValid() || index.row() >= rows_ || index.row() >= static_cast<int>(report_.lines.size())) return {};
    const core::ReportLine& line = report_.lines[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
            case SheetRow: return line.sheetRow > 0 ? QString::number(line.sheetRow) : QString();
            case Code: return FromProgramText(line.code);
            case Name: return FromProgramText(line.name);
            case Result: return FromProgramText(core::OutcomeText(line.outcome));
            case Explanation: return FromProgramText(line.explanation);
            default: return {};
        }
    }
    if (role == Qt::TextAlignmentRole && index.column() == SheetRow) return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::BackgroundRole && index.column() == Result) {
        // An explanation counts as a warning only beside Written or WouldWrite; for another
        // outcome the flag stays false even when there is text.
        const bool warned = !line.explanation.empty() &&
                            (line.outcome == core::Outcome::Written || line.outcome == core::Outcome::WouldWrite);
        return OutcomeBrush(TintOf(line.outcome, warned), false);
    }
    return {};
}

QVariant ReportModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    switch (section) {
        case SheetRow: return QStringLiteral("列");
        case Code: return QStringLiteral("商品編號");
        case Name: return QStringLiteral("商品名稱");
        case Result: return QStringLiteral("結果");
        case Explanation: return QStringLiteral("說明");
        default: return {};
    }
}

}  // namespace window
