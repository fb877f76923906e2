#include "app/workbench/ProductWriting.h"

#include <exception>
#include <filesystem>
#include <optional>

#include "app/workbench/ReportFile.h"
#include "app/workbench/Texts.h"
#include "core/Cp950.h"
#include "core/Error.h"
#include "core/Value.h"
#include "db/Undo.h"
#include "db/Writer.h"

namespace workbench {

const char* const kNoSessionMessage = "SQLConnection1: No database connection, the staged products cannot be written";

core::Report ProductWriting::run(core::Prompts& prompts, db::WriteMode mode) {
    if (!state_.session) throw core::Error(core::ErrorKind::DatabaseError, kNoSessionMessage);
    core::Report report;
    report.lines = state_.conversionFailures;
    // A write's report names the template the pairs came from (the supplier's).
    if (mode == db::WriteMode::Write && !state_.templateUsed.empty()) {
        core::ReportLine note;
        note.outcome = core::Outcome::Note;
        note.explanation = texts::TemplateUsed(core::cp950::FromUtf8(state_.templateUsed));
        report.lines.insert(report.lines.begin(), std::move(note));
    }
    // The report is kept whether the run ended or failed: the rows written before a
    // failure stay written, and the undo and the window need to know them.
    std::exception_ptr failure;
    db::WriteOptions options;
    options.mode = mode;
    // A new product whose store-price cell was empty (and that nobody gave a price
    // since) is not inserted: it would be sold for nothing.
    if (!state_.blankStorePrices.empty()) {
        core::Table& product = state_.tables.product;
        const core::Field* price = product.findField("PSALE_PRICE");
        options.refuse = [this, &product, price](int record) -> std::string {
            if (!price || !state_.blankStorePrices.contains(product.recordTag(record))) return {};
            const core::Value v = product.valueAt(record, price->index());
            const bool zero = core::IsNull(v) || (std::holds_alternative<double>(v) && std::get<double>(v) == 0);
            return zero ? texts::NoStorePrice() : std::string();
        };
    }
    try {
        db::WriteProducts(*state_.session, state_.tables.product, prompts, report, options);
    } catch (...) {
        failure = std::current_exception();
    }
    warnOfCuts(report);
    if (mode == db::WriteMode::Write) state_.setLastWrite(report);
    state_.setReport(report);
    if (failure) std::rethrow_exception(failure);
    return report;
}

void ProductWriting::warnOfCuts(core::Report& report) const {
    if (state_.conversionCuts.empty() && state_.conversionLosses.empty()) return;
    const core::Table& product = state_.tables.product;
    for (core::ReportLine& line : report.lines) {
        if (line.record < 0 || line.sheetRow == 0) continue;
        if (line.outcome != core::Outcome::Written && line.outcome != core::Outcome::WouldWrite) continue;
        std::string cuts;
        for (int f = 0; f < product.fieldCount(); ++f) {
            const std::string staged = product.textAt(line.record, f);
            if (const auto loss = state_.conversionLosses.find({line.sheetRow, f, staged});
                loss != state_.conversionLosses.end()) {
                if (!cuts.empty()) cuts += core::Big5("；");
                cuts += loss->second;
            }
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
    using core::Outcome;
    const core::Report report = run(prompts, db::WriteMode::Write);
    if (!showFigures_) return;
    if (report.cancelled)
        prompts.information(texts::CancelledWrite(report.count(Outcome::Written), report.count(Outcome::NotReached)));
    else
        prompts.information(db::WriteDoneText(report));
}

void ProductWriting::checkProducts(core::Prompts& prompts) {
    using core::Outcome;
    const core::Report report = run(prompts, db::WriteMode::Check);
    if (!showFigures_) return;
    if (report.cancelled) {
        int records = 0;
        for (const core::ReportLine& l : report.lines) records += l.record >= 0 ? 1 : 0;
        const int notReached = report.count(Outcome::NotReached);
        prompts.information(texts::CancelledCheck(records - notReached, notReached));
        return;
    }
    prompts.information(texts::CheckFigures(report.count(Outcome::WouldWrite), report.count(Outcome::Known),
                                            report.count(Outcome::Duplicate), report.count(Outcome::Refused)));
}

void ProductWriting::undoWrite(const core::Report& written, core::Prompts& prompts) {
    if (!state_.session) throw core::Error(core::ErrorKind::DatabaseError, kNoSessionMessage);
    state_.setReport(db::UndoWrite(*state_.session, written, prompts));
}

void ProductWriting::undoLastWrite(core::Prompts& prompts) {
    if (state_.lastWrite.kind != core::Report::Kind::Write)
        throw core::Error(core::ErrorKind::DatabaseError, texts::NothingToUndo());
    if (!state_.session) throw core::Error(core::ErrorKind::DatabaseError, kNoSessionMessage);
    const core::Report written = state_.lastWrite;
    // The staging rows that the write's outcomes mark take the undo's.
    state_.setReport(db::UndoWrite(*state_.session, written, prompts), &written);
    state_.setLastWrite(core::Report());
}

bool ProductWriting::canUndo() const {
    return state_.lastWrite.kind == core::Report::Kind::Write && state_.lastWrite.count(core::Outcome::Written) > 0;
}

void ProductWriting::confirmUndoLastWrite(core::Prompts& prompts) {
    if (!canUndo()) throw core::Error(core::ErrorKind::DatabaseError, texts::NothingToUndo());
    if (!prompts.confirm(texts::ConfirmUndo(state_.lastWrite.count(core::Outcome::Written)))) return;
    undoLastWrite(prompts);
    prompts.information(
        texts::UndoFigures(state_.report.count(core::Outcome::Undone), state_.report.count(core::Outcome::Kept)));
}

void ProductWriting::saveReport(core::Prompts& prompts) {
    if (state_.report.kind == core::Report::Kind::None) return;
    core::FileDialogOptions options;
    options.filter = texts::kReportFilter;
    options.defaultExtension = texts::kReportExtension;
    options.folderKind = texts::kReportFolder;
    const std::filesystem::path sheet(state_.sourcePath);
    const std::string stem = sheet.stem().string();
    options.defaultName =
        (stem.empty() ? std::string("itemfeed") : stem) + texts::kReportNameSuffix + "." + texts::kReportExtension;
    const std::optional<std::string> name = prompts.saveFileName(options);
    if (!name) return;
    std::filesystem::path path(*name);
    // A name typed without an extension gets the default one; another extension
    // is refused by SaveReport with its message.
    if (!path.has_extension()) path += std::string(".") + texts::kReportExtension;
    SaveReport(state_.report, path);
}

}  // namespace workbench
