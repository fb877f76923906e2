#pragma once
// Turning the source grid's rows (1 .. RowCount-1; row 0 holds the titles) into
// staging records, following the mapping table: the test conversion ("轉檔測試")
// and the confirmed conversion ("確定轉檔").
#include <string_view>

#include "app/workbench/State.h"
#include "core/Prompts.h"

namespace workbench {

struct ConversionCounts {
    int staged = 0;   // records stored
    int failed = 0;   // rows that did not become a record ("轉檔失敗" in the report)
    int skipped = 0;  // rows whose cells 0, 1 and 2 are all empty
};

// The cell value rule: one leading apostrophe dropped, then by the field's kind:
// string Cut(t, dataSize) then TrimEnds; integer ToInteger(t, 0); float
// ToNumber(t, 0). Written to `table`'s current (pending) record. Two mends, so that
// nothing wrong reaches the database silently (core::Error, EConvertError, naming
// the field's display label):
//   - PROD_ID and PROD_BARCODE: the trimmed text is stored whole; longer than the
//     field, it fails (a code cut short names another product);
//   - float: core::ReadNumber (full-width digits, digit grouping); a non-blank cell
//     that is no number fails (it would be a price of 0).
// Returns true when a text was cut to the field's size (the report warns of it).
bool ApplyCellValue(core::Table& table, const core::Field& field, std::string_view cell);

class RowConversion {
public:
    explicit RowConversion(State& state) : state_(state) {}

    // Both conversions, when records are staged already (after the pending one was
    // stored by the implicit store), ask "暫存區已有 %d 筆商品資料，是否先清除再轉檔?":
    // Yes empties the staging table, No appends as before, Cancel (the default)
    // ends the command with nothing changed. Each record keeps its sheet row (the
    // report's 列) as its record tag.
    //
    // Empty mapping table: warning "樣本檔未設定!" and nothing else. Otherwise one
    // record per row, filled pair by pair in the mapping table's order (field by
    // Tar_FiledName, column ValueToInteger(Src_Col)), with the staging and mapping
    // displays suspended; no row is skipped, nothing is shown, the progress bar is
    // not used. The first failure throws (the displays resumed) with "第 %d 列: "
    // (the sheet row) before its message and the line "請修正此筆或按 Esc 放棄":
    // records of earlier rows stay stored and the failing row's record stays pending
    // with the values it got.
    void testConversion(core::Prompts& prompts);
    // Empty mapping table: warning "樣本檔未設定!". ask: the question "確定轉入商品
    // 資料. now?", anything but Yes ends the command. Then, with the staging and
    // mapping displays suspended and the progress bar from 0 to RowCount, one step
    // per row: rows whose cells 0, 1 and 2 are all empty are skipped; every other
    // row gets a record with each staging field p filled from the first pair whose
    // Tar_Col is p. A row that fails is discarded and goes into the report as
    // "轉檔失敗" with its reason (State::conversionFailures and State::report); the
    // run goes on. Ends with one box: "階段作業完成!" and, on the next line,
    // "轉入 %d 筆，失敗 %d 筆" (+ "（明細請見報告）" when rows failed). Stopped by
    // the user before a row (Prompts::cancelRequested), the rows before it stay
    // staged and the box says "已取消：轉入 %d 筆，未執行 %d 筆" (the rows left that
    // hold cells).
    // ask == false: no "確定轉入" question (itemfeed-cli). Returns what was done.
    ConversionCounts confirmConversion(core::Prompts& prompts, bool ask);

private:
    bool clearOrKeepStaged(core::Prompts& prompts);
    // 列 of a grid row.
    int sheetRow(int gridRow) const;
    // The cell of grid row `gridRow` was cut to fit `field` (State::conversionCuts).
    void noteCut(int gridRow, const core::Field& field);
    // The store price of grid row `gridRow` came from `cell`: an empty cell marks
    // the row (State::blankStorePrices).
    void noteStorePrice(int gridRow, std::string_view cell);
    // The cell at `col` of grid row `gridRow` holds "?" for characters Big5 cannot
    // hold (SourceGrid::LostText): a code fails its row, any other field is noted
    // for the check's and the write's warning (State::conversionLosses).
    void noteLoss(int gridRow, int col, const core::Field& field);

    State& state_;
};

}  // namespace workbench
