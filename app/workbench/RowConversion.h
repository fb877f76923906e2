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
    int failed = 0;   // rows reported with a warning
    int skipped = 0;  // rows whose cells 0, 1 and 2 are all empty
};

// The cell value rule: one leading apostrophe dropped, then by the field's kind:
// string Cut(t, dataSize) then TrimEnds; integer ToInteger(t, 0); float
// ToNumber(t, 0). Written to `table`'s current (pending) record.
void ApplyCellValue(core::Table& table, const core::Field& field, std::string_view cell);

class RowConversion {
public:
    explicit RowConversion(State& state) : state_(state) {}

    // Empty mapping table: warning "樣本檔未設定!" and nothing else. Otherwise one
    // record per row, filled pair by pair in the mapping table's order (field by
    // Tar_FiledName, column ValueToInteger(Src_Col)), with the staging and mapping
    // displays suspended; no row is skipped, nothing is shown, the progress bar is
    // not used. The first failure throws (the displays resumed): records of earlier rows stay stored and the
    // failing row's record stays pending with the values it got.
    void testConversion(core::Prompts& prompts);
    // Empty mapping table: warning "樣本檔未設定!". ask: the question "確定轉入商品
    // 資料. now?", anything but Yes ends the command. Then, with the staging and
    // mapping displays suspended and the progress bar from 0 to RowCount, one step
    // per row: rows whose cells 0, 1 and 2 are all empty are skipped; every other
    // row gets a record with each staging field p filled from the first pair whose
    // Tar_Col is p. A row that fails is discarded and reported as the warning
    // ToDecimalText(r) + cell (0, r); the run goes on. Ends with "階段作業完成!".
    // ask == false: no question (itemfeed-cli). Returns what was done.
    ConversionCounts confirmConversion(core::Prompts& prompts, bool ask);

private:
    State& state_;
};

}  // namespace workbench
