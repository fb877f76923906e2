#pragma once
// Raising the database layer's failures as core::Error.
//
// Every failure carries the code address at which it was raised (the caller of
// these functions), which the "Application Error" box shows.
//
// Failures of a connect are raised as DatabaseFailure, which also keeps what the
// message text does not say reliably: what the failure is about, and for a refusal
// of the client library the codes of its status vector. The start-up hint
// (db/StartupHint.h) decides by these, never by the message text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Error.h"

namespace db {

// What a failure is about, as the code that raised it knows it.
enum class Cause : unsigned char {
    Unknown,                 // nothing beyond the message
    ConnectionsFileMissing,  // the connections file is not there
    DriverNameMissing,       // the connection's section (or its DriverName) is missing
    DriverLibraryNotSet,     // the drivers file gives no LibraryName or VendorLib for the driver
    DriverLibraryUnknown,    // LibraryName is not the built-in driver's
    DriverFunctionUnknown,   // GetDriverFunc is not the built-in driver's
    DatabaseMissing,         // no Database setting
    ClientLibrary,           // VendorLib cannot be loaded, or lacks an entry of the client API
    Refused,                 // the client library failed a call: see status()
    ProductColumns,          // PRODUCT lacks a column the staging table binds, or holds it as another kind
    SettingsFileUnreadable,  // registry.ini, the connections or the drivers file is no readable regular file
};

// The codes of a client library status vector.
struct StatusCodes {
    std::vector<std::intptr_t> errors;  // the isc_arg_gds codes in order (the first is the main one)
    std::intptr_t osError = 0;          // the operating system's error number (isc_arg_unix), else 0
    std::vector<std::string> texts;     // the text arguments (constraint, table names) in order
    bool abandoned = false;             // the link did not answer and was closed (db::CancelWatcher)
};

class DatabaseFailure : public core::Error {
public:
    DatabaseFailure(Cause cause, const std::string& message, const void* address, StatusCodes status = {},
                    core::ErrorKind kind = core::ErrorKind::DatabaseError)
        : core::Error(kind, message, address), cause_(cause), status_(std::move(status)) {}

    Cause cause() const noexcept { return cause_; }
    const StatusCodes& status() const noexcept { return status_; }
    // Whether the status vector holds this code anywhere.
    bool hasCode(std::intptr_t code) const;

private:
    Cause cause_;
    StatusCodes status_;
};

// Raises core::Error(kind, message) with the caller's code address.
[[noreturn]] void Fail(core::ErrorKind kind, const std::string& message);
// EDatabaseError without a name in front.
[[noreturn]] void FailDatabase(const std::string& message);
// EDatabaseError without a name in front, as a DatabaseFailure of that cause.
[[noreturn]] void FailDatabase(Cause cause, const std::string& message);
// EDatabaseError with the object's name, a colon and a blank in front.
[[noreturn]] void FailNamed(std::string_view object, const std::string& message);
[[noreturn]] void FailNamed(std::string_view object, Cause cause, const std::string& message);
// EDatabaseError for a call the client library failed, with its status codes.
[[noreturn]] void FailRefused(const std::string& message, StatusCodes status);

}  // namespace db
