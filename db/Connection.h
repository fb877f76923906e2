#pragma once
// The connection SQLConnection1: the built-in InterBase driver over the Firebird
// client library, its settings, its transactions and its prepared statements.
//
// Transactions. The program starts none: every statement runs in automatic
// commit mode. A statement run with execute gets a write transaction of the
// configured isolation that is committed when it returns (a failed one is rolled
// back; nothing else ran in it). Reads (open) run in a read-only transaction:
// at read committed one such transaction serves every read for the life of the
// attachment (Firebird keeps read-only read-committed transactions
// pre-committed, so this holds back nothing and always sees the latest commits);
// at repeatable read each open query gets its own snapshot, committed at close.
//
// An explicit transaction (beginTransaction) changes this for its length: every
// statement of the connection's query objects, reads and executes alike, runs in
// that one write transaction, which sees its own changes and commits nothing until
// commitTransaction; rollbackTransaction undoes all of it. A statement that fails
// inside it is undone alone (the server's statement savepoint) and the
// transaction goes on.
//
// Prepared statements are kept per connection, keyed by the exact statement text,
// so that the same text is never prepared twice while the attachment lives. A
// statement that fails to prepare is not kept: it fails again at the same point
// with the same message next time.
#include <ibase.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/Prompts.h"
#include "db/Settings.h"

namespace db {

struct FbClient;

// The section of the connections file that a connection reads unless told otherwise.
inline constexpr std::string_view kConnectionName = "Ledgra";

enum class Isolation { ReadCommitted, RepeatableRead, DirtyRead };

// A statement prepared on the attachment, with its parameter and result
// descriptions and buffers for the result's columns.
class Statement {
public:
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    const std::string& text() const { return text_; }
    isc_stmt_handle* handle() { return &handle_; }
    // isc_info_sql_stmt_select, _insert, ...
    int type() const { return type_; }
    bool isSelect() const;
    // Parameters (positional, as described by the server) and result columns.
    int parameterCount() const { return in_ ? in_->sqld : 0; }
    XSQLDA* input() { return in_.get(); }
    XSQLDA* output() { return out_.get(); }
    int columnCount() const { return out_ ? out_->sqld : 0; }
    const XSQLVAR& column(int i) const { return out_->sqlvar[i]; }
    std::uint64_t generation() const { return generation_; }

private:
    friend class Connection;
    friend class Query;
    struct FreeSqlda {
        void operator()(XSQLDA* p) const;
    };
    Statement(const FbClient& client, std::string text, std::uint64_t generation);

    const FbClient& client_;
    std::string text_;
    isc_stmt_handle handle_ = 0;
    int type_ = 0;
    std::unique_ptr<XSQLDA, FreeSqlda> in_;
    std::unique_ptr<XSQLDA, FreeSqlda> out_;
    std::vector<char> outBuffer_;
    std::vector<short> outNull_;
    std::uint64_t generation_;
    std::uint64_t lastUse_ = 0;
};

class Connection {
public:
    explicit Connection(std::string name = "SQLConnection1");
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::string& name() const { return name_; }
    // The section of the connections file that holds the settings.
    void setConnectionName(std::string name) { connectionName_ = std::move(name); }
    const std::string& connectionName() const { return connectionName_; }
    // Fixed when the connection object is made; the files are read at every connect.
    void setSettingsFiles(SettingsFiles files) { files_ = std::move(files); }
    const SettingsFiles& settingsFiles() const { return files_; }
    // Where the busy pointer shows while connecting (may be null).
    void setPrompts(core::Prompts* prompts) { prompts_ = prompts; }

    // Reads the settings and attaches; does nothing when open. Throws core::Error
    // with the settings' and the driver's messages (EConvertError for a setting
    // that is not a number).
    void open();
    void close();
    bool connected() const { return db_ != 0; }
    // Whether the last connect opened the database file in this process (its
    // address names no server): statements cost no round trips there.
    bool embedded() const { return embedded_; }

    // The settings in effect since the last connect.
    const ParamList& params() const { return settings_.params; }
    int dialect() const { return dialect_; }
    Isolation isolation() const { return isolation_; }
    bool trimChar() const { return trimChar_; }
    int blobSizeKb() const { return blobSizeKb_; }
    int rowsetSize() const { return rowsetSize_; }

    // How long a statement waits for a row another transaction holds, when
    // WaitOnLocks lets it wait at all (the transactions' lock timeout, from the
    // next transaction on). After it the statement fails as a lock conflict.
    static constexpr int kLockTimeoutSeconds = 10;
    void setLockTimeout(int seconds) { lockTimeout_ = seconds; }
    int lockTimeout() const { return lockTimeout_; }

    // A connection whose attachment is gone while nothing said so (the server
    // restarted, the network was down since the last statement) is opened again,
    // once, silently: asks the server a trivial question first. Does nothing
    // when closed (the first statement connects) or alive.
    void reviveIfLost();

    // --- Stopping a statement from another thread (db::CancelWatcher) ---
    // Since when a client call of this connection runs (steady clock, ns; 0: none).
    std::int64_t callSince() const { return callSince_.load(); }
    // Held around every client call that may wait (a statement, a fetch, a
    // commit): what callSince() reports. Nested ones count as the outermost.
    class InCall {
    public:
        explicit InCall(Connection& c);
        ~InCall();
        InCall(const InCall&) = delete;
        InCall& operator=(const InCall&) = delete;

    private:
        Connection& c_;
        bool outer_;
    };
    // Runs one client call that may wait (inside InCall). By default on the
    // calling thread; a runner lent by the window runs it on a thread of its own
    // and keeps the event loop going meanwhile, so that 取消 and Escape are seen
    // while a statement waits (the call is handed over whole; nothing else uses
    // the attachment until it returns).
    using CallRunner = std::function<void(const std::function<void()>&)>;
    void setCallRunner(CallRunner runner) { runner_ = std::move(runner); }
    void runCall(const std::function<void()>& call);
    // fb_cancel_operation on the attachment: raise ends the running call with
    // "operation was cancelled"; abandon (fb_cancel_abort) closes the link at
    // once, for a call that does not come back, and the failure it ends with
    // reads "與資料庫的連線沒有回應". Thread-safe; false when nothing was asked.
    bool raiseCancel();
    bool abandon();

    // While held, every read runs in a read-committed transaction of its own that
    // meets other transactions' uncommitted versions (no_rec_version): it waits
    // for them until the lock timeout (wait) or fails at once (no wait) with a
    // lock conflict. For finding another import's insert not yet committed, never
    // for the answer itself: it waits on any uncommitted version, a till's
    // stock update too, so what it finds is read again as usual.
    class Detecting {
    public:
        Detecting(Connection& c, bool wait);
        ~Detecting();
        Detecting(const Detecting&) = delete;
        Detecting& operator=(const Detecting&) = delete;

    private:
        Connection& c_;
    };

    // --- Explicit transaction (see the top of this file) ---
    // Connects when needed; a transaction already running is an error.
    void beginTransaction();
    void commitTransaction();
    // Nothing happens when none runs (also after the attachment was lost with it).
    void rollbackTransaction();
    bool inTransaction() const { return explicit_ && writeTr_ != 0; }

    // --- Used by the query objects ---
    const FbClient& client() const { return *client_; }
    isc_db_handle* db() { return &db_; }
    // A prepared statement of exactly this text: one from the cache when an idle
    // one is there, else newly prepared. Throws the driver's message.
    std::unique_ptr<Statement> prepare(const std::string& text, std::string& lastMessage);
    // Gives a statement back to the cache (dropped when the attachment it belongs
    // to is gone).
    void release(std::unique_ptr<Statement> statement);
    // The transaction reads run in: the shared read-only one, or (repeatable read)
    // a new snapshot that the caller ends with endRead.
    isc_tr_handle beginRead(std::string& lastMessage);
    void endRead(isc_tr_handle& tr);
    // The transaction an execute runs in, and its end: committed (a retaining
    // commit when CommitRetain is set) or rolled back.
    isc_tr_handle* beginWrite(std::string& lastMessage);
    void commitWrite(std::string& lastMessage);
    void rollbackWrite();
    // Raises the server's message for a failed call (code kSqlError); when the
    // attachment is gone, the connection is closed first, so that the next
    // statement connects anew.
    [[noreturn]] void fail(const ISC_STATUS* status, std::string& lastMessage);
    // Raises a driver failure with its code and message.
    [[noreturn]] void failDriver(int code, const std::string& message, std::string& lastMessage);

    // Bumped whenever the attachment ends: statements and cursors of an older
    // generation are dead.
    std::uint64_t generation() const { return generation_; }
    // How many statements were prepared on the server (the cache's effect shows here).
    int prepareCount() const { return prepareCount_; }
    std::string& lastMessage() { return lastMessage_; }

private:
    void connect();
    void dropAttachment(bool detach);
    enum class Detect { None, Wait, NoWait };
    isc_tr_handle startTransaction(bool readOnly, Isolation isolation, std::string& lastMessage,
                                   Detect detect = Detect::None);
    void trimCache();

    std::string name_;
    std::string connectionName_{kConnectionName};
    SettingsFiles files_;
    core::Prompts* prompts_ = nullptr;
    ConnectionSettings settings_;
    const FbClient* client_ = nullptr;
    isc_db_handle db_ = 0;
    isc_tr_handle readTr_ = 0;
    isc_tr_handle writeTr_ = 0;
    bool explicit_ = false;  // writeTr_ is the explicit transaction
    int dialect_ = 3;
    Isolation isolation_ = Isolation::ReadCommitted;
    bool waitOnLocks_ = true;
    bool commitRetain_ = false;
    bool trimChar_ = false;
    bool embedded_ = false;
    int blobSizeKb_ = -1;
    int rowsetSize_ = 20;
    std::uint64_t generation_ = 1;
    std::uint64_t useClock_ = 0;
    int prepareCount_ = 0;
    std::unordered_map<std::string, std::vector<std::unique_ptr<Statement>>> idle_;
    std::size_t idleCount_ = 0;
    std::string lastMessage_;
    int lockTimeout_ = kLockTimeoutSeconds;
    CallRunner runner_;
    Detect detect_ = Detect::None;
    std::atomic<std::int64_t> callSince_{0};
    std::atomic<bool> abandoned_{false};
    // Guards db_ against a cancel from another thread while it changes.
    std::mutex handleMutex_;
};

// Whether a Database setting names a server ("host:path", "host/port:path",
// "inet://host/path") rather than a local file (an embedded attachment). A
// one-letter prefix ("C:\...") is a drive letter, not a host.
bool NamesServer(std::string_view database);

// Parses a decimal 32-bit integer setting; anything else throws
// core::Error(EConvertError, "'<value>' is not a valid integer value").
int IntegerSetting(const std::string& value);

}  // namespace db
