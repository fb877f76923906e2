#pragma once
// Writing the staged products into the database ("資料寫入"), the check that finds
// what a write would do, and the undo of the session's last write: the staging
// table's records through the session's PRODUCT queries, each run reported record
// by record (State::report).
#include <filesystem>
#include <vector>

#include "app/workbench/State.h"
#include "core/Prompts.h"
#include "db/Session.h"

namespace workbench {

// The message of the error box when "資料寫入" runs without a database.
extern const char* const kNoSessionMessage;

class ProductWriting {
public:
    explicit ProductWriting(State& state) : state_(state) {}

    // db::WriteProducts over the session. The report (the last confirmed
    // conversion's failures, then one line per staged record) becomes
    // State::report, also when a failure ends the write (then thrown, the rows
    // written before it staying written) and becomes State::lastWrite, the undo's
    // input. The write keeps its journal as it goes (setJournalPath); the report
    // in memory lets the written values go once they are in it. Ends with "階段作業完成!" and the figures
    // (db::WriteDoneText). Without a session throws kNoSessionMessage and touches nothing. Stopped by the user
    // (Prompts::cancelRequested), it ends with "已取消：已寫入 %d 筆，未執行 %d 筆"
    // instead; what was written stays.
    void writeProducts(core::Prompts& prompts);
    // The same run inside one transaction that is rolled back: State::report says
    // what the write would do, record by record, refusals included; the database is
    // left as it was. Ends with "檢查完成!" and its figures ("已取消：已檢查 %d 筆，
    // 未執行 %d 筆" when stopped).
    void checkProducts(core::Prompts& prompts);
    // Takes a write back from its report (db::UndoWrite): deletes, in one
    // transaction, the rows it wrote that still hold every value written.
    // State::report becomes the undo's report (one line per written record:
    // "已復原" or "保留" with the reason). A report of another database or one that
    // is not a write report throws, nothing touched.
    void undoWrite(const core::Report& written, core::Prompts& prompts);
    // The same for the writes of this session since the last conversion (the
    // series: a write stopped and resumed is two), newest first, each from its own
    // journal, each in its own transaction; they are then forgotten. State::report
    // becomes one undo report of them all, the oldest write's lines first. An undo
    // that fails (or is stopped) after later writes were undone keeps those undone,
    // keeps the earlier ones to undo and throws, saying both. Throws when there was
    // none.
    void undoLastWrite(core::Prompts& prompts);
    // "復原寫入": asks "確定刪除本次寫入的 %d 筆商品?" (after more than one write of
    // the series: "確定刪除本次轉檔後寫入的 %d 筆商品?" with their total) and, on
    // Yes, undoes them and shows the figures. Throws when there was none.
    void confirmUndoLastWrite(core::Prompts& prompts);
    // Whether there is a write of this session that wrote something to undo.
    bool canUndo() const;
    // The writes of the series, oldest first (the last is State::lastWrite).
    int seriesSize() const;
    // Shows write `write` of the series (from 0, oldest first) in the report panel
    // (State::shownReport), read back from its journal; -1: the last report again.
    // The records' outcomes stay the last report's.
    void showSeriesReport(int write);

    // Looks for the last write that was cut short (the newest journal in
    // JournalFolder() that has no end and holds lines of committed rows, and that
    // was not undone since) and remembers it. Returns whether there is one.
    bool findInterruptedWrite();
    bool hasInterruptedWrite() const { return !interrupted_.empty(); }
    // "復原上次中斷的寫入": asks "確定刪除上次中斷的寫入中已寫入的 %d 筆商品?" and, on
    // Yes, undoes that write from its journal (db::UndoWrite), shows its figures
    // and marks the journal undone (renamed "….undone.csv"), so that it is not
    // offered again. Throws when there is none.
    void confirmUndoInterruptedWrite(core::Prompts& prompts);

    // "儲存報告…": the last report through the save dialog (xlsx or CSV by the
    // name chosen; default name the sheet's name and "-報告.xlsx"; a write's report
    // made from its journal). Does nothing when the dialog is cancelled or there
    // is no report.
    void saveReport(core::Prompts& prompts);
    // The figures' box is shown by the two commands above; the command-line tool
    // prints its own figures instead.
    void setShowFigures(bool show) { showFigures_ = show; }

    // Where the next writes keep their journal (ReportJournal), made with these
    // permissions; empty (the default): a new file in JournalFolder() per write.
    void setJournalPath(std::filesystem::path path, unsigned mode = 0644) {
        journalPath_ = std::move(path);
        journalMode_ = mode;
    }
    // The journal of the last write of this session (empty: none was made).
    const std::filesystem::path& lastJournal() const { return lastJournal_; }

private:
    const core::Report& run(core::Prompts& prompts, db::WriteMode mode);
    // One write of the series: its report as the undo needs it, and its journal.
    struct SeriesWrite {
        core::Report write;
        std::filesystem::path journal;
    };
    // The report an undo of `write` reads: its journal, else the report itself.
    static core::Report UndoInput(const SeriesWrite& write);
    // Adds to the warnings of a record written (or to be) what the conversion cut
    // to fit its fields, while the record still holds the value as cut.
    void warnOfCuts(core::ReportLine& line) const;

    State& state_;
    bool showFigures_ = true;
    std::filesystem::path journalPath_;
    unsigned journalMode_ = 0644;
    std::filesystem::path lastJournal_;
    // The writes of the series before the last one, oldest first.
    std::vector<SeriesWrite> earlier_;
    std::filesystem::path interrupted_;
};

}  // namespace workbench
