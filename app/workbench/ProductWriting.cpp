#include "app/workbench/ProductWriting.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <utility>

#include "app/workbench/ReportFile.h"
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
    // A write goes into its journal as it runs: its lines hold what the undo
    // needs, so that the report in memory keeps only what the panel shows.
    std::optional<ReportJournal> journal;
    db::WriteOptions options;
    options.mode = mode;
    if (mode == db::WriteMode::Write) {
        const bool named = !journalPath_.empty();
        journal.emplace(named ? journalPath_ : NewJournalPath(state_.sourcePath), named ? journalMode_ : 0600, true);
        journal->setAnnotate([this](core::ReportLine& line) { warnOfCuts(line); });
        options.journal = &*journal;
    }
    // The report is kept whether the run ended or failed: the rows written before a
    // failure stay written, and the undo and the window need to know them.
    std::exception_ptr failure;
    try {
        db::WriteProducts(*state_.session, state_.tables.product, prompts, report, options);
    } catch (...) {
        failure = std::current_exception();
    }
    if (journal) {
        try {
            journal->finish(report);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
        lastJournal_ = journal->made() ? journal->path() : std::filesystem::path();
    } else {
        for (core::ReportLine& line : report.lines) warnOfCuts(line);
    }
    if (mode == db::WriteMode::Write) state_.setLastWrite(report);
    state_.setReport(report);
    if (failure) std::rethrow_exception(failure);
    return report;
}

void ProductWriting::warnOfCuts(core::ReportLine& line) const {
    if (state_.conversionCuts.empty()) return;
    const core::Table& product = state_.tables.product;
    if (line.record < 0 || line.sheetRow == 0) return;
    if (line.outcome != core::Outcome::Written && line.outcome != core::Outcome::WouldWrite) return;
    std::string cuts;
    for (int f = 0; f < product.fieldCount(); ++f) {
        const std::string staged = product.textAt(line.record, f);
        if (!state_.conversionCuts.count({line.sheetRow, f, staged})) continue;
        if (!cuts.empty()) cuts += core::Big5("；");
        cuts += texts::CutToFit(product.field(f).displayLabel(), product.field(f).size(), staged);
    }
    if (cuts.empty()) return;
    if (!line.explanation.empty()) line.explanation += core::Big5("；");
    line.explanation += cuts;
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
    // The journal holds the written values the report in memory has let go.
    const core::Report journal = lastJournal_.empty() ? written : LoadReport(lastJournal_);
    // The staging rows that the write's outcomes mark take the undo's.
    state_.setReport(db::UndoWrite(*state_.session, journal, prompts), &written);
    state_.setLastWrite(core::Report());
    lastJournal_.clear();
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
    // A write's report is made from its journal, which holds every line whole.
    if (state_.report.kind == core::Report::Kind::Write && !lastJournal_.empty()) {
        SaveReport(LoadReport(lastJournal_), path);
        return;
    }
    SaveReport(state_.report, path);
}

}  // namespace workbench
