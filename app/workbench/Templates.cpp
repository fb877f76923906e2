/*
 * Saves and loads the table that pairs sheet columns with staging fields, and fits loaded pairs to
 * the sheet now shown. A load replaces the mapping table in the shared State; the title row is
 * then chosen from the pairs' titles, the pairs are compared with the source-column list, and
 * those whose title moved get a new Src_Col. That order matters, because choosing another title
 * row rebuilds the list the comparison reads. A mismatch refers to mapping records by index, so
 * the mapping must keep its records between the comparison and the repair.
 */
#include "app/workbench/Templates.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/workbench/Columns.h"
#include "app/workbench/PairSuggestion.h"
#include "app/workbench/SheetLoading.h"
#include "app/workbench/Texts.h"
#include "core/Cp950.h"
#include "core/Error.h"
#include "core/Text.h"
#include "core/Value.h"
#include "core/WorkingTables.h"

namespace workbench {

// The test runs on a lowered copy, so "Shop.CDS" is returned as it was typed, while "Shop" becomes
// "Shop.cds". An empty name stays empty, which saveTemplateFile takes as nothing to save.
std::string Templates::TemplateFileName(const std::string& name) {
    if (name.empty()) return name;
    if (core::FindBytes(".cds", core::ToLowerAscii(name)) == 0) return name + ".cds";
    return name;
}

// Walks back from the end of the file's stem and drops a trailing date. "Acme_20261201.xlsx" has
// the stem "Acme_20261201": eight digits and the separator are passed, cut ends at 4 and "Acme" is
// left. "Shop12" has only two digits and stays whole.
std::string Templates::DefaultTemplateName(const std::string& sourcePath) {
    if (sourcePath.empty()) return {};
    std::string name = std::filesystem::path(sourcePath).stem().string();
    // The tail of digits, separators and 年月日 after the supplier's name: a date
    // when it holds four digits or more (a year, 202612, 20261201).
    std::size_t cut = name.size();
    int digits = 0;
    while (cut > 0) {
        const char c = name[cut - 1];
        if (c >= '0' && c <= '9') {
            ++digits;
            --cut;
        } else if (c == '-' || c == '_' || c == '.' || c == ' ') {
            // Separators move the cut without counting as digits, so "Acme 2026-12" still reaches
            // six digits and gives "Acme".
            --cut;
        } else if (cut >= 3 && (name.compare(cut - 3, 3, "年") == 0 || name.compare(cut - 3, 3, "月") == 0 ||
                                name.compare(cut - 3, 3, "日") == 0)) {
            // Each of these characters takes three bytes in UTF-8, so the cut steps over the whole
            // character and never ends inside one.
            cut -= 3;
        } else {
            break;
        }
    }
    // A stem that is nothing but a date brings cut to 0; it is kept whole, since the suggested
    // name would otherwise be empty.
    if (digits >= 4 && cut > 0) name.resize(cut);
    return name;
}

void Templates::saveTemplate(core::Prompts& prompts) {
    auto chosen = prompts.saveFileName({texts::kTemplateFilter, texts::kTemplateExtension,
                                        DefaultTemplateName(state_.sourcePath), texts::kTemplateFolder,
                                        std::filesystem::path(state_.sourcePath).parent_path().string(), false});
    if (!chosen) return;
    saveTemplateFile(*chosen);
}

// Unknown target fields are only warned of; their pairs stay in the mapping. The title row is
// settled before checkTitles, which would otherwise compare the pairs with the cells of the old
// row.
void Templates::readTemplate(core::Prompts& prompts) {
    auto chosen = prompts.openFileName({texts::kTemplateFilter, texts::kTemplateExtension, "", texts::kTemplateFolder,
                                        std::filesystem::path(state_.sourcePath).parent_path().string(), false});
    if (!chosen) return;
    readTemplateFile(*chosen);
    if (const std::vector<std::string> unknown = unknownTargetFields(); !unknown.empty())
        prompts.warning(texts::UnknownTargetFields(unknown));
    titleRowFromTemplate();
    checkTitles(prompts);
}

// commandPanelShown serves here as the sign that a sheet has been read. The titles are taken from
// the chosen title row, not from row 0, so a banner above them does not spoil the search.
TemplateSearch Templates::findTemplates() const {
    if (state_.templateFolder.empty() || !state_.commandPanelShown) return {};
    const SheetView view = ViewOf(state_.grid);
    std::vector<std::string> titles;
    titles.reserve(static_cast<std::size_t>(std::max(view.columns, 0)));
    for (int c = 0; c < view.columns; ++c) titles.push_back(view.titleText(c, state_.titleRow));
    return FindTemplates(state_.templateFolder, titles);
}

// Does the work of readTemplate without asking anything: the caller has already decided on the
// file. What it returns are the pairs that could not be moved to their title's column, for the
// caller to report.
std::vector<Templates::TitleMismatch> Templates::takeFittingTemplate(const std::filesystem::path& file) {
    readTemplateFile(file.string());
    titleRowFromTemplate();
    return repairByTitle(titleMismatches());
}

// Returns true once a template was taken, even when some of its pairs could not be repaired; those
// are listed for the user. Files that were skipped are named even when nothing fits.
bool Templates::offerFittingTemplate(core::Prompts& prompts) {
    const TemplateSearch search = findTemplates();
    if (!search.warnings.empty()) {
        std::string text;
        for (const std::string& w : search.warnings) text += (text.empty() ? "" : "\n") + w;
        prompts.warning(text);
    }
    // With two equally good templates neither is offered, because the order between them comes
    // from the files and says nothing about the sheet.
    if (search.fitting.empty() || search.tied()) return false;
    const TemplateFit& best = search.fitting.front();
    if (!prompts.confirm(texts::TemplateFits(core::cp950::FromPath(best.file.filename()), best.titles))) return false;
    const std::vector<TitleMismatch> left = takeFittingTemplate(best.file);
    if (!left.empty()) {
        std::string kept;
        for (const TitleMismatch& m : left) kept += "\n" + m.text;
        prompts.information(texts::NotRepaired() + kept);
    }
    return true;
}

// Gives each target field name that the product table lacks once, in the order of the pairs. An
// inactive mapping, or one without the name field, gives an empty list.
std::vector<std::string> Templates::unknownTargetFields() const {
    std::vector<std::string> unknown;
    const core::Table& mapping = state_.tables.dataMaping;
    const core::Field* name = mapping.findField(core::kTargetFieldNameField);
    if (!mapping.active() || !name) return unknown;
    for (int r = 0; r < mapping.recordCount(); ++r) {
        const std::string field = mapping.textAt(r, name->index());
        if (!state_.tables.product.findField(field) &&
            std::find(unknown.begin(), unknown.end(), field) == unknown.end())
            unknown.push_back(field);
    }
    return unknown;
}

// Two separate questions: when not one title is found, the whole mapping may be emptied; otherwise
// the differing pairs are listed and may be repaired. Answering no to either leaves the mapping as
// it is.
void Templates::checkTitles(core::Prompts& prompts) {
    if (noTitleMatches()) {
        if (prompts.confirm(texts::NoTitleMatches())) {
            state_.tables.dataMaping.emptyDataSet();
        }
        // Ends here whichever answer was given, as a list naming every pair as missing would add
        // nothing.
        return;
    }
    const std::vector<TitleMismatch> mismatches = titleMismatches();
    if (mismatches.empty()) return;
    std::string list;
    for (const TitleMismatch& m : mismatches) list += "\n" + m.text;
    if (!prompts.confirm(texts::TitlesDiffer() + list + "\n\n" + texts::RepairByTitle())) return;
    const std::vector<TitleMismatch> left = repairByTitle(mismatches);
    if (left.empty()) return;
    std::string kept;
    for (const TitleMismatch& m : left) kept += "\n" + m.text;
    prompts.information(texts::NotRepaired() + kept);
}

namespace {

// A title the way the check compares it (CP950 in); nothing for a title holding
// "?", which stands for characters the code page lacks and so matches nothing.
std::optional<std::u32string> KeyOf(const std::string& cp950) {
    if (cp950.find('?') != std::string::npos) return std::nullopt;
    return FoldedTitle(core::cp950::ToUtf8(cp950));
}

// Two titles are one when their keys are; titles of no letters or digits only
// when their texts are (two empty titles).
bool SameTitle(const std::string& a, const std::string& b) {
    const auto ka = KeyOf(a), kb = KeyOf(b);
    if (!ka || !kb) return false;
    if (ka->empty() || kb->empty()) return ka->empty() && kb->empty() && core::TrimEnds(a) == core::TrimEnds(b);
    return *ka == *kb;
}

struct MappingFields {
    const core::Field* srcCol = nullptr;
    const core::Field* srcName = nullptr;
    const core::Field* label = nullptr;
};

// The pointers stay null for an inactive table or an absent field, so callers test those they
// need. The label is optional: without it the messages merely name no fields.
MappingFields FieldsOf(const core::Table& mapping) {
    MappingFields f;
    if (!mapping.active()) return f;
    f.srcCol = mapping.findField("Src_Col");
    f.srcName = mapping.findField(core::kSourceFieldNameField);
    f.label = mapping.findField("Tar_DisplayName");
    return f;
}

}  // namespace

// Compares every pair with the source-column list and returns those that need attention, grouped
// and with their message. Pairs standing under their own title are left out. If either table is
// inactive, the list is empty or a needed field is absent, nothing is returned.
std::vector<Templates::TitleMismatch> Templates::titleMismatches() const {
    std::vector<TitleMismatch> out;
    const core::Table& mapping = state_.tables.dataMaping;
    const core::Table& sources = state_.tables.gridCol2;
    if (!mapping.active() || !sources.active() || sources.isEmpty()) return out;
    const MappingFields mf = FieldsOf(mapping);
    if (!mf.srcCol || !mf.srcName) return out;
    const int colNo = sources.fieldByName("ColNo").index();
    const int colName = sources.fieldByName("ColName").index();
    // Both sides are cut to the width of ColName. The list holds titles already cut to that size,
    // so a longer title in the template would otherwise never equal its own column.
    const int width = sources.fieldByName("ColName").size();
    // The titles by column, as the source-column list holds them.
    std::vector<std::string> titles;
    for (int r = 0; r < sources.recordCount(); ++r) {
        const int c = core::ValueToInteger(sources.valueAt(r, colNo));
        // Indexing by ColNo makes the result independent of the order of the records; a column
        // number without a record leaves an empty title.
        if (c >= static_cast<int>(titles.size())) titles.resize(static_cast<std::size_t>(c) + 1);
        titles[static_cast<std::size_t>(c)] = core::Cut(sources.textAt(r, colName), width);
    }
    for (int r = 0; r < mapping.recordCount(); ++r) {
        const core::Value col = mapping.valueAt(r, mf.srcCol->index());
        TitleMismatch m;
        m.title = core::Cut(mapping.textAt(r, mf.srcName->index()), width);
        try {
            // An empty Src_Col becomes -1, which the chain below reports as NoColumn.
            m.column = core::IsNull(col) ? -1 : core::ValueToInteger(col);
        } catch (const core::Error&) {
            continue;  // a foreign Src_Col: the conversion reports it for each row
        }
        const bool inSheet = m.column >= 0 && m.column < static_cast<int>(titles.size());
        m.now = inSheet ? titles[static_cast<std::size_t>(m.column)] : std::string();
        for (std::size_t c = 0; c < titles.size(); ++c)
            if (SameTitle(titles[c], m.title)) m.titleColumns.push_back(static_cast<int>(c));
        // The order of the tests decides the kind. A title found in columns 2 and 5 is Duplicated
        // even if its pair points to 2, since the title alone cannot tell which is meant. A title
        // found only in column 4 while its pair says 3 is Moved, with titleColumn 4.
        if (m.column < 0) {
            m.kind = TitleMismatch::Kind::NoColumn;
        } else if (!KeyOf(m.title)) {
            m.kind = TitleMismatch::Kind::Unmatchable;
        } else if (m.titleColumns.size() > 1) {
            m.kind = TitleMismatch::Kind::Duplicated;
        } else if (m.titleColumns.size() == 1 && m.titleColumns[0] == m.column) {
            continue;  // where it was
        } else if (m.titleColumns.size() == 1) {
            m.kind = TitleMismatch::Kind::Moved;
            m.titleColumn = m.titleColumns[0];
        } else {
            m.kind = TitleMismatch::Kind::Missing;
        }
        // Only the message for duplicates lists the columns, so the other kinds do not carry them.
        if (m.kind != TitleMismatch::Kind::Duplicated) m.titleColumns.clear();
        const std::string label = mf.label ? mapping.textAt(r, mf.label->index()) : std::string();
        // One line per title and column: the fields that share a column are named together.
        const auto same = std::find_if(out.begin(), out.end(), [&](const TitleMismatch& o) {
            return o.kind == m.kind && o.column == m.column && o.title == m.title;
        });
        if (same != out.end()) {
            // The record index is added even without a label, because repairByTitle must reach
            // every pair of the group.
            same->records.push_back(r);
            if (!label.empty()) same->fields.push_back(label);
            continue;
        }
        m.records.push_back(r);
        if (!label.empty()) m.fields.push_back(label);
        out.push_back(std::move(m));
    }
    // The texts are made only after the loop above, when each group has all its field names.
    for (TitleMismatch& m : out) {
        const int column = m.column;
        const bool inSheet = column >= 0 && column < static_cast<int>(titles.size());
        switch (m.kind) {
            case TitleMismatch::Kind::Moved:
                m.text = texts::TitleMovedTo(m.title, m.fields, column, m.titleColumn);
                break;
            case TitleMismatch::Kind::Missing:
                m.text = texts::TitleMissing(m.title, m.fields, column, inSheet, m.now);
                break;
            case TitleMismatch::Kind::Duplicated: m.text = texts::TitleDuplicated(m.title, m.titleColumns); break;
            case TitleMismatch::Kind::Unmatchable: m.text = texts::TitleUnmatchable(m.title, m.fields, column); break;
            case TitleMismatch::Kind::NoColumn: m.text = texts::TitleWithoutColumn(m.title, m.fields); break;
        }
    }
    return out;
}

// Changes Src_Col only for moved titles, where exactly one column carries the title. All other
// kinds are returned untouched, in their order, so that the caller can name them.
std::vector<Templates::TitleMismatch> Templates::repairByTitle(const std::vector<TitleMismatch>& mismatches) {
    core::Table& mapping = state_.tables.dataMaping;
    const core::Field& srcCol = mapping.fieldByName("Src_Col");
    std::vector<TitleMismatch> left;
    SuspendedDisplay suspended(mapping);
    for (const TitleMismatch& m : mismatches) {
        if (m.kind != TitleMismatch::Kind::Moved || m.titleColumn < 0) {
            left.push_back(m);
            continue;
        }
        // One mismatch may stand for several pairs that took the same column; each record is
        // posted on its own.
        for (int record : m.records) {
            mapping.moveTo(record);
            mapping.setInteger(srcCol, m.titleColumn);
            mapping.post();
        }
    }
    return left;
}

namespace {

// The comparable titles of the mapping's pairs, once each.
std::vector<std::string> TemplateTitles(const core::Table& mapping) {
    std::vector<std::string> out;
    const MappingFields mf = FieldsOf(mapping);
    if (!mf.srcName) return out;
    for (int r = 0; r < mapping.recordCount(); ++r) {
        const std::string title = mapping.textAt(r, mf.srcName->index());
        const auto key = KeyOf(title);
        // Titles without letters or digits are left out: a blank one would match any blank cell
        // and make an unrelated sheet or row look right.
        if (!key || key->empty()) continue;
        if (std::none_of(out.begin(), out.end(), [&](const std::string& t) { return SameTitle(t, title); }))
            out.push_back(title);
    }
    return out;
}

}  // namespace

// True only when there was something to compare on both sides and nothing agreed. An empty column
// list or a mapping without comparable titles gives false, so checkTitles does not offer to empty
// the mapping on no evidence.
bool Templates::noTitleMatches() const {
    const core::Table& sources = state_.tables.gridCol2;
    if (!sources.active() || sources.isEmpty()) return false;
    const std::vector<std::string> wanted = TemplateTitles(state_.tables.dataMaping);
    if (wanted.empty()) return false;
    const int colName = sources.fieldByName("ColName").index();
    for (int r = 0; r < sources.recordCount(); ++r)
        for (const std::string& t : wanted)
            if (SameTitle(sources.textAt(r, colName), t)) return false;
    return true;
}

// Looks only above the given row and takes the topmost row holding all the pairs' titles, in any
// columns. With row 3 it tries 0, 1 and 2; if none of them has every title, 3 comes back. Row 0
// therefore always stays.
int Templates::rowOfTemplateTitles(int row) const {
    const std::vector<std::string> wanted = TemplateTitles(state_.tables.dataMaping);
    if (wanted.empty()) return row;
    const sheet::SourceGrid& grid = state_.grid;
    for (int r = 0; r < row && r < grid.RowCount(); ++r) {
        const bool all = std::all_of(wanted.begin(), wanted.end(), [&](const std::string& t) {
            for (int c = 0; c < grid.ColCount(); ++c)
                if (SameTitle(std::string(grid.Cell(c, r)), t)) return true;
            return false;
        });
        if (all) return r;
    }
    return row;
}

void Templates::titleRowFromTemplate() {
    const int row = rowOfTemplateTitles(state_.titleRow);
    // A temporary SheetLoading is enough, because setTitleRow works on the shared State. An
    // unchanged row is skipped, which spares rebuilding the column list and notifying the
    // observers.
    if (row != state_.titleRow) SheetLoading(state_).setTitleRow(row);
}

std::string Templates::saveTemplateFile(const std::string& name) {
    std::string file = TemplateFileName(name);
    if (file.empty()) return file;
    const std::filesystem::path path(file);
    // A link is followed only to a template: one planted where a template is
    // looked for must not make the save overwrite whatever it leads to (the
    // shop's database file, a settings file).
    std::error_code error;
    // A path that does not exist yet is no link, so a new template goes straight to the save.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
        bool isTemplate = false;
        // These calls follow the link, so one leading to a folder or to nothing is refused. On
        // failure file_size returns a huge value that passes the > 0 test; the check of error
        // after it catches that.
        if (std::filesystem::is_regular_file(path, error) && std::filesystem::file_size(path, error) > 0 && !error) {
            try {
                // The target is loaded into a table of its own, so the pairs about to be saved are
                // not replaced by it.
                core::Table probe("probe");
                probe.loadFromFile(path);
                isTemplate = probe.active();
            } catch (const std::exception&) {
                isTemplate = false;
            }
        }
        if (!isTemplate)
            throw core::Error(core::ErrorKind::FCreateError, texts::LinkNotTemplate(core::cp950::FromPath(path)));
    }
    state_.tables.dataMaping.saveToFile(path);
    // Reached only when the save did not throw, so State never names a template that was not
    // written. The path is made absolute first: a bare "shop.cds" has an empty parent, which would
    // read as no template folder yet.
    state_.templateFolder = std::filesystem::absolute(path).parent_path();
    state_.templateUsed = path.filename().string();
    return file;
}

// An empty name loads nothing but still hides the columns. If the load throws, templateFolder and
// templateUsed keep naming the earlier template.
void Templates::readTemplateFile(const std::string& name) {
    if (!name.empty()) {
        state_.tables.dataMaping.loadFromFile(std::filesystem::path(name));
        state_.templateFolder = std::filesystem::absolute(std::filesystem::path(name)).parent_path();
        state_.templateUsed = std::filesystem::path(name).filename().string();
    }
    hideMappingColumns();
}

void Templates::hideMappingColumns() {
    // By position, as the grid's columns stand: for a template of this program
    // Tar_Col, Tar_FiledName and Src_Col. A foreign template with fewer fields
    // keeps what it has shown.
    core::Table& mapping = state_.tables.dataMaping;
    for (int index : {0, 1, 3})
        if (index < mapping.fieldCount()) mapping.field(index).setVisible(false);
    // Observers of the table are not told of visibility, so the window learns of it through this
    // notice.
    state_.notify(&WorkbenchObserver::columnVisibilityChanged, mapping);
}

}  // namespace workbench
