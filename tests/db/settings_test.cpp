// The connection's settings: where the files are found, how they read, and every
// message a connect can end with before or at the attach.
#include <gtest/gtest.h>

#include <fstream>

#include "DbTestSupport.h"
#include "ScriptedPrompts.h"
#include "core/Error.h"
#include "core/WorkingTables.h"
#include "db/Connection.h"
#include "db/Session.h"
#include "db/Settings.h"

namespace {

using namespace dbtest;

// Searched for in error messages and in the kept parameters, so it must be a text that cannot turn
// up there in another way, such as in a path or the user name.
const char* kPassword = "s3cret-Pw";

// Works on its own copy of s. The search resumes behind the inserted text, so a replacement that
// contains the searched text does not loop; an empty search text would, as it is found at every
// position.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
    // With "{dir}/a {dir}/b" and "/t", the first hit at 0 gives "/t/a {dir}/b"; the search goes on
    // from 2 and hits at 5.
    for (auto p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
    return s;
}

// A complete drivers file. Its section name must equal the DriverName that Connections() writes;
// the driver cases below spoil one entry of it at a time.
const std::string kDrivers =
    "[Interbase]\nGetDriverFunc=getSQLDriverINTERBASE\nLibraryName=libsqlib.so\nVendorLib=libfbclient.so.2\n";

// The database named here does not exist, so a case that got past its intended failure would end
// with another message instead of connecting. The extra text comes last: it lands in the [Ledgra]
// section and must bring its own line end.
std::string Connections(const std::string& extra = "") {
    return std::string("[Ledgra]\nDriverName=Interbase\nDatabase={dir}/missing.fdb\nUser_Name=SYSDBA\nPassword=") +
           kPassword + "\n" + extra;
}

// The rows fill the members by position, so their order matters; kind stands last because most
// rows leave it out.
struct MessageCase {
    const char* title;
    std::optional<std::string> connections;  // nothing: no file
    std::optional<std::string> drivers;
    std::optional<std::string> registry;
    std::string message;  // "{dir}" stands for the test's folder
    // Only the three rows with a number that does not parse set another kind.
    core::ErrorKind kind = core::ErrorKind::DatabaseError;
};

// GoogleTest finds this by the argument's namespace, so it must stay beside the struct; without it
// a failure would print the raw bytes of the case.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.title; }

class SettingsMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(SettingsMessage, EndsStartUpWithItsMessage) {
    const MessageCase& c = GetParam();
    TempDir dir;
    const std::string d = dir.path().string();
    // The test is for presence, not content: an empty text would still make a file, which is a
    // different case from no file.
    if (c.connections) WriteFile(dir / "dbxconnections.ini", Replace(*c.connections, "{dir}", d));
    if (c.drivers) WriteFile(dir / "dbxdrivers.ini", Replace(*c.drivers, "{dir}", d));
    if (c.registry) {
        fs::create_directories(dir / "itemfeed");
        WriteFile(dir / "itemfeed" / "registry.ini", Replace(*c.registry, "{dir}", d));
    }
    core::Table product("CDS_PRODUCT");
    core::DefineStagingFields(product);
    testing_support::ScriptedPrompts prompts;
    try {
        db::ConnectAndBind(dir.programFile(), product, prompts);
        // FAIL returns from the test at once, so the checks behind the catch run only after a
        // core::Error.
        FAIL() << "connected";
    } catch (const core::Error& e) {
        EXPECT_EQ(e.message(), Replace(c.message, "{dir}", d));
        EXPECT_EQ(e.kind(), c.kind);
        EXPECT_EQ(e.message().find(kPassword), std::string::npos);
    }
    // The busy pointer must be taken back also when the connect leaves by an exception, and the
    // table must not stay open.
    EXPECT_EQ(prompts.busyDepth, 0);
    EXPECT_FALSE(product.active());
}

// A missing connections file is reported by its path, but a missing drivers file shows only as a
// library name not set. RegistryNamesMissingFile also writes the usual connections file, to prove
// that a path named in the registry is not silently passed over for it. NoDatabase spells section
// and key in other cases with blanks around "=", and must still get past the DriverName check. In
// WindowsFileFailsOnClientLibrary the driver name dbexpint.dll is accepted, so the failure moves
// on to gds32.dll.
const MessageCase kMessageCases[] = {
    {"NoConnectionsFile", std::nullopt, kDrivers, std::nullopt,
     "Driver/Connection Registry File '{dir}/dbxconnections.ini' not found"},
    {"RegistryNamesMissingFile", Connections(), kDrivers,
     "[Software\\Borland\\DBExpress]\nConnection Registry File={dir}/elsewhere.ini\n",
     "Driver/Connection Registry File '{dir}/elsewhere.ini' not found"},
    {"RegistryEmptyValueFallsBack", std::nullopt, kDrivers,
     "[Software\\Borland\\DBExpress]\nConnection Registry File=\n",
     "Driver/Connection Registry File '{dir}/dbxconnections.ini' not found"},
    {"RegistryNamesDriversFile", Connections(), kDrivers,
     "[software\\borland\\dbexpress]\nDriver Registry File={dir}/other-drivers.ini\n",
     "SQLConnection1: DLL/Shared Library Name not Set"},
    {"NoLedgraSection", "[Other]\nDriverName=Interbase\nDatabase=x.fdb\n", kDrivers, std::nullopt,
     "Missing DriverName property"},
    {"SectionWithoutDriverName", "[Ledgra]\nDatabase=x.fdb\n", kDrivers, std::nullopt, "Missing DriverName property"},
    {"NoDriversFile", Connections(), std::nullopt, std::nullopt, "SQLConnection1: DLL/Shared Library Name not Set"},
    {"DriverSectionMissing", Connections(), "[Oracle]\nLibraryName=libsqlora.so\nVendorLib=libclntsh.so\n",
     std::nullopt, "SQLConnection1: DLL/Shared Library Name not Set"},
    {"NoVendorLib", Connections(), "[Interbase]\nLibraryName=libsqlib.so\nVendorLib=  \n", std::nullopt,
     "SQLConnection1: DLL/Shared Library Name not Set"},
    {"NoDatabase", "[LEDGRA]\ndrivername = Interbase\nUser_Name=SYSDBA\n", kDrivers, std::nullopt,
     "Missing Database property"},
    {"BlankDatabase", "[Ledgra]\nDriverName=Interbase\nDatabase=   \n", kDrivers, std::nullopt,
     "Missing Database property"},
    {"OtherDriverLibrary", Connections(),
     "[Interbase]\nGetDriverFunc=getSQLDriverINTERBASE\nLibraryName=libsqlora.so\nVendorLib=libfbclient.so.2\n",
     std::nullopt, "Unable to Load libsqlora.so"},
    {"WindowsFileFailsOnClientLibrary", Connections(),
     "[Interbase]\nGetDriverFunc=getSQLDriverINTERBASE\nLibraryName=dbexpint.dll\nVendorLib=gds32.dll\n", std::nullopt,
     "Unable to Load gds32.dll"},
    {"OtherDriverEntry", Connections(),
     "[Interbase]\nGetDriverFunc=getSQLDriverORACLE\nLibraryName=libsqlib.so\nVendorLib=libfbclient.so.2\n",
     std::nullopt, "Unable to Find Procedure getSQLDriverORACLE"},
    {"ClientLibraryWithoutEntries", Connections(),
     "[Interbase]\nGetDriverFunc=getSQLDriverINTERBASE\nLibraryName=libsqlib.so\nVendorLib=libz.so.1\n", std::nullopt,
     "Unable to Find Procedure isc_attach_database"},
    {"DialectNotANumber", Connections("SQLDialect=three\n"), kDrivers, std::nullopt,
     "'three' is not a valid integer value", core::ErrorKind::ConvertError},
    {"TimeoutNotANumber", Connections("Connection Timeout=1.5\n"), kDrivers, std::nullopt,
     "'1.5' is not a valid integer value", core::ErrorKind::ConvertError},
    {"HexDialectIsNotDecimal", Connections("SQLDialect=$3\n"), kDrivers, std::nullopt,
     "'$3' is not a valid integer value", core::ErrorKind::ConvertError},
};

// The titles become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, SettingsMessage, ::testing::ValuesIn(kMessageCases),
                         [](const ::testing::TestParamInfo<MessageCase>& p) { return std::string(p.param.title); });

TEST(Settings, EmptyConnectionNameIsRefusedFirst) {
    TempDir dir;  // no files at all: the name is checked before them
    db::Connection c;
    // Has to be set: tests that leave the name alone connect, so the default is not empty.
    c.setConnectionName("");
    c.setSettingsFiles({dir / "dbxconnections.ini", dir / "dbxdrivers.ini"});
    try {
        c.open();
        FAIL();
    } catch (const core::Error& e) {
        EXPECT_EQ(e.message(), "Connection name missing");
    }
}

TEST(Settings, FileFormat) {
    auto ini = db::IniFile::Parse(
        "Database=ignored-before-any-section\r\n"
        "  [ ledgra ]  \r\n"
        "; Database=commented\r\n"
        "\r\n"
        "  sqldialect = 1  \r\n"
        "Custom String = a = b\r\n"
        "Database=first\r\n"
        "DATABASE=second\r\n"
        "line without equals\r\n"
        "[Interbase]\n"
        "VendorLib=libfbclient.so.2\n");
    const db::ParamList* s = ini.section("LEDGRA");
    // ASSERT, not EXPECT, since the lines below follow the pointer.
    ASSERT_NE(s, nullptr);
    // The "-" tells a missing key from one with an empty value.
    EXPECT_EQ(s->find("SQLDialect").value_or("-"), "1");
    // Only the first "=" divides key from value; later ones belong to the value.
    EXPECT_EQ(s->value("custom string"), "a = b");
    // Of two keys that differ only in case, the first one counts.
    EXPECT_EQ(s->value("Database"), "first");
    EXPECT_FALSE(s->find("line without equals"));
    // The second Database and the line without "=" are kept and counted, with sqldialect, Custom
    // String and the first Database; the comment, the blank line and the line before any section
    // are not.
    EXPECT_EQ(s->size(), 5u);
    ASSERT_NE(ini.section("interbase"), nullptr);
    EXPECT_EQ(ini.section("interbase")->value("VendorLib"), "libfbclient.so.2");
    EXPECT_EQ(ini.section("Oracle"), nullptr);
}

TEST(Settings, YesOnlyForTrue) {
    // "Truely" would pass if only the beginning were compared.
    struct {
        const char* value;
        bool yes;
    } cases[] = {{"True", true}, {"TRUE", true}, {"true", true},   {"Yes", false},
                 {"1", false},   {"", false},    {"Truely", false}};
    for (const auto& c : cases) {
        db::ParamList p;
        p.add(std::string("CommitRetain=") + c.value);
        EXPECT_EQ(p.yes("commitretain"), c.yes) << c.value;
    }
    db::ParamList blanks;
    blanks.add("Trim Char= \t True \t");
    EXPECT_TRUE(blanks.yes("Trim Char"));
}

TEST(Settings, MissingDatabaseFileIsTheServersMessage) {
    TempDir dir;
    WriteSettingsFiles(dir, {(dir / "nowhere.fdb").string(), "SYSDBA", kPassword, {}});
    db::Connection c;
    c.setSettingsFiles({dir / "dbxconnections.ini", dir / "dbxdrivers.ini"});
    testing_support::ScriptedPrompts prompts;
    c.setPrompts(&prompts);
    try {
        c.open();
        FAIL();
    } catch (const core::Error& e) {
        const std::string expected =
            "SQL Server Error: I/O error during \"open\" operation for file \"" + (dir / "nowhere.fdb").string() + "\"";
        // Only the front is compared, as the engine may add more after the file name; substr cuts
        // a shorter message without throwing.
        EXPECT_EQ(e.message().substr(0, expected.size()), expected) << e.message();
        EXPECT_EQ(e.message().find(kPassword), std::string::npos);
        EXPECT_EQ(e.kind(), core::ErrorKind::DatabaseError);
    }
    // The busy pointer showed while connecting, and went away.
    EXPECT_EQ(prompts.busyCalls, 1);
    EXPECT_EQ(prompts.busyDepth, 0);
    EXPECT_FALSE(c.connected());
}

// Keys spelled in any case, with blanks around "=", are honoured; the isolation
// value is compared in lower case.
TEST(Settings, OptionsReachTheConnection) {
    TempDir dir;
    CopyStandardDatabase(dir / "db.fdb", "NONE", false);
    // The first row sets nothing and so pins the defaults; the third changes the isolation alone
    // and expects the other defaults to hold.
    struct {
        std::vector<std::string> lines;
        int dialect;
        db::Isolation isolation;
        bool trimChar;
    } cases[] = {
        {{}, 3, db::Isolation::ReadCommitted, false},
        {{"sqldialect = 1", "Interbase TransIsolation=RepeatableRead", "Trim Char=true"},
         1,
         db::Isolation::RepeatableRead,
         true},
        {{"interbase transisolation = DIRTYREAD"}, 3, db::Isolation::DirtyRead, false},
    };
    for (const auto& c : cases) {
        WriteSettingsFiles(dir, {(dir / "db.fdb").string(), "SYSDBA", kPassword, c.lines});
        // A new connection each round, so that no option of the round before can carry over.
        db::Connection conn;
        conn.setSettingsFiles({dir / "dbxconnections.ini", dir / "dbxdrivers.ini"});
        conn.open();
        EXPECT_EQ(conn.dialect(), c.dialect);
        EXPECT_EQ(conn.isolation(), c.isolation);
        EXPECT_EQ(conn.trimChar(), c.trimChar);
    }
}

// The settings the connection keeps for the whole run hold no password once it
// has attached (or failed to), nor does a reconnect need one kept: it reads the
// files again.
TEST(Settings, ThePasswordIsForgottenOnceConnected) {
    TempDir dir;
    CopyStandardDatabase(dir / "db.fdb", "NONE", false);
    WriteSettingsFiles(dir, {(dir / "db.fdb").string(), "SYSDBA", kPassword, {}});
    db::Connection conn;
    conn.setSettingsFiles({dir / "dbxconnections.ini", dir / "dbxdrivers.ini"});
    conn.open();
    EXPECT_FALSE(conn.params().find("Password"));
    // Whole lines are searched, so the password would also be found under another key.
    for (const std::string& line : conn.params().lines()) EXPECT_EQ(line.find(kPassword), std::string::npos);
    // Shows that the password alone was taken out, not that the list was emptied.
    EXPECT_EQ(conn.params().value("User_Name"), "SYSDBA");
    conn.close();
    conn.open();
    EXPECT_TRUE(conn.connected());
    // The second open read the password from the file again, so it has to be dropped anew.
    EXPECT_FALSE(conn.params().find("Password"));
}

// A colon alone does not make a server: in "C:\\Ledgra..." it follows a drive letter, while
// "shop-server:C:\\Ledgra..." has a host before the drive. A port may stand between host and
// colon, as in "localhost/3051:".
TEST(Settings, DatabaseAddresses) {
    struct {
        const char* database;
        bool server;
    } cases[] = {{"/var/db/posdata.fdb", false},
                 {"posdata.fdb", false},
                 {"./data/x.fdb", false},
                 {"C:\\Ledgra\\Data\\Data02\\POSDATA.GDB", false},
                 {"127.0.0.1:/var/db/posdata.fdb", true},
                 {"localhost/3051:/var/db/posdata.fdb", true},
                 {"shop-server:C:\\Ledgra\\POSDATA.GDB", true},
                 {"inet://host/db", true}};
    for (const auto& c : cases) EXPECT_EQ(db::NamesServer(c.database), c.server) << c.database;
}

}  // namespace
