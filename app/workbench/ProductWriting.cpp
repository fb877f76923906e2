#include "app/workbench/ProductWriting.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <utility>

#include "app/workbench/ReportFile.h"
#include "app/workbench/Texts.h"
#include "core/Cp950.h"
#include "core/Error.h"
#include "core/Text.h"
#include "core/Value.h"
#include "db/Session.h"
#include "db/Undo.h"
#include "db/Writer.h"

namespace workbench {

const char* const kNoSessionMessage = "SQLConnection1: No database connection, the staged products cannot be written";

const core::Report& ProductWriting::run(core::Prompts& prompts, db::WriteMode mode) {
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
    // A write goes into its journal as it runs: its lines hold what the undo
    // needs, so that the report in memory keeps only what the panel shows.
    std::optional<ReportJournal> journal;
    db::WriteOptions options;
    options.mode = mode;
    options.update = state_.updateFields;
    if (mode == db::WriteMode::Write) {
        const bool named = !journalPath_.empty();
        journal.emplace(named ? journalPath_ : NewJournalPath(state_.sourcePath), named ? journalMode_ : 0600, true);
        journal->setAnnotate([this](core::ReportLine& line) { warnOfCuts(line); });
        options.journal = &*journal;
    }
    // The report is kept whether the run ended or failed: the rows written before a
    // failure stay written, and the undo and the window need to know them.
    std::exception_ptr failure;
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
    // The report shown until this run's takes its place at the end: the values
    // its lines wrote (or would) are not read again, and after a large check
    // they are the largest part of it.
    for (core::ReportLine& line : state_.report.lines) line.written.clear();
    try {
        db::WriteProducts(*state_.session, state_.tables.product, prompts, report, options);
    } catch (...) {
        failure = std::current_exception();
    }
    // Finishing the journal (and the report made from it) and keeping the report
    // take seconds after a large run: the bar says so instead of standing full.
    prompts.progressPhase(core::Big5("正在儲存報告…"));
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
    if (mode == db::WriteMode::Write) {
        // The last write as the undo needs it beside its journal: each line's
        // outcome and version (and the values of one whose commit went
        // unanswered), not a second copy of the texts the panel shows.
        core::Report last;
        last.kind = report.kind;
        last.database = report.database;
        last.databaseIdentity = report.databaseIdentity;
        last.versioned = report.versioned;
        last.writtenColumns = report.writtenColumns;
        last.cancelled = report.cancelled;
        last.lines.reserve(report.lines.size());
        for (const core::ReportLine& l : report.lines) {
            core::ReportLine& m = last.lines.emplace_back();
            m.outcome = l.outcome;
            m.record = l.record;
            m.sheetRow = l.sheetRow;
            m.recordVersion = l.recordVersion;
            if (lastJournal_.empty()) {
                m.code = l.code;
                m.barcode = l.barcode;
                m.name = l.name;
                m.explanation = l.explanation;
            }
            m.written = l.written;
            m.changes = l.changes;
        }
        state_.setLastWrite(std::move(last));
    }
    // Moved, not copied: the report is in memory once (and, for a write, once more
    // as the last write).
    state_.setReport(std::move(report));
    prompts.progressPhase({});
    if (failure) std::rethrow_exception(failure);
    return state_.report;
}

void ProductWriting::warnOfCuts(core::ReportLine& line) const {
    if (state_.conversionCuts.empty() && state_.conversionLosses.empty()) return;
    const core::Table& product = state_.tables.product;
    if (line.record < 0 || line.sheetRow == 0) return;
    if (line.outcome != core::Outcome::Written && line.outcome != core::Outcome::WouldWrite) return;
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
    if (cuts.empty()) return;
    if (!line.explanation.empty()) line.explanation += core::Big5("；");
    line.explanation += cuts;
}

void ProductWriting::writeProducts(core::Prompts& prompts) {
    using core::Outcome;
    const core::Report& report = run(prompts, db::WriteMode::Write);
    if (!showFigures_) return;
    if (report.cancelled)
        prompts.information(texts::CancelledWrite(report.count(Outcome::Written), report.count(Outcome::NotReached)));
    else
        prompts.information(db::WriteDoneText(report));
}

void ProductWriting::checkProducts(core::Prompts& prompts) {
    using core::Outcome;
    const core::Report& report = run(prompts, db::WriteMode::Check);
    if (!showFigures_) return;
    if (report.cancelled) {
        int records = 0;
        for (const core::ReportLine& l : report.lines) records += l.record >= 0 ? 1 : 0;
        const int notReached = report.count(Outcome::NotReached);
        prompts.information(texts::CancelledCheck(records - notReached, notReached));
        return;
    }
    prompts.information(texts::CheckFigures(report.count(Outcome::WouldWrite), report.count(Outcome::Known),
                                            report.count(Outcome::Duplicate), report.count(Outcome::Refused)) +
                        db::UpdateFigures(report));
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

namespace {

// The lines an undo acts on: written, or carrying the version of a row whose
// commit the journal never heard of.
int LinesToUndo(const core::Report& r) {
    int n = 0;
    for (const core::ReportLine& l : r.lines)
        n += l.outcome == core::Outcome::Written || (!l.recordVersion.empty() && !l.written.empty()) ? 1 : 0;
    return n;
}

constexpr const char* kUndoneSuffix = ".undone.csv";

}  // namespace

bool ProductWriting::findInterruptedWrite() {
    interrupted_.clear();
    std::error_code ec;
    std::filesystem::path newest;
    for (std::filesystem::directory_iterator it(JournalFolder(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->path().extension() != ".csv" || name.ends_with(kUndoneSuffix)) continue;
        // Named by date and time: the greatest name is the newest.
        if (newest.empty() || name > newest.filename().string()) newest = it->path();
    }
    if (newest.empty() || newest == lastJournal_) return false;
    try {
        const core::Report journal = LoadReport(newest);
        if (journal.kind == core::Report::Kind::Write && !journal.ended && LinesToUndo(journal) > 0)
            interrupted_ = newest;
    } catch (const core::Error&) {
        // Not a journal that can be read: nothing to offer.
    }
    return !interrupted_.empty();
}

void ProductWriting::confirmUndoInterruptedWrite(core::Prompts& prompts) {
    if (interrupted_.empty()) throw core::Error(core::ErrorKind::DatabaseError, texts::NothingToUndo());
    if (!state_.session) throw core::Error(core::ErrorKind::DatabaseError, kNoSessionMessage);
    const core::Report journal = LoadReport(interrupted_);
    if (!prompts.confirm(core::Big5("確定刪除上次中斷的寫入中已寫入的 ") + std::to_string(LinesToUndo(journal)) +
                         core::Big5(" 筆商品?")))
        return;
    state_.setReport(db::UndoWrite(*state_.session, journal, prompts));
    std::filesystem::path undone = interrupted_;
    undone.replace_extension();
    undone += kUndoneSuffix;
    std::error_code ec;
    std::filesystem::rename(interrupted_, undone, ec);
    interrupted_.clear();
    prompts.information(
        texts::UndoFigures(state_.report.count(core::Outcome::Undone), state_.report.count(core::Outcome::Kept)));
}

bool ProductWriting::canUndo() const {
    return state_.lastWrite.kind == core::Report::Kind::Write &&
           state_.lastWrite.count(core::Outcome::Written) + state_.lastWrite.count(core::Outcome::Updated) > 0;
}

void ProductWriting::confirmUndoLastWrite(core::Prompts& prompts) {
    if (!canUndo()) throw core::Error(core::ErrorKind::DatabaseError, texts::NothingToUndo());
    std::string question = texts::ConfirmUndo(state_.lastWrite.count(core::Outcome::Written));
    if (const int updated = state_.lastWrite.count(core::Outcome::Updated); updated > 0)
        question += core::Big5("（並把更新的 ") + std::to_string(updated) + core::Big5(" 筆商品還原為更新前的值）");
    if (!prompts.confirm(question)) return;
    undoLastWrite(prompts);
    prompts.information(
        texts::UndoFigures(state_.report.count(core::Outcome::Undone), state_.report.count(core::Outcome::Kept)));
}

void ProductWriting::saveReport(core::Prompts& prompts) {
    if (state_.report.kind == core::Report::Kind::None) return;
    core::FileDialogOptions options;
    const std::filesystem::path sheet(state_.sourcePath);
    options.filter = texts::ReportFilter();
    options.defaultExtension = texts::kReportExtension;
    options.folderKind = texts::kReportFolder;
    options.firstFolder = sheet.parent_path().string();
    options.confirmReplace = true;
    const std::string stem = sheet.stem().string();
    options.defaultName =
        (stem.empty() ? std::string("itemfeed") : stem) + texts::kReportNameSuffix + "." + texts::kReportExtension;
    const std::optional<std::string> name = prompts.saveFileName(options);
    if (!name) return;
    std::filesystem::path path(*name);
    // A name typed without an extension gets the default one; another extension
    // is refused by SaveReport with its message.
    if (!path.has_extension()) path += std::string(".") + texts::kReportExtension;
    // A report of 100,000 lines takes seconds: the hourglass meanwhile.
    const core::BusyPointer busy(prompts);
    // A write's report is made from its journal, which holds every line whole.
    const bool fromJournal = state_.report.kind == core::Report::Kind::Write && !lastJournal_.empty();
    const core::Report report = fromJournal ? LoadReport(lastJournal_) : core::Report();
    const core::Report& saved = fromJournal ? report : state_.report;
    try {
        SaveReport(saved, path);
    } catch (const core::Error& e) {
        // What cannot be saved as a workbook is saved as CSV beside it.
        if (!core::EqualsIgnoringAsciiCase(path.extension().string(), ".xlsx")) throw;
        std::filesystem::path csv = path;
        csv.replace_extension(".csv");
        for (int n = 2; std::filesystem::exists(csv); ++n)
            csv = path.parent_path() / (path.stem().string() + "-" + std::to_string(n) + ".csv");
        SaveReport(saved, csv);
        prompts.information(e.message() + "\n" + core::Big5("報告已存為 CSV：") + core::cp950::FromPath(csv));
    }
}

}  // namespace workbench
