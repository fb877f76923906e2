#include "app/workbench/ProductWriting.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "app/workbench/ReportFile.h"
#include "app/workbench/Texts.h"
#include "core/Cp950.h"
#include "core/Error.h"
#include "core/ImportReport.h"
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
    // The report shown until now is replaced at the end, whether the run ends or
    // fails: nothing reads it meanwhile (saving and undo wait for the run), and
    // after a large check it is as large as this run's.
    state_.releaseReport();
    try {
        db::WriteProducts(*state_.session, state_.tables.product, prompts, report, options);
    } catch (...) {
        failure = std::current_exception();
    }
    const std::filesystem::path previousJournal = lastJournal_;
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
    // The lines in 列 order, as the journal holds them.
    core::PlaceByRow(report.lines);
    if (mode == db::WriteMode::Write) {
        // The last write as the undo needs it beside its journal: each line's
        // outcome and version (and the values of one whose commit went
        // unanswered), not a second copy of the texts the panel shows nor of the
        // changes the journal holds.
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
            if (lastJournal_.empty()) m.changes = l.changes;
        }
        // A write that follows the last one with no conversion between continues
        // its series (the undo takes them back together), unless it replaced that
        // write's journal (a named one): the earlier write could not be undone.
        if (!state_.seriesEnded && state_.lastWrite.kind == core::Report::Kind::Write &&
            (previousJournal.empty() || previousJournal != lastJournal_))
            earlier_.push_back({std::move(state_.lastWrite), previousJournal});
        else
            earlier_.clear();
        state_.seriesEnded = false;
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

core::Report ProductWriting::UndoInput(const SeriesWrite& write) {
    // The journal holds the written values the report in memory has let go.
    return write.journal.empty() ? write.write : LoadReport(write.journal);
}

void ProductWriting::undoLastWrite(core::Prompts& prompts) {
    if (state_.lastWrite.kind != core::Report::Kind::Write)
        throw core::Error(core::ErrorKind::DatabaseError, texts::NothingToUndo());
    if (!state_.session) throw core::Error(core::ErrorKind::DatabaseError, kNoSessionMessage);
    std::vector<SeriesWrite> left = earlier_;
    left.push_back({state_.lastWrite, lastJournal_});
    // Newest first: an earlier write's rows may be what a later one found known.
    std::vector<core::Report> undos;
    std::vector<SeriesWrite> undone;
    std::exception_ptr failure;
    while (!left.empty()) {
        try {
            undos.push_back(db::UndoWrite(*state_.session, UndoInput(left.back()), prompts));
        } catch (...) {
            failure = std::current_exception();
            break;
        }
        undone.push_back(std::move(left.back()));
        left.pop_back();
    }
    if (undos.empty()) std::rethrow_exception(failure);
    // One report, the oldest write's lines first; the staging rows that the
    // writes' outcomes mark take the undo's.
    core::Report report;
    report.kind = core::Report::Kind::Undo;
    report.database = undos.front().database;
    report.databaseIdentity = undos.front().databaseIdentity;
    std::vector<RecordOutcomes::UndoneWrite> marks(undos.size());
    for (std::size_t i = undos.size(); i-- > 0;) {
        marks[i] = {&undone[i].write, report.lines.size()};
        for (core::ReportLine& l : undos[i].lines) report.lines.push_back(std::move(l));
    }
    state_.setReport(std::move(report), &marks);
    // What was not undone stays the series to undo.
    earlier_ = std::move(left);
    if (earlier_.empty()) {
        state_.setLastWrite(core::Report());
        lastJournal_.clear();
    } else {
        lastJournal_ = earlier_.back().journal;
        core::Report last = std::move(earlier_.back().write);
        earlier_.pop_back();
        state_.setLastWrite(std::move(last));
    }
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const core::Error& e) {
        throw core::Error(e.kind(), texts::SeriesUndoneInPart(state_.report.count(core::Outcome::Undone), e.message()));
    }
}

int ProductWriting::seriesSize() const {
    return static_cast<int>(earlier_.size()) + (state_.lastWrite.kind == core::Report::Kind::Write ? 1 : 0);
}

void ProductWriting::showSeriesReport(int write) {
    const int n = seriesSize();
    // The last write's report is the last report until a check or undo replaces it.
    const bool last = write == n - 1 && state_.report.kind == core::Report::Kind::Write;
    if (write < 0 || write >= n || last) {
        state_.shownWrite = -1;
        state_.shownWriteReport = core::Report();
    } else {
        const std::size_t k = static_cast<std::size_t>(write);
        state_.shownWriteReport =
            k < earlier_.size() ? UndoInput(earlier_[k]) : UndoInput({state_.lastWrite, lastJournal_});
        state_.shownWrite = write;
    }
    state_.notify(&WorkbenchObserver::shownReportChanged);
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
    auto wrote = [](const core::Report& r) {
        return r.kind == core::Report::Kind::Write &&
               r.count(core::Outcome::Written) + r.count(core::Outcome::Updated) > 0;
    };
    if (wrote(state_.lastWrite)) return true;
    for (const SeriesWrite& w : earlier_)
        if (wrote(w.write)) return true;
    return false;
}

void ProductWriting::confirmUndoLastWrite(core::Prompts& prompts) {
    if (!canUndo()) throw core::Error(core::ErrorKind::DatabaseError, texts::NothingToUndo());
    int written = state_.lastWrite.count(core::Outcome::Written);
    int updated = state_.lastWrite.count(core::Outcome::Updated);
    for (const SeriesWrite& w : earlier_) {
        written += w.write.count(core::Outcome::Written);
        updated += w.write.count(core::Outcome::Updated);
    }
    std::string question = earlier_.empty() ? texts::ConfirmUndo(written) : texts::ConfirmUndoSeries(written);
    if (updated > 0)
        question += core::Big5("（並把更新的 ") + std::to_string(updated) + core::Big5(" 筆商品還原為更新前的值）");
    if (!prompts.confirm(question)) return;
    undoLastWrite(prompts);
    prompts.information(
        texts::UndoFigures(state_.report.count(core::Outcome::Undone), state_.report.count(core::Outcome::Kept)));
}

void ProductWriting::saveReport(core::Prompts& prompts) {
    if (state_.shownReport().kind == core::Report::Kind::None) return;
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
    // A write's report is made from its journal, which holds every line whole; an
    // earlier write of the series shown in the panel is that write's.
    const bool fromJournal =
        state_.shownWrite < 0 && state_.report.kind == core::Report::Kind::Write && !lastJournal_.empty();
    const core::Report report = fromJournal ? LoadReport(lastJournal_) : core::Report();
    const core::Report& saved = fromJournal ? report : state_.shownReport();
    // The bar counts the report's lines (each made into its row, then written),
    // and "取消" stops the save, leaving nothing under the name.
    const int lines = static_cast<int>(saved.lines.size());
    prompts.setProgressPosition(0);
    prompts.setProgressMaximum(lines);
    const SaveProgress progress = [&prompts, lines](std::size_t done, std::size_t total) {
        prompts.setProgressPosition(total > 0 ? static_cast<int>(done * static_cast<std::size_t>(lines) / total) : 0);
        return done >= total || !prompts.cancelRequested();
    };
    try {
        SaveReport(saved, path, progress);
    } catch (const SaveStopped& e) {
        prompts.information(e.message());
        return;
    } catch (const core::Error& e) {
        // What cannot be saved as a workbook is saved as CSV beside it.
        if (!core::EqualsIgnoringAsciiCase(path.extension().string(), ".xlsx")) throw;
        std::filesystem::path csv = path;
        csv.replace_extension(".csv");
        for (int n = 2; std::filesystem::exists(csv); ++n)
            csv = path.parent_path() / (path.stem().string() + "-" + std::to_string(n) + ".csv");
        try {
            SaveReport(saved, csv, progress);
        } catch (const SaveStopped& stopped) {
            prompts.information(stopped.message());
            return;
        }
        prompts.information(e.message() + "\n" + core::Big5("報告已存為 CSV：") + core::cp950::FromPath(csv));
    }
}

}  // namespace workbench
