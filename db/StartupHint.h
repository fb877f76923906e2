#pragma once
// The line a failed start-up leads with: what is wrong, in the shop clerk's words
// (Traditional Chinese, CP950), and what to do about it. The technical text of the
// failure (ApplicationErrorText) follows it unchanged.
//
// The hint is chosen by what the failure carries (db::DatabaseFailure: its cause
// and the client library's status codes), never by its message text, and names
// the files, the database and the server from the settings that were looked up.
// It never holds the password: the settings read for it leave it out.
#include <filesystem>
#include <string>

#include "core/Error.h"
#include "db/Settings.h"

namespace db {

// What a start-up looked at: where the settings files were looked for, and what
// the connection's section and its driver's section say.
struct SettingsContext {
    std::filesystem::path registryFile;  // the per-user registry.ini, as RegistryFilePath() computes it
    SettingsFiles files;                 // the settings files, as LocateSettingsFiles() found them
    bool connectionsNamed = false;       // registry.ini named the connections file (else: beside the program)
    bool driversNamed = false;           // ... the drivers file
    bool driversFileFound = false;       // the drivers file is there
    bool connectionSection = false;      // the connections file has the connection's section
    bool driverSection = false;          // the drivers file has the section of driverName
    std::string driverName;              // DriverName, trimmed
    std::string database;                // Database, trimmed (CP950, as the file holds it)
    std::string serverPort;              // "Server Port", trimmed
    std::string vendorLib;               // the driver's VendorLib, trimmed
    // The first of the settings files that is there and cannot be read (a folder,
    // a named pipe, a device, larger than 1 MB), and what it is (UTF-8); empty
    // when each could be read or is missing.
    std::filesystem::path unreadableFile;
    std::string unreadableKind;
};

// Looks the settings up as a connect of the program at `programFile` does. Never
// throws for missing or unreadable files: what is not there stays empty.
SettingsContext LookUpSettings(const std::filesystem::path& programFile);

// One line (no line break) naming what is wrong and what to do, for a failure of
// the connect and binding at start-up; a general line for any other failure.
std::string StartupHint(const core::Error& error, const SettingsContext& settings);

// The whole text of a failed start-up: the hint, a blank line, then
// ApplicationErrorText(error, programFile) as it stands.
std::string StartupFailureText(const core::Error& error, const std::filesystem::path& programFile);

}  // namespace db
