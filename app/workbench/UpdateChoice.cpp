/*
 * Builds the list of product fields for an update, either from the mapping table's pairs or from a
 * comma-separated text, and words such a list for the user. Both ways admit only names the db
 * update-field functions know. The functions share no state.
 */
#include "app/workbench/UpdateChoice.h"

#include <algorithm>

#include "core/Cp950.h"
#include "db/ProductUpdate.h"

namespace workbench {

std::vector<std::string> PairedUpdateFields(const core::Table& mapping) {
    std::vector<std::string> paired;
    const core::Field* target = mapping.findField("Tar_FiledName");
    const core::Field* source = mapping.findField("Src_Col");
    if (!target || !source) return paired;
    // The source column of each paired field.
    auto columnOf = [&](const char* field) -> std::string {
        // A pair with an empty Src_Col is passed over, so a later record of the same field can
        // still supply the column.
        for (int r = 0; r < mapping.recordCount(); ++r) {
            if (mapping.textAt(r, target->index()) != field) continue;
            std::string column = mapping.textAt(r, source->index());
            if (!column.empty()) return column;
        }
        return {};
    };
    const std::string priceColumn = columnOf("PSALE_PRICE");
    for (const db::UpdateField& f : db::UpdateFields()) {
        const std::string column = columnOf(f.field);
        if (column.empty()) continue;
        // When both prices are paired with one column, say 7 and 7, VIP_PRICE is left out; it
        // counts only with a column of its own.
        if (std::string_view(f.field) == "VIP_PRICE" && column == priceColumn) continue;
        paired.emplace_back(f.field);
    }
    return paired;
}

std::string UpdateChoiceText(const std::vector<std::string>& fields, const core::Table& product) {
    if (fields.empty()) return core::Big5("全部不更新");
    std::string text = core::Big5("更新：");
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const core::Field* f = product.findField(fields[i]);
        if (i) text += core::Big5("、");
        text += f ? f->displayLabel() : fields[i];
    }
    return text;
}

bool ParseUpdateFields(const std::string& list, std::vector<std::string>& fields, std::string& bad) {
    fields.clear();
    std::size_t from = 0;
    while (true) {
        const std::size_t comma = list.find(',', from);
        const std::string name = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (name.empty() || !db::FindUpdateField(name)) {
            // An empty list or a trailing comma ends here with `bad` empty; `fields` keeps the
            // names accepted before it.
            bad = name;
            return false;
        }
        if (std::find(fields.begin(), fields.end(), name) == fields.end()) fields.push_back(name);
        if (comma == std::string::npos) return true;
        from = comma + 1;
    }
}

}  // namespace workbench
