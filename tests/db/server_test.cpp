// Failures that only a server shows: a refused login, no server listening, and a
// server that stops in the middle of a write.
//
// The stopped-server test runs a private Firebird server of its own (its own
// configuration through FIREBIRD, its own lock folder through FIREBIRD_LOCK, a
// copy of the security database, a free loopback port), so that killing it
// disturbs no other test running in parallel against the shared server on 3050.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "DbTestSupport.h"
#include "ScriptedPrompts.h"
#include "core/Error.h"
#include "core/WorkingTables.h"
#include "db/Session.h"
#include "db/SessionObjects.h"
#include "db/Writer.h"

namespace {

using namespace dbtest;

// A port no one listens on now, from the kernel (0 when it gives none).
int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    close(fd);
    return ok ? ntohs(a.sin_port) : 0;
}

std::string ExpectFailure(const fs::path& program, core::Table& product, testing_support::ScriptedPrompts& prompts) {
    try {
        db::ConnectAndBind(program, product, prompts);
    } catch (const core::Error& e) {
        EXPECT_EQ(e.kind(), core::ErrorKind::DatabaseError);
        return e.message();
    }
    ADD_FAILURE() << "connected";
    return {};
}

TEST(Server, RefusedLogin) {
    if (auto why = ServerUnavailableReason(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    CopyStandardDatabase(dir / "login.fdb", "NONE", true);
    const std::string wrong = "Wrong-Pw-" + std::to_string(getpid());
    WriteSettingsFiles(dir, {"127.0.0.1:" + (dir / "login.fdb").string(), "SYSDBA", wrong});
    core::Table product("CDS_PRODUCT");
    core::DefineStagingFields(product);
    testing_support::ScriptedPrompts prompts;
    const std::string m = ExpectFailure(dir.programFile(), product, prompts);
    EXPECT_EQ(m,
              "SQL Server Error: Your user name and password are not defined. Ask your database administrator to "
              "set up a Firebird login.");
    EXPECT_EQ(m.find(wrong), std::string::npos);
    EXPECT_EQ(prompts.busyDepth, 0);
}

TEST(Server, NobodyListening) {
    TempDir dir;
    const int port = FreePort();
    ASSERT_NE(port, 0) << "no free port from the kernel";
    WriteSettingsFiles(dir, {"127.0.0.1/" + std::to_string(port) + ":/nowhere/x.fdb"});
    core::Table product("CDS_PRODUCT");
    core::DefineStagingFields(product);
    testing_support::ScriptedPrompts prompts;
    const std::string m = ExpectFailure(dir.programFile(), product, prompts);
    EXPECT_EQ(m.rfind("SQL Server Error: Unable to complete network request to host \"127.0.0.1\".", 0), 0u) << m;
}

class PrivateServer {
public:
    ~PrivateServer() { kill(); }

    // Empty text when it runs, else why it cannot run here.
    std::string start(const fs::path& root, int port) {
        root_ = root;
        port_ = port;
        const fs::path installed = "/usr/lib/x86_64-linux-gnu/firebird/3.0";
        if (!fs::exists("/usr/sbin/firebird") || !fs::exists(installed / "plugins"))
            return "the Firebird server is not installed (firebird3.0-server)";
        if (!fs::exists(root / "security3.fdb")) {
            fs::create_directories(root / "lock");
            std::error_code ec;
            fs::copy_file("/var/lib/firebird/3.0/system/security3.fdb", root / "security3.fdb", ec);
            if (ec) return "cannot copy the security database (needs root): " + ec.message();
            for (const char* entry : {"UDF", "firebird.msg", "intl", "lib", "plugins", "plugins.conf", "fbtrace.conf"})
                fs::create_symlink(installed / entry, root / entry, ec);
            WriteFile(root / "firebird.conf", "RemoteServicePort = " + std::to_string(port) +
                                                  "\nRemoteBindAddress = 127.0.0.1\nSecurityDatabase = " +
                                                  (root / "security3.fdb").string() + "\nUdfAccess = None\n");
            WriteFile(root / "databases.conf",
                      "security.db = " + (root / "security3.fdb").string() + "\n{\n  RemoteAccess = false\n}\n");
        }
        const std::string envRoot = "FIREBIRD=" + root.string();
        const std::string envLock = "FIREBIRD_LOCK=" + (root / "lock").string();
        const std::string envPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
        char* envp[] = {const_cast<char*>(envRoot.c_str()), const_cast<char*>(envLock.c_str()),
                        const_cast<char*>(envPath.c_str()), nullptr};
        char* argv[] = {const_cast<char*>("/usr/sbin/firebird"), nullptr};
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            execve(argv[0], argv, envp);
            _exit(127);
        }
        for (int i = 0; i < 200; ++i) {
            if (PortOpen(port)) return {};
            int st;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                return "the private server ended at start-up";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return "the private server did not listen within 5 s";
    }

    // Stops it the hard way: the process dies, as on a crash or a pulled cable.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    fs::path root_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// Stops the server at a point of the write: when the progress bar reaches a
// record, or when the write asks for the n-th time whether to go on (before each
// batch; -1: not).
class StopAt : public testing_support::ScriptedPrompts {
public:
    StopAt(PrivateServer& s, int record, int question) : record_(record), question_(question), server_(s) {}
    void stepProgress() override {
        ScriptedPrompts::stepProgress();
        if (progressPosition == record_) server_.kill();
    }
    bool cancelRequested() override {
        if (asked_++ == question_) server_.kill();
        return false;
    }
    void never() { record_ = question_ = -1; }

private:
    int record_;
    int question_;
    int asked_ = 0;
    PrivateServer& server_;
};

// A server stopped in the middle of a write costs at most the unit in flight: one
// record per row, one batch in batches. The rows before it stay committed, the
// message says the connection went, and the next run (the window stays open)
// connects anew and writes the rest, nothing twice.
TEST(Server, StoppedInTheMiddleOfAWrite) {
    const auto password = ServerPassword();
    if (!password) GTEST_SKIP() << ServerUnavailableReason();
    if (geteuid() != 0) GTEST_SKIP() << "the private server needs root to copy the security database";
    struct Case {
        const char* name;
        bool perRow;
        int stopAtRecord, stopAtQuestion;
        int written;  // committed before the stop
    };
    // In batches of 4, the third batch (records 9 to 12) is in flight.
    const Case cases[] = {{"per row", true, 6, -1, 5}, {"batches", false, -1, 2, 8}};
    constexpr int kRecords = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        PrivateServer server;
        const int port = FreePort();
        ASSERT_NE(port, 0) << "no free port from the kernel";
        if (auto why = server.start(dir / "server", port); !why.empty()) GTEST_SKIP() << why;

        CopyStandardDatabase(dir / "shop.fdb", "NONE", false);
        const Settings settings{"127.0.0.1/" + std::to_string(port) + ":" + (dir / "shop.fdb").string(), "SYSDBA",
                                *password};
        WriteSettingsFiles(dir, settings);
        core::Table product("CDS_PRODUCT");
        core::DefineStagingFields(product);
        StopAt prompts(server, c.stopAtRecord, c.stopAtQuestion);
        db::SessionPtr session = db::ConnectAndBind(dir.programFile(), product, prompts);
        for (int i = 1; i <= kRecords; ++i) Stage(product, {.id = "K" + std::to_string(i)});
        db::WriteOptions options;
        options.perRow = c.perRow;
        options.batchSize = 4;

        core::Report report;
        try {
            db::WriteProducts(*session, product, prompts, report, options);
            FAIL() << "the write completed without its server";
        } catch (const core::Error& e) {
            RecordProperty("message", e.message());
            // The record in flight says so; the records after it were not reached.
            const core::ReportLine& failed = report.lines.at(static_cast<std::size_t>(c.written));
            EXPECT_EQ(failed.outcome, core::Outcome::Refused);
            // A clear message, the line's: its row and code, the reason, then the
            // database's text (the server's side of the connection went away).
            const std::string lead = core::RowAndCode(failed) + dbtest::B5("：與資料庫的連線中斷") + "\n";
            EXPECT_EQ(e.message().rfind(lead + "SQL Server Error: ", 0), 0u) << e.message();
            EXPECT_NE(e.message().find("connection"), std::string::npos) << e.message();
            EXPECT_EQ(e.message().find(*password), std::string::npos);
            EXPECT_EQ(failed.explanation, e.message());
        }
        EXPECT_EQ(report.count(core::Outcome::Written), c.written);
        EXPECT_EQ(report.count(core::Outcome::NotReached), kRecords - c.written - 1);
        EXPECT_TRUE(prompts.messages("information").empty());

        // The server comes back; the rows before the stop were committed, and
        // nothing of the unit in flight.
        ASSERT_EQ(server.start(dir / "server", port), "");
        {
            Db check(dir, settings);
            EXPECT_EQ(check.count(), c.written);
        }
        prompts.never();
        db::WriteCounts again;
        db::WriteProducts(*session, product, prompts, again);
        EXPECT_EQ(again.written, kRecords - c.written);
        EXPECT_EQ(again.skipped, c.written);
        Db check(dir, settings);
        EXPECT_EQ(check.count(), kRecords);
        for (int i = 1; i <= kRecords; ++i)
            EXPECT_EQ(check.count("WHERE PROD_ID = 'K" + std::to_string(i) + "'"), 1) << i;
    }
}

// A server restarted between two commands: the connection found dead before
// the write starts is made anew, silently, and the first press writes.
TEST(Server, RestartedBetweenCommandsTheFirstPressWrites) {
    const auto password = ServerPassword();
    if (!password) GTEST_SKIP() << ServerUnavailableReason();
    if (geteuid() != 0) GTEST_SKIP() << "the private server needs root to copy the security database";
    TempDir dir;
    PrivateServer server;
    const int port = FreePort();
    ASSERT_NE(port, 0) << "no free port from the kernel";
    if (auto why = server.start(dir / "server", port); !why.empty()) GTEST_SKIP() << why;
    CopyStandardDatabase(dir / "shop.fdb", "NONE", false);
    const Settings settings{"127.0.0.1/" + std::to_string(port) + ":" + (dir / "shop.fdb").string(), "SYSDBA",
                            *password};
    WriteSettingsFiles(dir, settings);
    core::Table product("CDS_PRODUCT");
    core::DefineStagingFields(product);
    testing_support::ScriptedPrompts prompts;
    db::SessionPtr session = db::ConnectAndBind(dir.programFile(), product, prompts);
    Stage(product, {.id = "R1"});
    db::WriteCounts checked;
    db::WriteProducts(*session, product, prompts, checked, true);
    EXPECT_EQ(checked.written, 1);

    server.kill();
    ASSERT_EQ(server.start(dir / "server", port), "");
    db::WriteCounts written;
    db::WriteProducts(*session, product, prompts, written);
    EXPECT_EQ(written.written, 1);
    EXPECT_TRUE(prompts.messages("error").empty());
    Db look(dir, settings);
    EXPECT_EQ(look.count("WHERE PROD_ID = 'R1'"), 1);
}

}  // namespace
