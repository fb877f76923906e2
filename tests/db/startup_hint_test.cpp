// What a failed connect keeps for the start-up hint (its cause and the client
// library's status codes, from real failures of the embedded engine), and the
// server address the hint names for each form of the Database setting.
// itemfeed-cli's own start-up failures, hint line and Application Error text, are
// tested as a program in tests/app/cli_startup_hint_test.cpp.
#include <gtest/gtest.h>

#include <ibase.h>
#include <iberror.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "DbTestSupport.h"
#include "ScriptedPrompts.h"
#include "core/Cp950.h"
#include "core/WorkingTables.h"
#include "db/Fail.h"
#include "db/Session.h"
#include "db/StartupHint.h"

namespace {

using namespace dbtest;
namespace fs = std::filesystem;

// Starts up with the settings files beside dir's program file; the failure as raised.
std::optional<db::DatabaseFailure> StartUpFailure(const TempDir& dir) {
    core::Table product("CDS_PRODUCT");
    core::DefineStagingFields(product);
    testing_support::ScriptedPrompts prompts;
    try {
        db::ConnectAndBind(dir.programFile(), product, prompts);
    } catch (const db::DatabaseFailure& e) {
        return e;
    } catch (const core::Error& e) {
        ADD_FAILURE() << "not a DatabaseFailure: " << e.what();
    }
    return std::nullopt;
}

TEST(StartUpFailure, KeepsItsCause) {
    const std::string reference =
        "[Interbase]\nGetDriverFunc=getSQLDriverINTERBASE\nLibraryName=libsqlib.so\nVendorLib=libfbclient.so.2\n";
    struct Case {
        const char* what;
        Settings settings;
        std::string drivers;  // the drivers file; empty: no settings files at all
        db::Cause cause;
    };
    const Case cases[] = {
        {"no settings files", {}, "", db::Cause::ConnectionsFileMissing},
        {"no Database", {.database = ""}, reference, db::Cause::DatabaseMissing},
        {"no DriverName", {.database = "/x.fdb", .extra = {"DriverName="}}, reference, db::Cause::DriverNameMissing},
        {"no driver section",
         {.database = "/x.fdb"},
         "[Other]\nLibraryName=libsqlib.so\n",
         db::Cause::DriverLibraryNotSet},
        {"another driver library",
         {.database = "/x.fdb"},
         "[Interbase]\nGetDriverFunc=getSQLDriverINTERBASE\nLibraryName=libsqlmys.so\nVendorLib=libfbclient.so.2\n",
         db::Cause::DriverLibraryUnknown},
        {"another driver entry",
         {.database = "/x.fdb"},
         "[Interbase]\nGetDriverFunc=getSQLDriverMYSQL\nLibraryName=libsqlib.so\nVendorLib=libfbclient.so.2\n",
         db::Cause::DriverFunctionUnknown},
        {"client library not there",
         {.database = "/x.fdb"},
         "[Interbase]\nGetDriverFunc=getSQLDriverINTERBASE\nLibraryName=libsqlib.so\n"
         "VendorLib=libitemfeed-absent.so.2\n",
         db::Cause::ClientLibrary},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (!c.drivers.empty()) {
            WriteSettingsFiles(dir, c.settings);
            WriteFile(dir / "dbxdrivers.ini", c.drivers);
        }
        const auto failure = StartUpFailure(dir);
        ASSERT_TRUE(failure) << c.what;
        EXPECT_EQ(failure->cause(), c.cause) << c.what << ": " << failure->what();
        EXPECT_TRUE(failure->status().errors.empty()) << c.what;
    }
}

// A settings file that is a named pipe, a device, a folder or far too large is
// refused at once (a pipe without a writer would hold the start for good, a
// device feed it without end), with the start-up hint naming it.
TEST(StartUpFailure, SettingsFilesThatAreNoFilesAreRefusedAtOnce) {
    struct Case {
        const char* what;
        const char* file;  // in the temporary folder
        const char* kind;  // what the hint says it is (UTF-8)
        void (*make)(const fs::path& file);
    };
    const Case cases[] = {
        {"registry.ini a named pipe", "itemfeed/registry.ini", "是具名管道，不是一般檔案",
         [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
        {"registry.ini linked to /dev/zero", "itemfeed/registry.ini", "是裝置，不是一般檔案",
         [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
        {"registry.ini a folder", "itemfeed/registry.ini", "是資料夾，不是檔案",
         [](const fs::path& f) { fs::create_directories(f); }},
        {"the connections file a named pipe", "dbxconnections.ini", "是具名管道，不是一般檔案",
         [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
        {"the connections file of 2 GB", "dbxconnections.ini", "大於 1 MB，不是設定檔",
         [](const fs::path& f) {
             WriteFile(f, "[Ledgra]\n");
             ASSERT_EQ(::truncate(f.c_str(), off_t{2} << 30), 0);
         }},
        {"the drivers file a named pipe", "dbxdrivers.ini", "是具名管道，不是一般檔案",
         [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteSettingsFiles(dir, {.database = "/x.fdb"});
        const fs::path file = dir / c.file;
        fs::create_directories(file.parent_path());
        fs::remove(file);
        c.make(file);
        const auto failure = StartUpFailure(dir);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->cause(), db::Cause::SettingsFileUnreadable) << failure->what();
        EXPECT_NE(std::string(failure->what()).find(file.string()), std::string::npos) << failure->what();
        const std::string text = core::cp950::ToUtf8(db::StartupFailureText(*failure, dir.programFile()));
        EXPECT_EQ(text.rfind("這不是本程式的設定檔：" + file.string() + c.kind + "，無法讀取。", 0), 0u) << text;
    }
}

TEST(StartUpFailure, KeepsTheStatusCodesOfTheClientLibrary) {
    TempDir dir;
    Settings s;
    s.database = (dir / "absent.fdb").string();
    WriteSettingsFiles(dir, s);
    const auto failure = StartUpFailure(dir);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->cause(), db::Cause::Refused);
    ASSERT_FALSE(failure->status().errors.empty());
    EXPECT_EQ(failure->status().errors.front(), isc_io_error);
    EXPECT_TRUE(failure->hasCode(isc_io_open_err));
    EXPECT_FALSE(failure->hasCode(isc_network_error));
    // The embedded engine passes on the system's error number.
    EXPECT_EQ(failure->status().osError, ENOENT);
    // The message is the one the Application Error text always showed.
    EXPECT_EQ(failure->message().rfind("SQL Server Error: I/O error during \"open\" operation for file \"", 0), 0u)
        << failure->message();
    EXPECT_NE(failure->address(), nullptr);
}

// The address in the hint for a server that does not answer, by the form of the
// Database setting: the port it names, else "Server Port" (for host:path only, as
// the connect applies it), else 3050.
TEST(StartUpHint, NamesTheServerAddressOfEachDatabaseForm) {
    struct Case {
        std::string database;
        std::string serverPort;
        std::string address;
    };
    const Case cases[] = {
        {"shop-server:/srv/shop.fdb", "", "shop-server:3050"},
        {"shop-server/3051:/srv/shop.fdb", "", "shop-server:3051"},
        {"shop-server:/srv/shop.fdb", "3053", "shop-server:3053"},
        {"shop-server/3051:/srv/shop.fdb", "3053", "shop-server:3051"},
        {"inet://shop-server:3052//srv/shop.fdb", "", "shop-server:3052"},
        {"inet://shop-server//srv/shop.fdb", "3053", "shop-server:3050"},
        {"10.0.0.7:C:\\shop\\shop.fdb", "", "10.0.0.7:3050"},
    };
    const db::DatabaseFailure failure(db::Cause::Refused, "SQL Server Error: Unable to complete network request",
                                      nullptr, {{isc_network_error, isc_net_connect_err}, 0, {}, false});
    for (const Case& c : cases) {
        db::SettingsContext s;
        s.files = {"/etc/itemfeed/dbxconnections.ini", "/etc/itemfeed/dbxdrivers.ini"};
        s.database = c.database;
        s.serverPort = c.serverPort;
        const std::string hint = core::cp950::ToUtf8(db::StartupHint(failure, s));
        EXPECT_NE(hint.find("無法連上資料庫伺服器 " + c.address + "："), std::string::npos)
            << c.database << ": " << hint;
        EXPECT_NE(hint.find("/etc/itemfeed/dbxconnections.ini"), std::string::npos) << hint;
        EXPECT_EQ(hint.find('\n'), std::string::npos) << hint;
    }
}

// A database the engine cannot write: its file's permissions are what to check.
TEST(StartUpHint, ADatabaseThatCannotBeWritten) {
    db::SettingsContext s;
    s.files = {"/opt/itemfeed/dbxconnections.ini", "/opt/itemfeed/dbxdrivers.ini"};
    s.database = "/srv/shop.fdb";
    const db::DatabaseFailure readOnly(db::Cause::Refused, "SQL Server Error: attempted update on read-only database",
                                       nullptr, {{isc_read_only_database}, 0, {}, false});
    const db::DatabaseFailure writeError(db::Cause::Refused, "SQL Server Error: I/O error during \"write\"", nullptr,
                                         {{isc_io_error, isc_io_write_err}, EACCES, {}, false});
    for (const db::DatabaseFailure* f : {&readOnly, &writeError}) {
        const std::string hint = core::cp950::ToUtf8(db::StartupHint(*f, s));
        EXPECT_EQ(hint.rfind("資料庫檔不能寫入：請檢查檔案權限", 0), 0u) << hint;
        EXPECT_NE(hint.find("/srv/shop.fdb"), std::string::npos) << hint;
    }
}

// A failure that is not the database layer's, or one it knows nothing more of,
// gets the general line that names where the settings are.
TEST(StartUpHint, GeneralLineForAnyOtherFailure) {
    db::SettingsContext s;
    s.registryFile = "/home/clerk/.config/itemfeed/registry.ini";
    s.files = {"/opt/itemfeed/dbxconnections.ini", "/opt/itemfeed/dbxdrivers.ini"};
    const core::Error convert(core::ErrorKind::ConvertError, "'x' is not a valid integer value");
    const core::Error binding(core::ErrorKind::OleException, "SQL Server Error: Table unknown");
    const db::DatabaseFailure unknownCode(db::Cause::Refused, "SQL Server Error: arithmetic exception", nullptr,
                                          {{isc_arith_except}, 0, {}, false});
    const db::DatabaseFailure noCause(db::Cause::Unknown, "Connection name missing", nullptr);
    for (const core::Error* e : {&convert, &binding, static_cast<const core::Error*>(&unknownCode),
                                 static_cast<const core::Error*>(&noCause)}) {
        const std::string hint = core::cp950::ToUtf8(db::StartupHint(*e, s));
        EXPECT_EQ(hint,
                  "無法連線到資料庫：請檢查連線設定檔 /opt/itemfeed/dbxconnections.ini 與驅動程式設定檔 "
                  "/opt/itemfeed/dbxdrivers.ini 的設定（設定檔的位置可在 /home/clerk/.config/itemfeed/registry.ini "
                  "指定）。")
            << e->what();
    }
}

}  // namespace
