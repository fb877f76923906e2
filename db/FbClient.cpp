#include "db/FbClient.h"

#include <dlfcn.h>

#include <iberror.h>

#include <bit>
#include <map>
#include <memory>
#include <mutex>

#include "core/StopSignals.h"
#include "db/Fail.h"

namespace db {

namespace {

template <class F>
void Find(void* lib, const char* entry, F& fn) {
    void* p = dlsym(lib, entry);
    if (!p) FailDatabase(Cause::ClientLibrary, std::string("Unable to Find Procedure ") + entry);
    fn = reinterpret_cast<F>(p);
}

// Asked by the client before it shuts its engine down. On SIGINT or SIGTERM it
// would do so under a running command, every attachment of the process gone and
// the program left running without them; once the program handles those
// signals itself (core::StopSignals), it says no and the program stops its own way.
int RefuseShutdownOnSignal(const int reason, const int /*mask*/, void* /*arg*/) {
    return reason == fb_shutrsn_signal && core::StopSignals::installed() ? 1 : 0;
}

}  // namespace

const FbClient& FbClient::Load(const std::string& library) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<FbClient>> loaded;
    std::lock_guard lock(mutex);
    if (auto it = loaded.find(library); it != loaded.end()) return *it->second;

    // Loading the client and registering with it can already put its signal
    // handlers in (see core::StopSignals).
    const core::StopSignals::HeldAround held;
    void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) FailDatabase(Cause::ClientLibrary, "Unable to Load " + library);
    auto c = std::make_unique<FbClient>();
    Find(lib, "isc_attach_database", c->attach_database);
    Find(lib, "isc_detach_database", c->detach_database);
    Find(lib, "isc_drop_database", c->drop_database);
    Find(lib, "isc_start_multiple", c->start_multiple);
    Find(lib, "isc_commit_transaction", c->commit_transaction);
    Find(lib, "isc_commit_retaining", c->commit_retaining);
    Find(lib, "isc_rollback_transaction", c->rollback_transaction);
    Find(lib, "isc_dsql_allocate_statement", c->dsql_allocate_statement);
    Find(lib, "isc_dsql_prepare", c->dsql_prepare);
    Find(lib, "isc_dsql_describe", c->dsql_describe);
    Find(lib, "isc_dsql_describe_bind", c->dsql_describe_bind);
    Find(lib, "isc_dsql_execute", c->dsql_execute);
    Find(lib, "isc_dsql_execute2", c->dsql_execute2);
    Find(lib, "isc_dsql_execute_immediate", c->dsql_execute_immediate);
    Find(lib, "isc_dsql_fetch", c->dsql_fetch);
    Find(lib, "isc_dsql_free_statement", c->dsql_free_statement);
    Find(lib, "isc_dsql_sql_info", c->dsql_sql_info);
    Find(lib, "isc_open_blob2", c->open_blob2);
    Find(lib, "isc_get_segment", c->get_segment);
    Find(lib, "isc_close_blob", c->close_blob);
    Find(lib, "fb_interpret", c->interpret);
    Find(lib, "isc_database_info", c->database_info);
    c->cancel_operation = reinterpret_cast<decltype(&::fb_cancel_operation)>(dlsym(lib, "fb_cancel_operation"));
    if (auto* callback = reinterpret_cast<decltype(&::fb_shutdown_callback)>(dlsym(lib, "fb_shutdown_callback"))) {
        ISC_STATUS_ARRAY status;
        callback(status, RefuseShutdownOnSignal, fb_shut_confirmation, nullptr);
    }
    // Deliberately never dlclose'd (see the header).
    return *loaded.emplace(library, std::move(c)).first->second;
}

std::string FbClient::message(const ISC_STATUS* status) const {
    std::string text;
    char buffer[1024];
    const ISC_STATUS* p = status;
    while (interpret(buffer, sizeof buffer, &p) > 0) {
        if (!text.empty()) text += '\n';
        text += buffer;
    }
    return text;
}

bool ConnectionLost(const ISC_STATUS* status) {
    // Every code of the vector counts: the network failure is often the second
    // line, under a general "connection lost" or "Error reading data".
    for (const ISC_STATUS* p = status; *p != isc_arg_end;) {
        ISC_STATUS arg = *p++;
        ISC_STATUS value = *p++;
        if (arg == isc_arg_gds) {
            switch (value) {
                case isc_network_error:
                case isc_net_read_err:
                case isc_net_write_err:
                case isc_lost_db_connection:
                case isc_conn_lost:
                case isc_att_shutdown:
                case isc_shutdown:
                case isc_bad_db_handle: return true;
                default: break;
            }
        } else if (arg == isc_arg_cstring) {
            ++p;  // a length and a pointer
        }
    }
    return false;
}

StatusCodes ReadStatusCodes(const ISC_STATUS* status) {
    StatusCodes codes;
    for (const ISC_STATUS* p = status; *p != isc_arg_end;) {
        const ISC_STATUS arg = *p++;
        if (arg == isc_arg_warning) break;
        const ISC_STATUS value = *p++;
        if (arg == isc_arg_gds) {
            if (value != 0) codes.errors.push_back(value);
        } else if (arg == isc_arg_unix) {
            if (codes.osError == 0) codes.osError = value;
        } else if (arg == isc_arg_string || arg == isc_arg_interpreted || arg == isc_arg_sql_state) {
            // The vector holds the text's address as a number.
            if (arg == isc_arg_string && value) codes.texts.emplace_back(std::bit_cast<const char*>(value));
        } else if (arg == isc_arg_cstring) {
            // A length, then a pointer.
            const auto* text = std::bit_cast<const char*>(*p++);
            if (text && value > 0) codes.texts.emplace_back(text, static_cast<std::size_t>(value));
        }
    }
    return codes;
}

}  // namespace db
