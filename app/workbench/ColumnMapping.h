#pragma once
// Building the mapping table pair by pair ("關聯") and removing the current pair
// (Delete in DBGridData).
#include <filesystem>
#include <vector>

#include "app/workbench/PairSuggestion.h"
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
    // "清除關聯": asks "確定清除全部 %d 個關聯?" and on Yes empties the mapping
    // table. An empty table: nothing is asked. Returns whether it was emptied.
    bool clearPairs(core::Prompts& prompts);

    // The pairs "自動關聯" would add (PairSuggestion): each field not yet paired
    // with the column its title names, by the titles of the loaded sheet below
    // the title row, the vocabulary and the names the templates of `templates`
    // taught (the folder of the last template read or saved when empty). Nothing
    // before a sheet is read.
    // `left`, when given, gets the columns whose titles name a field and that stay
    // unpaired (LeftColumn).
    std::vector<SuggestedPair> suggestions(const std::filesystem::path& templates = {},
                                           std::vector<LeftColumn>* left = nullptr) const;
    // "自動關聯": adds the suggestions as ordinary pairs (the clerk may delete
    // them) and, when `report`, shows a box listing each pair and its ground and
    // naming the required fields left unpaired and the columns it could not place
    // (an old price, a second cost). Before a sheet is read: the warning
    // "請先讀取來源檔!". Returns the pairs added; `left` gets those columns.
    std::vector<SuggestedPair> suggestPairs(core::Prompts& prompts, bool report = true,
                                            std::vector<LeftColumn>* left = nullptr);
    // After a read that left the mapping empty: when there are suggestions, asks
    // "依標題自動關聯 %d 個欄位?" and on Yes runs suggestPairs.
    void offerSuggestedPairs(core::Prompts& prompts);

private:
    // Appends one pair as "關聯" makes it; a failure leaves no half-made pair.
    void appendPair(const core::Value& sno, const core::Value& fieldName, const core::Value& label,
                    const core::Value& colNo, const core::Value& colName);

    State& state_;
};

}  // namespace workbench
