#pragma once
// The database side of the window: the connection SQLConnection1 with its two
// query objects, opened and bound at start-up, and the product writer.
#include <filesystem>
#include <memory>
#include <string>

#include "core/Error.h"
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

struct WriteCounts {
    int written = 0;
    int skipped = 0;
};

// The database write ("資料寫入"): every staged record whose code is not yet known
// is inserted into PRODUCT, committed at once, then "階段作業完成!" is shown.
// Throws core::Error on a database failure (records written before it stay
// written); `counts` holds what was done so far either way. A connection lost in
// an earlier write (server stopped, network gone) is made anew by the first
// statement, so running the write again completes it. dryRun: the existence
// checks run and the counts are made (a code that the run would have inserted
// earlier counts as skipped), nothing is inserted, no completion message.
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
