/*
 * Turns a start-up failure into one line of Chinese advice for the clerk, followed by the
 * technical text of the error box. LookUpSettings reads the settings files again and gathers in a
 * SettingsContext the facts that a hint may name. HintFor then picks a text by the failure's
 * Cause, and for a call the client library refused, Refused decides by the status codes. The
 * functions that build the texts work from that context and open no file themselves, so it must be
 * filled before them. Errors without a recognised cause get the general advice.
 */
#include "db/StartupHint.h"

#include <ibase.h>
#include <iberror.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "core/Cp950.h"
#include "core/Text.h"
#include "db/Connection.h"
#include "db/Fail.h"
#include "db/Session.h"

namespace db {

namespace {

using core::Big5;

// The port of a server address that names none.
constexpr std::string_view kDefaultPort = "3050";
// What the drivers file's section of the built-in driver holds.
constexpr std::string_view kLibraryName = "libsqlib.so";
constexpr std::string_view kDriverFunction = "getSQLDriverINTERBASE";
// Besides being advice for the drivers file, this is the name shown when a client library fails to
// load and no VendorLib was found in the settings.
constexpr std::string_view kVendorLib = "libfbclient.so.2";

std::string Path(const std::filesystem::path& path) { return core::cp950::FromPath(path); }

// Where a Database setting that names a server points (see NamesServer): the host,
// the port ("Server Port" completes "host:path" as the connect does, else 3050)
// and the file's path on that server.
struct ServerAddress {
    std::string host;
    std::string port;
    std::string path;
};

ServerAddress AddressOf(const std::string& database, const std::string& serverPort) {
    ServerAddress a;
    std::string hostPort;
    // Marks the host:path spelling, the one form that "Server Port" completes.
    bool legacy = false;
    if (const auto scheme = database.find("://"); scheme != std::string::npos) {
        // inet://host[:port]/path
        const std::string rest = database.substr(scheme + 3);
        const auto slash = rest.find('/');
        hostPort = rest.substr(0, slash);
        a.path = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
        const auto colon = hostPort.rfind(':');
        // Without a colon the position is npos, so the whole text becomes the host and the port
        // stays empty for the default below.
        a.host = hostPort.substr(0, colon);
        if (colon != std::string::npos) a.port = hostPort.substr(colon + 1);
    } else if (database.rfind("\\\\", 0) == 0) {
        // \\host\path (named pipes: no port)
        const auto backslash = database.find('\\', 2);
        // The host starts at index 2, behind the two leading backslashes: \\shop\c:\data.fdb gives
        // host shop and path c:\data.fdb. The drive's colon is why this form has to be tested
        // before host:path.
        a.host = database.substr(2, backslash == std::string::npos ? std::string::npos : backslash - 2);
        a.path = backslash == std::string::npos ? std::string() : database.substr(backslash + 1);
    } else {
        // host:path or host/port:path
        legacy = true;
        // The first colon divides, so a drive letter stays in the path: "db1:c:\shop.fdb" gives
        // "c:\shop.fdb". In "db1/3051:/srv/shop.fdb" the part before the colon then splits at its
        // slash into db1 and 3051.
        const auto colon = database.find(':');
        hostPort = database.substr(0, colon);
        a.path = colon == std::string::npos ? std::string() : database.substr(colon + 1);
        const auto slash = hostPort.find('/');
        a.host = hostPort.substr(0, slash);
        if (slash != std::string::npos) a.port = hostPort.substr(slash + 1);
    }
    // A port written in the address wins, then "Server Port" for host:path, then the default.
    if (a.port.empty()) a.port = legacy && !serverPort.empty() ? serverPort : std::string(kDefaultPort);
    return a;
}

// The database file as the clerk knows it: the setting for a local file, the
// path and its server for a server's file.
std::string DatabaseFile(const SettingsContext& s) {
    // "db1:/srv/shop.fdb" is shown as /srv/shop.fdb with db1 in brackets behind it, while a local
    // path is shown unchanged.
    if (!NamesServer(s.database)) return s.database;
    const ServerAddress a = AddressOf(s.database, s.serverPort);
    return a.path + Big5("（伺服器 ") + a.host + Big5("）");
}

std::string ConnectionsFileMissing(const SettingsContext& s) {
    const std::string file = Path(s.files.connections);
    // The remedy depends on who chose the path: a wrong entry is put right in the registry file,
    // whereas a missing default file is to be placed beside the program.
    if (s.connectionsNamed)
        return Path(s.registryFile) + Big5(" 指定的連線設定檔 ") + file + Big5(" 不存在：請修正 ") +
               Path(s.registryFile) + Big5(" 的 Connection Registry File，或把連線設定檔放到該處。");
    return Big5("找不到連線設定檔 ") + file + Big5("：請把 dbxconnections.ini 放在程式的資料夾，或在 ") +
           Path(s.registryFile) + Big5(" 指定設定檔的位置（試用可執行 itemfeed-make-demo 建立示範資料庫與設定）。");
}

std::string DriverNameMissing(const SettingsContext& s) {
    const std::string section = "[" + std::string(kConnectionName) + "]";
    // ReadSettings reports an absent section and a section without DriverName under the same
    // Cause, so the context's flag decides which of them to describe.
    if (!s.connectionSection)
        return Big5("連線設定檔 ") + Path(s.files.connections) + Big5(" 沒有 ") + section + Big5(" 區段：請加上 ") +
               section + Big5(" 區段，並設定其中的 DriverName 與 Database。");
    return Big5("連線設定檔 ") + Path(s.files.connections) + Big5(" 的 ") + section +
           Big5(" 區段沒有 DriverName：請加上 DriverName=Interbase。");
}

std::string DriverLibraryNotSet(const SettingsContext& s) {
    const std::string file = Path(s.files.drivers);
    const std::string wanted =
        "LibraryName=" + std::string(kLibraryName) + Big5(" 與 VendorLib=") + std::string(kVendorLib);
    // One Cause covers a missing file, a missing section and missing entries. They are told apart
    // from the outside in, since a later question makes sense only once the earlier one is
    // answered yes.
    if (!s.driversFileFound) {
        if (s.driversNamed)
            return Path(s.registryFile) + Big5(" 指定的驅動程式設定檔 ") + file + Big5(" 不存在：請修正 ") +
                   Path(s.registryFile) + Big5(" 的 Driver Registry File，或把驅動程式設定檔放到該處。");
        return Big5("找不到驅動程式設定檔 ") + file + Big5("：請把 dbxdrivers.ini 放在程式的資料夾，或在 ") +
               Path(s.registryFile) + Big5(" 指定設定檔的位置。");
    }
    const std::string section = "[" + s.driverName + "]";
    // The section's name comes from DriverName in the connections file, so the mistake may lie in
    // either file and the hint names both.
    if (!s.driverSection)
        return Big5("驅動程式設定檔 ") + file + Big5(" 沒有 ") + section + Big5(" 區段：請檢查連線設定檔 ") +
               Path(s.files.connections) + Big5(" 的 DriverName，或在 ") + section + Big5(" 區段設定 ") + wanted +
               Big5("。");
    return Big5("驅動程式設定檔 ") + file + Big5(" 的 ") + section +
           Big5(" 區段缺少 LibraryName 或 VendorLib：請設定 ") + wanted + Big5("。");
}

std::string DriverSettingWrong(const SettingsContext& s, std::string_view key, std::string_view value) {
    return Big5("驅動程式設定檔 ") + Path(s.files.drivers) + Big5(" 的 ") + std::string(key) +
           Big5(" 不正確：請改為 ") + std::string(key) + "=" + std::string(value) + Big5("。");
}

std::string DatabaseMissing(const SettingsContext& s) {
    return Big5("連線設定檔 ") + Path(s.files.connections) + Big5(" 的 [") + std::string(kConnectionName) +
           Big5(
               "] 區段沒有 Database：請設定資料庫檔的位置（本機檔案如 Database=/srv/shop.fdb，經由伺服器如 "
               "Database=127.0.0.1:/srv/shop.fdb）。");
}

std::string ClientLibrary(const SettingsContext& s) {
    const std::string library = s.vendorLib.empty() ? std::string(kVendorLib) : s.vendorLib;
    return Big5("無法載入 Firebird 用戶端程式庫 ") + library +
           Big5("：請安裝 libfbclient2 套件（apt-get install libfbclient2），或檢查驅動程式設定檔 ") +
           Path(s.files.drivers) + Big5(" 的 VendorLib。");
}

std::string ProductColumns(const SettingsContext& s) {
    return Big5("資料庫 ") + DatabaseFile(s) + Big5(" 的 PRODUCT 資料表欄位與本程式不符：請確認連線設定檔 ") +
           Path(s.files.connections) + Big5(" 的 Database 指向商店的資料庫。");
}

std::string SettingsFileUnreadable(const SettingsContext& s) {
    // The files are read anew for the hint, so one that failed at start-up may be readable by now.
    // Empty text then tells HintFor to use the general advice.
    if (s.unreadableFile.empty()) return std::string();
    const std::string file = Path(s.unreadableFile);
    // unreadableKind is UTF-8 like the literals here, so it goes through Big5 as they do before
    // being joined.
    std::string hint = Big5("這不是本程式的設定檔：") + file + Big5(s.unreadableKind) +
                       Big5("，無法讀取。請換成本程式的設定檔（幾 KB 的文字檔）");
    // Advice for the registry file alone: without it the program falls back to the settings files
    // in its own folder, but it cannot do without the other two.
    if (s.unreadableFile == s.registryFile) hint += Big5("，或刪除它，改用程式資料夾中的設定檔");
    return hint + Big5("。");
}

std::string General(const SettingsContext& s) {
    return Big5("無法連線到資料庫：請檢查連線設定檔 ") + Path(s.files.connections) + Big5(" 與驅動程式設定檔 ") +
           Path(s.files.drivers) + Big5(" 的設定（設定檔的位置可在 ") + Path(s.registryFile) + Big5(" 指定）。");
}

// A call the client library failed: by the codes of its status vector.
std::string Refused(const DatabaseFailure& f, const SettingsContext& s) {
    // One status vector can hold several codes and the first matching test wins, so the order of
    // the tests is part of the result. isc_io_error, for one, counts as a write problem or an open
    // problem only together with its second code.
    const std::string connections = Path(s.files.connections);
    // Another process holds the file: the embedded engine opens a file only when
    // no other engine (the server, another program) has it open.
    if (f.hasCode(isc_already_opened) || f.hasCode(isc_lock_conflict) || f.hasCode(isc_lock_timeout)) {
        std::string hint =
            Big5("資料庫檔 ") + DatabaseFile(s) + Big5(" 正由另一個程式或資料庫伺服器使用中：請關閉該程式");
        if (!NamesServer(s.database))
            hint += Big5("，或在連線設定檔 ") + connections + Big5(" 把 Database 改為經由伺服器連線（如 127.0.0.1:") +
                    s.database + Big5("）");
        return hint + Big5("。");
    }
    // A file the engine may read but not write (its permissions, a read-only
    // file system, a database set read-only): nothing could be written anyway.
    if (f.hasCode(isc_read_only_database) || f.hasCode(isc_read_only_trans) ||
        (f.hasCode(isc_io_error) && f.hasCode(isc_io_write_err)) || f.status().osError == EROFS)
        return Big5("資料庫檔不能寫入：請檢查檔案權限（") + DatabaseFile(s) + Big5("）。");
    if (f.hasCode(isc_login))
        return Big5("資料庫拒絕登入（使用者名稱或密碼不正確）：請檢查連線設定檔 ") + connections +
               Big5(" 的 User_Name 與 Password。");
    if (f.hasCode(isc_network_error) || f.hasCode(isc_net_connect_err) || f.hasCode(isc_net_connect_listen_err)) {
        // The port is shown even when the setting names none: with no "Server Port",
        // "db1:/srv/shop.fdb" appears as db1:3050, the address that was tried.
        const ServerAddress a = AddressOf(s.database, s.serverPort);
        return Big5("無法連上資料庫伺服器 ") + a.host + ":" + a.port + Big5("：請啟動資料庫伺服器，或檢查連線設定檔 ") +
               connections + Big5(" 的 Database 位址。");
    }
    // The only table start-up reads is PRODUCT (the staging table's binding).
    if (f.hasCode(isc_dsql_relation_err))
        return Big5("資料庫 ") + DatabaseFile(s) + Big5(" 沒有 PRODUCT 資料表：請確認連線設定檔 ") + connections +
               Big5(" 的 Database 指向商店的資料庫。");
    if (f.hasCode(isc_io_error) && f.hasCode(isc_io_open_err)) {
        // The embedded engine reports the system's error number; a server sends
        // only its text, so there the file may be missing or closed to it.
        const std::string file = DatabaseFile(s);
        if (f.status().osError == EACCES || f.status().osError == EPERM)
            return Big5("沒有權限開啟資料庫檔 ") + file + Big5("：請檢查檔案的權限，或連線設定檔 ") + connections +
                   Big5(" 的 Database 設定。");
        // Says outright that the file is missing only when the system's error number proves it;
        // otherwise the wording leaves open whether it is missing or cannot be opened.
        const std::string what = f.status().osError == ENOENT || f.status().osError == ENOTDIR
                                     ? Big5("找不到資料庫檔 ")
                                     : Big5("找不到或無法開啟資料庫檔 ");
        return what + file + Big5("：請檢查連線設定檔 ") + connections + Big5(" 的 Database 設定。");
    }
    return General(s);
}

}  // namespace

// Runs while another error is being reported, so trouble with a settings file ends in empty fields
// and unset flags instead of a new error.
SettingsContext LookUpSettings(const std::filesystem::path& programFile) {
    SettingsContext s;
    s.registryFile = RegistryFilePath();
    const auto folder = programFile.parent_path();
    // Keeps the first unreadable file and ignores later ones. The calls follow the order registry,
    // connections, drivers, in which start-up reads them, so the file named is the one that
    // stopped it.
    const auto note = [&s](const std::filesystem::path& file, const SettingsFileRead& read) {
        if (read.failure.empty() || !s.unreadableFile.empty()) return;
        s.unreadableFile = file;
        s.unreadableKind = read.kind;
    };
    try {
        s.files = LocateSettingsFiles(programFile);
    } catch (const core::Error&) {
        // registry.ini cannot be read: the files beside the program, as without it.
        note(s.registryFile, IniFile::TryRead(s.registryFile));
        s.files = {folder / "dbxconnections.ini", folder / "dbxdrivers.ini"};
    }
    // Judged by comparing paths, so a registry entry that spells out the default path counts as
    // not named.
    s.connectionsNamed = s.files.connections != folder / "dbxconnections.ini";
    s.driversNamed = s.files.drivers != folder / "dbxdrivers.ini";
    std::error_code ec;
    // The error_code form returns false where the other would throw. A folder or a pipe at that
    // path also counts as not found.
    s.driversFileFound = std::filesystem::is_regular_file(s.files.drivers, ec);

    const SettingsFileRead connectionsRead = IniFile::TryRead(s.files.connections);
    note(s.files.connections, connectionsRead);
    const IniFile& connections = connectionsRead.file;
    if (const ParamList* section = connections.section(kConnectionName)) {
        s.connectionSection = true;
        // Only what a hint names: never the password.
        s.driverName = core::TrimEnds(section->value("DriverName"));
        s.database = core::TrimEnds(section->value("Database"));
        s.serverPort = core::TrimEnds(section->value("Server Port"));
    }
    // Without a driver name there is no section to look for, so the drivers file is not read and
    // its fields stay empty.
    if (!s.driverName.empty()) {
        const SettingsFileRead drivers = IniFile::TryRead(s.files.drivers);
        note(s.files.drivers, drivers);
        if (const ParamList* section = drivers.file.section(s.driverName)) {
            s.driverSection = true;
            s.vendorLib = core::TrimEnds(section->value("VendorLib"));
        }
    }
    return s;
}

namespace {

std::string HintFor(const core::Error& error, const SettingsContext& settings) {
    // Causes exist only on DatabaseFailure; any other core::Error has nothing to choose by and
    // gets the general advice.
    const auto* failure = dynamic_cast<const DatabaseFailure*>(&error);
    if (!failure) return General(settings);
    // There is no default label, so a compiler that warns about unhandled enumerators points out a
    // new Cause. Until it has a case here, it falls through to the general advice.
    switch (failure->cause()) {
        case Cause::ConnectionsFileMissing: return ConnectionsFileMissing(settings);
        case Cause::DriverNameMissing: return DriverNameMissing(settings);
        case Cause::DriverLibraryNotSet: return DriverLibraryNotSet(settings);
        case Cause::DriverLibraryUnknown: return DriverSettingWrong(settings, "LibraryName", kLibraryName);
        case Cause::DriverFunctionUnknown: return DriverSettingWrong(settings, "GetDriverFunc", kDriverFunction);
        case Cause::DatabaseMissing: return DatabaseMissing(settings);
        case Cause::ClientLibrary: return ClientLibrary(settings);
        case Cause::Refused: return Refused(*failure, settings);
        case Cause::ProductColumns: return ProductColumns(settings);
        case Cause::SettingsFileUnreadable:
            if (std::string hint = SettingsFileUnreadable(settings); !hint.empty()) return hint;
            break;
        case Cause::Unknown: break;
    }
    return General(settings);
}

}  // namespace

// Line breaks are replaced byte by byte, which cannot split a character: CP950 trail bytes start
// at 0x40, above both "\n" and "\r".
std::string StartupHint(const core::Error& error, const SettingsContext& settings) {
    std::string hint = HintFor(error, settings);
    // One line, whatever a path or a setting holds.
    for (char& c : hint)
        if (c == '\n' || c == '\r') c = ' ';
    return hint;
}

// The hint is a single line, so the first blank line of the result divides the advice from the
// technical text. The settings are looked up at this moment and show the files as they are now,
// not as the failed start read them.
std::string StartupFailureText(const core::Error& error, const std::filesystem::path& programFile) {
    return StartupHint(error, LookUpSettings(programFile)) + "\n\n" + ApplicationErrorText(error, programFile);
}

}  // namespace db
