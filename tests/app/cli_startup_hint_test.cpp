// itemfeed-cli, the program itself, when the connect fails: standard error holds
// the line that says what is wrong and what to do, a blank line, then the
// "Application Error" text as it always stood; the exit status is 1. Each failure
// is made for real: settings files that are missing or lack what a connect needs,
// a client library that is not there, a database file that is not there, a port
// where nothing answers, a host that does not exist, a wrong password, a database
// file another process holds, a database without the PRODUCT the program binds.
// The server rows need the Firebird server on 127.0.0.1:3050 and skip, saying
// why, without it.
//
// Every row has its own folder, which is also XDG_CONFIG_HOME (dbtest::TempDir).
// Its registry.ini names the settings files there; without one, a copy of the
// program in that folder looks beside itself.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DbTestSupport.h"
#include "ProgramRun.h"

namespace {

namespace fs = std::filesystem;

using testing_support::RunProgram;

// The password of the settings files of the rows that do not go to the server;
// no hint may show it.
constexpr const char* kPassword = "Kw9-secret";

enum class Registry {
    NamesBoth,  // registry.ini names the settings files in the row's folder
    None,       // no registry.ini: a copy of the program finds them beside itself
};
enum class Hold {
    None,
    Program,  // this test process holds the database file open (embedded engine)
    Server,   // the server holds it: this process is attached through 127.0.0.1
};

struct Case {
    const char* what;
    // The Database setting; "{dir}" is the row's folder.
    std::string database = "{dir}/shop.fdb";
    std::vector<std::string> extra = {};  // lines in front in [Ledgra]
    // Replaces the connections / drivers file when set; "-" removes it.
    std::string connections = {};
    std::string drivers = {};
    Registry registry = Registry::NamesBoth;
    bool makeDatabase = true;           // a copy of the standard database at {dir}/shop.fdb
    std::vector<std::string> sql = {};  // statements run on that copy first
    bool server = false;                // needs the server: the file is given to it, the password is its own
    Hold hold = Hold::None;
    std::string password = kPassword;
    // What the hint line holds, each ("{dir}", "{registry}" replaced).
    std::vector<std::string> hint = {};
    // How the Application Error text's message begins; it ends with a full stop.
    std::string message = {};
    std::string kind = "EDatabaseError";
};

const std::string kDrivers =
    "[Interbase]\nGetDriverFunc=getSQLDriverINTERBASE\nLibraryName=libsqlib.so\nVendorLib=libfbclient.so.2\n";

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Sets up one row, runs itemfeed-cli import and checks what it printed.
void RunCase(const Case& c) {
    SCOPED_TRACE(c.what);
    dbtest::TempDir dir;
    const std::string folder = dir.path().string();
    const fs::path registry = dir / "itemfeed" / "registry.ini";
    auto expand = [&](const std::string& s) {
        return Replaced(Replaced(s, "{dir}", folder), "{registry}", registry.string());
    };

    const fs::path file = dir / "shop.fdb";
    if (c.makeDatabase) dbtest::CopyStandardDatabase(file, "NONE", c.server || c.hold == Hold::Server);
    if (!c.sql.empty()) {
        dbtest::Db admin(dir, {.database = file.string()});
        for (const std::string& statement : c.sql) admin.exec(statement);
    }  // closed again: the embedded engine lets one process open the file
    std::string password = c.password;
    if (c.server) password = *dbtest::ServerPassword();

    // The holder connects first: Db writes its own settings files, replaced below.
    std::unique_ptr<dbtest::Db> holder;
    if (c.hold == Hold::Program)
        holder = std::make_unique<dbtest::Db>(dir, dbtest::Settings{.database = file.string()});
    if (c.hold == Hold::Server)
        holder = std::make_unique<dbtest::Db>(
            dir, dbtest::Settings{.database = "127.0.0.1:" + file.string(), .password = *dbtest::ServerPassword()});

    dbtest::WriteSettingsFiles(dir, {.database = expand(c.database), .password = password, .extra = c.extra});
    const std::pair<const char*, std::string> files[] = {{"dbxconnections.ini", c.connections},
                                                         {"dbxdrivers.ini", c.drivers}};
    for (const auto& [name, content] : files) {
        if (content == "-")
            fs::remove(dir / name);
        else if (!content.empty())
            dbtest::WriteFile(dir / name, expand(content));
    }
    fs::path program = ITEMFEED_CLI_PATH;
    if (c.registry == Registry::NamesBoth) {
        fs::create_directories(registry.parent_path());
        dbtest::WriteFile(registry, "[Software\\Borland\\DBExpress]\nConnection Registry File=" + folder +
                                        "/dbxconnections.ini\nDriver Registry File=" + folder + "/dbxdrivers.ini\n");
    } else {
        program = dir / "itemfeed-cli";
        fs::copy_file(ITEMFEED_CLI_PATH, program);
    }

    // The connect comes first: the sheet is never looked at.
    const testing_support::ProgramRun r = RunProgram(program, {"import", folder + "/items.csv", "--auto"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "staged 0, failed 0, written 0, skipped 0\n");

    // The hint: one line, then a blank line.
    const auto end = r.err.find("\n\n");
    ASSERT_NE(end, std::string::npos) << r.err;
    const std::string hint = r.err.substr(0, end);
    EXPECT_FALSE(hint.empty()) << r.err;
    EXPECT_EQ(hint.find('\n'), std::string::npos) << r.err;
    EXPECT_EQ(hint.find('?'), std::string::npos) << "a text without its CP950 form: " << hint;
    for (const std::string& part : c.hint)
        EXPECT_NE(hint.find(expand(part)), std::string::npos) << expand(part) << "\n" << r.err;
    EXPECT_EQ(hint.find(password), std::string::npos) << hint;

    // Then the Application Error text, as it always was, and nothing after it.
    const std::string text = r.err.substr(end + 2);
    const std::string head = "Exception " + c.kind + " in module itemfeed-cli at ";
    ASSERT_EQ(text.rfind(head, 0), 0u) << r.err;
    ASSERT_GT(text.size(), head.size() + 18) << r.err;
    EXPECT_EQ(text.substr(head.size(), 16).find_first_not_of("0123456789ABCDEF"), std::string::npos) << r.err;
    EXPECT_EQ(text.substr(head.size() + 16, 2), ".\n") << r.err;
    const std::string message = text.substr(head.size() + 18);
    EXPECT_EQ(message.rfind(expand(c.message), 0), 0u) << r.err;
    EXPECT_EQ(message.substr(message.size() - 2), ".\n") << r.err;
    EXPECT_EQ(message.find("Exception "), std::string::npos) << r.err;
}

TEST(CliStartUpHint, SettingsAndLocalFiles) {
    const std::vector<Case> cases = {
        {.what = "the connections file registry.ini names is not there",
         .connections = "-",
         .hint = {"{registry} 指定的連線設定檔 {dir}/dbxconnections.ini 不存在", "Connection Registry File"},
         .message = "Driver/Connection Registry File '{dir}/dbxconnections.ini' not found."},
        {.what = "no connections file beside the program, no registry.ini",
         .connections = "-",
         .registry = Registry::None,
         .hint = {"找不到連線設定檔 {dir}/dbxconnections.ini", "{dir}/itemfeed/registry.ini"},
         .message = "Driver/Connection Registry File '{dir}/dbxconnections.ini' not found."},
        {.what = "no [Ledgra] section",
         .connections = "[Other]\nDriverName=Interbase\nDatabase={dir}/shop.fdb\n",
         .hint = {"{dir}/dbxconnections.ini 沒有 [Ledgra] 區段"},
         .message = "Missing DriverName property."},
        {.what = "no DriverName",
         .extra = {"DriverName="},
         .hint = {"{dir}/dbxconnections.ini 的 [Ledgra] 區段沒有 DriverName", "DriverName=Interbase"},
         .message = "Missing DriverName property."},
        {.what = "no Database",
         .database = "",
         .hint = {"{dir}/dbxconnections.ini 的 [Ledgra] 區段沒有 Database"},
         .message = "Missing Database property."},
        {.what = "the drivers file registry.ini names is not there",
         .drivers = "-",
         .hint = {"{registry} 指定的驅動程式設定檔 {dir}/dbxdrivers.ini 不存在", "Driver Registry File"},
         .message = "SQLConnection1: DLL/Shared Library Name not Set."},
        {.what = "the drivers file lacks the driver's section",
         .drivers = "[Oracle]\nLibraryName=libsqlora.so\nVendorLib=libclntsh.so\n",
         .hint = {"{dir}/dbxdrivers.ini 沒有 [Interbase] 區段", "DriverName",
                  "LibraryName=libsqlib.so 與 VendorLib=libfbclient.so.2"},
         .message = "SQLConnection1: DLL/Shared Library Name not Set."},
        {.what = "the drivers file lacks VendorLib",
         .drivers = "[Interbase]\nGetDriverFunc=getSQLDriverINTERBASE\nLibraryName=libsqlib.so\n",
         .hint = {"{dir}/dbxdrivers.ini 的 [Interbase] 區段缺少 LibraryName 或 VendorLib"},
         .message = "SQLConnection1: DLL/Shared Library Name not Set."},
        {.what = "the drivers file names a driver library that is not the built-in one",
         .drivers = "[Interbase]\nGetDriverFunc=getSQLDriverINTERBASE\nLibraryName=libsqlfb.so\n"
                    "VendorLib=libfbclient.so.2\n",
         .hint = {"{dir}/dbxdrivers.ini 的 LibraryName 不正確", "LibraryName=libsqlib.so"},
         .message = "Unable to Load libsqlfb.so."},
        {.what = "the drivers file names a client library that does not exist",
         .drivers = "[Interbase]\nGetDriverFunc=getSQLDriverINTERBASE\nLibraryName=libsqlib.so\n"
                    "VendorLib=libfbclient-absent.so.2\n",
         .hint = {"無法載入 Firebird 用戶端程式庫 libfbclient-absent.so.2", "libfbclient2",
                  "{dir}/dbxdrivers.ini 的 VendorLib"},
         .message = "Unable to Load libfbclient-absent.so.2."},
        {.what = "the database file is not there",
         .database = "{dir}/absent.fdb",
         .hint = {"找不到資料庫檔 {dir}/absent.fdb", "{dir}/dbxconnections.ini 的 Database"},
         .message = "SQL Server Error: I/O error during \"open\" operation for file \"{dir}/absent.fdb\"\n"
                    "Error while trying to open file\nNo such file or directory."},
        {.what = "another process holds the database file",
         .hold = Hold::Program,
         .hint = {"資料庫檔 {dir}/shop.fdb 正由另一個程式或資料庫伺服器使用中", "127.0.0.1:{dir}/shop.fdb"},
         .message = "SQL Server Error: I/O error during \"lock\" operation for file \"{dir}/shop.fdb\"\n"
                    "Database already opened with engine instance, incompatible with current."},
        {.what = "nothing answers at the port",
         .database = "127.0.0.1/1:{dir}/shop.fdb",
         .hint = {"無法連上資料庫伺服器 127.0.0.1:1", "{dir}/dbxconnections.ini 的 Database"},
         .message = "SQL Server Error: Unable to complete network request to host \"127.0.0.1\"."},
        {.what = "nothing answers at the Server Port",
         .database = "127.0.0.1:{dir}/shop.fdb",
         .extra = {"Server Port=1"},
         .hint = {"無法連上資料庫伺服器 127.0.0.1:1"},
         .message = "SQL Server Error: Unable to complete network request to host \"127.0.0.1\"."},
        {.what = "a host that does not exist, no port",
         .database = "itemfeed-no-such-host.invalid:/srv/shop.fdb",
         .hint = {"無法連上資料庫伺服器 itemfeed-no-such-host.invalid:3050"},
         .message = "SQL Server Error: Unable to complete network request to host \"itemfeed-no-such-host.invalid\"."},
        {.what = "the database has no PRODUCT table",
         .sql = {"DROP TABLE PRODUCT"},
         .hint = {"資料庫 {dir}/shop.fdb 沒有 PRODUCT 資料表", "{dir}/dbxconnections.ini 的 Database"},
         .message = "SQL Server Error: Dynamic SQL Error\nSQL error code = -204\nTable unknown\nPRODUCT",
         .kind = "EOleException"},
        {.what = "PRODUCT lacks a column the staging table binds",
         .sql = {"ALTER TABLE PRODUCT DROP PROD_SCALE"},
         .hint = {"資料庫 {dir}/shop.fdb 的 PRODUCT 資料表欄位與本程式不符", "{dir}/dbxconnections.ini 的 Database"},
         .message = "CDS_PRODUCT: Field '"},
        {.what = "a setting that is not a number",
         .extra = {"SQLDialect=three"},
         .hint = {"無法連線到資料庫", "{dir}/dbxconnections.ini", "{dir}/dbxdrivers.ini"},
         .message = "'three' is not a valid integer value.",
         .kind = "EConvertError"},
    };
    for (const Case& c : cases) RunCase(c);
}

TEST(CliStartUpHint, Server) {
    if (auto why = dbtest::ServerUnavailableReason(); !why.empty()) GTEST_SKIP() << why;
    const std::vector<Case> cases = {
        {.what = "a wrong password",
         .database = "127.0.0.1:{dir}/shop.fdb",
         .hold = Hold::None,
         .password = "Wr0ng-Passw0rd",
         .hint = {"資料庫拒絕登入", "{dir}/dbxconnections.ini 的 User_Name 與 Password"},
         .message = "SQL Server Error: Your user name and password are not defined."},
        {.what = "the database file is not there on the server",
         .database = "127.0.0.1:{dir}/absent.fdb",
         .server = true,
         .hint = {"資料庫檔 {dir}/absent.fdb（伺服器 127.0.0.1）", "{dir}/dbxconnections.ini 的 Database"},
         .message = "SQL Server Error: I/O error during \"open\" operation for file \"{dir}/absent.fdb\""},
        {.what = "the server holds the database file the embedded engine opens",
         .hold = Hold::Server,
         .hint = {"資料庫檔 {dir}/shop.fdb 正由另一個程式或資料庫伺服器使用中", "127.0.0.1:{dir}/shop.fdb"},
         .message = "SQL Server Error: I/O error during \"lock\" operation for file \"{dir}/shop.fdb\"\n"
                    "Database already opened with engine instance, incompatible with current."},
    };
    for (const Case& c : cases) RunCase(c);
}

// undo connects as import does, and fails as it does.
TEST(CliStartUpHint, UndoLeadsWithTheHintToo) {
    dbtest::TempDir dir;
    const std::string folder = dir.path().string();
    dbtest::WriteSettingsFiles(dir, {.database = folder + "/absent.fdb"});
    fs::create_directories(dir / "itemfeed");
    dbtest::WriteFile(dir / "itemfeed" / "registry.ini",
                      "[Software\\Borland\\DBExpress]\nConnection Registry File=" + folder +
                          "/dbxconnections.ini\nDriver Registry File=" + folder + "/dbxdrivers.ini\n");
    const testing_support::ProgramRun r = RunProgram(ITEMFEED_CLI_PATH, {"undo", folder + "/report.csv"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "undone 0, kept 0\n");
    const std::string hint = "找不到資料庫檔 " + folder + "/absent.fdb：";
    EXPECT_EQ(r.err.rfind(hint, 0), 0u) << r.err;
    const auto blank = r.err.find("\n\n");
    ASSERT_NE(blank, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), blank) << r.err;
    EXPECT_EQ(r.err.substr(blank + 2).rfind("Exception EDatabaseError in module itemfeed-cli at ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(".\nSQL Server Error: I/O error during \"open\" operation for file \"" + folder +
                         "/absent.fdb\"\nError while trying to open file\nNo such file or directory.\n"),
              std::string::npos)
        << r.err;
}

}  // namespace
