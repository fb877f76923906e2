#include "app/workbench/RowConversion.h"

#include <exception>
#include <optional>
#include <vector>

#include "app/workbench/Columns.h"
#include "app/workbench/Texts.h"
#include "core/Cp950.h"
#include "core/Error.h"
#include "core/Text.h"

namespace workbench {

namespace {

// Codes are matched against the database as a whole: one cut short names another
// product, so a code that does not fit its field fails its row instead.
bool IsCodeField(const core::Field& field) {
    return core::EqualsIgnoringAsciiCase(field.name(), "PROD_ID") ||
           core::EqualsIgnoringAsciiCase(field.name(), "PROD_BARCODE");
}

}  // namespace

bool ApplyCellValue(core::Table& table, const core::Field& field, std::string_view cell) {
    const std::string t = core::DropLeadingApostrophe(cell);
    bool cut = false;
    switch (field.kind()) {
        case core::FieldKind::ftString:
            if (IsCodeField(field)) {
                std::string code = core::TrimEnds(t);
                if (static_cast<int>(code.size()) > field.size())
                    throw core::Error(core::ErrorKind::ConvertError,
                                      texts::CodeTooLong(field.displayLabel(), field.size(), code));
                table.setString(field, code);
                break;
            }
            // Cut to the data size (one byte more than the field keeps), then trimmed:
            // " " + 21 letters gives the 20 letters; the table keeps at most its size.
            table.setString(field, core::TrimEnds(core::Cut(t, field.dataSize())));
            cut = static_cast<int>(core::TrimEnds(t).size()) > field.size();
            break;
        case core::FieldKind::ftInteger: table.setInteger(field, core::ToInteger(t, 0)); break;
        case core::FieldKind::ftFloat: {
            // A price that is no number would be written as 0, the product sold for
            // nothing: the row fails instead. An empty cell is still 0.
            const std::optional<double> n = core::ReadNumber(t);
            if (!n)
                throw core::Error(core::ErrorKind::ConvertError,
                                  texts::NotANumber(field.displayLabel(), core::TrimEnds(t)));
            table.setFloat(field, *n);
            break;
        }
    }
    return cut;
}

// Records staged already: asks whether to empty the staging table first. False
// when the user cancels (nothing changed).
bool RowConversion::clearOrKeepStaged(core::Prompts& prompts) {
    core::Table& product = state_.tables.product;
    product.storePending();
    if (product.recordCount() == 0) return true;
    switch (prompts.confirmOrCancel(texts::AlreadyStaged(product.recordCount()))) {
        case core::Prompts::Choice::Yes:
            product.emptyDataSet();
            state_.conversionCuts.clear();
            state_.conversionLosses.clear();
            return true;
        case core::Prompts::Choice::No: return true;
        case core::Prompts::Choice::Cancel: return false;
    }
    return false;
}

int RowConversion::sheetRow(int gridRow) const { return state_.grid.FirstRow() + gridRow + 1; }

void RowConversion::noteCut(int gridRow, const core::Field& field) {
    state_.conversionCuts.insert({sheetRow(gridRow), field.index(), state_.tables.product.text(field)});
}

void RowConversion::noteLoss(int gridRow, int col, const core::Field& field) {
    const std::optional<std::string_view> lost = state_.grid.LostText(col, gridRow);
    if (!lost) return;
    std::string text = texts::LostCharacters(field.displayLabel(), core::cp950::FromUtf8Marked(*lost));
    // A code with "?" in it would name another product, or none.
    if (IsCodeField(field)) throw core::Error(core::ErrorKind::ConvertError, text);
    state_.conversionLosses[{sheetRow(gridRow), field.index(), state_.tables.product.text(field)}] = std::move(text);
}

void RowConversion::testConversion(core::Prompts& prompts) {
    core::Table& product = state_.tables.product;
    core::Table& mapping = state_.tables.dataMaping;
    const sheet::SourceGrid& grid = state_.grid;
    if (mapping.recordCount() == 0) {
        prompts.warning(texts::NoMapping());
        return;
    }
    // A record left pending (an edit, or a row an earlier run stopped at) is stored
    // first, as the first append would; one that cannot be stored ends the command.
    if (!clearOrKeepStaged(prompts)) return;
    state_.conversionFailures.clear();
    // Both displays stay suspended for the whole run: the grids redraw once at the
    // end (or after the failure), showing the failed row's pending record.
    SuspendedDisplay stagingDisplay(product);
    SuspendedDisplay mappingDisplay(mapping);
    // The mapping's own fields are found once; a template without one of them fails
    // at the same point of the first row as a look-up per pair would.
    const core::Field* tarName = mapping.findField(core::kTargetFieldNameField);
    const core::Field* srcCol = mapping.findField("Src_Col");
    for (int r = state_.titleRow + 1; r < grid.RowCount(); ++r) {
        product.append();
        product.setRecordTag(sheetRow(r));
        try {
            mapping.first();
            while (!mapping.eof()) {
                const core::Field& name = tarName ? *tarName : mapping.fieldByName(core::kTargetFieldNameField);
                const core::Field& field = product.fieldByName(mapping.text(name));
                const core::Field& src = srcCol ? *srcCol : mapping.fieldByName("Src_Col");
                const int col = core::ValueToInteger(mapping.value(src));
                if (ApplyCellValue(product, field, grid.Cell(col, r))) noteCut(r, field);
                noteLoss(r, col, field);
                mapping.next();
            }
            // A required field without a value throws here and the record stays
            // pending with its values, for the user to complete or abandon (Escape)
            // in the staging grid.
            product.post();
        } catch (const core::Error& e) {
            throw core::Error(e.kind(), texts::TestConversionStopped(sheetRow(r), e.message()), e.address());
        }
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

// The report line of a sheet row that did not become a record: its code, barcode
// and name as the paired cells hold them (the code from cell 0 when PROD_ID has no
// pair), and why.
core::ReportLine FailedRow(const sheet::SourceGrid& grid, int r, int sheetRow, const std::vector<FieldSource>& sources,
                           const core::Table& product, const std::string& reason) {
    core::ReportLine line;
    line.sheetRow = sheetRow;
    line.gridRow = r;
    line.outcome = core::Outcome::ConversionFailed;
    line.explanation = reason;
    auto cell = [&](const char* fieldName) -> std::optional<std::string> {
        const core::Field* f = product.findField(fieldName);
        if (!f) return std::nullopt;
        const FieldSource& source = sources[static_cast<std::size_t>(f->index())];
        if (!source.paired || core::IsNull(source.srcCol)) return std::nullopt;
        try {
            return core::TrimEnds(core::DropLeadingApostrophe(grid.Cell(core::ValueToInteger(source.srcCol), r)));
        } catch (const std::exception&) {
            return std::nullopt;  // a Src_Col that is no column: the row's own failure says so
        }
    };
    line.code = cell("PROD_ID").value_or(core::TrimEnds(grid.Cell(0, r)));
    line.barcode = cell("PROD_BARCODE").value_or("");
    line.name = cell("PROD_NAME").value_or("");
    return line;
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
    // stored before the run by the implicit store any append makes (an untouched
    // new record is dropped). Were it left to the first row's append, that row
    // would be reported as failed and the old record silently dropped; a record
    // that still cannot be stored ends the command instead, with its own message,
    // and stays pending for the user to complete.
    if (!clearOrKeepStaged(prompts)) return counts;
    std::vector<core::ReportLine> failures;
    bool cancelled = false;
    int notReached = 0;  // rows with cells left when the user stopped the run
    auto blankRow = [&](int r) {
        return grid.Cell(0, r).empty() && grid.Cell(1, r).empty() && grid.Cell(2, r).empty();
    };

    {
        SuspendedDisplay stagingDisplay(product);
        SuspendedDisplay mappingDisplay(mapping);
        const int rows = grid.RowCount();
        const int first = state_.titleRow + 1;  // the first data row
        // One step per data row, so that the bar is full when the last row is done.
        prompts.setProgressMaximum(std::max(rows - first, 0));
        // From 0, not from where the last command left the bar.
        prompts.setProgressPosition(0);

        std::exception_ptr mappingFailure;
        const std::vector<FieldSource> sources = FindFieldSources(mapping, product, mappingFailure);

        for (int r = first; r < rows; ++r) {
            if (prompts.cancelRequested()) {
                cancelled = true;
                for (; r < rows; ++r) notReached += blankRow(r) ? 0 : 1;
                break;
            }
            prompts.stepProgress();
            if (blankRow(r)) {
                ++counts.skipped;
                continue;
            }
            try {
                product.append();
                product.setRecordTag(sheetRow(r));
                if (mappingFailure) std::rethrow_exception(mappingFailure);
                for (int p = 0; p < product.fieldCount(); ++p) {
                    const FieldSource& source = sources[static_cast<std::size_t>(p)];
                    if (!source.paired) continue;
                    const int col = core::ValueToInteger(source.srcCol);
                    if (ApplyCellValue(product, product.field(p), grid.Cell(col, r))) noteCut(r, product.field(p));
                    noteLoss(r, col, product.field(p));
                }
                product.post();
                ++counts.staged;
            } catch (const std::exception& e) {
                // The row's unfinished record goes, so the failure touches no other row.
                try {
                    product.cancel();
                } catch (const std::exception&) {}
                failures.push_back(FailedRow(grid, r, sheetRow(r), sources, product, e.what()));
                ++counts.failed;
            }
        }
    }
    state_.conversionFailures = failures;
    core::Report report;
    report.kind = core::Report::Kind::Conversion;
    report.lines = std::move(failures);
    report.staged = counts.staged;
    report.cancelled = cancelled;
    state_.setReport(std::move(report));
    if (cancelled)
        prompts.information(texts::CancelledConversion(counts.staged, notReached));
    else
        prompts.information(texts::StageDone() + "\n" + texts::ConversionFigures(counts.staged, counts.failed));
    return counts;
}

}  // namespace workbench
