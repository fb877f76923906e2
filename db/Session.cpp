/*
 * Opens the one connection that both query objects share, binds the staging table to it, and
 * passes product writes and checks on to the staged writer. ConnectAndBind comes first, because a
 * write derives its options from the column descriptions left in the session. The mode form and
 * the counts form of WriteProducts both end in the form that takes WriteOptions, which readies
 * watcher, connection and report before WriteStagedProducts runs. The filled report then supplies
 * the figures of the closing box.
 */
#include "db/Session.h"

#include "core/Cp950.h"

#include <dlfcn.h>

#include <cinttypes>
#include <cstdio>

#include "core/Text.h"
#include "db/ProductRow.h"
#include "db/SessionObjects.h"
#include "db/Staging.h"
#include "db/Undo.h"
#include "db/Writer.h"

namespace db {

void SessionDeleter::operator()(Session* s) const { delete s; }

SessionPtr ConnectAndBind(const std::filesystem::path& programFile, core::Table& product, core::Prompts& prompts) {
    // Owned from the start, so a throw from the open or the binding deletes the half-made session.
    SessionPtr session(new Session(LocateSettingsFiles(programFile)));
    {
        // The inner block ends the loan as soon as the open returns or throws, so the connection
        // keeps no pointer to the caller's prompts.
        PromptsLent lent(session->SQLConnection1, prompts);
        session->SQLConnection1.open();
    }
    session->productColumns = BindStagingTable(session->SQLConnection1, product);
    return session;
}

void WriteProducts(Session& session, core::Table& product, core::Prompts& prompts, core::Report& report,
                   WriteMode mode) {
    WriteOptions options;
    options.mode = mode;
    WriteProducts(session, product, prompts, report, options);
}

void WriteProducts(Session& session, core::Table& product, core::Prompts& prompts, core::Report& report,
                   const WriteOptions& given) {
    // A connection lost in an earlier write is made anew by the first statement;
    // one lost since without a word (the server restarted) is made anew here.
    PromptsLent lent(session.SQLConnection1, prompts);
    session.watcher->reset();
    session.SQLConnection1.reviveIfLost();
    // OptionsFor takes the widths from the session's columns. The caller's choices are then copied
    // field by field, so an option added to WriteOptions must be copied here too or it is lost.
    WriteOptions options = OptionsFor(session.productColumns, given.mode);
    options.perRow = given.perRow;
    options.batchSize = given.batchSize;
    options.clock = given.clock;
    options.refuse = given.refuse;
    options.journal = given.journal;
    options.update = given.update;
    const WriteMode mode = options.mode;
    // Filled in before the writer runs, so a report left by a write that throws still tells what
    // was attempted and where.
    report.kind = mode == WriteMode::Check ? core::Report::Kind::Check : core::Report::Kind::Write;
    report.database = core::TrimEnds(session.SQLConnection1.params().value("Database"));
    report.writtenColumns.clear();
    for (const InsertColumn& c : kInsertColumns) report.writtenColumns.emplace_back(c.name);
    // A write that has records keeps the identity of the database it writes to
    // (an empty one asks nothing).
    if (mode == WriteMode::Write && product.recordCount() > 0) {
        report.databaseIdentity = DatabaseIdentity(session.SQLConnection1);
        report.versioned = true;
    }
    WriteStagedProducts(session.SQLQuery1, session.SQLQuery2, product, prompts, report, options);
}

std::string UpdateFigures(const core::Report& report) {
    using core::Big5;
    using core::Outcome;
    // A check's WouldUpdate counts as updated, so one text serves both modes. With 3 updated, 1
    // unchanged and 0 refused the middle figure is 1; with all three at zero the text is empty and
    // can be appended without a test.
    const int updated = report.count(Outcome::Updated) + report.count(Outcome::WouldUpdate);
    const int unchanged = report.count(Outcome::Unchanged), cannot = report.count(Outcome::CannotUpdate);
    if (updated + unchanged + cannot == 0) return {};
    return Big5("，已更新 ") + std::to_string(updated) + Big5(" 筆，無變更 ") + std::to_string(unchanged) +
           Big5(" 筆，無法更新 ") + std::to_string(cannot) + Big5(" 筆");
}

void RequestCancel(Session& session) { session.watcher->requestCancel(); }

void SetCallRunner(Session& session, std::function<void(const std::function<void()>&)> runner) {
    session.SQLConnection1.setCallRunner(std::move(runner));
}

bool CancelledAStatement(const Session& session) { return session.watcher->cancelledACall(); }

std::string WriteDoneText(const core::Report& report) {
    using core::Big5;
    using core::Outcome;
    return Big5("階段作業完成!") + "\n" + Big5("已寫入 ") + std::to_string(report.count(Outcome::Written)) +
           Big5(" 筆，已存在略過 ") + std::to_string(report.count(Outcome::Known) + report.count(Outcome::Duplicate)) +
           Big5(" 筆") + UpdateFigures(report);
}

void WriteProducts(Session& session, core::Table& product, core::Prompts& prompts, WriteCounts& counts, bool dryRun) {
    core::Report report;
    // Adds to the caller's counts instead of setting them, so several calls with one WriteCounts
    // accumulate.
    auto tally = [&] {
        using core::Outcome;
        counts.written += report.count(dryRun ? Outcome::WouldWrite : Outcome::Written);
        counts.skipped += report.count(Outcome::Known) + report.count(Outcome::Duplicate);
    };
    try {
        WriteProducts(session, product, prompts, report, dryRun ? WriteMode::Check : WriteMode::Write);
    } catch (...) {
        // Records written before the failure stay written, so they are counted before the error
        // goes on.
        tally();
        throw;
    }
    tally();
    if (!dryRun) prompts.information(WriteDoneText(report));
}

std::string ApplicationErrorText(const core::Error& error, const std::filesystem::path& programFile) {
    std::uintptr_t address = reinterpret_cast<std::uintptr_t>(error.address());
    if (address) {
        Dl_info info;
        // Subtracting the load base gives an offset that stays the same wherever the module is
        // loaded: 0x7F0000001234 in a module at 0x7F0000000000 prints as 0000000000001234. When no
        // module is found, the raw address is printed.
        if (dladdr(error.address(), &info) && info.dli_fbase)
            address -= reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    }
    char hex[32];
    std::snprintf(hex, sizeof hex, "%016" PRIXPTR, address);
    std::string message = error.message();
    std::string text = "Exception " + std::string(error.kindName()) + " in module " +
                       core::cp950::FromPath(programFile.filename()) + " at " + hex + ".\n" + message;
    // Emptiness is tested first because back() needs a character. A CP950 trail byte is 0x40 or
    // higher, so a last byte equal to '.' is a real full stop.
    if (message.empty() || message.back() != '.') text += '.';
    text += '\n';
    return text;
}

}  // namespace db
