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

// Stops the server when the progress bar reaches a given record.
class StopAt : public testing_support::ScriptedPrompts {
public:
    StopAt(PrivateServer& s, int record) : record_(record), server_(s) {}
    void stepProgress() override {
        ScriptedPrompts::stepProgress();
        if (progressPosition == record_) server_.kill();
    }
    int record_;

private:
    PrivateServer& server_;
};

TEST(Server, StoppedInTheMiddleOfAWrite) {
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
    StopAt prompts(server, 6);
    db::SessionPtr session = db::ConnectAndBind(dir.programFile(), product, prompts);
    for (int i = 1; i <= 10; ++i) Stage(product, {.id = "K" + std::to_string(i)});

    db::WriteCounts counts;
    try {
        db::WriteProducts(*session, product, prompts, counts);
        FAIL() << "the write completed without its server";
    } catch (const core::Error& e) {
        RecordProperty("message", e.message());
        // A clear message: the server's side of the connection went away.
        EXPECT_EQ(e.message().rfind("SQL Server Error: ", 0), 0u) << e.message();
        EXPECT_NE(e.message().find("connection"), std::string::npos) << e.message();
        EXPECT_EQ(e.message().find(*password), std::string::npos);
    }
    EXPECT_EQ(counts.written, 5);
    EXPECT_TRUE(prompts.messages("information").empty());

    // The server comes back; the rows before the stop were committed.
    ASSERT_EQ(server.start(dir / "server", port), "");
    {
        Db check(dir, settings);
        EXPECT_EQ(check.count(), 5);
    }
    // The same session (the window stays open) connects anew and completes the rest.
    prompts.record_ = -1;
    db::WriteCounts again;
    db::WriteProducts(*session, product, prompts, again);
    EXPECT_EQ(again.written, 5);
    EXPECT_EQ(again.skipped, 5);
    Db check(dir, settings);
    EXPECT_EQ(check.count(), 10);
    EXPECT_EQ(check.count("WHERE PROD_ID = 'K6'"), 1);
}

}  // namespace
