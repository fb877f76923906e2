#pragma once
// Real Firebird databases for the database tests: files made by
// scripts/create-database (once per character set and build, then copied per
// test), settings files that point at them, a connection made through those
// files, and the SYSDBA password of the server on 127.0.0.1:3050.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/Table.h"
#include "db/Connection.h"
#include "db/Query.h"

namespace dbtest {

namespace fs = std::filesystem;

// A folder of its own for one test, open to the server's user, removed afterwards.
// It also becomes XDG_CONFIG_HOME, so that no registry.ini of the machine's user
// takes part, and XDG_DATA_HOME, where the writes keep their journals.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    // The fake program file beside which the settings files lie.
    fs::path programFile() const { return path_ / "itemfeed"; }

private:
    fs::path path_;
};

// The SYSDBA password of the server: ITEMFEED_TEST_FB_PASSWORD, else ISC_PASSWORD
// of /etc/firebird/3.0/SYSDBA.password (readable by root only).
std::optional<std::string> ServerPassword();
// Whether something accepts connections on 127.0.0.1:port.
bool PortOpen(int port);
// Why server tests cannot run here, or empty text when they can.
std::string ServerUnavailableReason();

// A copy of the standard database (PRODUCT, PROVIDER, PROD_ITEM) at `file`,
// character set "NONE" or "BIG_5". When `forServer`, the file is given to the
// server's user.
void CopyStandardDatabase(const fs::path& file, const std::string& charset, bool forServer);
// Runs scripts/create-database with these arguments; throws with its output on failure.
void RunCreateDatabase(const std::vector<std::string>& args);

struct Settings {
    std::string database;
    std::string user = "SYSDBA";
    std::string password = "masterkey";
    std::vector<std::string> extra = {};  // lines in front of the reference lines (they win)
};
// The reference connections and drivers files beside dir's program file.
void WriteSettingsFiles(const TempDir& dir, const Settings& s);
// The per-user registry.ini (XDG_CONFIG_HOME is the folder) naming the settings
// files of the folder, so that the programs run by a test find them.
void WriteRegistryFile(const TempDir& dir);
void WriteFile(const fs::path& file, const std::string& content);

// A connection through the settings files of `dir` (made and opened).
class Db {
public:
    Db(const TempDir& dir, const Settings& s);
    db::Connection connection{"SQLConnection1"};
    // Runs a statement with text parameters (committed at once).
    void exec(const std::string& sql, const std::vector<std::string>& params = {});
    // The text of `column` of the first row of a query, or nothing without a row.
    std::optional<std::string> value(const std::string& sql, const std::string& column,
                                     const std::vector<std::string>& params = {});
    int count(const std::string& where = "");
};

// The staging table with its declared fields, bound to the database's PRODUCT.
void BindStaging(db::Connection& c, core::Table& product);

struct StagedProduct {
    std::string id = {};
    std::string barcode = {};
    std::string name = {};
    std::string scale = {};
    double storePrice = 100;  // required staging fields
    double vipPrice = 95;
    std::optional<double> salePrice = 120;
    std::optional<double> firstCost = 60;
    std::string provider = {};
    std::string unit = {};
    std::string category = {};
    std::string publisher = {};
    std::string author = {};
    std::string render = {};
    std::string id2 = {};
};
void Stage(core::Table& product, const StagedProduct& p);

// CP950 bytes of a UTF-8 literal.
std::string B5(const char* utf8);
// Hex dump for byte-exact comparisons in failure messages.
std::string Hex(const std::string& bytes);

}  // namespace dbtest
