#pragma once
// The choice of the columns an import may change in known products ("更新已存在
//商品…" in the window, --update in itemfeed-cli): staged field names from
// db::UpdateFields(), each one only when the mapping pairs it with a column of
// the sheet (VIP_PRICE only with a column of its own, not the store price's).
// The choice lives in State for as long as the window is open; it is never
// part of a template file.
#include <string>
#include <vector>

#include "core/Table.h"

namespace workbench {

// The update fields the mapping (DataMaping: Tar_FiledName, Src_Col) pairs, in
// the order of db::UpdateFields().
std::vector<std::string> PairedUpdateFields(const core::Table& mapping);

// The choice as the window shows it beside its control: "更新：門市售價、期初成本"
// by the staging fields' labels (`product`), "全部不更新" for none.
std::string UpdateChoiceText(const std::vector<std::string>& fields, const core::Table& product);

// "PSALE_PRICE,FIRST_COST" split at its commas; false for an empty part or a name
// that is no update field (`bad` names it).
bool ParseUpdateFields(const std::string& list, std::vector<std::string>& fields, std::string& bad);

}  // namespace workbench
