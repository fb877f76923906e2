#pragma once
// Reading the source sheet ("讀取來源檔") and choosing a source column by clicking a
// grid cell: the source side of every pairing and the cells the conversions read.
#include <string>

#include "app/workbench/State.h"
#include "core/Prompts.h"

namespace workbench {

class SheetLoading {
public:
    explicit SheetLoading(State& state) : state_(state) {}

    // Open dialog (texts::SourceFilter()), then loadSourceFile() of the workbook's
    // active sheet. Cancel: nothing.
    // Throws on a failed read. True when a sheet was read.
    bool readSourceSheet(core::Prompts& prompts);
    // Enter in Edit1: reads the path typed there (loadSourceFile); a name that is
    // not there gets the warning "找不到來源檔：" and the name. An empty box: nothing.
    bool readTypedSourcePath(core::Prompts& prompts);
    // Puts `path` into Edit1; when FileIsPresent(path) says no, stops (false).
    // Else reads the sheet into a new grid with the busy pointer shown, lists its
    // columns in a source-column list emptied first (ColNo, ColName = row-0 text,
    // cut to 50 bytes), moves the list to its first record, swaps the new grid in
    // and shows Panel5. When the first row is not plausibly the title row (a banner
    // or an empty line above the titles, see ChooseTitleRow), the row that is
    // becomes the title row (setTitleRow). The mapping table keeps its pairs; when
    // it has any, a row above the guess that holds all their titles is the title
    // row, and after the read the titles check of Templates::checkTitles runs (the
    // pairs may be another supplier's). A failed read throws and leaves grid, list
    // and panel as they were (Edit1 keeps the new path).
    // The sheet read is State::sheetChoice's (none: the workbook's active sheet).
    // With setOfferTemplate(true) (the window's reads), a read that leaves the
    // mapping table empty offers the template of the template folder that fits
    // the sheet's titles (Templates::offerFittingTemplate); itemfeed-cli chooses
    // by its options instead.
    bool loadSourceFile(const std::string& path, core::Prompts& prompts);
    void setOfferTemplate(bool offer) { offerTemplate_ = offer; }
    // With setListSheets(true) (the window's reads), a read of another file than
    // the last lists the workbook's sheets (State::sheets) before the grid is
    // replaced; a read of another sheet of the same file keeps the list.
    void setListSheets(bool list) { listSheets_ = list; }
    // The sheet selector: reads sheet `number` (from 1, as State::sheets lists
    // them) of the file read last, with everything a read does; the path stays.
    bool readSheetNumber(int number, core::Prompts& prompts);
    // The first source-column record whose ColNo is `col` becomes current; none:
    // nothing moves. Returns whether one was found.
    bool selectSourceColumn(int col);
    // "設為標題列": grid row `row` (as read) holds the titles. The rows above it are
    // hidden, the source-column list is made anew from its cells, the mapping
    // stays; row 0 brings everything back. A row outside the grid throws.
    void setTitleRow(int row);

private:
    void listColumns(const sheet::SourceGrid& grid, int titleRow);

    State& state_;
    bool offerTemplate_ = false;
    bool listSheets_ = false;
    std::string listedFile_;  // the file State::sheets lists
};

}  // namespace workbench
