// Throughput of the product writer, in batches and record by record, side by
// side with plain client-library loops that run the same four statements per row.
//
//   bench_db_writer [--rows N] [--base-rows N] [--repeat N] [--keep DIR] [--only P,Q,...] [--forced on|off]
//                   [--target embedded|server|relay] [--relay-rows N] [--delay-ms N]
//
// Builds a PRODUCT table holding --base-rows products (100,000) with 1,000
// suppliers and 1,000 categories, then, on a fresh copy for every run, writes
// --rows new staged products (10,000) with forced writes on and off:
//   writer     db::WriteProducts over the settings files, as the window does it
//              (in batches);
//   perrow     the same record by record, each insert committed on its own;
//   fallback   the batched write with every batch written record by record in
//              its transaction, as a batch the database refused is;
//   check      the batched write as a dry run: one transaction, rolled back;
//   raw        the floor of the write: the existence check, the two look-ups
//              and the insert prepared once, all rows in one transaction;
//   rawcheck   the floor of the check: the existence check and the insert
//              prepared once, all rows in one transaction, rolled back;
//   prepared   the existence check, the two look-ups and the insert prepared
//              once, reads in one read-only read-committed transaction, every
//              insert committed on its own;
//   reprepare  the same loop preparing (and freeing) every statement for every row.
//   cli        (embedded only) the whole itemfeed-cli import of the rows as a CSV
//              sheet paired by its titles (--auto), from the process's start to
//              its end: reading, converting, connecting, the write and its
//              journal (build/bin/itemfeed-cli; left out when it is not built).
//   undo       (relay only) a write's report undone in blocks (db::UndoWrite),
//              connecting and binding included, on 2,000 and 10,000 products
//              written straight to the server beforehand;
//   undoperrow the same undo row by row, on --relay-rows products.
//   update     (relay only) 1,000 known products (written straight to the server
//              beforehand) updated from a price list with new store prices and
//              costs (WriteOptions::update), in batches.
// The three run in turn, --repeat times (3), and the medians are compared, so
// that a busy machine slows all three alike. Also reports the start-up time
// (connect and bind) of the window.
//
// The targets: embedded (forced writes on and off, all patterns); the server on
// 127.0.0.1:3050 (forced writes on; writer and perrow; needs root for the SYSDBA
// password); and that server through a relay on loopback that holds every piece
// of traffic --delay-ms (5) in each direction and counts the round trips (a
// client message after an answer), on --relay-rows (300) products.
#include <arpa/inet.h>
#include <ibase.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/Cp950.h"
#include "core/Prompts.h"
#include "core/Table.h"
#include "core/Text.h"
#include "core/WorkingTables.h"
#include "db/FbClient.h"
#include "db/Params.h"
#include "db/Session.h"
#include "db/Undo.h"
#include "db/Writer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Lets the writer run unattended: messages and progress are dropped, so no display work enters the
// timings, and each question is answered with no, cancel or no file. OurWriter compares the number
// of written rows afterwards, so a write that was given up because of such an answer does not pass
// as a result.
class QuietPrompts : public core::Prompts {
public:
    std::optional<std::string> openFileName(const core::FileDialogOptions&) override { return std::nullopt; }
    std::optional<std::string> saveFileName(const core::FileDialogOptions&) override { return std::nullopt; }
    void warning(const std::string&) override {}
    bool confirm(const std::string&) override { return false; }
    Choice confirmOrCancel(const std::string&) override { return Choice::Cancel; }
    void information(const std::string&) override {}
    void errorBox(const std::string&) override {}
    void setProgressMaximum(int) override {}
    void setProgressPosition(int) override {}
    void stepProgress() override {}
    void setBusy(bool) override {}
};

// Runs a shell command and waits for it. A non-zero status, which includes a shell that could not
// be started, becomes an exception that ends the benchmark. Callers put the quotes around paths
// themselves.
void Run(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

// The SYSDBA password of the server (root only), or empty.
std::string ServerPassword() {
    // A file that cannot be opened makes the first getline fail, so the result is empty, and main
    // takes that as the sign to skip the server and the relay.
    std::ifstream in("/etc/firebird/3.0/SYSDBA.password");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("ISC_PASSWORD=", 0) == 0) {
            // 13 is the length of the prefix with its equals sign. A value that begins with a
            // quote loses its first and last character: "abc" in quotes has 5 characters, and
            // substr(1, 3) leaves abc.
            std::string v = line.substr(13);
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
            return v;
        }
    return {};
}

// A TCP relay on 127.0.0.1 in front of the server: every piece of traffic is
// held `delay` in each direction, and the round trips are counted: a message of
// the client that follows an answer of the server (or opens the connection).
class Relay {
public:
    // The port in the address stays 0, so the system picks a free one, and getsockname reads back
    // which it was. The accepting thread starts last, when the listener and the port are set.
    Relay(int targetPort, std::chrono::milliseconds delay) : target_(targetPort), delay_(delay) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 16) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("relay: cannot listen");
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    // Shutting the listener down wakes the blocked accept. The acceptor is joined before the pipes
    // because it is the thread that adds to pipes_; after that the vector no longer changes. A
    // pipe thread ends when its connection does, so clients have to disconnect before the relay is
    // destroyed, or the join waits for them.
    ~Relay() {
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        acceptor_.join();
        for (auto& t : pipes_) t.join();
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;
    int port() const { return port_; }
    long roundTrips() const { return roundTrips_; }
    // Called before each measured run, so the count covers one run with its connect.
    void resetCount() { roundTrips_ = 0; }

private:
    struct Chunk {
        // The moment of sending is fixed on arrival, so the delay acts as latency and not as a
        // limit on throughput. With 5 ms, pieces that arrive at 0 and 1 ms leave at 5 and 6 ms,
        // not at 5 and 10.
        Clock::time_point due;
        std::string bytes;
    };
    // One direction: a reader that stamps each piece and a writer that sends it
    // when its time has come.
    void pipe(int from, int to, bool fromClient) {
        // The lock, the queue and the flag live on this stack frame and are shared with the writer
        // thread by reference, so the writer must be joined before the function returns.
        std::mutex m;
        std::condition_variable cv;
        std::deque<Chunk> queue;
        bool done = false;
        std::thread writer([&] {
            for (;;) {
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] { return done || !queue.empty(); });
                // The wait ends with an empty queue only when done is set, so pieces still queued
                // when the reader stops are sent before the writer leaves.
                if (queue.empty()) return;
                Chunk c = std::move(queue.front());
                queue.pop_front();
                // The lock is given up before the sleep. Held through it, it would stop the reader
                // from stamping new pieces on arrival, and delays would add up.
                lock.unlock();
                std::this_thread::sleep_until(c.due);
                std::size_t off = 0;
                while (off < c.bytes.size()) {
                    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE
                    // would end the whole benchmark. send may also take only part of the piece,
                    // hence the offset.
                    const ssize_t n = send(to, c.bytes.data() + off, c.bytes.size() - off, MSG_NOSIGNAL);
                    if (n <= 0) return;
                    off += static_cast<std::size_t>(n);
                }
            }
        });
        char buf[65536];
        for (;;) {
            const ssize_t n = recv(from, buf, sizeof buf, 0);
            if (n <= 0) break;
            if (fromClient) {
                // exchange returns the old flag and clears it, so only the first client piece
                // after an answer counts. Two client pieces, an answer in three pieces and one
                // more client piece make 2 round trips.
                if (lastFromServer_.exchange(false)) ++roundTrips_;
            } else {
                lastFromServer_ = true;
            }
            std::lock_guard<std::mutex> lock(m);
            queue.push_back({Clock::now() + delay_, std::string(buf, static_cast<std::size_t>(n))});
            cv.notify_one();
        }
        {
            // done is changed under the same lock that the writer's wait uses, so the wake-up
            // cannot fall between its test and its sleep.
            std::lock_guard<std::mutex> lock(m);
            done = true;
            cv.notify_one();
        }
        writer.join();
        // Passes the end of the stream on, after the last queued piece has gone. Only the sending
        // half is closed, so the opposite direction can still deliver its remaining data.
        shutdown(to, SHUT_WR);
    }
    void acceptLoop() {
        while (!stop_) {
            const int client = accept(listener_, nullptr, nullptr);
            // This is the normal way out: the destructor shuts the listener down and accept fails.
            if (client < 0) return;
            const int server = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(target_));
            // If the server cannot be reached, the client sees its connection closed and the relay
            // goes on to wait for the next one.
            if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close(client);
                close(server);
                continue;
            }
            // As the client library does: no waiting to fill segments, which would
            // add the peer's delayed acknowledgement to the held time.
            int one = 1;
            setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Makes the opening message of the connection count as a round trip. The flag is
            // shared by all connections, so the count is exact for one conversation at a time.
            lastFromServer_ = true;
            // Each connection takes two threads, one for each direction. The sockets are closed
            // only when both have ended, because a descriptor closed earlier could be reused for
            // another connection while a pipe still works on it.
            pipes_.emplace_back([this, client, server] {
                std::thread back([this, client, server] { pipe(server, client, false); });
                pipe(client, server, true);
                back.join();
                close(client);
                close(server);
            });
        }
    }

    int target_;
    std::chrono::milliseconds delay_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    // Atomic because the two directions of a connection run in different threads: one sets the
    // flag and the other clears it.
    std::atomic<bool> lastFromServer_{true};
    std::atomic<long> roundTrips_{0};
    std::thread acceptor_;
    std::vector<std::thread> pipes_;
};

// --- A thin use of the client library for building the data and for the loops ---

struct Fb {
    const db::FbClient& c = db::FbClient::Load("libfbclient.so.2");
    isc_db_handle db = 0;
    // Each client call overwrites this vector, so check has to read it before the next call is
    // made. For the same reason one Fb belongs to one thread.
    ISC_STATUS_ARRAY st{};

    // Takes the return code of a call that has just filled st. Zero means success; anything else
    // throws, with the name of the step in front of the client library's message.
    void check(ISC_STATUS rc, const char* what) {
        if (rc) throw std::runtime_error(std::string(what) + ": " + c.message(st));
    }
    void attach(const fs::path& file) {
        std::string dpb(1, isc_dpb_version1);
        // Restricts the client library to the embedded engine, so the file is opened inside this
        // process and no server takes part in the plain loops.
        const std::string cfg = "Providers=Engine12";
        for (auto [tag, v] : {std::pair<char, std::string>{isc_dpb_user_name, "SYSDBA"},
                              {isc_dpb_password, "x"},
                              {isc_dpb_config, cfg}}) {
            // Each item of the parameter block is a tag, one length byte and the value: the
            // provider setting is its tag, 18 and 18 characters. A value can therefore have at
            // most 255 bytes.
            dpb += tag;
            dpb += static_cast<char>(v.size());
            dpb += v;
        }
        const std::string path = file.string();
        check(c.attach_database(st, static_cast<short>(path.size()), path.c_str(), &db, static_cast<short>(dpb.size()),
                                dpb.data()),
              "attach");
    }
    // Can be called again without harm, since the handle is set to 0 and a zero handle is skipped.
    void detach() {
        if (db) c.detach_database(st, &db);
        db = 0;
    }
    isc_tr_handle start(bool readOnly) {
        // Read committed lets a long-lived transaction see what others have committed since it
        // began. That is why PlainLoop can keep one reading transaction for all its rows while
        // each insert commits in another.
        const char tpb[] = {isc_tpb_version3, static_cast<char>(readOnly ? isc_tpb_read : isc_tpb_write),
                            isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_wait};
        // The layout that start_multiple expects for each database: a pointer to the handle, the
        // length of the options and the options themselves. It is needed only during the call.
        struct {
            isc_db_handle* d;
            int len;
            const char* tpb;
        } teb{&db, sizeof tpb, tpb};
        isc_tr_handle tr = 0;
        check(c.start_multiple(st, &tr, 1, &teb), "start");
        return tr;
    }
    // The handle is passed by reference because the client library sets it to 0 once the commit
    // succeeds.
    void commit(isc_tr_handle& tr) { check(c.commit_transaction(st, &tr), "commit"); }
    void immediate(isc_tr_handle& tr, const std::string& sql) {
        // A length of 0 tells the library that the text ends at its NUL, and 3 is the SQL dialect.
        // The statement itself serves as the error label.
        check(c.dsql_execute_immediate(st, &db, &tr, 0, sql.c_str(), 3, nullptr), sql.c_str());
    }
};

// One statement with text, smallint and double parameters, bound from strings.
struct Stmt {
    // The statement belongs to the attachment of this Fb, so it must be destroyed before detach.
    Fb& fb;
    isc_stmt_handle h = 0;
    XSQLDA* in = nullptr;
    XSQLDA* out = nullptr;
    // The descriptors hold raw pointers into these vectors. They keep their size after the
    // constructor, and a Stmt must not be copied, or the copy would point into the buffers of the
    // original; PlainLoop holds its statements by unique_ptr.
    std::vector<std::string> text;
    std::vector<double> dbl;
    std::vector<short> sht, ind, outInd;
    std::vector<std::vector<char>> outBuf;

    Stmt(Fb& f, isc_tr_handle& tr, const std::string& sql, const std::string& kinds) : fb(f) {
        fb.check(fb.c.dsql_allocate_statement(fb.st, &fb.db, &h), "allocate");
        // calloc leaves all unused members zero. The descriptor has room for 100 result columns,
        // which is the limit for statements run through here.
        out = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(100)));
        out->version = SQLDA_VERSION1;
        out->sqln = 100;
        fb.check(fb.c.dsql_prepare(fb.st, &tr, &h, 0, sql.c_str(), 3, out), "prepare");
        // After prepare, sqld is the number of result columns; it is 0 for an insert, so no
        // buffers are made then.
        outBuf.resize(static_cast<std::size_t>(out->sqld));
        outInd.resize(static_cast<std::size_t>(out->sqld));
        for (int i = 0; i < out->sqld; ++i) {
            XSQLVAR& v = out->sqlvar[i];
            // The two extra bytes are for the length that precedes the characters of a varying
            // column and is not part of sqllen.
            outBuf[static_cast<std::size_t>(i)].resize(static_cast<std::size_t>(v.sqllen) + 2);
            v.sqldata = outBuf[static_cast<std::size_t>(i)].data();
            v.sqlind = &outInd[static_cast<std::size_t>(i)];
        }
        const auto n = kinds.size();
        in = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(n ? n : 1)));
        in->version = SQLDA_VERSION1;
        in->sqln = in->sqld = static_cast<short>(n);
        // Every array gets n places whatever the kinds are, so parameter i has index i in each of
        // them.
        text.resize(n);
        dbl.resize(n);
        sht.resize(n);
        // An indicator of 0 means not null, and nothing changes it later, so an empty text is sent
        // as an empty text and not as null.
        ind.assign(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            XSQLVAR& v = in->sqlvar[i];
            v.sqlind = &ind[i];
            v.sqlscale = 0;
            v.sqlsubtype = 0;
            if (kinds[i] == 'T') {
                // Length and data are left open here, so setText must have been called for each
                // text parameter before the statement is executed.
                v.sqltype = SQL_TEXT | 1;
            } else if (kinds[i] == 'I') {
                v.sqltype = SQL_SHORT | 1;
                v.sqllen = 2;
                v.sqldata = reinterpret_cast<char*>(&sht[i]);
            } else {
                v.sqltype = SQL_DOUBLE | 1;
                v.sqllen = 8;
                v.sqldata = reinterpret_cast<char*>(&dbl[i]);
            }
        }
    }
    // DSQL_drop frees the statement at the engine and needs the attachment still open. The
    // descriptors came from calloc and so go back through free.
    ~Stmt() {
        fb.c.dsql_free_statement(fb.st, &h, DSQL_drop);
        std::free(in);
        std::free(out);
    }
    // Fixed-length text has no terminator, so the exact byte count is sent. The pointer is set
    // anew on each call because assigning a string can move its characters.
    void setText(std::size_t i, std::string s) {
        text[i] = std::move(s);
        in->sqlvar[i].sqllen = static_cast<short>(text[i].size());
        in->sqlvar[i].sqldata = text[i].data();
    }
    // Runs a query and reads column `col` of its first row ("" for none).
    std::string first(isc_tr_handle& tr, int col) {
        fb.check(fb.c.dsql_execute(fb.st, &tr, &h, 1, in), "execute");
        std::string v;
        // fetch returns 0 when it delivers a row, and a negative indicator marks a null column,
        // which gives an empty result just as a missing row does.
        if (fb.c.dsql_fetch(fb.st, &h, 1, out) == 0 && col >= 0 && outInd[static_cast<std::size_t>(col)] >= 0) {
            const XSQLVAR& x = out->sqlvar[col];
            // A varying column starts with a two-byte length followed by its characters, so
            // Supplier 7 arrives as 10 and ten bytes. The copy avoids reading a short from an
            // address that may not be aligned.
            unsigned short len;
            std::memcpy(&len, x.sqldata, 2);
            v.assign(x.sqldata + 2, len);
        }
        // Closes the cursor but keeps the prepared statement. Without this the next execute would
        // meet a cursor that is still open.
        fb.c.dsql_free_statement(fb.st, &h, DSQL_close);
        return v;
    }
    bool exists(isc_tr_handle& tr) {
        fb.check(fb.c.dsql_execute(fb.st, &tr, &h, 1, in), "execute");
        // Only the presence of a row matters; the fetched values are not looked at.
        const bool found = fb.c.dsql_fetch(fb.st, &h, 1, out) == 0;
        fb.c.dsql_free_statement(fb.st, &h, DSQL_close);
        return found;
    }
    void execute(isc_tr_handle& tr) { fb.check(fb.c.dsql_execute(fb.st, &tr, &h, 1, in), "insert"); }
};

// Kinds of the insert's 67 parameters: T text, I 16-bit integer, F double.
const std::string kInsertKinds = "TTTTTTTITITTTTTTFFFFFTTTTTTTTTIIIITTTTTTFTTTITIFFTFFIFIIIIIITIIITTT";

// One product before it reaches the database. The texts hold code page 950 bytes, as made by
// MakeStaged, and the same rows feed both OurWriter and PlainLoop.
struct Staged {
    std::string id, barcode, name, provider, category, unit;
    double sale, store, cost;
};

std::vector<Staged> MakeStaged(int rows) {
    std::vector<Staged> v;
    // The fixed seed gives the same rows on each call, so runs and targets can be compared.
    std::mt19937 rng(7);
    // The last three characters have a backslash as their second byte in code page 950, which
    // makes them a hard case for code that looks at single bytes.
    const std::string name = core::cp950::FromUtf8("測試商品許功蓋");
    for (int i = 0; i < rows; ++i) {
        char id[32], prov[16], cat[16];
        // BuildBase starts its ids with E and these start with N, so the existence check finds
        // none of them and each staged row is inserted.
        std::snprintf(id, sizeof id, "N%07d", i);
        // The codes fall between S0000 and S0999, exactly those BuildBase enters as suppliers, so
        // the look-up finds a name. The category codes work alike.
        std::snprintf(prov, sizeof prov, "S%04u", static_cast<unsigned>(rng() % 1000));
        std::snprintf(cat, sizeof cat, "C%04u", static_cast<unsigned>(rng() % 1000));
        // Each third row, from row 0 on, has no unit. Row 53 has one, and costs 120.5 + 3 = 123.5
        // on sale and 99.9 + 23 = 122.9 in the store.
        v.push_back({id, std::string("B") + id, name + id, prov, cat, i % 3 ? core::cp950::FromUtf8("盒") : "",
                     120.5 + i % 50, 99.9 + i % 30, 60.25});
    }
    return v;
}

std::string Today() { return core::DateStamp(core::CurrentLocalTime()); }

// How the plain loop runs: each insert committed on its own, the same while
// preparing every statement for every row, or everything in one transaction
// (committed; or the check's floor, without the look-ups, rolled back).
enum class Loop { PerRow, Reprepare, OneTransaction, CheckFloor };

double PlainLoop(const fs::path& file, const std::vector<Staged>& rows, Loop loop) {
    const bool reprepare = loop == Loop::Reprepare;
    const bool one = loop == Loop::OneTransaction || loop == Loop::CheckFloor;
    Fb fb;
    fb.attach(file);
    isc_tr_handle read = fb.start(!one);
    std::string insertSql;
    for (const char* l : db::kInsertLines) insertSql += std::string(l) + "\r\n";
    insertSql = db::ParseStatement(insertSql).sent;
    const std::string check = db::ParseStatement(db::kExistenceCheck).sent;
    const std::string supplier = db::ParseStatement(db::kSupplierLookup).sent;
    const std::string category = db::ParseStatement(db::kCategoryLookup).sent;
    const std::string flag = core::cp950::FromUtf8("商品"), tax = core::cp950::FromUtf8("應稅");

    std::unique_ptr<Stmt> sCheck, sSupp, sCat, sIns;
    auto prepare = [&] {
        sCheck = std::make_unique<Stmt>(fb, read, check, "T");
        sSupp = std::make_unique<Stmt>(fb, read, supplier, "T");
        sCat = std::make_unique<Stmt>(fb, read, category, "T");
        sIns = std::make_unique<Stmt>(fb, read, insertSql, kInsertKinds);
    };
    auto t0 = Clock::now();
    if (!reprepare) prepare();
    for (const Staged& r : rows) {
        if (reprepare) prepare();
        sCheck->setText(0, r.id);
        if (!sCheck->exists(read)) {
            std::string provName = "Supplier", catName = "Category";
            if (loop != Loop::CheckFloor) {
                sSupp->setText(0, r.provider);
                provName = sSupp->first(read, 1);
                sCat->setText(0, r.category);
                catName = sCat->first(read, 1);
            }
            const std::string unit = r.unit.empty() ? "PCE" : r.unit;
            const std::string t[] = {r.id, "", r.barcode, r.name, "", core::Cut(r.name, 20), unit};
            Stmt& s = *sIns;
            std::size_t k = 0;
            for (const auto& x : t) s.setText(k++, x);
            s.sht[k++] = 1;                                   // PACK1_QTY
            s.setText(k++, unit);                             // PACK1
            s.sht[k++] = 1;                                   // PACK2_QTY
            s.setText(k++, unit);                             // PACK2
            s.setText(k++, r.provider);                       // PROVIDER_ID
            s.setText(k++, provName);                         // PROVIDER_NAME
            s.setText(k++, unit);                             // IN_PACK
            s.setText(k++, unit);                             // SAL_PACK
            s.setText(k++, "Y");                              // STOCK_QTY
            s.dbl[k++] = r.store;                             // PSALE_PRICE
            s.dbl[k++] = r.sale;                              // SALE_PRICE
            for (int j = 0; j < 3; ++j) s.dbl[k++] = r.cost;  // FIRST_COST, STD_COST, AVG_COST
            s.setText(k++, "0");
            s.setText(k++, "0");
            s.setText(k++, "False");
            s.setText(k++, flag);
            s.setText(k++, r.category);
            s.setText(k++, catName);
            s.setText(k++, r.category);
            s.setText(k++, catName);
            s.setText(k++, Today());  // CR_DATE
            for (int j = 0; j < 4; ++j) s.sht[k++] = 0;
            s.setText(k++, "True");
            s.setText(k++, Today());  // CHG_DATE
            s.setText(k++, tax);
            s.setText(k++, "US");
            s.setText(k++, "N");
            s.setText(k++, "AAAAA");
            s.dbl[k++] = r.store;  // VIP_PRICE
            s.setText(k++, "");
            s.setText(k++, "");
            s.setText(k++, core::TimeOfDayStamp(core::CurrentLocalTime()));
            s.sht[k++] = 0;  // DEF_PROFIT
            s.setText(k++, "Y");
            s.sht[k++] = 100;  // U_DIS
            s.dbl[k++] = r.sale;
            s.dbl[k++] = r.sale;
            s.setText(k++, "Y");  // WEB_SHOW
            s.dbl[k++] = r.sale;
            s.dbl[k++] = r.sale;
            s.sht[k++] = 0;       // ADD_COST
            s.dbl[k++] = r.cost;  // NET_COST
            for (int j = 0; j < 6; ++j) s.sht[k++] = 0;
            s.setText(k++, "N");  // SEND_YN
            for (int j = 0; j < 3; ++j) s.sht[k++] = 0;
            s.setText(k++, "");
            s.setText(k++, "");
            s.setText(k++, "");
            if (k != kInsertKinds.size()) throw std::logic_error("parameter count");
            if (one) {
                s.execute(read);
            } else {
                isc_tr_handle w = fb.start(false);
                s.execute(w);
                fb.commit(w);
            }
        }
    }
    sCheck.reset();
    sSupp.reset();
    sCat.reset();
    sIns.reset();
    if (loop == Loop::CheckFloor)
        fb.check(fb.c.rollback_transaction(fb.st, &read), "rollback");
    else
        fb.commit(read);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    fb.detach();
    return seconds;
}

void WriteSettings(const fs::path& dir, const std::string& database, const std::string& password) {
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before ConnectAndBind reads the settings. It is written anew for each run, since the
    // database text changes with target and relay port.
    std::ofstream(dir / "dbxconnections.ini")
        << "[Ledgra]\nDriverName=Interbase\nDatabase=" << database << "\nUser_Name=SYSDBA\nPassword=" << password
        << "\nRoleName=RoleName\nServerCharSet=\nSQLDialect=3\nBlobSize=-1\n"
           "CommitRetain=False\nWaitOnLocks=True\nErrorResourceFile=\nLocaleCode=0000\n"
           "Interbase TransIsolation=ReadCommited\nTrim Char=False\n";
    // The section name matches DriverName in the other file; that is how the connection finds its
    // client library.
    std::ofstream(dir / "dbxdrivers.ini")
        << "[Interbase]\nGetDriverFunc=getSQLDriverINTERBASE\nLibraryName=libsqlib.so\nVendorLib=libfbclient.so.2\n";
}

// itemfeed-cli beside this bench's folder (build/bin), or empty when not built.
fs::path CliProgram() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    const fs::path cli = self.parent_path().parent_path() / "bin" / "itemfeed-cli";
    return !ec && fs::is_regular_file(cli, ec) ? cli : fs::path();
}

// The wall time of `itemfeed-cli import SHEET --auto` writing the rows into the
// embedded `database`: the sheet is a UTF-8 CSV of the columns OurWriter stages,
// the settings files are named by a registry file of its own, and the journal
// goes under `dir`.
double CliImport(const fs::path& dir, const fs::path& database, const std::vector<Staged>& rows) {
    const fs::path cli = CliProgram();
    const fs::path config = dir / "cli-config";
    const fs::path settings = dir / "cli-settings";
    fs::create_directories(config / "itemfeed");
    fs::create_directories(settings);
    WriteSettings(settings, database.string(), "x");
    std::ofstream(config / "itemfeed" / "registry.ini")
        << "[Software\\Borland\\DBExpress]\nConnection Registry File=" << (settings / "dbxconnections.ini").string()
        << "\nDriver Registry File=" << (settings / "dbxdrivers.ini").string() << "\n";
    const fs::path sheet = dir / "cli-sheet.csv";
    {
        std::ofstream out(sheet, std::ios::binary);
        out << "\xEF\xBB\xBFPROD_ID,PROD_BARCODE,PROD_NAME,SALE_PRICE,PSALE_PRICE,VIP_PRICE,FIRST_COST,PROVIDER_ID,"
               "UNITNAME,PD_ITEMID\n";
        for (const Staged& r : rows)
            out << r.id << ',' << r.barcode << ',' << core::cp950::ToUtf8(r.name) << ',' << r.sale << ',' << r.store
                << ',' << r.store << ',' << r.cost << ',' << r.provider << ',' << core::cp950::ToUtf8(r.unit) << ','
                << r.category << '\n';
    }
    fs::remove_all(dir / "cli-data");
    const std::string command = "XDG_CONFIG_HOME='" + config.string() + "' XDG_DATA_HOME='" +
                                (dir / "cli-data").string() + "' '" + cli.string() + "' import '" + sheet.string() +
                                "' --auto";
    const auto t0 = Clock::now();
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) throw std::runtime_error("cannot run " + cli.string());
    std::string said;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) said.append(buffer, n);
    const int status = ::pclose(out);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // Its last line: "staged N, failed F, written W, skipped S".
    if (status != 0 || said.find("written " + std::to_string(rows.size()) + ",") == std::string::npos)
        throw std::runtime_error("itemfeed-cli import did not write every row: " + said);
    return seconds;
}

struct WriterRun {
    // Time spent in WriteProducts alone.
    double seconds = 0;
    // Time spent in ConnectAndBind alone.
    double startup = 0;
};

WriterRun OurWriter(const fs::path& dir, const std::string& database, const std::string& password,
                    const std::vector<Staged>& rows, bool check, bool perRow, core::Report* written = nullptr,
                    const std::vector<std::string>& update = {}, bool fallback = false) {
    WriteSettings(dir, database, password);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    core::Table product("CDS_PRODUCT");
    core::DefineStagingFields(product);
    QuietPrompts prompts;
    auto t0 = Clock::now();
    db::SessionPtr session = db::ConnectAndBind(dir / "itemfeed", product, prompts);
    WriterRun run;
    run.startup = std::chrono::duration<double>(Clock::now() - t0).count();
    auto f = [&](const char* n) -> const core::Field& { return product.fieldByName(n); };
    for (const Staged& r : rows) {
        product.append();
        product.setString(f("PROD_ID"), r.id);
        product.setString(f("PROD_BARCODE"), r.barcode);
        product.setString(f("PROD_NAME"), r.name);
        product.setFloat(f("SALE_PRICE"), r.sale);
        product.setFloat(f("PSALE_PRICE"), r.store);
        product.setFloat(f("VIP_PRICE"), r.store);
        product.setFloat(f("FIRST_COST"), r.cost);
        product.setString(f("PROVIDER_ID"), r.provider);
        if (!r.unit.empty()) product.setString(f("UNITNAME"), r.unit);
        product.setString(f("PD_ITEMID"), r.category);
        product.post();
    }
    db::WriteOptions options;
    options.mode = check ? db::WriteMode::Check : db::WriteMode::Write;
    options.perRow = perRow;
    options.fallback = fallback;
    options.update = update;
    core::Report report;
    t0 = Clock::now();
    db::WriteProducts(*session, product, prompts, report, options);
    run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const int count = update.empty() ? report.count(check ? core::Outcome::WouldWrite : core::Outcome::Written)
                                     : report.count(check ? core::Outcome::WouldUpdate : core::Outcome::Updated);
    if (count != static_cast<int>(rows.size())) throw std::runtime_error("writer wrote too few");
    if (written) *written = std::move(report);
    return run;
}

// The undo of a write's report over the settings files (connecting and binding
// included in the time, as itemfeed-cli undo does it).
double OurUndo(const fs::path& dir, const std::string& database, const std::string& password,
               const core::Report& written, bool perRow) {
    WriteSettings(dir, database, password);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    core::Table product("CDS_PRODUCT");
    core::DefineStagingFields(product);
    QuietPrompts prompts;
    const auto t0 = Clock::now();
    db::SessionPtr session = db::ConnectAndBind(dir / "itemfeed", product, prompts);
    const core::Report undo = db::UndoWrite(*session, written, prompts, db::UndoOptions{.perRow = perRow});
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (undo.count(core::Outcome::Undone) != written.count(core::Outcome::Written))
        throw std::runtime_error("the undo took back too few");
    return seconds;
}

// Creates the database with the script, then fills in suppliers, categories and existing products
// through the embedded engine. All of it is one transaction, so the base is either complete or
// holds none of these rows.
void BuildBase(const fs::path& script, const fs::path& file, int baseRows) {
    Run("'" + script.string() + "' --async '" + file.string() + "' >/dev/null");
    Fb fb;
    fb.attach(file);
    isc_tr_handle tr = fb.start(false);
    for (int i = 0; i < 1000; ++i) {
        char sql[256];
        std::snprintf(sql, sizeof sql,
                      "INSERT INTO PROVIDER (PROVIDER_ID, PROVIDER_NAME) VALUES ('S%04d', 'Supplier %d')", i, i);
        fb.immediate(tr, sql);
        std::snprintf(sql, sizeof sql, "INSERT INTO PROD_ITEM (PD_ITEMID, PD_ITEMNAME) VALUES ('C%04d', 'Category %d')",
                      i, i);
        fb.immediate(tr, sql);
    }
    {
        // The inner block ends the life of the prepared insert before the commit and the detach
        // below.
        Stmt ins(fb, tr,
                 "INSERT INTO PRODUCT (PROD_ID, PROD_BARCODE, PROD_NAME, PROVIDER_ID, PD_ITEMID, PSALE_PRICE) "
                 "VALUES (?, ?, ?, ?, ?, ?)",
                 "TTTTTF");
        for (int i = 0; i < baseRows; ++i) {
            char id[32];
            std::snprintf(id, sizeof id, "E%07d", i);
            ins.setText(0, id);
            ins.setText(1, std::string("47") + std::to_string(10000000 + i));
            ins.setText(2, std::string("Existing product ") + id);
            ins.setText(3, "S" + std::to_string(1000 + i % 1000).substr(1));
            ins.setText(4, "C" + std::to_string(1000 + i % 1000).substr(1));
            // The sixth parameter is the only double; the prices run from 10 to 109 and repeat.
            ins.dbl[5] = 10 + i % 100;
            ins.execute(tr);
        }
    }
    fb.commit(tr);
    fb.detach();
}

}  // namespace

// Gives a database file to the server's user (the server opens it then).
void GiveToServer(const fs::path& file) {
    // Without a user of that name the file stays as it is; only a failed change of owner is an
    // error.
    if (const passwd* pw = getpwnam("firebird"))
        if (chown(file.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("cannot give the file away");
}

// Collects the run times of one measure call under the name of each pattern.
struct Medians {
    std::map<std::string, std::vector<double>> seconds;
    // Returns 0 for a pattern that was not run, and the summary uses that to leave it out. It
    // sorts a copy and takes the middle: 1.2, 0.9 and 1.0 give 1.0. For an even number of runs it
    // is the upper of the two middle values.
    double of(const std::string& p) const {
        auto it = seconds.find(p);
        if (it == seconds.end() || it->second.empty()) return 0;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
};

int main(int argc, char** argv) {
    int rows = 10000, baseRows = 100000, repeat = 3, relayRows = 300, delayMs = 5;
    std::string keep, only, forcedOnly, target;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--rows" && i + 1 < argc)
            rows = std::atoi(argv[++i]);
        else if (a == "--base-rows" && i + 1 < argc)
            baseRows = std::atoi(argv[++i]);
        else if (a == "--repeat" && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (a == "--keep" && i + 1 < argc)
            keep = argv[++i];
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (a == "--forced" && i + 1 < argc)
            forcedOnly = argv[++i];
        else if (a == "--target" && i + 1 < argc)
            target = argv[++i];
        else if (a == "--relay-rows" && i + 1 < argc)
            relayRows = std::atoi(argv[++i]);
        else if (a == "--delay-ms" && i + 1 < argc)
            delayMs = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr,
                         "usage: %s [--rows N] [--base-rows N] [--repeat N] [--keep DIR] [--only "
                         "raw|writer|fallback|rawcheck|check|perrow|prepared|reprepare|cli] [--forced on|off] "
                         "[--target embedded|server|relay] "
                         "[--relay-rows N] [--delay-ms N]\n",
                         argv[0]);
            return 2;
        }
    }
    const fs::path script = fs::path(__FILE__).parent_path().parent_path() / "scripts" / "create-database";
    char pattern[] = "/tmp/itemfeed-bench-XXXXXX";
    const fs::path dir = keep.empty() ? fs::path(mkdtemp(pattern)) : fs::path(keep);
    fs::create_directories(dir);
    chmod(dir.c_str(), 0777);
    try {
        const fs::path base = dir / "base.fdb";
        auto t0 = Clock::now();
        if (!fs::exists(base)) BuildBase(script, base, baseRows);
        std::printf("base database: %d products, 1000 suppliers, 1000 categories (%.1f s)\n", baseRows,
                    std::chrono::duration<double>(Clock::now() - t0).count());
        std::printf("%-9s %-7s %-10s %6s %8s %10s %10s\n", "target", "forced", "pattern", "round", "rows", "seconds",
                    "rows/s");
        const std::string password = ServerPassword();

        // One target: each pattern `repeat` times in turn on a fresh copy of the base.
        auto measure = [&](const std::string& where, bool forced, const std::vector<std::string>& patterns, int n,
                           Relay* relay) {
            const std::vector<Staged> staged = MakeStaged(n);
            Medians m;
            std::map<std::string, std::vector<double>> trips;
            std::vector<double> startups;
            for (int round = 1; round <= repeat; ++round) {
                for (const std::string& p : patterns) {
                    if (!only.empty() && ("," + only + ",").find("," + p + ",") == std::string::npos) continue;
                    if (p == "cli" && CliProgram().empty()) continue;
                    const fs::path file = dir / "run.fdb";
                    fs::copy_file(base, file, fs::copy_options::overwrite_existing);
                    Run(std::string("gfix -write ") + (forced ? "sync" : "async") + " '" + file.string() + "'");
                    double s;
                    if (p == "undo" || p == "undoperrow") {
                        // Written straight to the server; undone through the relay.
                        GiveToServer(file);
                        const std::string direct = "127.0.0.1/3050:" + file.string();
                        core::Report written;
                        OurWriter(dir, direct, password, staged, false, false, &written);
                        const std::string database =
                            "127.0.0.1/" + std::to_string(relay ? relay->port() : 3050) + ":" + file.string();
                        if (relay) relay->resetCount();
                        s = OurUndo(dir, database, password, written, p == "undoperrow");
                    } else if (p == "update") {
                        // Written straight to the server; the price list of the
                        // same products, every price and cost changed, through
                        // the relay.
                        GiveToServer(file);
                        OurWriter(dir, "127.0.0.1/3050:" + file.string(), password, staged, false, false);
                        std::vector<Staged> prices = staged;
                        for (Staged& r : prices) {
                            r.store += 1;
                            r.cost += 1;
                        }
                        const std::string database =
                            "127.0.0.1/" + std::to_string(relay ? relay->port() : 3050) + ":" + file.string();
                        if (relay) relay->resetCount();
                        s = OurWriter(dir, database, password, prices, false, false, nullptr,
                                      {"PSALE_PRICE", "FIRST_COST"})
                                .seconds;
                    } else if (p == "cli") {
                        s = CliImport(dir, file, staged);
                    } else if (p == "writer" || p == "check" || p == "perrow" || p == "fallback") {
                        std::string database = file.string();
                        if (where != "embedded") {
                            GiveToServer(file);
                            database = "127.0.0.1/" + std::to_string(relay ? relay->port() : 3050) + ":" + database;
                        }
                        if (relay) relay->resetCount();
                        WriterRun run = OurWriter(dir, database, where == "embedded" ? "x" : password, staged,
                                                  p == "check", p == "perrow", nullptr, {}, p == "fallback");
                        s = run.seconds;
                        startups.push_back(run.startup);
                    } else {
                        s = PlainLoop(file, staged,
                                      p == "reprepare"  ? Loop::Reprepare
                                      : p == "raw"      ? Loop::OneTransaction
                                      : p == "rawcheck" ? Loop::CheckFloor
                                                        : Loop::PerRow);
                    }
                    m.seconds[p].push_back(s);
                    std::printf("%-9s %-7s %-10s %6d %8d %10.2f %10.0f", where.c_str(), forced ? "on" : "off",
                                p.c_str(), round, n, s, n / s);
                    if (relay) {
                        // Includes the connect and the binding of the staging table.
                        trips[p].push_back(static_cast<double>(relay->roundTrips()));
                        std::printf("   %ld round trips, %.3f per product", relay->roundTrips(),
                                    static_cast<double>(relay->roundTrips()) / n);
                    }
                    std::printf("\n");
                    std::fflush(stdout);
                    fs::remove(file);
                }
            }
            std::printf("%s, forced writes %s, medians (rows/s):", where.c_str(), forced ? "on" : "off");
            for (const std::string& p : patterns)
                if (m.of(p) > 0) std::printf(" %s %.0f", p.c_str(), n / m.of(p));
            std::printf("\n");
            if (m.of("writer") > 0 && m.of("perrow") > 0)
                std::printf("%s, forced writes %s: batched is %.1fx the per-row writer", where.c_str(),
                            forced ? "on" : "off", m.of("perrow") / m.of("writer"));
            if (m.of("writer") > 0 && m.of("prepared") > 0)
                std::printf(", %.2fx the prepared loop", m.of("prepared") / m.of("writer"));
            if (!startups.empty()) {
                std::sort(startups.begin(), startups.end());
                std::printf("; start-up %.1f ms", startups[startups.size() / 2] * 1000);
            }
            std::printf("\n");
            // The times against the engine's floors (1.0: as fast as the floor).
            for (const char* p : {"writer", "fallback", "perrow", "cli"})
                if (m.of("raw") > 0 && m.of(p) > 0)
                    std::printf("%s, forced writes %s: %s takes %.2fx the raw loop\n", where.c_str(),
                                forced ? "on" : "off", p, m.of(p) / m.of("raw"));
            if (m.of("rawcheck") > 0 && m.of("check") > 0)
                std::printf("%s, forced writes %s: check takes %.2fx the raw check\n", where.c_str(),
                            forced ? "on" : "off", m.of("check") / m.of("rawcheck"));
        };

        if (target.empty() || target == "embedded")
            for (bool forced : {true, false}) {
                if (!forcedOnly.empty() && forcedOnly != (forced ? "on" : "off")) continue;
                measure("embedded", forced,
                        {"raw", "writer", "fallback", "rawcheck", "check", "perrow", "prepared", "reprepare", "cli"},
                        rows, nullptr);
            }
        if ((target.empty() || target == "server" || target == "relay") && password.empty())
            std::printf("server: skipped (no SYSDBA password readable; run as root)\n");
        else {
            if (target.empty() || target == "server")
                measure("server", true, {"writer", "fallback", "perrow"}, rows, nullptr);
            if (target.empty() || target == "relay") {
                Relay relay(3050, std::chrono::milliseconds(delayMs));
                std::printf("relay: %d ms each way, port %d\n", delayMs, relay.port());
                measure("relay", true, {"writer", "perrow"}, relayRows, &relay);
                // The undo of a write, in blocks, for 2,000 and 10,000 products;
                // row by row on --relay-rows.
                // Known products updated from a price list, 1,000 of them.
                if (only.empty() || only.find("update") != std::string::npos)
                    measure("relay", true, {"update"}, 1000, &relay);
                if (only.empty() || only.find("undo") != std::string::npos) {
                    measure("relay", true, {"undoperrow"}, relayRows, &relay);
                    for (const int n : {2000, 10000}) measure("relay", true, {"undo"}, n, &relay);
                }
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_db_writer: %s\n", e.what());
        return 1;
    }
    if (keep.empty()) fs::remove_all(dir);
    return 0;
}
