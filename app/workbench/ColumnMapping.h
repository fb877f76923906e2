#pragma once
// Building the mapping table pair by pair ("關聯") and removing the current pair
// (Delete in DBGridData).
#include "app/workbench/State.h"
#include "core/Prompts.h"

namespace workbench {

class ColumnMapping {
public:
    explicit ColumnMapping(State& state) : state_(state) {}

    // Pairs the current target field (CDS_GridCol) with the current source column
    // (CDS_GridCol2). A target that already has a pair: that pair becomes current,
    // the warning "欄位已選擇!" is shown, nothing else changes (false). An empty
    // source-column list (no sheet read yet) warns "請先讀取來源檔!" and pairs
    // nothing (false). Throws on a table failure.
    bool pairCurrentColumns(core::Prompts& prompts);
    // Deletes the mapping table's current pair at once, without a question. An
    // empty table throws "CDS_DataMaping: Cannot perform this operation on an
    // empty dataset".
    void deleteCurrentPair();

private:
    State& state_;
};

}  // namespace workbench
