/*
 * Saves the mapping table to a template file and reads it back, then checks the pairs against the
 * loaded sheet. After a read through the dialog, each pair's stored title is compared with the
 * title now at its column, and on the user's yes the pairs whose title stands at exactly one other
 * column are pointed there. The check needs the source-column list, so it finds nothing until a
 * sheet is loaded. Saving and reading both record the template's folder in the shared state.
 */
#include "app/workbench/Templates.h"

#include "app/workbench/Columns.h"
#include "app/workbench/Texts.h"
#include "core/Error.h"
#include "core/Text.h"
#include "core/Value.h"
#include "core/WorkingTables.h"

namespace workbench {

// The extension counts wherever it occurs and in either case: "prices" becomes "prices.cds", while
// "PRICES.CDS" and "a.cds.bak" stay as they are.
std::string Templates::TemplateFileName(const std::string& name) {
    if (name.empty()) return name;
    if (core::FindBytes(".cds", core::ToLowerAscii(name)) == 0) return name + ".cds";
    return name;
}

void Templates::saveTemplate(core::Prompts& prompts) {
    auto chosen = prompts.saveFileName({texts::kTemplateFilter, texts::kTemplateExtension, "", texts::kTemplateFolder});
    if (!chosen) return;
    saveTemplateFile(*chosen);
}

void Templates::readTemplate(core::Prompts& prompts) {
    auto chosen = prompts.openFileName({texts::kTemplateFilter, texts::kTemplateExtension, "", texts::kTemplateFolder});
    if (!chosen) return;
    readTemplateFile(*chosen);
    const std::vector<TitleMismatch> mismatches = titleMismatches();
    if (mismatches.empty()) return;
    std::string list;
    for (const TitleMismatch& m : mismatches) list += "\n" + m.text;
    // Declining keeps the template as read, with its old column numbers.
    if (!prompts.confirm(texts::TitlesDiffer() + list + "\n\n" + texts::RepairByTitle())) return;
    const std::vector<TitleMismatch> left = repairByTitle(mismatches);
    if (left.empty()) return;
    std::string kept;
    for (const TitleMismatch& m : left) kept += "\n" + m.text;
    prompts.information(texts::NotRepaired() + kept);
}

std::vector<Templates::TitleMismatch> Templates::titleMismatches() const {
    std::vector<TitleMismatch> out;
    const core::Table& mapping = state_.tables.dataMaping;
    const core::Table& sources = state_.tables.gridCol2;
    if (!mapping.active() || !sources.active() || sources.isEmpty()) return out;
    const core::Field* srcCol = mapping.findField("Src_Col");
    const core::Field* srcName = mapping.findField(core::kSourceFieldNameField);
    if (!srcCol || !srcName) return out;
    const int colNo = sources.fieldByName("ColNo").index();
    const int colName = sources.fieldByName("ColName").index();
    const int width = sources.fieldByName("ColName").size();
    // The titles by column, as the source-column list holds them.
    std::vector<std::string> titles;
    for (int r = 0; r < sources.recordCount(); ++r) {
        const int c = core::ValueToInteger(sources.valueAt(r, colNo));
        // Columns are addressed by ColNo, not by record order; a gap is filled with empty titles.
        if (c >= static_cast<int>(titles.size())) titles.resize(static_cast<std::size_t>(c) + 1);
        titles[static_cast<std::size_t>(c)] = core::Cut(sources.textAt(r, colName), width);
    }
    for (int r = 0; r < mapping.recordCount(); ++r) {
        const core::Value col = mapping.valueAt(r, srcCol->index());
        TitleMismatch m;
        m.record = r;
        // Both titles are cut to the ColName width, so a long one does not differ merely because
        // the list holds it shortened.
        m.title = core::Cut(mapping.textAt(r, srcName->index()), width);
        try {
            m.column = core::IsNull(col) ? -1 : core::ValueToInteger(col);
        } catch (const core::Error&) {
            continue;  // a foreign Src_Col: the conversion reports it for each row
        }
        // A null Src_Col became -1 and counts as outside the sheet, so such a pair is listed even
        // when its title is empty.
        const bool inSheet = m.column >= 0 && m.column < static_cast<int>(titles.size());
        m.now = inSheet ? titles[static_cast<std::size_t>(m.column)] : std::string();
        if (inSheet && m.now == m.title) continue;
        int found = 0;
        for (std::size_t c = 0; c < titles.size(); ++c) {
            if (titles[c] != m.title) continue;
            ++found;
            m.titleColumn = static_cast<int>(c);
        }
        // Only a unique title gives a target: found at column 4 alone it yields 4, at columns 4
        // and 6 it yields -1, and the pair is left for the user.
        if (found != 1) m.titleColumn = -1;
        m.text = texts::TitleMoved(m.title, m.column, inSheet, m.now, m.titleColumn, found);
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<Templates::TitleMismatch> Templates::repairByTitle(const std::vector<TitleMismatch>& mismatches) {
    core::Table& mapping = state_.tables.dataMaping;
    const core::Field& srcCol = mapping.fieldByName("Src_Col");
    std::vector<TitleMismatch> left;
    SuspendedDisplay suspended(mapping);
    for (const TitleMismatch& m : mismatches) {
        if (m.titleColumn < 0) {
            left.push_back(m);
            continue;
        }
        // The record number dates from titleMismatches, so the mapping must not gain, lose or
        // reorder records in between.
        mapping.moveTo(m.record);
        mapping.setInteger(srcCol, m.titleColumn);
        mapping.post();
    }
    return left;
}

std::string Templates::saveTemplateFile(const std::string& name) {
    std::string file = TemplateFileName(name);
    if (file.empty()) return file;
    state_.tables.dataMaping.saveToFile(std::filesystem::path(file));
    // Set only after the save succeeded. Made absolute first, because a bare "a.cds" has an empty
    // parent path, which loadSourceFile takes as no template folder.
    state_.templateFolder = std::filesystem::absolute(std::filesystem::path(file)).parent_path();
    return file;
}

void Templates::readTemplateFile(const std::string& name) {
    if (!name.empty()) {
        state_.tables.dataMaping.loadFromFile(std::filesystem::path(name));
        state_.templateFolder = std::filesystem::absolute(std::filesystem::path(name)).parent_path();
    }
    // Runs for an empty name too, on the table as it stands.
    hideMappingColumns();
}

void Templates::hideMappingColumns() {
    // By position, as the grid's columns stand: for a template of this program
    // Tar_Col, Tar_FiledName and Src_Col. A foreign template with fewer fields
    // keeps what it has shown.
    core::Table& mapping = state_.tables.dataMaping;
    for (int index : {0, 1, 3})
        if (index < mapping.fieldCount()) mapping.field(index).setVisible(false);
    state_.notify(&WorkbenchObserver::columnVisibilityChanged, mapping);
}

}  // namespace workbench
