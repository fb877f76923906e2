/*
 * Shows a core::Report as a Qt table and filters it by outcome. ReportModel reads the lines
 * through a pointer to a report owned elsewhere and caches just the row count, so a changed report
 * needs reload() and another report needs show(). ReportFilterModel is a proxy on top of it:
 * makeEntries() counts the lines of each entry, choose() picks one, and filterAcceptsRow() applies
 * it with accepts(), the same test that made the fixed entries' counts. The filter reaches the
 * report through the source model, so that model must have the new report before reportReplaced()
 * is called.
 */
#include "app/window/ReportModel.h"

#include "app/window/Tints.h"
#include "core/Cp950.h"

namespace window {

namespace {

// Report texts are CP950 bytes; they go through UTF-8 because that is what QString::fromStdString
// expects.
QString FromProgramText(const std::string& bytes) { return QString::fromStdString(core::cp950::ToUtf8(bytes)); }

// The order is the column order on screen. ColumnCount must stay last, since its value is used as
// the number of columns.
enum Column { SheetRow, Code, Name, Result, Explanation, ColumnCount };

}  // namespace

ReportModel::ReportModel(const core::Report& report, QObject* parent)
    : QAbstractTableModel(parent), report_(&report), rows_(static_cast<int>(report.lines.size())) {}

void ReportModel::reload() {
    beginResetModel();
    // Taken between begin and end of the reset, so that views see the old count before it and the
    // new one after it.
    rows_ = static_cast<int>(report_->lines.size());
    endResetModel();
}

void ReportModel::show(const core::Report& report) {
    report_ = &report;
    reload();
}

int ReportModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int ReportModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant ReportModel::data(const QModelIndex& index, int role) const {
    // rows_ is what the views were told, the vector's size is what can be indexed now. If the
    // report shrinks from 10 lines to 4 before reload(), rows 4 to 9 answer blank instead of
    // reading past the end.
    if (!index.isValid() || index.row() >= rows_ || index.row() >= static_cast<int>(report_->lines.size())) return {};
    const core::ReportLine& line = report_->lines[static_cast<std::size_t>(index.row())];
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
    if (role == SortRole) {
        // A number, so that row 9 sorts before row 10; as text "10" would come first. Lines whose
        // cell is blank keep their value of 0 or less and sort ahead of row 1.
        if (index.column() == SheetRow) return line.sheetRow;
        return data(index, Qt::DisplayRole);
    }
    if (role == Qt::TextAlignmentRole && index.column() == SheetRow) return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::BackgroundRole && index.column() == Result) {
        // The same condition as Warned() below, which the Problems entry uses. The two must change
        // together, or a cell's tint and the filter would disagree.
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

namespace {

bool Warned(const core::ReportLine& line) {
    return !line.explanation.empty() &&
           (line.outcome == core::Outcome::Written || line.outcome == core::Outcome::WouldWrite);
}

}  // namespace

ReportFilterModel::ReportFilterModel(ReportModel* lines, QObject* parent)
    : QSortFilterProxyModel(parent), lines_(lines) {
    // While entries_ is still empty and chosen_ is 0, filterAcceptsRow() lets every row through,
    // so the source can be attached before the entries exist.
    setSourceModel(lines);
    setSortRole(ReportModel::SortRole);
    // Affects the text columns; the sheet row's sort key is an int and is compared as a number.
    setSortLocaleAware(true);
    makeEntries();
}

// Problems and Written overlap: a Written line with an explanation passes both. The counts of the
// entries therefore need not add up to that of All.
bool ReportFilterModel::accepts(const Entry& entry, const core::ReportLine& line) const {
    using core::Outcome;
    switch (entry.kind) {
        case Entry::Kind::All: return true;
        case Entry::Kind::Problems:
            return line.outcome == Outcome::Refused || line.outcome == Outcome::ConversionFailed ||
                   line.outcome == Outcome::CannotUpdate || Warned(line);
        case Entry::Kind::Written:
            return line.outcome == Outcome::Written || line.outcome == Outcome::WouldWrite ||
                   line.outcome == Outcome::Updated || line.outcome == Outcome::WouldUpdate;
        case Entry::Kind::One: return line.outcome == entry.outcome;
    }
    return true;
}

void ReportFilterModel::makeEntries() {
    const core::Report& report = lines_->report();
    std::vector<Entry> made = {{Entry::Kind::All}, {Entry::Kind::Problems}, {Entry::Kind::Written}};
    // Indexed by the outcome's numeric value. An outcome above CannotUpdate would get no entry of
    // its own, though All would still count it.
    std::vector<int> perOutcome(static_cast<std::size_t>(core::Outcome::CannotUpdate) + 1, 0);
    for (const core::ReportLine& line : report.lines) {
        for (Entry& e : made) e.count += accepts(e, line) ? 1 : 0;
        const auto o = static_cast<std::size_t>(line.outcome);
        if (o < perOutcome.size()) ++perOutcome[o];
    }
    // Outcomes without lines get no entry, so positions differ between reports: if just outcomes 2
    // and 5 occur, they take positions 3 and 4.
    for (std::size_t o = 0; o < perOutcome.size(); ++o)
        if (perOutcome[o] > 0) made.push_back({Entry::Kind::One, static_cast<core::Outcome>(o), perOutcome[o]});
    // The choice stays when the new report has the same entry.
    int keep = 0;
    // The old choice is looked up by kind and outcome because its position may have shifted. If it
    // is gone, keep stays 0 and all lines are shown.
    if (chosen_ > 0 && chosen_ < static_cast<int>(entries_.size())) {
        const Entry& was = entries_[static_cast<std::size_t>(chosen_)];
        for (std::size_t i = 0; i < made.size(); ++i)
            if (made[i].kind == was.kind && made[i].outcome == was.outcome) keep = static_cast<int>(i);
    }
    // Replaced only after the search, because `was` refers into the old entries_.
    entries_ = std::move(made);
    chosen_ = keep;
}

QStringList ReportFilterModel::entries() const {
    QStringList out;
    for (const Entry& e : entries_) {
        QString name;
        switch (e.kind) {
            case Entry::Kind::All: name = QStringLiteral("全部"); break;
            case Entry::Kind::Problems: name = QStringLiteral("只看問題"); break;
            case Entry::Kind::Written: name = QStringLiteral("只看寫入"); break;
            case Entry::Kind::One: name = FromProgramText(core::OutcomeText(e.outcome)); break;
        }
        // An outcome whose text is empty would otherwise be listed as a bare count.
        if (name.isEmpty()) name = QStringLiteral("未檢查");
        out << QStringLiteral("%1 (%2)").arg(name).arg(e.count);
    }
    return out;
}

void ReportFilterModel::choose(int entry) {
    if (entry < 0 || entry >= static_cast<int>(entries_.size())) entry = 0;
    chosen_ = entry;
    invalidateFilter();
}

// The entries come first, since makeEntries() may change chosen_. invalidate() then sorts again as
// well as filters, which choose() does not need.
void ReportFilterModel::reportReplaced() {
    makeEntries();
    invalidate();
}

int ReportFilterModel::lineOf(int shownRow) const {
    // Goes back through both sorting and filtering. A row that is not shown gives an invalid index
    // and so -1.
    const QModelIndex line = mapToSource(index(shownRow, 0));
    return line.isValid() ? line.row() : -1;
}

QString ReportFilterModel::shownText() const {
    return QStringLiteral("顯示 %1 / %2 行").arg(rowCount()).arg(lines_->rowCount());
}

bool ReportFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& /*sourceParent*/) const {
    const core::Report& report = lines_->report();
    if (chosen_ <= 0 || chosen_ >= static_cast<int>(entries_.size())) return true;
    if (sourceRow < 0 || sourceRow >= static_cast<int>(report.lines.size())) return false;
    return accepts(entries_[static_cast<std::size_t>(chosen_)], report.lines[static_cast<std::size_t>(sourceRow)]);
}

}  // namespace window
