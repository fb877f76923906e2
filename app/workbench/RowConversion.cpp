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

// What the lines under a sheet's last product say in their first (code) cell: a
// total, "nothing below", who made or checked the sheet, remarks.
bool IsFooterText(std::string_view cell) {
    const std::string t = core::cp950::ToUtf8(core::TrimEnds(core::ToHalfWidth(std::string(cell))));
    if (t.empty()) return false;
    static constexpr std::string_view kWords[] = {
        "合計", "小計", "總計", "總額", "共計", "以下空白", "以下無資料", "製表", "制表", "審核", "覆核",
        "核准", "備註", "經辦", "主管", "簽收", "簽名",     "承辦",       "會計", "合?",  "小?",  "總金額"};
    for (std::string_view w : kWords)
        if (t.find(w) != std::string::npos) return true;
    const std::string lower = core::ToLowerAscii(t);
    static constexpr std::string_view kEnglish[] = {"total",       "sub total",  "subtotal", "grand total",
                                                    "remark",      "note:",      "notes:",   "prepared by",
                                                    "approved by", "checked by", "signature"};
    for (std::string_view w : kEnglish)
        if (lower.starts_with(w)) return true;
    return false;
}

// The first grid row of the footer under the last product: the rows from it to the
// end each hold a footer's words in the code cell (column `codeColumn`) or an
// empty one, and it holds such words itself. `end` when there is no footer.
int FooterStart(const sheet::SourceGrid& grid, int first, int end, int codeColumn) {
    int start = end;
    for (int r = end - 1; r >= first; --r) {
        const std::string_view code = grid.Cell(codeColumn, r);
        if (IsFooterText(code)) {
            start = r;
        } else if (!core::TrimEnds(std::string(code)).empty()) {
            break;
        }
    }
    return start;
}

// The column the code comes from: PROD_ID's pair (the first one naming its
// position), else column 0, as the report takes the code of a failed row.
int CodeColumn(core::Table& mapping, const core::Table& product) {
    const core::Field* code = product.findField("PROD_ID");
    if (!code) return 0;
    try {
        if (!mapping.locate("Tar_Col", core::Value(std::int32_t{code->index()}))) return 0;
        const core::Value col = mapping.value(mapping.fieldByName("Src_Col"));
        return core::IsNull(col) ? 0 : std::max(0, core::ValueToInteger(col));
    } catch (const std::exception&) {
        return 0;  // a foreign template: its rows fail on their own
    }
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
                // Full-width blanks alone (an ideographic space is a blank once
                // made half-width, as the code is inserted) are no code: the row
                // would go in under an empty PROD_ID. An empty cell stays without
                // a value, for the required-field check. An empty barcode is none.
                if (!code.empty() && core::TrimEnds(core::ToHalfWidth(code)).empty()) {
                    if (core::EqualsIgnoringAsciiCase(field.name(), "PROD_ID"))
                        throw core::Error(core::ErrorKind::ConvertError, texts::EmptyCode(field.displayLabel()));
                    code.clear();
                }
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
            // A number beyond any price (1E400) fails the same way, naming what it read.
            std::optional<double> n;
            try {
                n = core::ReadNumber(t);
            } catch (const core::Error& e) {
                if (e.kind() != core::ErrorKind::Overflow) throw;
                throw core::Error(core::ErrorKind::ConvertError,
                                  texts::NumberOutOfRange(field.displayLabel(), core::TrimEnds(t)));
            }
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
            state_.blankStorePrices.clear();
            state_.conversionLosses.clear();
            return true;
        case core::Prompts::Choice::No: return true;
        case core::Prompts::Choice::Cancel: prompts.status(texts::ConversionCancelled()); return false;
    }
    return false;
}

int RowConversion::sheetRow(int gridRow) const { return state_.grid.FirstRow() + gridRow + 1; }

void RowConversion::noteStorePrice(int gridRow, std::string_view cell) {
    // Never unmarked by a later run: records of another sheet appended may carry
    // the same 列, and a mark that stays only refuses a record still at 0.
    if (core::TrimEnds(core::DropLeadingApostrophe(cell)).empty()) state_.blankStorePrices.insert(sheetRow(gridRow));
}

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
    state_.seriesEnded = true;
    // Both displays stay suspended for the whole run: the grids redraw once at the
    // end (or after the failure), showing the failed row's pending record.
    SuspendedDisplay stagingDisplay(product);
    SuspendedDisplay mappingDisplay(mapping);
    // The mapping's own fields are found once; a template without one of them fails
    // at the same point of the first row as a look-up per pair would.
    const core::Field* tarName = mapping.findField(core::kTargetFieldNameField);
    const core::Field* srcCol = mapping.findField("Src_Col");
    // The footer under the last product (合計, 以下空白, 製表人) is no product.
    const int end = FooterStart(grid, state_.titleRow + 1, grid.RowCount(), CodeColumn(mapping, product));
    for (int r = state_.titleRow + 1; r < end; ++r) {
        product.append();
        product.setRecordTag(sheetRow(r));
        // The field whose cell failed (-1: the failure is not one field's).
        int failedField = -1;
        bool storing = false;
        try {
            mapping.first();
            while (!mapping.eof()) {
                const core::Field& name = tarName ? *tarName : mapping.fieldByName(core::kTargetFieldNameField);
                const core::Field& field = product.fieldByName(mapping.text(name));
                const core::Field& src = srcCol ? *srcCol : mapping.fieldByName("Src_Col");
                const int col = core::ValueToInteger(mapping.value(src));
                failedField = field.index();
                if (ApplyCellValue(product, field, grid.Cell(col, r))) noteCut(r, field);
                failedField = -1;
                if (core::EqualsIgnoringAsciiCase(field.name(), "PSALE_PRICE")) noteStorePrice(r, grid.Cell(col, r));
                noteLoss(r, col, field);
                mapping.next();
            }
            // A required field without a value throws here and the record stays
            // pending with its values, for the user to complete or abandon (Escape)
            // in the staging grid.
            storing = true;
            product.post();
        } catch (const core::Error& e) {
            // The record stays pending, and carries its failure: no later store
            // takes it while the field that failed holds what the conversion left
            // (a cost that was no number would be written as 0), and each one tried
            // says again which row it is and the way out.
            product.markPendingFailed(failedField, e.kind(), storing ? std::string() : e.message(),
                                      texts::RowPrefix(sheetRow(r)), texts::WayOut());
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
    // The writes after this conversion are a new series for the undo.
    state_.seriesEnded = true;
    std::vector<core::ReportLine> failures;
    std::vector<int> footerRows;  // 列 of the footer's rows, not converted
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

        const int footer = FooterStart(grid, first, rows, CodeColumn(mapping, product));
        std::exception_ptr mappingFailure;
        const std::vector<FieldSource> sources = FindFieldSources(mapping, product, mappingFailure);
        const core::Field* storePrice = product.findField("PSALE_PRICE");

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
            if (r >= footer) {
                footerRows.push_back(sheetRow(r));
                continue;
            }
            int cellColumn = -1;  // the cell being converted, for a failure's line
            try {
                product.append();
                product.setRecordTag(sheetRow(r));
                if (mappingFailure) std::rethrow_exception(mappingFailure);
                for (int p = 0; p < product.fieldCount(); ++p) {
                    const FieldSource& source = sources[static_cast<std::size_t>(p)];
                    if (!source.paired) continue;
                    const int col = core::ValueToInteger(source.srcCol);
                    cellColumn = col;
                    if (ApplyCellValue(product, product.field(p), grid.Cell(col, r))) noteCut(r, product.field(p));
                    if (storePrice && p == storePrice->index()) noteStorePrice(r, grid.Cell(col, r));
                    noteLoss(r, col, product.field(p));
                }
                cellColumn = -1;  // storing the record is no one cell's failure
                product.post();
                ++counts.staged;
            } catch (const std::exception& e) {
                // The row's unfinished record goes, so the failure touches no other row.
                try {
                    product.cancel();
                } catch (const std::exception&) {}
                failures.push_back(FailedRow(grid, r, sheetRow(r), sources, product, e.what()));
                failures.back().gridColumn = cellColumn;
                ++counts.failed;
            }
        }
    }
    if (!footerRows.empty()) {
        // One line for the whole footer, as a remark on the run.
        core::ReportLine note;
        note.sheetRow = footerRows.front();
        note.outcome = core::Outcome::Note;
        note.explanation = texts::FooterNotConverted(footerRows.front(), footerRows.back());
        failures.push_back(std::move(note));
    }
    // A workbook of several sheets (or one the clerk chose a sheet of): which
    // sheet the rows came from.
    if (!grid.SheetName().empty() && (grid.SheetsOffered() > 1 || !state_.sheetChoice.Active())) {
        core::ReportLine note;
        note.outcome = core::Outcome::Note;
        note.explanation = texts::SheetRead(grid.SheetName());
        failures.insert(failures.begin(), std::move(note));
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
