/*
 * Turns the settings files into the values a connect needs. LocateSettingsFiles consults the
 * registry file to settle which two files count; ReadSettings then goes from the connection's
 * section through its DriverName to the drivers file's section of that name, and stops at the
 * first gap with a Cause that the start-up hint later relies on. Both go through IniFile, which
 * splits a file into named ParamLists. TryRead reports trouble in its result, while Read turns an
 * unreadable file into a throw and lets a missing one pass as empty.
 */
#include "db/Settings.h"

#include "core/Cp950.h"
#include "core/RegularFile.h"
#include "core/Text.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <variant>

#include "db/Fail.h"

namespace db {

namespace {

// The name part of a "name=value" line, or nothing for a line without "=".
std::optional<std::string_view> NameOf(std::string_view line) {
    // The result is a view into `line` and lives no longer than it. The name is not trimmed here;
    // Parse has already removed the blanks around the "=".
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return line.substr(0, eq);
}

}  // namespace

// Appends without looking for an earlier line of the same name; find stops at the first, so a
// later duplicate is kept but has no effect on lookups.
void ParamList::add(std::string_view line) { lines_.emplace_back(line); }

std::optional<std::string> ParamList::find(std::string_view name) const {
    for (const auto& line : lines_) {
        auto n = NameOf(line);
        // Skips the name and its first "=", so a value may itself hold one: "Database=a=b" gives
        // "a=b".
        if (n && core::EqualsIgnoringAsciiCase(*n, name)) return line.substr(n->size() + 1);
    }
    return std::nullopt;
}

// A missing setting and an empty one look alike here; find tells them apart.
std::string ParamList::value(std::string_view name) const { return find(name).value_or(std::string()); }

bool ParamList::yes(std::string_view name) const {
    return core::EqualsIgnoringAsciiCase(core::TrimEnds(value(name)), "True");
}

void ParamList::forget(std::string_view name) {
    std::erase_if(lines_, [&](std::string& line) {
        const auto n = NameOf(line);
        if (!n || !core::EqualsIgnoringAsciiCase(*n, name)) return false;
        // Wiped while the list still owns the bytes. A plain memset before the string is destroyed
        // could be optimised away; explicit_bzero is not.
        explicit_bzero(line.data(), line.size());
        return true;
    });
}

// Ends in one of three ways: a parsed file, `missing` set, or `failure` and `kind` set together,
// the first as technical text and the second for the hint.
SettingsFileRead IniFile::TryRead(const std::filesystem::path& path) {
    using Kind = core::FileReadFailure::Kind;
    SettingsFileRead read;
    auto bytes = core::ReadRegularFile(path, kMaxSettingsFileBytes);
    if (auto* content = std::get_if<std::string>(&bytes)) {
        // Parse copies each line it keeps into strings of its own, so the raw content can be wiped
        // afterwards.
        read.file = Parse(*content);
        // The connections file holds the password: its text is not left behind.
        explicit_bzero(content->data(), content->size());
        return read;
    }
    const core::FileReadFailure& f = std::get<core::FileReadFailure>(bytes);
    std::string why;
    switch (f.kind) {
        case Kind::OpenFailed:
            // ENOTDIR counts as missing too: a part of the path that should be a folder is a file.
            // A non-empty `what` means that something stands at the path, so that case stays a
            // failure.
            if (!*f.what && (f.error == ENOENT || f.error == ENOTDIR)) {
                read.missing = true;
                return read;
            }
            why = *f.what ? std::string("it is ") + f.what + ", not a regular file" : std::strerror(f.error);
            read.kind = *f.what ? "不是一般檔案" : "無法開啟：" + std::string(std::strerror(f.error));
            break;
        case Kind::Folder:
            why = "it is a folder, not a regular file";
            read.kind = "是資料夾，不是檔案";
            break;
        case Kind::NotRegular:
            why = std::string("it is ") + f.what + ", not a regular file";
            // Compared by wording, so these literals must match the texts the file reader puts in
            // `what`; a text not listed gets the general phrase.
            read.kind = std::string_view(f.what) == "a named pipe" ? "是具名管道，不是一般檔案"
                        : std::string_view(f.what) == "a device"   ? "是裝置，不是一般檔案"
                                                                   : "不是一般檔案";
            break;
        case Kind::TooLarge:
            // The 1 MB in both texts restates kMaxSettingsFileBytes (1 << 20) by hand, so a change
            // of the limit has to be made here as well.
            why = "it is larger than 1 MB, which no settings file is";
            read.kind = "大於 1 MB，不是設定檔";
            break;
        case Kind::ReadFailed:
            why = std::string("it could not be read to its end: ") + std::strerror(f.error);
            read.kind = "讀取失敗：" + std::string(std::strerror(f.error));
            break;
        case Kind::OutOfMemory:
            why = "not enough memory to read it";
            read.kind = "記憶體不足";
            break;
    }
    // The fixed prefix keeps `failure` non-empty in every failing case, which is what Read and
    // ReadSettings test.
    read.failure = "Settings file '" + core::cp950::FromPath(path) + "' cannot be read: " + why;
    return read;
}

IniFile IniFile::Read(const std::filesystem::path& path) {
    SettingsFileRead read = TryRead(path);
    if (!read.failure.empty()) FailDatabase(Cause::SettingsFileUnreadable, read.failure);
    // A member of a local object is not moved on return by itself; without std::move the sections
    // would be copied.
    return std::move(read.file);
}

IniFile IniFile::Parse(std::string_view content) {
    IniFile file;
    ParamList* current = nullptr;
    std::size_t pos = 0;
    // Position equal to the size is allowed and gives one last empty line, which is skipped. For
    // "a\n" the rounds start at 0 and 2, then pos is 3 and the loop ends.
    while (pos <= content.size()) {
        auto end = content.find('\n', pos);
        if (end == std::string_view::npos) end = content.size();
        std::string line = core::TrimEnds(content.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            std::string name = core::TrimEnds(std::string_view(line).substr(1, line.size() - 2));
            current = nullptr;
            // A repeated header continues the earlier section, so [A] x=1, [B], [a] y=2 leaves x
            // and y together under A.
            for (auto& [n, list] : file.sections_)
                if (core::EqualsIgnoringAsciiCase(n, name)) current = &list;
            if (!current) {
                file.sections_.emplace_back(name, ParamList());
                // Growing the vector may move its elements, so the pointer is taken after
                // emplace_back; sections are added nowhere else in the loop.
                current = &file.sections_.back().second;
            }
            continue;
        }
        if (!current) continue;  // before the first section
        auto eq = line.find('=');
        if (eq == std::string::npos) {
            // Kept in the list, though find cannot return a line without "=".
            current->add(line);
        } else {
            // Only the blanks at the first "=" go: "Database = a = b" is stored as "Database=a =
            // b".
            std::string entry = core::TrimEnds(std::string_view(line).substr(0, eq));
            entry += '=';
            entry += core::TrimEnds(std::string_view(line).substr(eq + 1));
            current->add(entry);
        }
    }
    return file;
}

const ParamList* IniFile::section(std::string_view name) const {
    for (const auto& [n, list] : sections_)
        if (core::EqualsIgnoringAsciiCase(n, name)) return &list;
    return nullptr;
}

std::filesystem::path RegistryFilePath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, and the home folder is used as if the variable were
    // unset.
    if (xdg && *xdg && xdg[0] == '/') return std::filesystem::path(xdg) / "itemfeed" / "registry.ini";
    std::string home;
    if (const char* h = std::getenv("HOME"); h && *h) {
        home = h;
    } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
    return std::filesystem::path(home) / ".config" / "itemfeed" / "registry.ini";
}

SettingsFiles LocateSettingsFiles(const std::filesystem::path& programFile) {
    const auto folder = programFile.parent_path();
    // The defaults stand first and each registry value replaces its own file alone, so naming one
    // file leaves the other beside the program.
    SettingsFiles files{folder / "dbxconnections.ini", folder / "dbxdrivers.ini"};
    IniFile registry = IniFile::Read(RegistryFilePath());
    if (const ParamList* key = registry.section("Software\\Borland\\DBExpress")) {
        if (auto v = key->value("Connection Registry File"); !v.empty()) files.connections = v;
        if (auto v = key->value("Driver Registry File"); !v.empty()) files.drivers = v;
    }
    return files;
}

ConnectionSettings ReadSettings(const SettingsFiles& files, std::string_view connectionName,
                                std::string_view objectName) {
    if (connectionName.empty()) FailDatabase("Connection name missing");
    // TryRead, because a missing connections file must be an error of its own; Read would give an
    // empty file and the complaint would be about DriverName.
    SettingsFileRead connections = IniFile::TryRead(files.connections);
    if (!connections.failure.empty()) FailDatabase(Cause::SettingsFileUnreadable, connections.failure);
    if (connections.missing)
        FailDatabase(Cause::ConnectionsFileMissing,
                     "Driver/Connection Registry File '" + core::cp950::FromPath(files.connections) + "' not found");

    ConnectionSettings s;
    // An absent section leaves the list empty and so ends as DriverNameMissing below; the hint
    // tells the two cases apart.
    if (const ParamList* section = connections.file.section(connectionName)) s.params = *section;

    s.driverName = s.params.value("DriverName");
    if (s.driverName.empty()) FailDatabase(Cause::DriverNameMissing, "Missing DriverName property");

    IniFile drivers = IniFile::Read(files.drivers);
    ParamList none;
    const ParamList* driver = drivers.section(s.driverName);
    // A missing drivers file or section is treated as an empty one, so both end as
    // DriverLibraryNotSet. GetDriverFunc is not checked here and may be left empty.
    if (!driver) driver = &none;
    s.libraryName = core::TrimEnds(driver->value("LibraryName"));
    s.vendorLib = core::TrimEnds(driver->value("VendorLib"));
    s.getDriverFunc = core::TrimEnds(driver->value("GetDriverFunc"));
    if (s.libraryName.empty() || s.vendorLib.empty())
        FailNamed(objectName, Cause::DriverLibraryNotSet, "DLL/Shared Library Name not Set");

    if (core::TrimEnds(s.params.value("Database")).empty())
        FailDatabase(Cause::DatabaseMissing, "Missing Database property");
    return s;
}

}  // namespace db
