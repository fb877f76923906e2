#include "app/workbench/RecordOutcomes.h"

namespace workbench {

RecordOutcomes::RecordOutcomes(core::Table& product) : product_(product) { product_.addObserver(this); }

// Uses the table once more, so the table must outlive this object.
RecordOutcomes::~RecordOutcomes() { product_.removeObserver(this); }

void RecordOutcomes::take(const core::Report& report) {
    using core::Outcome;
    marks_.assign(product_.active() ? static_cast<std::size_t>(product_.recordCount()) : 0, Mark{});
    stale_ = false;
    fromKind_ = report.kind;
    if (report.kind == core::Report::Kind::Check || report.kind == core::Report::Kind::Write) {
        for (std::size_t i = 0; i < report.lines.size(); ++i) {
            const core::ReportLine& l = report.lines[i];
            // Lines whose record is negative or past the table's end leave no mark; if two lines
            // name one record, the later wins.
            if (l.record < 0 || l.record >= static_cast<int>(marks_.size())) continue;
            const bool written = l.outcome == Outcome::Written || l.outcome == Outcome::WouldWrite;
            marks_[static_cast<std::size_t>(l.record)] = {l.outcome, written && !l.explanation.empty(),
                                                          static_cast<int>(i)};
        }
    } else {
        // With None, the blank marks cannot be turned stale by later edits.
        fromKind_ = core::Report::Kind::None;
    }
    announce();
}

void RecordOutcomes::takeUndo(const core::Report& undo, const std::vector<UndoneWrite>& writes) {
    if (fromKind_ != core::Report::Kind::Write || writes.empty() || !writes.front().write) {
        clear();
        return;
    }
    // The k-th line the undo acted on is the k-th undo line from the write's first:
    // those written, and those that kept the version of a row whose commit went
    // unanswered.
    auto undoLinesOf = [&undo](const UndoneWrite& w) {
        std::vector<int> undoLineOf(w.write->lines.size(), -1);
        std::size_t k = w.firstLine;
        for (std::size_t i = 0; i < w.write->lines.size() && k < undo.lines.size(); ++i) {
            const core::ReportLine& l = w.write->lines[i];
            if (l.outcome == core::Outcome::Written || (!l.recordVersion.empty() && !l.written.empty()))
                undoLineOf[i] = static_cast<int>(k++);
        }
        return undoLineOf;
    };
    const std::vector<int> last = undoLinesOf(writes.front());
    for (Mark& m : marks_) {
        const int u =
            m.line >= 0 && m.line < static_cast<int>(last.size()) ? last[static_cast<std::size_t>(m.line)] : -1;
        m = u < 0 ? Mark{} : Mark{undo.lines[static_cast<std::size_t>(u)].outcome, false, u};
    }
    // The earlier writes' records: where the last write found them known.
    for (std::size_t w = 1; w < writes.size(); ++w) {
        if (!writes[w].write) continue;
        const std::vector<int> lines = undoLinesOf(writes[w]);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const core::ReportLine& l = writes[w].write->lines[i];
            if (lines[i] < 0 || l.record < 0 || l.record >= static_cast<int>(marks_.size())) continue;
            Mark& m = marks_[static_cast<std::size_t>(l.record)];
            if (m.line >= 0 || product_.recordTag(l.record) != l.sheetRow) continue;
            m = {undo.lines[static_cast<std::size_t>(lines[i])].outcome, false, lines[i]};
        }
    }
    fromKind_ = core::Report::Kind::Undo;
    announce();
}

void RecordOutcomes::clear() {
    marks_.assign(product_.active() ? static_cast<std::size_t>(product_.recordCount()) : 0, Mark{});
    stale_ = false;
    fromKind_ = core::Report::Kind::None;
    announce();
}

RecordOutcomes::Mark RecordOutcomes::at(int row) const {
    if (row < 0 || row >= static_cast<int>(marks_.size())) return {};
    return marks_[static_cast<std::size_t>(row)];
}

int RecordOutcomes::rowOfLine(int line) const {
    // Blank marks hold line -1, so without this guard -1 would match the first of them.
    if (line < 0) return -1;
    for (std::size_t r = 0; r < marks_.size(); ++r)
        if (marks_[r].line == line) return static_cast<int>(r);
    return -1;
}

int RecordOutcomes::unwrittenCount() const {
    using core::Outcome;
    int unwritten = 0;
    for (const Mark& m : marks_) {
        // Written (or updated) by the last write, or what no write would take (the
        // database or an earlier row of the sheet has the code, or the product
        // holds the staged values already) by the last check or write.
        const bool checked = fromKind_ == core::Report::Kind::Write || fromKind_ == core::Report::Kind::Check;
        const bool written = m.outcome == Outcome::Written || m.outcome == Outcome::Updated;
        const bool untaken =
            m.outcome == Outcome::Known || m.outcome == Outcome::Duplicate || m.outcome == Outcome::Unchanged;
        const bool settled = !m.edited && ((fromKind_ == core::Report::Kind::Write && written) || (checked && untaken));
        if (!settled) ++unwritten;
    }
    return unwritten;
}

void RecordOutcomes::markStale() {
    // Only the first change after a report announces staleness.
    if (fromKind_ == core::Report::Kind::None || stale_) return;
    stale_ = true;
    announce();
}

void RecordOutcomes::announce() const {
    if (changed) changed();
}

void RecordOutcomes::recordStored(int row) {
    // A new record is stored at the end; a stored one in its place.
    if (row == static_cast<int>(marks_.size()))
        marks_.emplace_back();
    else if (row >= 0 && row < static_cast<int>(marks_.size()))
        marks_[static_cast<std::size_t>(row)].edited = true;
    markStale();
}

void RecordOutcomes::recordDeleted(int row) {
    // Erasing shifts later marks up with their records: after row 1 goes, the mark of row 2
    // answers for row 1.
    if (row >= 0 && row < static_cast<int>(marks_.size())) marks_.erase(marks_.begin() + row);
    markStale();
}

void RecordOutcomes::valueChanged(int row, int /*field*/) {
    if (row >= 0 && row < static_cast<int>(marks_.size())) marks_[static_cast<std::size_t>(row)].edited = true;
    markStale();
}

void RecordOutcomes::displayResumed() {
    // While suspended the table reports nothing: a command that changed its
    // records (a conversion) leaves another count behind. A check or a write
    // changes none.
    if (product_.controlsDisabled()) return;
    if (product_.active() && product_.recordCount() == static_cast<int>(marks_.size())) return;
    // Surviving marks keep their positions; added rows get blank ones.
    marks_.resize(product_.active() ? static_cast<std::size_t>(product_.recordCount()) : 0);
    markStale();
}

void RecordOutcomes::tableClosed() { clear(); }

void RecordOutcomes::tableOpened() { clear(); }

}  // namespace workbench
