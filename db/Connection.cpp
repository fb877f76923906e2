#include "db/Connection.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "core/Cp950.h"
#include "core/Error.h"
#include "core/StopSignals.h"
#include "core/Text.h"
#include "db/DriverError.h"
#include "db/Fail.h"
#include "db/FbClient.h"

namespace db {

namespace {

// Idle prepared statements kept per connection; the least recently used go first.
constexpr std::size_t kMaxIdleStatements = 64;

// The transaction existence block of isc_start_multiple (its layout in the client).
struct TransactionBlock {
    isc_db_handle* database;
    int tpbLength;
    const char* tpb;
};

XSQLDA* NewSqlda(int n) {
    if (n < 1) n = 1;
    auto* p = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(n)));
    if (!p) throw std::bad_alloc();
    p->version = SQLDA_VERSION1;
    p->sqln = static_cast<short>(n);
    return p;
}

std::size_t ColumnBytes(const XSQLVAR& v) {
    switch (v.sqltype & ~1) {
        case SQL_VARYING: return static_cast<std::size_t>(v.sqllen) + 2;
        case SQL_TEXT: return static_cast<std::size_t>(v.sqllen);
        case SQL_SHORT: return sizeof(short);
        case SQL_LONG: return sizeof(ISC_LONG);
        case SQL_INT64: return sizeof(ISC_INT64);
        case SQL_FLOAT: return sizeof(float);
        case SQL_DOUBLE:
        case SQL_D_FLOAT: return sizeof(double);
        case SQL_TIMESTAMP: return sizeof(ISC_TIMESTAMP);
        case SQL_TYPE_DATE: return sizeof(ISC_DATE);
        case SQL_TYPE_TIME: return sizeof(ISC_TIME);
        case SQL_BLOB:
        case SQL_ARRAY:
        case SQL_QUAD: return sizeof(ISC_QUAD);
        case SQL_BOOLEAN: return 1;
        default: return static_cast<std::size_t>(v.sqllen);
    }
}

void PutInt32(std::string& dpb, char tag, int value) {
    dpb += tag;
    dpb += static_cast<char>(4);
    auto u = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) dpb += static_cast<char>((u >> (8 * i)) & 0xFF);
}

void PutText(std::string& dpb, char tag, std::string_view value) {
    if (value.size() > 255) value = value.substr(0, 255);
    dpb += tag;
    dpb += static_cast<char>(value.size());
    dpb.append(value);
}

std::optional<int> ParseDecimal(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size()) return std::nullopt;
    long long v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + (s[i] - '0');
        if (v > 2147483648LL) return std::nullopt;
    }
    if (negative) v = -v;
    if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) return std::nullopt;
    return static_cast<int>(v);
}

}  // namespace

bool NamesServer(std::string_view database) {
    for (std::string_view scheme : {"inet://", "inet4://", "inet6://", "wnet://", "xnet://"})
        if (core::StartsWithIgnoringAsciiCase(database, scheme)) return true;
    if (database.size() >= 2 && database[0] == '\\' && database[1] == '\\') return true;
    if (database.empty() || database[0] == '/' || database[0] == '.') return false;
    auto colon = database.find(':');
    if (colon == std::string_view::npos || colon < 2) return false;  // "C:\..." is a drive
    return database.substr(0, colon).find('\\') == std::string_view::npos;
}

int IntegerSetting(const std::string& value) {
    if (auto v = ParseDecimal(value)) return *v;
    Fail(core::ErrorKind::ConvertError, "'" + value + "' is not a valid integer value");
}

// --- Statement ---

void Statement::FreeSqlda::operator()(XSQLDA* p) const { std::free(p); }

Statement::Statement(const FbClient& client, std::string text, std::uint64_t generation)
    : client_(client), text_(std::move(text)), generation_(generation) {}

Statement::~Statement() {
    if (handle_) {
        ISC_STATUS_ARRAY status;
        client_.dsql_free_statement(status, &handle_, DSQL_drop);
    }
}

bool Statement::isSelect() const {
    return type_ == isc_info_sql_stmt_select || type_ == isc_info_sql_stmt_select_for_upd;
}

// --- Connection ---

Connection::Connection(std::string name) : name_(std::move(name)) {}

Connection::~Connection() { close(); }

void Connection::open() {
    if (connected()) return;
    connect();
}

void Connection::close() {
    if (connected()) dropAttachment(true);
}

void Connection::connect() {
    settings_ = ReadSettings(files_, connectionName_, name_);
    std::optional<core::BusyPointer> busy;
    if (prompts_) busy.emplace(*prompts_);

    // The InterBase driver is built in: the drivers file only has to name it.
    // "dbexpint.dll" is accepted too, so that a settings file copied from a
    // Windows machine fails on its client library, which is what needs changing.
    const std::string& library = settings_.libraryName;
    if (!core::EqualsIgnoringAsciiCase(library, "libsqlib.so") &&
        !core::EqualsIgnoringAsciiCase(library, "dbexpint.dll"))
        FailDatabase(Cause::DriverLibraryUnknown, "Unable to Load " + library);
    if (settings_.getDriverFunc != "getSQLDriverINTERBASE")
        FailDatabase(Cause::DriverFunctionUnknown, "Unable to Find Procedure " + settings_.getDriverFunc);
    // "ErrorResourceFile" would hand the driver a file of message texts; this
    // driver's texts are built in, so the setting is accepted and has no effect.
    client_ = &FbClient::Load(settings_.vendorLib);

    const ParamList& p = settings_.params;
    const std::string user = p.value("User_Name");
    std::string password = p.value("Password");
    std::string database = core::TrimEnds(p.value("Database"));

    // Options, each only when its key has a value.
    auto has = [&](std::string_view key) {
        auto v = p.find(key);
        return v && !v->empty();
    };
    dialect_ = has("SQLDialect") ? IntegerSetting(p.value("SQLDialect")) : 3;
    std::optional<int> timeout;
    if (has("Connection Timeout")) timeout = IntegerSetting(p.value("Connection Timeout"));
    const std::string role = core::TrimEnds(p.value("RoleName"));
    const std::string charset = core::TrimEnds(p.value("ServerCharSet"));
    commitRetain_ = p.yes("CommitRetain");
    waitOnLocks_ = has("WaitOnLocks") ? p.yes("WaitOnLocks") : true;
    trimChar_ = p.yes("Trim Char");
    // The isolation key is compared in lower case, without trimming. Firebird has
    // no dirty read: read committed is the nearest level it offers.
    const std::string iso = core::ToLowerAscii(p.value(settings_.driverName + " TransIsolation"));
    isolation_ = iso == "repeatableread" ? Isolation::RepeatableRead
                 : iso == "dirtyread"    ? Isolation::DirtyRead
                                         : Isolation::ReadCommitted;
    // Rows per fetch: Firebird's wire protocol batches fetches by itself, so the
    // value is kept but changes nothing.
    rowsetSize_ = has("RowsetSize") ? ParseDecimal(p.value("RowsetSize")).value_or(20) : 20;
    // "Server Port" completes a "host:path" address that names no port.
    if (std::string port = core::TrimEnds(p.value("Server Port")); !port.empty() && NamesServer(database)) {
        auto colon = database.find(':');
        std::string host = database.substr(0, colon);
        if (host.find('/') == std::string::npos && database.find("://") == std::string::npos)
            database = host + "/" + port + database.substr(colon);
    }
    // Keys with no Firebird counterpart, accepted with no effect: "HostName" (the
    // host is part of "Database"), "AutoCommit" (statements always commit on their
    // own), "BlockingMode", "OS Authentication", "Multiple Transaction",
    // "Custom String", "LocaleCode" (the staging table keeps no locale number).

    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    if (!user.empty()) PutText(dpb, isc_dpb_user_name, user);
    if (!password.empty()) PutText(dpb, isc_dpb_password, password);
    if (!charset.empty()) PutText(dpb, isc_dpb_lc_ctype, charset);
    if (!role.empty()) PutText(dpb, isc_dpb_sql_role_name, role);
    PutInt32(dpb, isc_dpb_sql_dialect, dialect_);
    if (timeout) PutInt32(dpb, isc_dpb_connect_timeout, *timeout);
    // A path without a host is opened by the embedded engine in this process;
    // without this the client would quietly try a server on this machine instead.
    if (!NamesServer(database)) PutText(dpb, isc_dpb_config, "Providers=Engine12");

    ISC_STATUS_ARRAY status;
    isc_db_handle handle = 0;
    {
        // The client puts its own SIGINT/SIGTERM handlers in at the attachment.
        const core::StopSignals::HeldAround held;
        client_->attach_database(status, static_cast<short>(database.size()), database.c_str(), &handle,
                                 static_cast<short>(dpb.size()), dpb.data());
    }
    // The password lives no longer than needed in our own buffers.
    explicit_bzero(dpb.data(), dpb.size());
    explicit_bzero(password.data(), password.size());
    // The settings' own copy of it goes too, connected or not: the next connect
    // reads the files again.
    settings_.params.forget("Password");
    if (status[0] == 1 && status[1]) fail(status, lastMessage_);
    {
        const std::lock_guard lock(handleMutex_);
        db_ = handle;
    }
    abandoned_ = false;
    embedded_ = !NamesServer(database);

    const std::string blob = core::TrimEnds(p.value("BlobSize"));
    blobSizeKb_ = blob.empty() ? -1 : ParseDecimal(blob).value_or(-1);
}

void Connection::dropAttachment(bool detach) {
    ISC_STATUS_ARRAY status;
    for (auto& [text, list] : idle_) {
        for (auto& st : list)
            if (!detach) st->handle_ = 0;  // the server side is gone already
        list.clear();
    }
    idle_.clear();
    idleCount_ = 0;
    if (detach) {
        if (readTr_) client_->commit_transaction(status, &readTr_);
        if (writeTr_) client_->rollback_transaction(status, &writeTr_);
    }
    // For a lost attachment this fails, but it still frees the client's side.
    isc_db_handle handle = 0;
    {
        const std::lock_guard lock(handleMutex_);
        handle = db_;
        db_ = 0;
    }
    if (handle) client_->detach_database(status, &handle);
    readTr_ = 0;
    writeTr_ = 0;
    ++generation_;
}

void Connection::fail(const ISC_STATUS* status, std::string& lastMessage) {
    std::string text = client_ ? client_->message(status) : std::string();
    StatusCodes codes = ReadStatusCodes(status);
    if (abandoned_.exchange(false)) {
        // The watcher closed a link that did not answer: whatever the call came
        // back with, the attachment is gone, and that is what the user is told.
        if (connected()) dropAttachment(false);
        codes.abandoned = true;
        text = core::Big5("與資料庫的連線沒有回應") + (text.empty() ? "" : "\n" + text);
    } else if (connected() && ConnectionLost(status)) {
        dropAttachment(false);
    }
    FailRefused(ComposeDriverMessage(dbx::kSqlError, text, lastMessage), std::move(codes));
}

Connection::InCall::InCall(Connection& c) : c_(c) {
    std::int64_t none = 0;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    outer_ = c_.callSince_.compare_exchange_strong(
        none, std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
}

Connection::InCall::~InCall() {
    if (outer_) c_.callSince_ = 0;
}

void Connection::runCall(const std::function<void()>& call) {
    const InCall busy(*this);
    if (runner_)
        runner_(call);
    else
        call();
}

bool Connection::raiseCancel() {
    const std::lock_guard lock(handleMutex_);
    if (!db_ || !client_ || !client_->cancel_operation) return false;
    ISC_STATUS_ARRAY status;
    return client_->cancel_operation(status, &db_, fb_cancel_raise) == 0;
}

bool Connection::abandon() {
    const std::lock_guard lock(handleMutex_);
    if (!db_ || !client_ || !client_->cancel_operation) return false;
    abandoned_ = true;
    ISC_STATUS_ARRAY status;
    return client_->cancel_operation(status, &db_, fb_cancel_abort) == 0;
}

void Connection::reviveIfLost() {
    if (!connected() || explicit_) return;
    const char item = isc_info_ods_version;
    char answer[16];
    ISC_STATUS_ARRAY status;
    ISC_STATUS rc = 0;
    runCall([&] { rc = client_->database_info(status, &db_, 1, &item, sizeof answer, answer); });
    if (rc == 0 || !ConnectionLost(status)) return;
    dropAttachment(false);
    open();
}

void Connection::failDriver(int code, const std::string& message, std::string& lastMessage) {
    FailDatabase(ComposeDriverMessage(code, message, lastMessage));
}

isc_tr_handle Connection::startTransaction(bool readOnly, Isolation isolation, std::string& lastMessage,
                                           Detect detect) {
    std::string tpb(1, static_cast<char>(isc_tpb_version3));
    tpb += static_cast<char>(readOnly ? isc_tpb_read : isc_tpb_write);
    if (isolation == Isolation::RepeatableRead && detect == Detect::None) {
        tpb += static_cast<char>(isc_tpb_concurrency);
    } else {
        tpb += static_cast<char>(isc_tpb_read_committed);
        tpb += static_cast<char>(detect == Detect::None ? isc_tpb_rec_version : isc_tpb_no_rec_version);
    }
    const bool wait = detect == Detect::None ? waitOnLocks_ : detect == Detect::Wait;
    tpb += static_cast<char>(wait ? isc_tpb_wait : isc_tpb_nowait);
    if (wait && lockTimeout_ > 0) {
        tpb += static_cast<char>(isc_tpb_lock_timeout);
        tpb += static_cast<char>(4);
        const auto u = static_cast<std::uint32_t>(lockTimeout_);
        for (int i = 0; i < 4; ++i) tpb += static_cast<char>((u >> (8 * i)) & 0xFF);
    }
    TransactionBlock block{&db_, static_cast<int>(tpb.size()), tpb.data()};
    ISC_STATUS_ARRAY status;
    isc_tr_handle tr = 0;
    if (client_->start_multiple(status, &tr, 1, &block)) fail(status, lastMessage);
    return tr;
}

void Connection::beginTransaction() {
    if (inTransaction()) failDriver(dbx::kInvalidHandle, "A transaction is already active", lastMessage_);
    if (!connected()) open();
    if (writeTr_) {
        // An execute's own, kept open by CommitRetain: ended for good first.
        ISC_STATUS_ARRAY status;
        if (client_->commit_transaction(status, &writeTr_)) fail(status, lastMessage_);
        writeTr_ = 0;
    }
    writeTr_ = startTransaction(false, isolation_, lastMessage_);
    explicit_ = true;
}

void Connection::commitTransaction() {
    if (!inTransaction()) {
        explicit_ = false;
        failDriver(dbx::kInvalidHandle, "No transaction is active", lastMessage_);
    }
    explicit_ = false;
    ISC_STATUS_ARRAY status;
    ISC_STATUS committed = 0;
    runCall([&] { committed = client_->commit_transaction(status, &writeTr_); });
    if (committed) {
        ISC_STATUS_ARRAY ignored;
        if (writeTr_) client_->rollback_transaction(ignored, &writeTr_);
        writeTr_ = 0;
        fail(status, lastMessage_);
    }
}

void Connection::rollbackTransaction() {
    const bool running = inTransaction();
    explicit_ = false;
    if (!running) return;
    ISC_STATUS_ARRAY status;
    client_->rollback_transaction(status, &writeTr_);
    writeTr_ = 0;
}

Connection::Detecting::Detecting(Connection& c, bool wait) : c_(c) {
    c_.detect_ = wait ? Detect::Wait : Detect::NoWait;
}

Connection::Detecting::~Detecting() { c_.detect_ = Detect::None; }

isc_tr_handle Connection::beginRead(std::string& lastMessage) {
    // Ended by endRead like a snapshot of its own.
    if (detect_ != Detect::None) return startTransaction(true, Isolation::ReadCommitted, lastMessage, detect_);
    if (explicit_) return *beginWrite(lastMessage);
    if (isolation_ == Isolation::RepeatableRead) return startTransaction(true, isolation_, lastMessage);
    if (!readTr_) readTr_ = startTransaction(true, Isolation::ReadCommitted, lastMessage);
    return readTr_;
}

void Connection::endRead(isc_tr_handle& tr) {
    if (tr && tr != readTr_ && !(explicit_ && tr == writeTr_) && connected()) {
        ISC_STATUS_ARRAY status;
        client_->commit_transaction(status, &tr);
    }
    tr = 0;
}

isc_tr_handle* Connection::beginWrite(std::string& lastMessage) {
    // An explicit transaction lost with its attachment is not silently replaced by
    // a new one: what ran in it is gone, and what follows must not commit alone.
    if (explicit_ && !writeTr_)
        failDriver(dbx::kInvalidHandle, "The transaction ended with the lost connection", lastMessage);
    if (!writeTr_) writeTr_ = startTransaction(false, isolation_, lastMessage);
    return &writeTr_;
}

void Connection::commitWrite(std::string& lastMessage) {
    if (!writeTr_ || explicit_) return;
    ISC_STATUS_ARRAY status;
    ISC_STATUS rc = 0;
    runCall([&] {
        rc = commitRetain_ ? client_->commit_retaining(status, &writeTr_)
                           : client_->commit_transaction(status, &writeTr_);
    });
    if (rc) {
        ISC_STATUS_ARRAY ignored;
        if (writeTr_) client_->rollback_transaction(ignored, &writeTr_);
        writeTr_ = 0;
        fail(status, lastMessage);
    }
}

void Connection::rollbackWrite() {
    // A failed statement is undone on its own; with CommitRetain the transaction
    // context lives on, otherwise the (empty) transaction ends here.
    if (!writeTr_ || commitRetain_ || explicit_) return;
    ISC_STATUS_ARRAY status;
    client_->rollback_transaction(status, &writeTr_);
    writeTr_ = 0;
}

std::unique_ptr<Statement> Connection::prepare(const std::string& text, std::string& lastMessage) {
    if (auto it = idle_.find(text); it != idle_.end() && !it->second.empty()) {
        auto st = std::move(it->second.back());
        it->second.pop_back();
        if (it->second.empty()) idle_.erase(it);
        --idleCount_;
        return st;
    }

    std::unique_ptr<Statement> st(new Statement(*client_, text, generation_));
    ISC_STATUS_ARRAY status;
    if (client_->dsql_allocate_statement(status, &db_, &st->handle_)) fail(status, lastMessage);
    // Preparing needs a transaction for the metadata; the shared read-only one does.
    if (!readTr_) readTr_ = startTransaction(true, Isolation::ReadCommitted, lastMessage);
    st->out_.reset(NewSqlda(8));
    const auto length = text.size() <= 0xFFFF ? static_cast<unsigned short>(text.size()) : 0;
    ISC_STATUS prepared = 0;
    runCall([&] {
        prepared = client_->dsql_prepare(status, &readTr_, &st->handle_, length, text.c_str(),
                                         static_cast<unsigned short>(dialect_), st->out_.get());
    });
    if (prepared) fail(status, lastMessage);  // `st` frees the handle
    ++prepareCount_;
    if (st->out_->sqld > st->out_->sqln) {
        st->out_.reset(NewSqlda(st->out_->sqld));
        if (client_->dsql_describe(status, &st->handle_, 1, st->out_.get())) fail(status, lastMessage);
    }
    st->in_.reset(NewSqlda(8));
    if (client_->dsql_describe_bind(status, &st->handle_, 1, st->in_.get())) fail(status, lastMessage);
    if (st->in_->sqld > st->in_->sqln) {
        st->in_.reset(NewSqlda(st->in_->sqld));
        if (client_->dsql_describe_bind(status, &st->handle_, 1, st->in_.get())) fail(status, lastMessage);
    }

    char item = isc_info_sql_stmt_type;
    char info[16] = {};
    if (client_->dsql_sql_info(status, &st->handle_, 1, &item, sizeof info, info)) fail(status, lastMessage);
    if (info[0] == isc_info_sql_stmt_type) {
        const int len = static_cast<unsigned char>(info[1]) | (static_cast<unsigned char>(info[2]) << 8);
        int v = 0;
        for (int i = 0; i < len && i < 4; ++i) v |= static_cast<unsigned char>(info[3 + i]) << (8 * i);
        st->type_ = v;
    }

    // Buffers for the result columns, each aligned to 8 bytes.
    XSQLDA* out = st->out_.get();
    std::size_t total = 0;
    std::vector<std::size_t> offsets;
    for (int i = 0; i < out->sqld; ++i) {
        offsets.push_back(total);
        total += (ColumnBytes(out->sqlvar[i]) + 7) & ~std::size_t{7};
    }
    st->outBuffer_.assign(total + 8, 0);
    st->outNull_.assign(static_cast<std::size_t>(out->sqld), 0);
    for (int i = 0; i < out->sqld; ++i) {
        out->sqlvar[i].sqldata = st->outBuffer_.data() + offsets[static_cast<std::size_t>(i)];
        out->sqlvar[i].sqlind = &st->outNull_[static_cast<std::size_t>(i)];
    }
    return st;
}

void Connection::release(std::unique_ptr<Statement> st) {
    if (!st) return;
    if (st->generation_ != generation_ || !connected()) {
        st->handle_ = 0;  // its attachment is gone, and the handle with it
        return;
    }
    st->lastUse_ = ++useClock_;
    idle_[st->text_].push_back(std::move(st));
    ++idleCount_;
    trimCache();
}

void Connection::trimCache() {
    while (idleCount_ > kMaxIdleStatements) {
        auto oldestList = idle_.end();
        std::size_t oldestIndex = 0;
        std::uint64_t oldest = std::numeric_limits<std::uint64_t>::max();
        for (auto it = idle_.begin(); it != idle_.end(); ++it)
            for (std::size_t i = 0; i < it->second.size(); ++i)
                if (it->second[i]->lastUse_ < oldest) {
                    oldest = it->second[i]->lastUse_;
                    oldestList = it;
                    oldestIndex = i;
                }
        if (oldestList == idle_.end()) break;
        auto& list = oldestList->second;
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(oldestIndex));
        if (list.empty()) idle_.erase(oldestList);
        --idleCount_;
    }
}

}  // namespace db
