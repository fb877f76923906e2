#pragma once
// The window's state as the workbench commands share it: the four working tables,
// the source grid, the text of Edit1, whether Panel5 is shown and the optional
// database session. Qt-free; the window shows it, the commands change it.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/workbench/RecordOutcomes.h"
#include "core/ImportReport.h"
#include "core/WorkingTables.h"
#include "db/Session.h"
#include "sheet/ReadSheet.h"
#include "sheet/SourceGrid.h"

namespace workbench {

// What the window must redraw that no core::TableObserver reports. Every call comes
// on the thread that runs the command, while the command runs.
class WorkbenchObserver {
public:
    virtual ~WorkbenchObserver() = default;
    // Edit1's text (State::sourcePath) was set by a command.
    virtual void sourcePathChanged() {}
    // The source grid holds a new sheet (size and cells): redraw it from scratch.
    virtual void sourceGridReplaced() {}
    // Panel5's visibility (State::commandPanelShown) changed.
    virtual void commandPanelChanged() {}
    // State::titleRow changed: the rows above it are hidden.
    virtual void titleRowChanged() {}
    // Field::visible() of some fields of `table` changed: show or hide the columns.
    // Start-up reports it for CDS_GridCol and CDS_DataMaping, reading a template for
    // CDS_DataMaping (after the table's own tableOpened notice).
    virtual void columnVisibilityChanged(core::Table& /*table*/) {}
    // State::report was replaced (a conversion, check, write or undo ended).
    virtual void reportChanged() {}
    // State::report let go of its lines while a check or write runs that will
    // replace it: the report panel shows none until reportChanged.
    virtual void reportReleased() {}
    // The staging records' outcomes (State::outcomes) changed or went stale.
    virtual void outcomesChanged() {}
    // Whether there is a write of this session to undo (State::lastWrite) changed.
    virtual void lastWriteChanged() {}
    // The report the panel shows (State::shownReport) changed without the last
    // report being replaced: another write of the series was chosen.
    virtual void shownReportChanged() {}
};

struct State {
    State() {
        outcomes.changed = [this] { notify(&WorkbenchObserver::outcomesChanged); };
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    core::WorkingTables tables;
    // AdvStringGrid1: the loaded sheet as read.
    sheet::SourceGrid grid;
    // The grid row that holds the titles (0: the first row read). The rows above it
    // are hidden from the window and the conversions, not deleted: the data rows
    // are those below it, and 列 in reports stays the sheet row.
    int titleRow = 0;
    // Edit1: the source file's path, file-system text (UTF-8), never CP950.
    std::string sourcePath;
    // The sheet of a workbook the next read takes (none chosen: the one the
    // workbook opens with).
    sheet::SheetChoice sheetChoice;
    // The sheets the source workbook offers (sheet::ListSheets), for the window's
    // sheet selector: listed when the window reads a file; empty for a file
    // without sheets.
    std::vector<sheet::SheetSummary> sheets;
    // The folder of the last template read or saved: its templates' titles teach the
    // suggested pairs further names (empty: none yet).
    std::filesystem::path templateFolder;
    // The file name (file-system text) of the template last read or saved, whose
    // pairs the mapping table holds: the report and the status line name it.
    std::string templateUsed;
    // Panel5: hidden until a sheet has been read, then shown for good.
    bool commandPanelShown = false;
    // SQLConnection1 and its queries; null when the program runs without a database.
    db::SessionPtr session;

    // The rows the last confirmed conversion could not stage ("轉檔失敗"): the
    // first lines of the next check's or write's report.
    std::vector<core::ReportLine> conversionFailures;
    // Texts the conversions cut to fit their field: (列, field position, the value
    // as cut). A check or write warns of a record that still holds such a value.
    std::set<std::tuple<int, int, std::string>> conversionCuts;
    // The sheet rows (列) whose store-price cell was empty when they were staged:
    // the value is 0 (the cell value rule), but such a new product is not written
    // until someone gives it a price (texts::NoStorePrice).
    std::set<int> blankStorePrices;
    // The staged fields whose columns the next checks and writes update in known
    // products (UpdateChoice.h); empty: known products are left as they are.
    // Kept while the window is open, never in a template.
    std::vector<std::string> updateFields;
    // Texts the conversions staged with "?" for characters Big5 cannot hold: (列,
    // field position, the value as staged) and the warning naming the file's text.
    std::map<std::tuple<int, int, std::string>, std::string> conversionLosses;
    // The last report of a conversion, check, write or undo, for the window to show
    // and save.
    core::Report report;
    // The report of the last write of this session (the undo's input); kind None
    // when there was none or it was undone.
    core::Report lastWrite;
    // A conversion ran since the last write: the next write starts a new series
    // (the writes that "復原寫入" takes back together).
    bool seriesEnded = true;
    // The write of the series whose report the panel shows instead of the last
    // report (-1: the last report), and that write's report as its journal has it.
    int shownWrite = -1;
    core::Report shownWriteReport;
    // The outcome of each staging record by the last check or write (or undo).
    RecordOutcomes outcomes{tables.product};

    std::vector<WorkbenchObserver*> observers;

    // Makes `next` the last report: the records' outcomes follow it, and the window
    // is told. An undo's outcomes are matched to the write it undid (`undone`).
    // `undone` lists the writes it undid, the one the outcomes came from first.
    void setReport(core::Report next, const std::vector<RecordOutcomes::UndoneWrite>* undone = nullptr) {
        report = std::move(next);
        shownWrite = -1;
        shownWriteReport = core::Report();
        if (undone)
            outcomes.takeUndo(report, *undone);
        else
            outcomes.take(report);
        notify(&WorkbenchObserver::reportChanged);
    }
    // Lets go of the last report (and of the chosen write's) before a run that
    // replaces it whether it ends or fails: a million lines of it would otherwise
    // stand beside the run's own. The records' outcomes stay until the run's.
    void releaseReport() {
        report = core::Report();
        shownWrite = -1;
        shownWriteReport = core::Report();
        notify(&WorkbenchObserver::reportReleased);
    }
    // What the report panel shows: the last report, or the chosen write's.
    const core::Report& shownReport() const { return shownWrite >= 0 ? shownWriteReport : report; }
    void setLastWrite(core::Report write) {
        lastWrite = std::move(write);
        notify(&WorkbenchObserver::lastWriteChanged);
    }

    template <class Fn, class... A>
    void notify(Fn fn, A&&... args) {
        for (auto* o : observers) (o->*fn)(args...);
    }
};

}  // namespace workbench
