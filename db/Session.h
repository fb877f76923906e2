#pragma once
// The database side of the window: the connection SQLConnection1 with its two
// query objects, opened and bound at start-up, and the product writer.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/Error.h"
#include "core/ImportReport.h"
#include "core/Prompts.h"
#include "core/Table.h"

namespace db {

class Session;

struct SessionDeleter {
    void operator()(Session* s) const;
};
using SessionPtr = std::unique_ptr<Session, SessionDeleter>;

// Connects with the settings of the connections file (section "Ledgra"), located
// through the per-user registry.ini or beside `programFile`, and binds the staging
// table `product` (closed, fields declared) to PRODUCT. Shows the busy pointer
// while connecting. Throws core::Error on any failure; the caller ends start-up
// with the "Application Error" box.
SessionPtr ConnectAndBind(const std::filesystem::path& programFile, core::Table& product, core::Prompts& prompts);

enum class WriteMode;
struct WriteOptions;

// The database write ("資料寫入") or its check over the session's query objects
// (see db/Writer.h): every staged record gets its line in `report`, whose kind,
// database (the Database setting, never the password) and written columns are set
// here. Throws core::Error on a failure that ends the write (records written
// before it stay written) with `report` holding every record's outcome. A
// connection lost in an earlier write (server stopped, network gone) is made anew
// by the first statement, so running the write again completes it.
void WriteProducts(Session& session, core::Table& product, core::Prompts& prompts, core::Report& report,
                   WriteMode mode);
// The same with options beyond the mode (the per-row path, a clock); the widths
// come from the session's PRODUCT columns.
void WriteProducts(Session& session, core::Table& product, core::Prompts& prompts, core::Report& report,
                   const WriteOptions& options);

// The user asks to stop the running command (取消, Escape): a statement of the
// session that runs or waits is cancelled (db::CancelWatcher). Thread-safe.
void RequestCancel(Session& session);
// Lends the session's connection a runner for its client calls (see
// Connection::setCallRunner); an empty one takes it back.
void SetCallRunner(Session& session, std::function<void(const std::function<void()>&)> runner);
// Whether the watcher had to cancel a statement of the last command (its stop
// was asked while the statement ran or waited).
bool CancelledAStatement(const Session& session);

// The closing box of a write that ran to its end: "階段作業完成!", a line break,
// and the figures ("已寫入 %d 筆，已存在略過 %d 筆"; the skipped are the known and
// the duplicates).
std::string WriteDoneText(const core::Report& report);
// The figures of the update mode, appended to a write's or check's figures:
// "，已更新 U 筆，無變更 N 筆，無法更新 C 筆" (empty when the report has none).
std::string UpdateFigures(const core::Report& report);

struct WriteCounts {
    int written = 0;  // written, or in a dry run would be
    int skipped = 0;  // known or duplicate
};
// The write as counts only, for callers without a report: dryRun runs the check
// (nothing is written, no box); otherwise the write, ending with WriteDoneText.
void WriteProducts(Session& session, core::Table& product, core::Prompts& prompts, WriteCounts& counts,
                   bool dryRun = false);

// The text of the "Application Error" box that ends start-up:
//   "Exception <kind> in module <program file name> at <address>." line break
//   the message, with a full stop added when it does not end in one, line break.
// The address is the code address at which the error was raised, as an offset
// into the module that holds it (16 hex digits), or zeros where none is known.
// Line breaks are "\n". The message stays CP950; the program file's name is
// file-system text, as it stands.
std::string ApplicationErrorText(const core::Error& error, const std::filesystem::path& programFile);

}  // namespace db
