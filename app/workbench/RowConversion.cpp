#include "app/workbench/RowConversion.h"

#include <exception>
#include <vector>

#include "app/workbench/Columns.h"
#include "app/workbench/Texts.h"
#include "core/Text.h"

namespace workbench {

void ApplyCellValue(core::Table& table, const core::Field& field, std::string_view cell) {
    const std::string t = core::DropLeadingApostrophe(cell);
    switch (field.kind()) {
        case core::FieldKind::ftString:
            // Cut to the data size (one byte more than the field keeps), then trimmed:
            // " " + 21 letters gives the 20 letters; the table keeps at most its size.
            table.setString(field, core::TrimEnds(core::Cut(t, field.dataSize())));
            break;
        case core::FieldKind::ftInteger: table.setInteger(field, core::ToInteger(t, 0)); break;
        case core::FieldKind::ftFloat: table.setFloat(field, core::ToNumber(t, 0)); break;
    }
}

void RowConversion::testConversion(core::Prompts& prompts) {
    core::Table& product = state_.tables.product;
    core::Table& mapping = state_.tables.dataMaping;
    const sheet::SourceGrid& grid = state_.grid;
    if (mapping.recordCount() == 0) {
        prompts.warning(texts::NoMapping());
        return;
    }
    // Both displays stay suspended for the whole run: the grids redraw once at the
    // end (or after the failure), showing the failed row's pending record.
    SuspendedDisplay stagingDisplay(product);
    SuspendedDisplay mappingDisplay(mapping);
    // The mapping's own fields are found once; a template without one of them fails
    // at the same point of the first row as a look-up per pair would.
    const core::Field* tarName = mapping.findField(core::kTargetFieldNameField);
    const core::Field* srcCol = mapping.findField("Src_Col");
    for (int r = 1; r < grid.RowCount(); ++r) {
        product.append();
        mapping.first();
        while (!mapping.eof()) {
            const core::Field& name = tarName ? *tarName : mapping.fieldByName(core::kTargetFieldNameField);
            const core::Field& field = product.fieldByName(mapping.text(name));
            const core::Field& src = srcCol ? *srcCol : mapping.fieldByName("Src_Col");
            const int col = core::ValueToInteger(mapping.value(src));
            ApplyCellValue(product, field, grid.Cell(col, r));
            mapping.next();
        }
        // A required field without a value throws here and the record stays pending
        // with its values, for the user to complete or abandon in the staging grid.
        product.post();
    }
}

namespace {

// Where one staging field takes its cells from: the Src_Col of the first pair whose
// Tar_Col is the field's position, or nothing when no pair names it.
struct FieldSource {
    bool paired = false;
    core::Value srcCol;
};

// Each staging field's source, by position. The mapping does not change during the
// run, so each field's pair is found once instead of once per row. A failure here
// (a foreign template without Tar_Col or Src_Col) belongs to every row, as it would
// when found per row: it goes to `failure` for each row to raise.
std::vector<FieldSource> FindFieldSources(core::Table& mapping, const core::Table& product,
                                          std::exception_ptr& failure) {
    std::vector<FieldSource> sources(static_cast<std::size_t>(product.fieldCount()));
    try {
        const core::Field& srcCol = mapping.fieldByName("Src_Col");
        for (int p = 0; p < product.fieldCount(); ++p) {
            if (mapping.locate("Tar_Col", core::Value(std::int32_t{p})))
                sources[static_cast<std::size_t>(p)] = {true, mapping.value(srcCol)};
        }
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    return sources;
}

}  // namespace

ConversionCounts RowConversion::confirmConversion(core::Prompts& prompts, bool ask) {
    core::Table& product = state_.tables.product;
    core::Table& mapping = state_.tables.dataMaping;
    const sheet::SourceGrid& grid = state_.grid;
    ConversionCounts counts;
    if (mapping.recordCount() == 0) {
        prompts.warning(texts::NoMapping());
        return counts;
    }
    if (ask && !prompts.confirm(texts::ConfirmConversion())) return counts;
    // A record left pending by a failed test conversion (or an edit in the grid) is
    // stored before the run, as any append would. Were it left to the first row's
    // append, that row would be reported as failed and the old record silently
    // dropped; a record that still cannot be stored ends the command instead, with
    // its own message, and stays pending for the user to complete.
    if (product.hasPending()) product.post();

    {
        SuspendedDisplay stagingDisplay(product);
        SuspendedDisplay mappingDisplay(mapping);
        const int rows = grid.RowCount();
        prompts.setProgressMaximum(rows);
        // From 0, not from where the last command left the bar.
        prompts.setProgressPosition(0);

        std::exception_ptr mappingFailure;
        const std::vector<FieldSource> sources = FindFieldSources(mapping, product, mappingFailure);

        for (int r = 1; r < rows; ++r) {
            prompts.stepProgress();
            if (grid.Cell(0, r).empty() && grid.Cell(1, r).empty() && grid.Cell(2, r).empty()) {
                ++counts.skipped;
                continue;
            }
            try {
                product.append();
                if (mappingFailure) std::rethrow_exception(mappingFailure);
                for (int p = 0; p < product.fieldCount(); ++p) {
                    const FieldSource& source = sources[static_cast<std::size_t>(p)];
                    if (!source.paired) continue;
                    const int col = core::ValueToInteger(source.srcCol);
                    ApplyCellValue(product, product.field(p), grid.Cell(col, r));
                }
                product.post();
                ++counts.staged;
            } catch (const std::exception&) {
                // The row's unfinished record goes, so the failure touches no other row.
                try {
                    product.cancel();
                } catch (const std::exception&) {}
                prompts.warning(core::ToDecimalText(r) + std::string(grid.Cell(0, r)));
                ++counts.failed;
            }
        }
    }
    prompts.information(texts::StageDone());
    return counts;
}

}  // namespace workbench
