#pragma once
// workbench::Workbench: the window's state and its commands, without Qt.
//
// The window (app/window), the tests and itemfeed-cli all drive the same object:
//   - construct it, then either createStagingTable() (no database) or
//     connect(programFile, prompts) (binds CDS_PRODUCT to PRODUCT; throws
//     core::Error, the caller shows "Application Error" and exits with 1);
//   - call FormShow(prompts) once when the window is first shown (a second call
//     does nothing, so re-showing a minimised window keeps the mapping);
//   - call one handler per user action, named after the control's event. Each
//     handler runs to its end; it talks to the user only through core::Prompts
//     (dialogs, the three message boxes, the error box, progress bar, busy pointer).
//     A failure (core::Error or any std::exception) ends only that command: its
//     message goes to prompts.errorBox() as raised (the box appends the full stop),
//     and whatever the command had done until then stays.
//
// What the window shows:
//   - the four tables in tables(): bind one grid model each through
//     core::TableObserver; hidden columns are core::Field::visible() == false;
//     the handlers suspend displays with disableControls/enableControls;
//   - grid() for AdvStringGrid1, sourcePath() for Edit1 (setSourcePath() when the
//     user edits Edit1 by hand), commandPanelShown() for Panel5; changes to these
//     are announced through WorkbenchObserver (State.h).
//
// The throwing entry points below the handlers (loadSourceFile, readTemplateFile,
// saveTemplateFile, runConfirmedConversion, writeProducts) skip the dialogs and
// the error box; itemfeed-cli and the tests use them.
//
// Not copyable, not movable: grid models keep references into it.
#include <filesystem>
#include <memory>
#include <string>

#include "app/workbench/ColumnMapping.h"
#include "app/workbench/RowConversion.h"
#include "app/workbench/SheetLoading.h"
#include "app/workbench/State.h"
#include "app/workbench/Templates.h"
#include "core/Prompts.h"

namespace workbench {

// Virtual key code of the Delete key (DBGridDataKeyDown).
inline constexpr int kDeleteKey = 46;

class Workbench {
public:
    Workbench();
    ~Workbench();
    Workbench(const Workbench&) = delete;
    Workbench& operator=(const Workbench&) = delete;

    // --- Creation (before FormShow) ---
    // No database: the staging table is created empty from its declared fields.
    void createStagingTable();
    // Declares the staging fields and binds them to PRODUCT over the connection of
    // the settings files (db::ConnectAndBind). Throws core::Error on any failure.
    void connect(const std::filesystem::path& programFile, core::Prompts& prompts);
    // Takes a session made elsewhere (tests); the staging table must be bound to it.
    void setSession(db::SessionPtr session);
    bool hasSession() const { return state_.session != nullptr; }
    db::Session* session() { return state_.session.get(); }

    // --- What the window shows ---
    core::WorkingTables& tables() { return state_.tables; }
    const core::WorkingTables& tables() const { return state_.tables; }
    const sheet::SourceGrid& grid() const { return state_.grid; }
    const std::string& sourcePath() const { return state_.sourcePath; }
    // Edit1 edited by hand; no command reads it until the next read, which
    // overwrites it with the dialog's choice.
    void setSourcePath(std::string path) { state_.sourcePath = std::move(path); }
    bool commandPanelShown() const { return state_.commandPanelShown; }
    void addObserver(WorkbenchObserver* observer);
    void removeObserver(WorkbenchObserver* observer);

    // --- Handlers ---
    // Builds the target-field list (15 records, first current), hides SNO and
    // FileName, creates the empty source-column list and mapping table, hides
    // Tar_Col, Tar_FiledName and Src_Col.
    void FormShow(core::Prompts& prompts);
    // "讀取來源檔": open dialog, Edit1, read the sheet, list its columns, show Panel5.
    void SpeedButton1Click(core::Prompts& prompts);
    // A source grid cell was clicked: the first source-column record with that
    // ColNo becomes current. Only `col` is used.
    void AdvStringGrid1ClickCell(int row, int col, core::Prompts& prompts);
    // "關聯": pairs the current target field with the current source column.
    void SpeedButton2Click(core::Prompts& prompts);
    // A key went down in DBGridData. Delete (46), whatever the modifiers, removes
    // the current pair; true then (the grid must not handle the key further).
    bool DBGridDataKeyDown(int key, core::Prompts& prompts);
    // "設定檔儲存" / "設定檔讀取": save / read the mapping template (.cds).
    void SpeedButton3Click(core::Prompts& prompts);
    void SpeedButton4Click(core::Prompts& prompts);
    // "轉檔測試": test conversion; stops at the first failing row, whose record
    // stays pending in CDS_PRODUCT.
    void SpeedButton5Click(core::Prompts& prompts);
    // "確定轉檔": asks "確定轉入商品資料. now?", converts every non-blank row,
    // warns per failed row, ends with "階段作業完成!". Returns what was done
    // (all zero when refused or failed before the rows).
    ConversionCounts SpeedButton6Click(core::Prompts& prompts);
    // "資料寫入": db::WriteProducts (progress and "階段作業完成!" are its own);
    // without a session the error box says so and nothing is touched.
    void SpeedButton7Click(core::Prompts& prompts);

    // --- Throwing entry points (no dialog, no error box) ---
    // Reads `path` into the grid and lists its columns; false (nothing changed but
    // Edit1) when FileIsPresent says no.
    bool loadSourceFile(const std::string& path, core::Prompts& prompts);
    void readTemplateFile(const std::string& name);
    // Applies the ".cds" name rule; returns the name written (empty: nothing).
    std::string saveTemplateFile(const std::string& name);
    // ask == false: no question (itemfeed-cli). Warnings per row still go to prompts.
    ConversionCounts runConfirmedConversion(core::Prompts& prompts, bool ask);
    void runTestConversion(core::Prompts& prompts);
    db::WriteCounts writeProducts(core::Prompts& prompts, bool dryRun = false);

    // The command objects, for tests that need their finer steps.
    SheetLoading& sheetLoading() { return sheetLoading_; }
    ColumnMapping& columnMapping() { return columnMapping_; }
    Templates& templates() { return templates_; }
    RowConversion& rowConversion() { return rowConversion_; }

private:
    State state_;
    bool shown_ = false;
    SheetLoading sheetLoading_;
    ColumnMapping columnMapping_;
    Templates templates_;
    RowConversion rowConversion_;
};

// The message of the error box when "資料寫入" runs without a database.
extern const char* const kNoSessionMessage;

}  // namespace workbench
