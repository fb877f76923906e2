/*
 * Fills and clears the mapping table that ties product fields to source columns, either from the
 * current rows of the two column lists or from suggestions based on titles. Both ways end in
 * appendPair, which writes one record or none. suggestions() only reads: it collects the existing
 * pairs and passes them with the grid and learned names to SuggestPairsBeside. suggestPairs()
 * stores what comes back, and offerSuggestedPairs() asks first. The tables in state_ are shared,
 * so their current rows decide what a manual pair or a delete acts on.
 */
#include "app/workbench/ColumnMapping.h"

#include <map>
#include <set>
#include <string>
#include <variant>

#include "app/workbench/Texts.h"
#include "core/Cp950.h"
#include "core/Error.h"
#include "core/Text.h"
#include "core/WorkingTables.h"

namespace workbench {

bool ColumnMapping::pairCurrentColumns(core::Prompts& prompts) {
    core::Table& targets = state_.tables.gridCol;
    core::Table& sources = state_.tables.gridCol2;
    core::Table& mapping = state_.tables.dataMaping;

    // A pair needs a source column: one without would make every conversion row
    // fail with no reason given.
    if (!sources.active() || sources.isEmpty()) {
        prompts.warning(texts::NoSourceSheet());
        return false;
    }
    // SNO goes into Tar_Col, the key that suggestPairs fills with a product field's index; the
    // duplicate check here and the suggestion's view of paired fields both rely on that one
    // numbering.
    const core::Value sno = targets.value(targets.fieldByName("SNO"));
    if (mapping.locate("Tar_Col", sno)) {
        prompts.warning(texts::FieldAlreadyPaired());
        return false;
    }

    const core::Value fileName = targets.value(targets.fieldByName("FileName"));
    const core::Value displayName = targets.value(targets.fieldByName("DisplayName"));
    const core::Value colNo = sources.value(sources.fieldByName("ColNo"));
    const core::Value colName = sources.value(sources.fieldByName("ColName"));
    appendPair(sno, fileName, displayName, colNo, colName);
    return true;
}

// Does not look for an existing pair of the same field; callers rule that out first,
// pairCurrentColumns with locate and suggestPairs by taking only fields the suggestion found
// unpaired.
void ColumnMapping::appendPair(const core::Value& sno, const core::Value& fieldName, const core::Value& label,
                               const core::Value& colNo, const core::Value& colName) {
    core::Table& mapping = state_.tables.dataMaping;
    // Every field is looked up before the append, so a mapping table whose fields
    // differ (a foreign template) fails without leaving a half-made pair behind.
    const core::Field& tarCol = mapping.fieldByName("Tar_Col");
    const core::Field& tarName = mapping.fieldByName(core::kTargetFieldNameField);
    const core::Field& tarLabel = mapping.fieldByName("Tar_DisplayName");
    const core::Field& srcCol = mapping.fieldByName("Src_Col");
    const core::Field& srcName = mapping.fieldByName(core::kSourceFieldNameField);
    mapping.append();
    try {
        mapping.setValue(tarCol, sno);
        mapping.setValue(tarName, fieldName);
        mapping.setValue(tarLabel, label);
        mapping.setValue(srcCol, colNo);
        mapping.setValue(srcName, colName);
        mapping.post();
    } catch (...) {
        // Drops the record still being edited, then passes the original exception on, so the
        // caller learns of the failure and the table holds only posted pairs.
        mapping.cancel();
        throw;
    }
}

void ColumnMapping::deleteCurrentPair() { state_.tables.dataMaping.deleteRecord(); }

bool ColumnMapping::clearPairs(core::Prompts& prompts) {
    core::Table& mapping = state_.tables.dataMaping;
    // Checked before the question, so the user is never asked to confirm clearing 0 pairs.
    if (!mapping.active() || mapping.recordCount() == 0) return false;
    if (!prompts.confirm(texts::ConfirmClearPairs(mapping.recordCount()))) return false;
    mapping.emptyDataSet();
    return true;
}

std::vector<SuggestedPair> ColumnMapping::suggestions(const std::filesystem::path& templates,
                                                      std::vector<LeftColumn>* left) const {
    const core::Table& sources = state_.tables.gridCol2;
    const core::Table& mapping = state_.tables.dataMaping;
    // This early return leaves `left` untouched, so a caller should pass in an empty vector.
    if (!sources.active() || sources.isEmpty() || state_.grid.ColCount() == 0) return {};
    const std::vector<TargetField> fields = TargetFields(state_.tables.product);
    // The clerk's pairs: each field's column, as far as the mapping table says.
    std::map<int, int> paired;
    const core::Field* tarCol = mapping.active() ? mapping.findField("Tar_Col") : nullptr;
    const core::Field* srcCol = mapping.active() ? mapping.findField("Src_Col") : nullptr;
    for (int r = 0; tarCol && r < mapping.recordCount(); ++r) {
        try {
            const int field = core::ValueToInteger(mapping.valueAt(r, tarCol->index()));
            const core::Value col = srcCol ? mapping.valueAt(r, srcCol->index()) : core::Value();
            // -1 marks a field as paired with an unknown column: the field gets no suggestion, yet
            // no column is held back for it. If two rows name the same field, the later one wins.
            paired[field] = core::IsNull(col) ? -1 : core::ValueToInteger(col);
        } catch (const core::Error&) {
            // A pair of a foreign template: it claims nothing the suggestion knows.
        }
    }
    // With neither folder set, nothing is learned and titles are matched against labels, field
    // names and the vocabulary alone.
    const std::filesystem::path folder = templates.empty() ? state_.templateFolder : templates;
    const LearnedNames learned = folder.empty() ? LearnedNames() : LearnFromTemplates(folder);
    return SuggestPairsBeside(ViewOf(state_.grid), state_.titleRow, fields, paired, learned, left);
}

std::vector<SuggestedPair> ColumnMapping::suggestPairs(core::Prompts& prompts, bool report,
                                                       std::vector<LeftColumn>* left) {
    const core::Table& sources = state_.tables.gridCol2;
    if (!sources.active() || sources.isEmpty()) {
        prompts.warning(texts::NoSourceSheet());
        return {};
    }
    std::vector<LeftColumn> unplaced;
    // All suggestions are worked out before the first append, so the pairs added below cannot
    // influence each other. The empty path selects the folder held in state_.
    std::vector<SuggestedPair> pairs = suggestions({}, &unplaced);
    if (left) *left = unplaced;
    const core::Table& product = state_.tables.product;
    // The column's title as the source-column list holds it (cut to ColName), read
    // without moving the clerk's current column.
    const int colNo = sources.fieldByName("ColNo").index();
    const int colName = sources.fieldByName("ColName").index();
    // Searches by ColNo value, not by row position, and yields an empty title when the list has no
    // such column; the pair is then still added.
    auto titleOf = [&](int column) {
        for (int r = 0; r < sources.recordCount(); ++r)
            if (core::ValueToInteger(sources.valueAt(r, colNo)) == column) return sources.textAt(r, colName);
        return std::string();
    };
    std::vector<std::string> lines;
    for (const SuggestedPair& p : pairs) {
        const core::Field& field = product.field(p.field);
        const std::string title = titleOf(p.column);
        // Field 2 with column 4 is stored as Tar_Col 2 and Src_Col 4, which the next suggestions()
        // reads back as paired[2] = 4, so neither is offered again. If an append throws, the pairs
        // posted before it stay.
        appendPair(core::Value(std::int32_t{p.field}), core::Value(field.name()), core::Value(field.displayLabel()),
                   core::Value(std::int32_t{p.column}), core::Value(title));
        lines.push_back(texts::SuggestedPairLine(field.displayLabel(), p.column, title, p.ground));
    }
    if (!report) return pairs;
    // The required fields that still have no pair.
    const core::Table& mapping = state_.tables.dataMaping;
    // Read back from the mapping table rather than from `pairs`, so that fields the clerk paired
    // by hand are not reported as missing.
    std::set<int> pairedFields;
    const int tarCol = mapping.fieldByName("Tar_Col").index();
    for (int r = 0; r < mapping.recordCount(); ++r) {
        const core::Value v = mapping.valueAt(r, tarCol);
        if (std::holds_alternative<std::int32_t>(v)) pairedFields.insert(std::get<std::int32_t>(v));
    }
    std::vector<std::string> missing;
    for (int f = 0; f < product.fieldCount(); ++f)
        if (product.field(f).required() && !pairedFields.count(f)) missing.push_back(product.field(f).displayLabel());
    std::vector<std::string> leftLines;
    leftLines.reserve(unplaced.size());
    // Left titles arrive as UTF-8, while the message texts are CP950, hence the conversion.
    for (const LeftColumn& l : unplaced)
        leftLines.push_back(texts::LeftColumnLine(l.column, core::cp950::FromUtf8(l.title), l.why));
    prompts.information(texts::SuggestionDone(lines, missing, leftLines));
    return pairs;
}

void ColumnMapping::offerSuggestedPairs(core::Prompts& prompts) {
    // Any existing pair, even a single one, suppresses the offer, so work already begun is not
    // interrupted.
    if (state_.tables.dataMaping.recordCount() > 0) return;
    // This run only supplies the count for the question; on Yes, suggestPairs computes the pairs
    // afresh and adds those.
    const std::vector<SuggestedPair> pairs = suggestions();
    if (pairs.empty()) return;
    if (prompts.confirm(texts::OfferSuggestion(static_cast<int>(pairs.size())))) suggestPairs(prompts);
}

}  // namespace workbench
