#pragma once
// The connection's settings: the two settings files, where they are found, and
// the settings list that a connect reads from them.
//
// File format (both files): every line is trimmed; empty lines and lines that
// begin with ";" are skipped; "[name]" opens a section (found without regard to
// letter case); any other line belongs to the current section, blanks around its
// first "=" removed; lines before the first section are ignored. Text is taken
// byte for byte as the users' files hold it (CP950 on the shop's machines).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {

// An ordered list of "name=value" lines; a setting is found by name without
// regard to letter case (the first line of that name wins) and its value is the
// text after the first "=".
class ParamList {
public:
    void add(std::string_view line);
    bool empty() const { return lines_.empty(); }
    std::size_t size() const { return lines_.size(); }
    // The lines as they stand ("name=value").
    const std::vector<std::string>& lines() const { return lines_; }

    // The value of the first line of that name; nothing when no line has it.
    std::optional<std::string> find(std::string_view name) const;
    // The value, or empty text when no line has it.
    std::string value(std::string_view name) const;
    // Yes only for "True" in any letter case, blanks around it ignored.
    bool yes(std::string_view name) const;
    // Removes every line of that name, its bytes overwritten first (a password
    // kept no longer than the connect needs it).
    void forget(std::string_view name);

private:
    std::vector<std::string> lines_;
};

// How reading a settings file went: a missing file is no failure (it has no
// sections); `failure` is the technical text of one that is there and cannot be
// read (a folder, a named pipe, a device, larger than kMaxSettingsFileBytes, a
// read error), else empty. The file is read as sheets are (core::ReadRegularFile):
// without blocking, bounded in size.
struct SettingsFileRead;

class IniFile {
public:
    // Throws DatabaseFailure(Cause::SettingsFileUnreadable) with the technical text
    // of a file that is there and cannot be read; a missing file gives a file
    // without sections.
    static IniFile Read(const std::filesystem::path& path);
    // The same, never throwing.
    static SettingsFileRead TryRead(const std::filesystem::path& path);
    static IniFile Parse(std::string_view content);

    // The section of that name (without regard to letter case); nothing when the
    // file has none. Two sections of one name read as one, in file order.
    const ParamList* section(std::string_view name) const;

private:
    std::vector<std::pair<std::string, ParamList>> sections_;
};

// Settings files are a few KB; a larger one is no settings file.
inline constexpr std::uintmax_t kMaxSettingsFileBytes = std::uintmax_t{1} << 20;

struct SettingsFileRead {
    IniFile file;
    bool missing = false;
    std::string failure;  // CP950
    std::string kind;     // UTF-8, for the start-up hint: what the file is ("具名管道"), or why it cannot be read
};

// Where the connections file and the drivers file are.
struct SettingsFiles {
    std::filesystem::path connections;
    std::filesystem::path drivers;
};

// The per-user file that may name the two settings files:
// $XDG_CONFIG_HOME/itemfeed/registry.ini, else ~/.config/itemfeed/registry.ini.
std::filesystem::path RegistryFilePath();

// The values "Connection Registry File" and "Driver Registry File" of section
// [Software\Borland\DBExpress] of the registry file; when the file or a value is
// missing or empty, "dbxconnections.ini" / "dbxdrivers.ini" in the folder of
// `programFile`. A registry file that cannot be read throws (IniFile::Read).
SettingsFiles LocateSettingsFiles(const std::filesystem::path& programFile);

// What the first step of every connect reads.
struct ConnectionSettings {
    std::string driverName;
    ParamList params;           // the connections file's section, as a whole
    std::string libraryName;    // the drivers file's "LibraryName" (trimmed)
    std::string vendorLib;      // "VendorLib" (trimmed)
    std::string getDriverFunc;  // "GetDriverFunc" (trimmed)
};

// Reads the settings for a connect. Throws core::Error (EDatabaseError):
//   "Settings file '<path>' cannot be read: ..." (any of the three files)
//   "Connection name missing"
//   "Driver/Connection Registry File '<path>' not found"
//   "Missing DriverName property"
//   "<object>: DLL/Shared Library Name not Set"
//   "Missing Database property"
ConnectionSettings ReadSettings(const SettingsFiles& files, std::string_view connectionName,
                                std::string_view objectName);

}  // namespace db
