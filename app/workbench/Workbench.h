#pragma once
// workbench::Workbench: the window's state and its commands, without Qt.
//
// The window (app/window), the tests and itemfeed-cli all drive the same object:
//   - construct it, then either createStagingTable() (no database) or
//     connect(programFile, prompts) (binds CDS_PRODUCT to PRODUCT; throws
//     core::Error, the caller shows "Application Error" and exits with 1);
//   - call setUpWorkingTables(prompts) once when the window is first shown (a
//     second call does nothing, so re-showing a minimised window keeps the mapping;
//     a failure goes to the error box, as below; it has no throwing form);
//   - call one command per user action. Each command runs to its end; it talks to
//     the user only through core::Prompts (dialogs, the three message boxes, the
//     error box, progress bar, busy pointer).
//
// Every command has one name, and two forms of it:
//   - on the Workbench (wb.testConversion(prompts)), as the window runs it: a
//     failure (core::Error or any std::exception) ends only that command, its
//     message goes to prompts.errorBox() as raised (the box appends the full stop),
//     and whatever the command had done until then stays;
//   - on the command object that does the work (wb.rowConversion().testConversion(
//     prompts)), throwing instead: no error box, for itemfeed-cli and the tests.
// The command objects also do what the window never asks for: take a file name
// instead of asking the dialog (loadSourceFile, saveTemplateFile, readTemplateFile),
// convert without the question, write as a dry run. A command grows (a check before
// it, a report after it) in its command object, so both forms get the change; a new
// command is a method there plus its one-line guarded form here.
//
// What the window shows:
//   - the four tables in tables(): bind one grid model each through
//     core::TableObserver; hidden columns are core::Field::visible() == false;
//     the commands suspend displays with disableControls/enableControls;
//   - grid() for AdvStringGrid1, sourcePath() for Edit1 (setSourcePath() when the
//     user edits Edit1 by hand), commandPanelShown() for Panel5; changes to these
//     are announced through WorkbenchObserver (State.h).
//
// Not copyable, not movable: grid models keep references into it.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/workbench/ColumnMapping.h"
#include "app/workbench/ProductWriting.h"
#include "app/workbench/RowConversion.h"
#include "app/workbench/SheetLoading.h"
#include "app/workbench/State.h"
#include "app/workbench/Templates.h"
#include "core/Prompts.h"

namespace workbench {

class Workbench {
public:
    Workbench();
    ~Workbench();
    Workbench(const Workbench&) = delete;
    Workbench& operator=(const Workbench&) = delete;

    // --- Creation (before setUpWorkingTables) ---
    // No database: the staging table is created empty from its declared fields.
    void createStagingTable();
    // Declares the staging fields and binds them to PRODUCT over the connection of
    // the settings files (db::ConnectAndBind). Throws core::Error on any failure.
    void connect(const std::filesystem::path& programFile, core::Prompts& prompts);
    // Takes a session made elsewhere (tests); the staging table must be bound to it.
    void setSession(db::SessionPtr session);
    bool hasSession() const { return state_.session != nullptr; }
    // The user asks to stop the running command (取消, Escape, closing): besides
    // the command's own stop at its next record, a database statement that runs
    // or waits is cancelled (db::RequestCancel). Thread-safe.
    void requestCancel();
    // How the session's client calls run (db::SetCallRunner): the window lends
    // one that keeps its event loop going. Kept for a session made later.
    void setCallRunner(std::function<void(const std::function<void()>&)> runner);

    // --- What the window shows ---
    core::WorkingTables& tables() { return state_.tables; }
    const core::WorkingTables& tables() const { return state_.tables; }
    const sheet::SourceGrid& grid() const { return state_.grid; }
    const std::string& sourcePath() const { return state_.sourcePath; }
    // Edit1 edited by hand; no command reads it until the next read, which
    // overwrites it with the dialog's choice.
    void setSourcePath(std::string path) { state_.sourcePath = std::move(path); }
    // The workbook sheet the next read takes (State::sheetChoice).
    const sheet::SheetChoice& sheetChoice() const { return state_.sheetChoice; }
    void setSheetChoice(sheet::SheetChoice choice) { state_.sheetChoice = std::move(choice); }
    // The sheets of the workbook read (State::sheets).
    const std::vector<sheet::SheetSummary>& sheets() const { return state_.sheets; }
    // The template whose pairs the mapping holds (State::templateUsed).
    const std::string& templateUsed() const { return state_.templateUsed; }
    bool commandPanelShown() const { return state_.commandPanelShown; }
    void addObserver(WorkbenchObserver* observer);
    void removeObserver(WorkbenchObserver* observer);

    // --- Commands (guarded: a failure goes to prompts.errorBox()) ---
    // Builds the target-field list (15 records, first current), hides SNO and
    // FileName, creates the empty source-column list and mapping table, hides
    // Tar_Col, Tar_FiledName and Src_Col. Once: later calls do nothing.
    void setUpWorkingTables(core::Prompts& prompts);
    // "讀取來源檔": open dialog, Edit1, read the sheet, list its columns, show Panel5
    // (SheetLoading::readSourceSheet). True when a sheet was read.
    bool readSourceSheet(core::Prompts& prompts);
    // Enter in Edit1: reads the path typed there, without the dialog; a name that
    // is not there is said (SheetLoading::readTypedSourcePath).
    bool readTypedSourcePath(core::Prompts& prompts);
    // The sheet selector ("工作表"): reads sheet `number` of the workbook read
    // (SheetLoading::readSheetNumber); a failure is shown and the earlier sheet
    // stays.
    bool readSheetNumber(int number, core::Prompts& prompts);
    // A source grid cell of column `col` was clicked: the first source-column
    // record with that ColNo becomes current (SheetLoading::selectSourceColumn).
    void selectSourceColumn(int col, core::Prompts& prompts);
    // "設為標題列": the source grid's row `row` (as read) holds the titles
    // (SheetLoading::setTitleRow).
    void setTitleRow(int row, core::Prompts& prompts);
    int titleRow() const { return state_.titleRow; }
    // "關聯": pairs the current target field with the current source column
    // (ColumnMapping::pairCurrentColumns).
    void pairCurrentColumns(core::Prompts& prompts);
    // "自動關聯": the pairs the titles suggest, added as ordinary pairs, and the box
    // that lists them (ColumnMapping::suggestPairs).
    void suggestPairs(core::Prompts& prompts);
    // After a read that left the mapping empty: the offer to pair by the titles
    // (ColumnMapping::offerSuggestedPairs).
    void offerSuggestedPairs(core::Prompts& prompts);
    // Removes the mapping table's current pair at once, without a question
    // (ColumnMapping::deleteCurrentPair).
    void deleteCurrentPair(core::Prompts& prompts);
    // "清除關聯": every pair removed, after a question (ColumnMapping::clearPairs).
    void clearPairs(core::Prompts& prompts);
    // "設定檔儲存" / "設定檔讀取": save / read the mapping template (.cds) through
    // the dialogs (Templates::saveTemplate, Templates::readTemplate).
    void saveTemplate(core::Prompts& prompts);
    void readTemplate(core::Prompts& prompts);
    // "轉檔測試" and "確定轉檔" with no pairs warn "樣本檔未設定!" and, on the next
    // line, how to pair; the check and "資料寫入" with nothing staged warn
    // "暫存區沒有商品，請先轉檔". Either does nothing else.
    // "轉檔測試": test conversion; stops at the first failing row, whose record
    // stays pending in CDS_PRODUCT (RowConversion::testConversion).
    void testConversion(core::Prompts& prompts);
    // "確定轉檔": asks "確定轉入商品資料. now?", converts every non-blank row,
    // collects failed rows into the report, ends with "階段作業完成!" and the
    // figures (RowConversion::confirmConversion). Returns what was done (all zero
    // when refused or failed before the rows).
    ConversionCounts confirmConversion(core::Prompts& prompts);
    // "資料寫入": the write with its report and closing figures; without a session
    // the error box says so and nothing is touched (ProductWriting::writeProducts).
    void writeProducts(core::Prompts& prompts);
    // The check: what the write would do, record by record, in a transaction that
    // is rolled back (ProductWriting::checkProducts).
    void checkProducts(core::Prompts& prompts);
    // Takes the session's writes since the last conversion back where their rows
    // are unchanged, newest first (ProductWriting::undoLastWrite); the window asks
    // first.
    void undoLastWrite(core::Prompts& prompts);
    // "復原寫入": the same after "確定刪除本次寫入的 %d 筆商品?" (or, after a write
    // stopped and resumed, "確定刪除本次轉檔後寫入的 %d 筆商品?")
    // (ProductWriting::confirmUndoLastWrite).
    void confirmUndoLastWrite(core::Prompts& prompts);
    bool canUndo() const { return productWriting_.canUndo(); }
    // The writes since the last conversion, and which one's report the panel
    // shows (ProductWriting::showSeriesReport; -1: the last report).
    int seriesSize() const { return productWriting_.seriesSize(); }
    void showSeriesReport(int write, core::Prompts& prompts);
    int shownSeriesReport() const { return state_.shownWrite; }
    const core::Report& shownReport() const { return state_.shownReport(); }
    // "復原上次中斷的寫入" (ProductWriting::confirmUndoInterruptedWrite), offered
    // while hasInterruptedWrite() (looked for by findInterruptedWrite).
    void confirmUndoInterruptedWrite(core::Prompts& prompts);
    bool findInterruptedWrite() { return productWriting_.findInterruptedWrite(); }
    bool hasInterruptedWrite() const { return productWriting_.hasInterruptedWrite(); }
    // "儲存報告…": the last report through the save dialog (ProductWriting::saveReport).
    void saveReport(core::Prompts& prompts);
    // The last report (conversion, check, write or undo) and the last write's.
    const core::Report& report() const { return state_.report; }
    // The staged fields whose columns the checks and writes update in known
    // products (State::updateFields; UpdateChoice.h).
    const std::vector<std::string>& updateFields() const { return state_.updateFields; }
    void setUpdateFields(std::vector<std::string> fields) { state_.updateFields = std::move(fields); }
    const core::Report& lastWrite() const { return state_.lastWrite; }
    // Each staging record's outcome by the last report, and whether it went stale.
    const RecordOutcomes& outcomes() const { return state_.outcomes; }

    // --- The command objects: each command's throwing form and finer steps ---
    SheetLoading& sheetLoading() { return sheetLoading_; }
    ColumnMapping& columnMapping() { return columnMapping_; }
    Templates& templates() { return templates_; }
    RowConversion& rowConversion() { return rowConversion_; }
    ProductWriting& productWriting() { return productWriting_; }

private:
    bool warnOfNoPairs(core::Prompts& prompts) const;
    bool warnOfNothingStaged(core::Prompts& prompts) const;

    State state_;
    bool shown_ = false;
    std::function<void(const std::function<void()>&)> callRunner_;
    SheetLoading sheetLoading_;
    ColumnMapping columnMapping_;
    Templates templates_;
    RowConversion rowConversion_;
    ProductWriting productWriting_;
};

}  // namespace workbench
