/*
 * Gives database tests a folder of their own, a ready-made Firebird database in it and a
 * connection to that database. A test makes a TempDir, has CopyStandardDatabase put a file there,
 * then builds a Db, which writes the settings files and opens its connection through them. Tests
 * that need the server ask ServerUnavailableReason first. The template databases in the build tree
 * are shared between test processes, so a file lock guards their making.
 */
#include "DbTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/Cp950.h"
#include "core/WorkingTables.h"
#include "db/Staging.h"

namespace dbtest {

// mkdtemp writes the final name over the X's, so the pattern is a writable array. The environment
// belongs to the process: the TempDir made last sets both folders.
TempDir::TempDir() {
    char pattern[] = "/tmp/itemfeed-dbtest-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // The server (user firebird) opens and creates files here.
    chmod(path_.c_str(), 0777);
    setenv("XDG_CONFIG_HOME", path_.c_str(), 1);
    // The journals of the writes made here stay here too.
    setenv("XDG_DATA_HOME", path_.c_str(), 1);
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::optional<std::string> ServerPassword() {
    if (const char* p = std::getenv("ITEMFEED_TEST_FB_PASSWORD"); p && *p) return std::string(p);
    std::ifstream in("/etc/firebird/3.0/SYSDBA.password");
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "ISC_PASSWORD=";
        if (line.rfind(key, 0) != 0) continue;
        std::string v = line.substr(key.size());
        // The size test keeps a lone quote from counting as both ends. A quoted abc has size 5 and
        // gives substr(1, 3), the bare abc.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        if (!v.empty()) return v;
    }
    return std::nullopt;
}

bool PortOpen(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

std::string ServerUnavailableReason() {
    if (!PortOpen(3050))
        return "no Firebird server answers on 127.0.0.1:3050 (start one with scripts/firebird-server start)";
    // Empty text from here also tells callers that ServerPassword() holds a value they may
    // dereference.
    if (!ServerPassword())
        return "no SYSDBA password: /etc/firebird/3.0/SYSDBA.password is not readable and "
               "ITEMFEED_TEST_FB_PASSWORD is not set";
    return {};
}

namespace {

// Makes one shell word. Within single quotes only the quote itself ends the text, so it is closed,
// an escaped quote added and the text opened again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

void GiveToServer(const fs::path& file) {
    // Only root may give a file to another user; otherwise owner and mode stay as they were
    // copied.
    if (geteuid() != 0) return;
    if (const passwd* pw = getpwnam("firebird")) {
        if (chown(file.c_str(), pw->pw_uid, pw->pw_gid) != 0) { /* the server then refuses: the test says so */
        }
    }
    chmod(file.c_str(), 0660);
}

}  // namespace

void RunCreateDatabase(const std::vector<std::string>& args) {
    std::string cmd = Quote(std::string(ITEMFEED_SOURCE_DIR) + "/scripts/create-database");
    for (const auto& a : args) cmd += " " + Quote(a);
    // popen passes on standard output only; joining the error output puts the script's messages
    // into the exception.
    cmd += " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) throw std::runtime_error("cannot run create-database");
    std::string out;
    char buf[512];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int rc = pclose(p);
    if (rc != 0) throw std::runtime_error("create-database failed: " + out);
}

void CopyStandardDatabase(const fs::path& file, const std::string& charset, bool forServer) {
    // One database per character set and version of the script, made once and
    // copied for every test: creating one costs a third of a second.
    const fs::path script = fs::path(ITEMFEED_SOURCE_DIR) / "scripts" / "create-database";
    struct stat st {};
    stat(script.c_str(), &st);
    const fs::path dir = fs::path(ITEMFEED_BINARY_DIR) / "tests" / "db-templates";
    fs::create_directories(dir);
    // The script's time and size are part of the name, so after an edit no template is found and a
    // new one is made.
    const fs::path tmpl =
        dir / ("standard-" + charset + "-" + std::to_string(st.st_mtime) + "-" + std::to_string(st.st_size) + ".fdb");
    // Parallel test processes take turns here: the second waits, then finds the template the first
    // one made. Closing the descriptor releases the lock, also on the path that throws.
    int lock = open((dir / "lock").c_str(), O_CREAT | O_RDWR, 0666);
    if (lock >= 0) flock(lock, LOCK_EX);
    if (!fs::exists(tmpl)) {
        // The database is built under another name and renamed once complete, so a run that stops
        // halfway leaves nothing that passes for a template. Its leftover is removed here.
        const fs::path part = tmpl.string() + ".part";
        std::error_code ec;
        fs::remove(part, ec);
        try {
            RunCreateDatabase({"--charset", charset, "--async", part.string()});
        } catch (...) {
            if (lock >= 0) close(lock);
            throw;
        }
        fs::rename(part, tmpl);
        // Copies made from older versions of the script are of no more use.
        for (const auto& e : fs::directory_iterator(dir, ec)) {
            const std::string n = e.path().filename().string();
            if (n.rfind("standard-" + charset + "-", 0) == 0 && e.path() != tmpl) fs::remove(e.path(), ec);
        }
    }
    if (lock >= 0) close(lock);
    fs::copy_file(tmpl, file, fs::copy_options::overwrite_existing);
    if (forServer) GiveToServer(file);
}

void WriteFile(const fs::path& file, const std::string& content) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

void WriteSettingsFiles(const TempDir& dir, const Settings& s) {
    std::ostringstream c;
    c << "[Ledgra]\n";
    // In front: the first line of a name wins.
    for (const auto& line : s.extra) c << line << "\n";
    c << "DriverName=Interbase\n"
      << "Database=" << s.database << "\n"
      << "User_Name=" << s.user << "\n"
      << "Password=" << s.password << "\n"
      << "RoleName=RoleName\n"
      << "ServerCharSet=\n"
      << "SQLDialect=3\n"
      << "BlobSize=-1\n"
      << "CommitRetain=False\n"
      << "WaitOnLocks=True\n"
      << "ErrorResourceFile=\n"
      << "LocaleCode=0000\n"
      << "Interbase TransIsolation=ReadCommited\n"
      << "Trim Char=False\n";
    WriteFile(dir / "dbxconnections.ini", c.str());
    WriteFile(
        dir / "dbxdrivers.ini",
        "[Interbase]\nGetDriverFunc=getSQLDriverINTERBASE\nLibraryName=libsqlib.so\nVendorLib=libfbclient.so.2\n");
}

Db::Db(const TempDir& dir, const Settings& s) {
    // The files must be there before the connection opens through them. A second Db on the same
    // folder overwrites the settings of the first.
    WriteSettingsFiles(dir, s);
    connection.setSettingsFiles({dir / "dbxconnections.ini", dir / "dbxdrivers.ini"});
    connection.open();
}

void Db::exec(const std::string& sql, const std::vector<std::string>& params) {
    db::Query q(connection, "TestQuery");
    q.addLine(sql);
    for (std::size_t i = 0; i < params.size(); ++i) q.params().at(i).setValue(params[i]);
    q.execute();
}

std::optional<std::string> Db::value(const std::string& sql, const std::string& column,
                                     const std::vector<std::string>& params) {
    db::Query q(connection, "TestQuery");
    q.addLine(sql);
    for (std::size_t i = 0; i < params.size(); ++i) q.params().at(i).setValue(params[i]);
    q.open();
    if (q.isEmpty()) return std::nullopt;
    return q.fieldText(column);
}

// The condition is appended as it stands, so it must bring its own WHERE. COUNT gives a row even
// when nothing matches, so that case is 0, while -1 means the query had no row.
int Db::count(const std::string& where) {
    auto v = value("SELECT COUNT(*) AS N FROM PRODUCT " + where, "N");
    return v ? std::stoi(*v) : -1;
}

void BindStaging(db::Connection& c, core::Table& product) {
    core::DefineStagingFields(product);
    db::BindStagingTable(c, product);
}

// An empty text or an absent number is not set, so the field stays as append() left it. The plain
// doubles storePrice and vipPrice become filled optionals and are set even when 0.
void Stage(core::Table& t, const StagedProduct& p) {
    t.append();
    auto str = [&](const char* f, const std::string& v) {
        if (!v.empty()) t.setString(t.fieldByName(f), v);
    };
    auto num = [&](const char* f, std::optional<double> v) {
        if (v) t.setFloat(t.fieldByName(f), *v);
    };
    str("PROD_ID", p.id);
    str("PROD_BARCODE", p.barcode);
    str("PROD_NAME", p.name);
    str("PROD_SCALE", p.scale);
    num("SALE_PRICE", p.salePrice);
    num("PSALE_PRICE", p.storePrice);
    num("VIP_PRICE", p.vipPrice);
    str("PROVIDER_ID", p.provider);
    str("UNITNAME", p.unit);
    num("FIRST_COST", p.firstCost);
    str("PD_ITEMID", p.category);
    str("PUBLISHER", p.publisher);
    str("AUTHOR", p.author);
    str("RENDER", p.render);
    str("PROD_ID2", p.id2);
    t.post();
}

std::string B5(const char* utf8) { return core::cp950::FromUtf8(utf8); }

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    // Unsigned, so that bytes from 0x80 up stay positive and the shift gives an index from 0 to
    // 15: 0xA4 takes digits[10] and digits[4].
    for (unsigned char c : bytes) {
        if (!s.empty()) s += ' ';
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// Only names the two files that WriteSettingsFiles puts in this folder and does not create them,
// so a program run by a test needs both calls.
void WriteRegistryFile(const TempDir& dir) {
    fs::create_directories(dir / "itemfeed");
    WriteFile(dir / "itemfeed" / "registry.ini",
              "[Software\\Borland\\DBExpress]\n"
              "Connection Registry File=" +
                  (dir / "dbxconnections.ini").string() +
                  "\nDriver Registry File=" + (dir / "dbxdrivers.ini").string() + "\n");
}

}  // namespace dbtest
