#include "app/workbench/ProductWriting.h"

#include <exception>

#include "app/workbench/Texts.h"
#include "core/Error.h"
#include "db/Undo.h"
#include "db/Writer.h"

namespace workbench {

const char* const kNoSessionMessage = "SQLConnection1: No database connection, the staged products cannot be written";

core::Report ProductWriting::run(core::Prompts& prompts, db::WriteMode mode) {
    if (!state_.session) throw core::Error(core::ErrorKind::DatabaseError, kNoSessionMessage);
    core::Report report;
    report.lines = state_.conversionFailures;
    // The report is kept whether the run ended or failed: the rows written before a
    // failure stay written, and the undo and the window need to know them.
    std::exception_ptr failure;
    try {
        db::WriteProducts(*state_.session, state_.tables.product, prompts, report, mode);
    } catch (...) {
        failure = std::current_exception();
    }
    warnOfCuts(report);
    if (mode == db::WriteMode::Write) state_.lastWrite = report;
    state_.report = report;
    if (failure) std::rethrow_exception(failure);
    return report;
}

void ProductWriting::warnOfCuts(core::Report& report) const {
    if (state_.conversionCuts.empty()) return;
    const core::Table& product = state_.tables.product;
    for (core::ReportLine& line : report.lines) {
        if (line.record < 0 || line.sheetRow == 0) continue;
        if (line.outcome != core::Outcome::Written && line.outcome != core::Outcome::WouldWrite) continue;
        std::string cuts;
        for (int f = 0; f < product.fieldCount(); ++f) {
            const std::string staged = product.textAt(line.record, f);
            if (!state_.conversionCuts.count({line.sheetRow, f, staged})) continue;
            if (!cuts.empty()) cuts += core::Big5("；");
            cuts += texts::CutToFit(product.field(f).displayLabel(), product.field(f).size(), staged);
        }
        if (cuts.empty()) continue;
        if (!line.explanation.empty()) line.explanation += core::Big5("；");
        line.explanation += cuts;
    }
}

void ProductWriting::writeProducts(core::Prompts& prompts) {
    const core::Report report = run(prompts, db::WriteMode::Write);
    if (showFigures_) prompts.information(db::WriteDoneText(report));
}

void ProductWriting::checkProducts(core::Prompts& prompts) {
    using core::Outcome;
    const core::Report report = run(prompts, db::WriteMode::Check);
    if (showFigures_)
        prompts.information(texts::CheckFigures(report.count(Outcome::WouldWrite), report.count(Outcome::Known),
                                                report.count(Outcome::Duplicate), report.count(Outcome::Refused)));
}

void ProductWriting::undoWrite(const core::Report& written, core::Prompts& prompts) {
    if (!state_.session) throw core::Error(core::ErrorKind::DatabaseError, kNoSessionMessage);
    state_.report = db::UndoWrite(*state_.session, written, prompts);
}

void ProductWriting::undoLastWrite(core::Prompts& prompts) {
    if (state_.lastWrite.kind != core::Report::Kind::Write)
        throw core::Error(core::ErrorKind::DatabaseError, core::Big5("本次沒有可復原的寫入"));
    const core::Report written = state_.lastWrite;
    undoWrite(written, prompts);
    state_.lastWrite = core::Report();
}

}  // namespace workbench
