#include "app/workbench/SheetLoading.h"

#include <exception>
#include <filesystem>

#include "app/workbench/Columns.h"
#include "app/workbench/PairSuggestion.h"
#include "app/workbench/Templates.h"
#include "app/workbench/Texts.h"
#include "core/Cp950.h"
#include "core/Error.h"
#include "core/Text.h"
#include "sheet/ReadSheet.h"

namespace workbench {

bool SheetLoading::readSourceSheet(core::Prompts& prompts) {
    auto chosen = prompts.openFileName({texts::SourceFilter(), "", "", texts::kSheetFolder,
                                        std::filesystem::path(state_.sourcePath).parent_path().string(), false});
    if (!chosen) return false;
    state_.sheetChoice = {};  // another file: the sheet it opens with
    listedFile_.clear();
    return loadSourceFile(*chosen, prompts);
}

bool SheetLoading::readSheetNumber(int number, core::Prompts& prompts) {
    // The workbook the sheets were listed from, whatever Edit1 holds by now.
    const std::string file = listedFile_.empty() ? state_.sourcePath : listedFile_;
    if (file.empty()) return false;
    const sheet::SheetChoice before = state_.sheetChoice;
    state_.sheetChoice = {"", number};
    try {
        return loadSourceFile(file, prompts);
    } catch (...) {
        state_.sheetChoice = before;  // the grid still shows the sheet read before
        throw;
    }
}

bool SheetLoading::readTypedSourcePath(core::Prompts& prompts) {
    const std::string path = state_.sourcePath;
    if (path.empty()) return false;
    // The clerk typed this name and pressed Enter: a name that is not there is
    // said, not ignored as after the dialog.
    if (!core::FileIsPresent(path)) {
        prompts.warning(texts::SourceFileMissing(path));
        return false;
    }
    state_.sheetChoice = {};
    listedFile_.clear();
    return loadSourceFile(path, prompts);
}

bool SheetLoading::loadSourceFile(const std::string& path, core::Prompts& prompts) {
    state_.sourcePath = path;
    state_.notify(&WorkbenchObserver::sourcePathChanged);
    // The command takes the path back from Edit1, as the user may see it there.
    const std::string file = state_.sourcePath;
    if (!core::FileIsPresent(file)) return false;

    // The sheet goes into a grid of its own first: a failed read then leaves the
    // window's grid, the source-column list and Panel5 exactly as they were.
    sheet::SourceGrid fresh;
    {
        core::BusyPointer busy(prompts);
        sheet::ReadSheet(std::filesystem::path(file), fresh, state_.sheetChoice);
        if (listSheets_ && listedFile_ != file) {
            // Only the selector needs the list: a list that cannot be made hides it.
            try {
                state_.sheets = sheet::ListSheets(std::filesystem::path(file));
            } catch (const std::exception&) {
                state_.sheets.clear();
            }
            listedFile_ = file;
        }
    }

    // The list holds the columns of the loaded sheet only, never those of an earlier
    // one (which a conversion could no longer read). The mapping table is left alone.
    listColumns(fresh, 0);
    state_.grid.swap(fresh);
    state_.titleRow = 0;
    state_.notify(&WorkbenchObserver::sourceGridReplaced);
    // A banner or an empty line above the titles: the row that holds them is
    // chosen (the clerk can choose another, or row 0 again).
    // A guess must never fail the read: on any trouble the first row stays.
    const std::filesystem::path& folder = state_.templateFolder;
    int titles = 0;
    try {
        titles = ChooseTitleRow(ViewOf(state_.grid), TargetFields(state_.tables.product),
                                folder.empty() ? LearnedNames() : LearnFromTemplates(folder));
    } catch (const std::exception&) {
        titles = 0;
    }
    // Pairs kept from before (an earlier sheet, a template): a row above the guess
    // that holds all their titles is the title row.
    Templates templates(state_);
    const bool paired = state_.tables.dataMaping.active() && state_.tables.dataMaping.recordCount() > 0;
    if (paired) titles = templates.rowOfTemplateTitles(titles);
    if (titles != 0) setTitleRow(titles);

    if (!state_.commandPanelShown) {
        state_.commandPanelShown = true;
        state_.notify(&WorkbenchObserver::commandPanelChanged);
    }
    // What the reader noticed without stopping: one box, after the sheet is shown.
    if (!state_.grid.Warnings().empty()) {
        std::string text;
        for (const std::string& w : state_.grid.Warnings()) text += (text.empty() ? "" : "\n") + w;
        prompts.warning(text);
    }
    // The pairs were made for another sheet, perhaps of another supplier: they are
    // checked against this one's titles as after reading a template.
    if (paired) templates.checkTitles(prompts);
    // No pairs yet: the supplier's template, known by its titles, is offered.
    if (!paired && offerTemplate_) templates.offerFittingTemplate(prompts);
    return true;
}

void SheetLoading::setTitleRow(int row) {
    const sheet::SourceGrid& grid = state_.grid;
    if (row < 0 || (row > 0 && row >= grid.RowCount()))
        throw core::Error(core::ErrorKind::Exception,
                          core::Big5("沒有第 ") + std::to_string(grid.FirstRow() + row + 1) + core::Big5(" 列"));
    listColumns(grid, row);
    state_.titleRow = row;
    state_.notify(&WorkbenchObserver::titleRowChanged);
}

void SheetLoading::listColumns(const sheet::SourceGrid& grid, int titleRow) {
    core::Table& list = state_.tables.gridCol2;
    list.close();
    core::CreateSourceColumnList(list);
    SuspendedDisplay suspended(list);
    const core::Field& colNo = list.fieldByName("ColNo");
    const core::Field& colName = list.fieldByName("ColName");
    for (int c = 0; c < grid.ColCount(); ++c) {
        list.append();
        list.setInteger(colNo, c);
        // The table cuts a title longer than the field to its 50 bytes.
        list.setString(colName, grid.Cell(c, titleRow));
        list.post();
    }
    list.first();
}

bool SheetLoading::selectSourceColumn(int col) {
    return state_.tables.gridCol2.locate("ColNo", core::Value(std::int32_t{col}));
}

}  // namespace workbench
