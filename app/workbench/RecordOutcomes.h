#pragma once
// What the last check, write or undo said of each staged record, kept beside the
// staging table through the clerk's edits so that the window can show it in the
// record's row ("結果" and a tint).
//
// The outcomes hold for the table as it was checked. Any change to it afterwards
// (an edit, a record added or deleted, a conversion) makes every outcome stale:
// one edit can change another record's "檔內重複". Stale outcomes stay in their
// rows, following deletes, until the next check or write replaces them.
#include <cstddef>
#include <functional>
#include <vector>

#include "core/ImportReport.h"
#include "core/Table.h"

namespace workbench {

class RecordOutcomes : private core::TableObserver {
public:
    explicit RecordOutcomes(core::Table& product);
    ~RecordOutcomes() override;
    RecordOutcomes(const RecordOutcomes&) = delete;
    RecordOutcomes& operator=(const RecordOutcomes&) = delete;

    struct Mark {
        core::Outcome outcome = core::Outcome::None;
        // Written (or to be) with a warning in 說明.
        bool warned = false;
        // The line of the report it came from (-1: none).
        int line = -1;
        // The record was edited after the report was made.
        bool edited = false;
    };

    // Takes the outcomes of a check or write report, by the records' positions when
    // it was made; the outcomes are fresh. Any other report clears them.
    void take(const core::Report& report);
    // A write an undo took back, and the undo's line its written lines start at.
    struct UndoneWrite {
        const core::Report* write = nullptr;
        std::size_t firstLine = 0;
    };
    // Takes an undo's outcomes ("已復原", "保留") for the records of the writes it
    // undid, when the marks are the first write's (the last one made); each write's
    // undo lines follow its written lines in order, from its firstLine. The
    // records of the other writes (earlier ones of the series) are found by their
    // lines' records, while such a record still holds that sheet row. Without
    // marks of a write, clears them.
    void takeUndo(const core::Report& undo, const std::vector<UndoneWrite>& writes);
    void clear();

    // The mark of display row `row` (none for the pending new record).
    Mark at(int row) const;
    bool stale() const { return stale_; }
    // The staging row that report line `line` is about now (-1: none, or deleted).
    int rowOfLine(int line) const;
    // The staged records that closing the window would lose: all of them, except
    // those not edited since the last write wrote them, and those the last check
    // or write found that no write would take (the database or an earlier row of
    // the sheet has the code).
    int unwrittenCount() const;

    // Called after every change of the marks or of their staleness.
    std::function<void()> changed;

private:
    void recordStored(int row) override;
    void recordDeleted(int row) override;
    void valueChanged(int row, int field) override;
    void displayResumed() override;
    void tableClosed() override;
    void tableOpened() override;

    void markStale();
    void announce() const;

    core::Table& product_;
    std::vector<Mark> marks_;  // one per stored record, in table order
    core::Report::Kind fromKind_ = core::Report::Kind::None;
    bool stale_ = false;
};

}  // namespace workbench
