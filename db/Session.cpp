#include "db/Session.h"

#include "core/Cp950.h"

#include <dlfcn.h>

#include <cinttypes>
#include <cstdio>

#include "db/SessionObjects.h"
#include "db/Staging.h"
#include "db/Writer.h"

namespace db {

void SessionDeleter::operator()(Session* s) const { delete s; }

namespace {

// Lends the connection the prompts of the running step (for the busy pointer
// of a connect) and takes them back at its end.
class PromptsLent {
public:
    PromptsLent(Connection& c, core::Prompts& p) : connection_(c) { connection_.setPrompts(&p); }
    ~PromptsLent() { connection_.setPrompts(nullptr); }

private:
    Connection& connection_;
};

}  // namespace

SessionPtr ConnectAndBind(const std::filesystem::path& programFile, core::Table& product, core::Prompts& prompts) {
    SessionPtr session(new Session(LocateSettingsFiles(programFile)));
    {
        PromptsLent lent(session->SQLConnection1, prompts);
        session->SQLConnection1.open();
    }
    BindStagingTable(session->SQLConnection1, product);
    return session;
}

void WriteProducts(Session& session, core::Table& product, core::Prompts& prompts, WriteCounts& counts, bool dryRun) {
    // A connection lost in an earlier write is made anew by the first statement.
    PromptsLent lent(session.SQLConnection1, prompts);
    WriteStagedProducts(session.SQLQuery1, session.SQLQuery2, product, prompts, counts, dryRun);
}

std::string ApplicationErrorText(const core::Error& error, const std::filesystem::path& programFile) {
    std::uintptr_t address = reinterpret_cast<std::uintptr_t>(error.address());
    if (address) {
        Dl_info info;
        if (dladdr(error.address(), &info) && info.dli_fbase)
            address -= reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    }
    char hex[32];
    std::snprintf(hex, sizeof hex, "%016" PRIXPTR, address);
    std::string message = error.message();
    std::string text = "Exception " + std::string(error.kindName()) + " in module " +
                       core::cp950::FromPath(programFile.filename()) + " at " + hex + ".\n" + message;
    if (message.empty() || message.back() != '.') text += '.';
    text += '\n';
    return text;
}

}  // namespace db
