#pragma once
// The Firebird client library (legacy ISC API), loaded at run time with dlopen
// under the name the drivers file gives as VendorLib ("libfbclient.so.2").
//
// A library once loaded stays loaded for the life of the process: the client
// starts threads and registers exit handlers, and unloading it under them is not
// safe.
#include <ibase.h>

#include <string>

#include "db/Fail.h"

namespace db {

struct FbClient {
    decltype(&::isc_attach_database) attach_database;
    decltype(&::isc_detach_database) detach_database;
    decltype(&::isc_drop_database) drop_database;
    decltype(&::isc_start_multiple) start_multiple;
    decltype(&::isc_commit_transaction) commit_transaction;
    decltype(&::isc_commit_retaining) commit_retaining;
    decltype(&::isc_rollback_transaction) rollback_transaction;
    decltype(&::isc_dsql_allocate_statement) dsql_allocate_statement;
    decltype(&::isc_dsql_prepare) dsql_prepare;
    decltype(&::isc_dsql_describe) dsql_describe;
    decltype(&::isc_dsql_describe_bind) dsql_describe_bind;
    decltype(&::isc_dsql_execute) dsql_execute;
    decltype(&::isc_dsql_execute2) dsql_execute2;
    decltype(&::isc_dsql_execute_immediate) dsql_execute_immediate;
    decltype(&::isc_dsql_fetch) dsql_fetch;
    decltype(&::isc_dsql_free_statement) dsql_free_statement;
    decltype(&::isc_dsql_sql_info) dsql_sql_info;
    decltype(&::isc_open_blob2) open_blob2;
    decltype(&::isc_get_segment) get_segment;
    decltype(&::isc_close_blob) close_blob;
    decltype(&::fb_interpret) interpret;
    decltype(&::isc_database_info) database_info;
    // Null when the library lacks it (a client older than Firebird 2.5).
    decltype(&::fb_cancel_operation) cancel_operation = nullptr;

    // Loads the library (once per name) and finds every entry above. Throws
    // core::Error (EDatabaseError) "Unable to Load <library>" or
    // "Unable to Find Procedure <entry>".
    static const FbClient& Load(const std::string& library);

    // The status vector's messages, one line each, joined with "\n".
    std::string message(const ISC_STATUS* status) const;
};

// The first error code of a status vector (0 when there is none).
inline ISC_STATUS FirstError(const ISC_STATUS* status) { return (status[0] == 1 && status[1] != 0) ? status[1] : 0; }

// Whether the status vector says the attachment is gone (the server stopped, the
// network failed, the database was shut down): the connection must be made anew.
bool ConnectionLost(const ISC_STATUS* status);

// The error codes and the operating system's error number of a status vector
// (warnings after isc_arg_warning are left out).
StatusCodes ReadStatusCodes(const ISC_STATUS* status);

}  // namespace db
