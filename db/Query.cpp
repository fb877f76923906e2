/*
 * Puts a Firebird statement together from lines, binds its parameters, runs it and reads result
 * columns back as text. A change of the lines goes through linesChanged, which drops cursor and
 * prepared statement and refreshes the marker data that paramByName and the binding rest on. open
 * and execute share the path ensurePrepared, then bindParams, then the client call. open keeps a
 * cursor in a read transaction for fetch and blobText, while execute works in the write
 * transaction and commits it. The connection's generation number ties statement and cursor to one
 * attachment, so it is compared before old handles are used again.
 */
#include "db/Query.h"

#include <iberror.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "core/Error.h"
#include "core/Text.h"
#include "db/DriverError.h"
#include "db/Fail.h"
#include "db/FbClient.h"
#include "db/ValueConversion.h"

namespace db {

namespace {

// How many texts the query object remembers what it found in.
constexpr std::size_t kMemoLimit = 256;

}  // namespace

Query::Query(Connection& connection, std::string name) : connection_(connection), name_(std::move(name)) {}

// An exception must not leave a destructor, so what close throws ends here. The statement is given
// back outside the try block and so goes back even after a failed close.
Query::~Query() {
    try {
        close();
    } catch (...) {}
    dropStatement();
}

// generation_ is noted in open. A reconnect in between makes the numbers differ, and the cursor
// and transaction handles then belong to an attachment that is gone.
bool Query::current() const { return generation_ == connection_.generation() && connection_.connected(); }

void Query::dropStatement() {
    if (statement_) connection_.release(std::move(statement_));
    // The member ends up null whatever release left in the moved pointer, and the tests of
    // statement_ elsewhere depend on that.
    statement_.reset();
}

void Query::setParamCheck(bool on) {
    // Setting the same value again keeps the open result, the prepared statement and the
    // parameters.
    if (on == paramCheck_) return;
    paramCheck_ = on;
    // A caller's list has nothing to pass on to the markers of the text.
    if (on) params_.clear();
    // Passing false has the whole text read anew, since the text so far was taken in under the
    // other setting.
    linesChanged(false);
}

void Query::linesChanged(bool appended) {
    // The cursor is closed first because close needs the statement's handle, which dropStatement
    // gives away.
    close();
    dropStatement();
    if (!paramCheck_) {
        // The text goes as it stands; the parameter list is the caller's.
        text_.clear();
        for (const auto& line : lines_) {
            text_ += line;
            text_ += "\r\n";
        }
        parsed_.sent = text_;
        parsed_.names.clear();
        parsed_.endsQuoted = false;
        byName_.clear();
        // The largest size_t stands for "none found yet": paramByName adds one, which wraps to 0,
        // so its next search starts at the first parameter.
        lastFound_ = static_cast<std::size_t>(-1);
        distinctKnown_ = false;
        return;
    }
    // Counted before new markers are added, so that the short way below can tell whether params_
    // still matches the markers one to one.
    const std::size_t known = parsed_.names.size();
    // An added line extends the text; the markers found so far stay as they are,
    // unless the text so far ends inside quoted text (then all is read again).
    const bool extend = appended && !parsed_.endsQuoted && !lines_.empty();
    if (extend) {
        const std::size_t from = text_.size();
        text_ += lines_.back();
        text_ += "\r\n";
        // The same lines come again and again (the writer builds its statements
        // anew for every record): each line is read once.
        const std::string_view line = std::string_view(text_).substr(from);
        // The key includes the CR LF. TextHash lets the map be searched with the view itself,
        // without building a string first.
        auto memo = lineMemo_.find(line);
        if (memo == lineMemo_.end()) {
            // A full memo is emptied as a whole. That costs only repeated parsing, as an entry can
            // be worked out again from its line.
            if (lineMemo_.size() >= kMemoLimit) lineMemo_.clear();
            memo = lineMemo_.emplace(std::string(line), ParseStatement(line)).first;
        }
        parsed_.sent += memo->second.sent;
        parsed_.names.insert(parsed_.names.end(), memo->second.names.begin(), memo->second.names.end());
        // A line that ends inside quoted text makes the next addLine take the full read, since a
        // line parsed alone is taken to start outside quotes.
        parsed_.endsQuoted = memo->second.endsQuoted;
    } else {
        text_.clear();
        for (const auto& line : lines_) {
            text_ += line;
            text_ += "\r\n";
        }
        // Read again in place: the buffers keep their room for the next text.
        parsed_.sent.clear();
        parsed_.names.clear();
        parsed_.endsQuoted = false;
        ParseMore(parsed_, text_);
    }
    byName_.clear();
    lastFound_ = static_cast<std::size_t>(-1);
    distinctKnown_ = false;

    // A parameter is worth taking over once it has a type, was supplied or holds a value other
    // than null.
    const bool carries = std::any_of(params_.begin(), params_.end(), [](const Param& p) {
        return p.dataType() != FieldType::ftUnknown || p.supplied() || !p.isNull();
    });
    if (parsed_.names.empty()) {
        params_.clear();
        return;
    }
    // With two markers known and a line that brings a third, the loop runs for i = 2 alone and
    // leaves the first two objects in place.
    if (extend && !carries && params_.size() == known) {
        // Nothing to take over: the list so far is what a rebuild would give.
        for (std::size_t i = known; i < parsed_.names.size(); ++i) params_.emplace_back(parsed_.names[i]);
        return;
    }
    // The new list is built beside the old one, which is still needed as the source of the values.
    // The break takes the first old parameter of a name, so later ones of that name pass nothing
    // on.
    std::vector<Param> fresh;
    fresh.reserve(parsed_.names.size());
    for (const auto& n : parsed_.names) {
        Param p(n);
        for (const auto& old : params_)
            if (core::EqualsIgnoringAsciiCase(old.name(), p.name())) {
                p.assignFrom(old);
                break;
            }
        fresh.push_back(std::move(p));
    }
    params_ = std::move(fresh);
}

void Query::clearLines() {
    // An already empty query returns here, so an open object or a caller's parameter list is not
    // disturbed for nothing.
    if (lines_.empty()) return;
    lines_.clear();
    linesChanged(false);
}

void Query::addLine(std::string_view line) {
    lines_.emplace_back(line);
    linesChanged(true);
}

// With the parameter check on, clearLines also empties the parameter list, so values set for a
// different earlier text do not reach the new one, even under equal names. The text must not be a
// view into this object's own lines, which are freed before it is copied.
void Query::setOneLine(std::string_view text) {
    if (lines_.size() == 1 && lines_.front() == text) return;
    clearLines();
    addLine(text);
}

Param& Query::paramByName(std::string_view name) {
    // Callers mostly set parameters in list order, so the one after the last one
    // found is tried first; that shortcut needs the names to be distinct (only the
    // first parameter of a name is ever found), which is worked out once per text.
    if (!distinctKnown_) {
        auto memo = distinctMemo_.find(text_);
        if (memo != distinctMemo_.end()) {
            distinct_ = memo->second;
        } else {
            std::unordered_set<std::string> seen;
            distinct_ = true;
            // The insert stands before the &&, so it runs for each name, and one repeat keeps the
            // result false. For ID, Name, id the third insert fails, as both spellings become
            // "id".
            for (const auto& p : params_) distinct_ = seen.insert(core::ToLowerAscii(p.name())).second && distinct_;
            if (distinctMemo_.size() >= kMemoLimit) distinctMemo_.clear();
            distinctMemo_.emplace(text_, distinct_);
        }
        distinctKnown_ = true;
    }
    // After a hit at index 2 this tries index 3; after a change of the text the sum wraps to 0.
    const std::size_t next = lastFound_ + 1;
    if (distinct_ && next < params_.size() && core::EqualsIgnoringAsciiCase(params_[next].name(), name)) {
        lastFound_ = next;
        return params_[next];
    }
    // Otherwise through an index of the lower-case names (the first of a name wins).
    if (byName_.empty() && !params_.empty()) {
        for (std::size_t i = 0; i < params_.size(); ++i) byName_.emplace(core::ToLowerAscii(params_[i].name()), i);
    }
    auto it = byName_.find(core::ToLowerAscii(name));
    // The index is checked against the list before use, because params() lets callers change the
    // list without the index being rebuilt.
    if (it != byName_.end() && it->second < params_.size() &&
        core::EqualsIgnoringAsciiCase(params_[it->second].name(), name)) {
        lastFound_ = it->second;
        return params_[it->second];
    }
    FailNamed(name_, "Parameter '" + std::string(name) + "' not found");
}

void Query::failStatus(const ISC_STATUS* status) { connection_.fail(status, lastMessage_); }

// The connection must be open before this is called. A statement from an earlier attachment is
// given back and prepared anew, while one of the present attachment is used again as it is.
void Query::ensurePrepared() {
    if (statement_ && statement_->generation() != connection_.generation()) dropStatement();
    if (!statement_) statement_ = connection_.prepare(parsed_.sent, lastMessage_);
}

// --- Binding: each parameter goes out in the SQL type of its data type ---

namespace {

// The binders of the fixed-size types: each describes the marker and puts the
// value (0 for null) into `slot`, one 8-byte place of the input buffer.

template <typename T>
void Put(char* slot, T value) {
    // Copying bytes avoids writing through a cast pointer into a char buffer. The value must fit
    // the slot, so T may have at most 8 bytes.
    std::memcpy(slot, &value, sizeof value);
}

void BindSmallint(const Param& p, XSQLVAR& var, char* slot) {
    const ParamValue& v = p.value();
    // The low bit of sqltype marks the value as nullable, which makes the server look at sqlind.
    // The other binders set it for the same reason.
    var.sqltype = SQL_SHORT | 1;
    var.sqllen = sizeof(short);
    // The range matters before the cast: as a short, 40000 would turn into -25536.
    Put(slot, p.isNull() ? short{0} : static_cast<short>(InRange(AsInt64(v), -32768, 32767, v, "Smallint")));
}

void BindInteger(const Param& p, XSQLVAR& var, char* slot) {
    const ParamValue& v = p.value();
    var.sqltype = SQL_LONG | 1;
    var.sqllen = sizeof(ISC_LONG);
    Put(slot, p.isNull() ? ISC_LONG{0}
                         : static_cast<ISC_LONG>(InRange(AsInt64(v), std::numeric_limits<ISC_LONG>::min(),
                                                         std::numeric_limits<ISC_LONG>::max(), v, "Integer")));
}

void BindLargeint(const Param& p, XSQLVAR& var, char* slot) {
    var.sqltype = SQL_INT64 | 1;
    var.sqllen = sizeof(ISC_INT64);
    // No range check is needed here, since AsInt64 already yields the full width of the column
    // type.
    Put(slot, p.isNull() ? ISC_INT64{0} : static_cast<ISC_INT64>(AsInt64(p.value())));
}

void BindFloat(const Param& p, XSQLVAR& var, char* slot) {
    var.sqltype = SQL_DOUBLE | 1;
    var.sqllen = sizeof(double);
    Put(slot, p.isNull() ? 0.0 : AsDouble(p.value()));
}

// Currency goes as a 64-bit integer with four decimals (scale -4).
void BindCurrency(const Param& p, XSQLVAR& var, char* slot) {
    var.sqltype = SQL_INT64 | 1;
    var.sqllen = sizeof(ISC_INT64);
    // With this scale the integer 125000 stands for 12.5. bindParam sets the scale to 0 before
    // each binding, so the -4 does not linger when the marker next takes another type.
    var.sqlscale = -4;
    Put(slot, p.isNull() ? ISC_INT64{0} : static_cast<ISC_INT64>(AsCurrency(p.value())));
}

void BindBoolean(const Param& p, XSQLVAR& var, char* slot) {
    var.sqltype = SQL_BOOLEAN | 1;
    var.sqllen = 1;
    slot[0] = (!p.isNull() && AsBool(p.value())) ? 1 : 0;
}

// Only a moment converts to a timestamp.
void BindTimestamp(const Param& p, XSQLVAR& var, char* slot) {
    var.sqltype = SQL_TIMESTAMP | 1;
    var.sqllen = sizeof(ISC_TIMESTAMP);
    ISC_TIMESTAMP ts{};
    if (!p.isNull()) {
        const ParamValue& v = p.value();
        auto* m = std::get_if<core::Moment>(&v);
        // CastFailure has to throw, because m is null here and is dereferenced next.
        if (!m) CastFailure(v, "Date");
        ts = ToTimestamp(*m);
    }
    Put(slot, ts);
}

}  // namespace

void Query::bindParams() {
    const std::size_t n = params_.size();
    // Check every parameter first, in list order.
    for (const auto& p : params_)
        if (p.dataType() == FieldType::ftUnknown) FailDatabase("No value for parameter '" + p.name() + "'");

    // Fetched before any descriptor is filled, as inputFor may replace the whole structure.
    XSQLDA* in = inputFor(n);
    in->sqld = static_cast<short>(n);
    // Each marker has 8 bytes and one spare place follows: three markers give 32 bytes with slots
    // at 0, 8 and 16. The buffers get their full size before the loop because bindParam stores
    // pointers into them, which a later resize would break.
    inBuffer_.assign(n * 8 + 8, 0);
    inNull_.assign(n, 0);
    inText_.resize(n);
    for (std::size_t i = 0; i < n; ++i) bindParam(i, in->sqlvar[i]);
}

XSQLDA* Query::inputFor(std::size_t n) {
    XSQLDA* in = statement_->input();
    // sqln is the room in the structure, sqld the number in use. The larger block is zeroed and
    // handed to the statement, so later runs of the same statement find the room already there.
    if (static_cast<std::size_t>(in->sqln) < n) {
        // More markers than the server described: send them all and let the server judge.
        auto* bigger = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(n)));
        if (!bigger) throw std::bad_alloc();
        bigger->version = SQLDA_VERSION1;
        bigger->sqln = static_cast<short>(n);
        statement_->in_.reset(bigger);
        in = bigger;
    }
    return in;
}

void Query::bindParam(std::size_t i, XSQLVAR& var) {
    const Param& p = params_[i];
    char* slot = inBuffer_.data() + 8 * i;
    var.sqlscale = 0;
    // Text goes as character set NONE (0), so that the server checks it against
    // a column's character set instead of taking the bytes on trust.
    var.sqlsubtype = 0;
    var.sqlind = &inNull_[i];
    var.sqldata = slot;
    // A negative indicator means null, and the server then ignores the value in the slot.
    inNull_[i] = p.isNull() ? -1 : 0;
    switch (p.dataType()) {
        case FieldType::ftString: bindText(i, var); break;
        case FieldType::ftSmallint: BindSmallint(p, var, slot); break;
        case FieldType::ftInteger: BindInteger(p, var, slot); break;
        case FieldType::ftLargeint: BindLargeint(p, var, slot); break;
        case FieldType::ftFloat: BindFloat(p, var, slot); break;
        case FieldType::ftBCD: BindCurrency(p, var, slot); break;
        case FieldType::ftBoolean: BindBoolean(p, var, slot); break;
        case FieldType::ftDateTime: BindTimestamp(p, var, slot); break;
        // bindParams has already refused this type, so no marker gets here without a description.
        case FieldType::ftUnknown: break;
    }
}

// Text goes from its own buffer, which lives until the next run.
void Query::bindText(std::size_t i, XSQLVAR& var) {
    const Param& p = params_[i];
    const ParamValue& v = p.value();
    if (p.isNull()) {
        inText_[i].clear();
    } else if (auto* text = std::get_if<std::string>(&v)) {
        inText_[i].assign(*text);  // keeps the buffer of the last run
    } else {
        inText_[i] = AsText(v);
    }
    // Checked before the cast below: sqllen is a signed 16-bit number, in which 32768 would become
    // -32768.
    if (inText_[i].size() > 32767)
        connection_.failDriver(0x0E, "Parameter '" + p.name() + "' is longer than 32767 bytes", lastMessage_);
    var.sqltype = SQL_TEXT | 1;
    var.sqllen = static_cast<short>(inText_[i].size());
    // Points away from the 8-byte slot that bindParam set, since text has no fixed size. The
    // string must not change until the statement has run.
    var.sqldata = inText_[i].data();
}

void Query::open() {
    if (open_) return;
    if (text_.empty()) FailDatabase("Missing query, table name or procedure name");
    if (!connection_.connected()) connection_.open();
    ensurePrepared();
    bindParams();
    const FbClient& fb = connection_.client();
    ISC_STATUS_ARRAY status;
    if (!statement_->isSelect()) {
        // It runs as an execute would (and stays done), but gives no cursor.
        isc_tr_handle* tr = connection_.beginWrite(lastMessage_);
        ISC_STATUS rc = 0;
        connection_.runCall([&] { rc = fb.dsql_execute(status, tr, statement_->handle(), 1, statement_->input()); });
        if (rc) {
            ISC_STATUS_ARRAY saved;
            std::memcpy(saved, status, sizeof saved);
            // The write transaction is ended before failStatus throws, as nothing after the throw
            // would do it.
            connection_.rollbackWrite();
            failStatus(saved);
        }
        connection_.commitWrite(lastMessage_);
        FailNamed(name_, "Cursor not returned from Query");
    }
    readTr_ = connection_.beginRead(lastMessage_);
    ISC_STATUS rc = 0;
    connection_.runCall([&] { rc = fb.dsql_execute(status, &readTr_, statement_->handle(), 1, statement_->input()); });
    if (rc) {
        // open_ is still false, so close would return at once; the read transaction has to be
        // ended here.
        connection_.endRead(readTr_);
        failStatus(status);
    }
    // Both members are set before the first fetch. If that fails, close needs open_ to act at all
    // and the matching generation to free the cursor and end the transaction.
    generation_ = connection_.generation();
    open_ = true;
    try {
        fetch();
    } catch (...) {
        close();
        throw;
    }
}

// The client writes the row into the statement's output buffers, so the fields of the row before
// are overwritten. A result of 0 means a row, 100 the end of the cursor, and other codes are
// errors.
void Query::fetch() {
    ISC_STATUS_ARRAY status;
    ISC_STATUS rc = 0;
    connection_.runCall(
        [&] { rc = connection_.client().dsql_fetch(status, statement_->handle(), 1, statement_->output()); });
    if (rc == 0) {
        hasRow_ = true;
    } else if (rc == 100) {
        hasRow_ = false;
    } else {
        hasRow_ = false;
        failStatus(status);
    }
}

void Query::next() {
    if (!open_ || !hasRow_) return;
    if (!current()) {
        // Cleared before the failure is thrown, so a further call of next returns quietly and eof
        // reports the end.
        hasRow_ = false;
        connection_.failDriver(dbx::kInvalidHandle, "", lastMessage_);
    }
    fetch();
}

void Query::close() {
    if (!open_) return;
    // Cleared first, so a second call does nothing, even when this one is cut short by an
    // exception.
    open_ = false;
    hasRow_ = false;
    if (current() && statement_) {
        ISC_STATUS_ARRAY status;
        // DSQL_close ends the cursor but keeps the statement prepared for the next open. It comes
        // before the end of the transaction the cursor runs in.
        connection_.client().dsql_free_statement(status, statement_->handle(), DSQL_close);
        connection_.endRead(readTr_);
    }
    // When the attachment has changed, the handle is only forgotten, as there is nothing left to
    // end.
    readTr_ = 0;
}

int Query::columnCount() const { return open_ && statement_ ? statement_->columnCount() : 0; }

// Takes the alias, so SELECT A AS B gives "B". The name comes with a length and is not read as a
// null-terminated string. A statement must be prepared.
std::string Query::columnName(int index) const {
    const XSQLVAR& v = statement_->column(index);
    return std::string(v.aliasname, static_cast<std::size_t>(v.aliasname_length));
}

// A closed object gives -1, so fieldText and fieldIsNull then fail with "not found". Of several
// columns with one name the first is found.
int Query::columnIndex(std::string_view column) const {
    if (!open_ || !statement_) return -1;
    for (int i = 0; i < statement_->columnCount(); ++i)
        if (core::EqualsIgnoringAsciiCase(columnName(i), column)) return i;
    return -1;
}

bool Query::fieldIsNull(std::string_view column) {
    int i = columnIndex(column);
    if (i < 0) FailNamed(name_, "Field '" + std::string(column) + "' not found");
    if (!hasRow_) return true;
    const XSQLVAR& v = statement_->column(i);
    // The indicator counts only for a nullable column, which the low bit of sqltype tells.
    return (v.sqltype & 1) && *v.sqlind < 0;
}

// --- Reading: the text of a fetched column, by its SQL type ---

namespace {

template <typename T>
T Get(const char* data) {
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

// CHAR columns come padded with blanks to their length; "Trim Char" drops them.
std::string CharText(const XSQLVAR& v, bool trim) {
    std::string s(v.sqldata, static_cast<std::size_t>(v.sqllen));
    if (trim)
        while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// VARCHAR: a 16-bit length in front of the bytes.
std::string VaryingText(const char* data) { return std::string(data + 2, Get<unsigned short>(data)); }

std::string TimestampText(ISC_TIMESTAMP ts) {
    core::Moment m;
    FromDate(ts.timestamp_date, m);
    FromTime(ts.timestamp_time, m);
    return MomentText(m, true, true);
}

std::string DateText(ISC_DATE date) {
    core::Moment m;
    FromDate(date, m);
    return MomentText(m, true, false);
}

std::string TimeText(ISC_TIME time) {
    core::Moment m;
    FromTime(time, m);
    return MomentText(m, false, true);
}

}  // namespace

std::string Query::fieldText(std::string_view column) {
    int i = columnIndex(column);
    if (i < 0) FailNamed(name_, "Field '" + std::string(column) + "' not found");
    if (!hasRow_) return {};
    const XSQLVAR& v = statement_->column(i);
    // Null and an empty string look alike to the caller here; fieldIsNull tells them apart.
    if ((v.sqltype & 1) && *v.sqlind < 0) return {};
    return columnText(v);
}

std::string Query::columnText(const XSQLVAR& v) {
    const char* d = v.sqldata;
    // The nullable bit is masked out so that one case serves both forms of a type.
    switch (v.sqltype & ~1) {
        case SQL_TEXT: return CharText(v, connection_.trimChar());
        case SQL_VARYING: return VaryingText(d);
        // The scale is a power of ten: a stored 12345 with scale -2 stands for 123.45.
        case SQL_SHORT: return ScaledText(Get<short>(d), v.sqlscale);
        case SQL_LONG: return ScaledText(Get<ISC_LONG>(d), v.sqlscale);
        case SQL_INT64: return ScaledText(Get<ISC_INT64>(d), v.sqlscale);
        case SQL_FLOAT: return core::FloatText(static_cast<double>(Get<float>(d)));
        case SQL_DOUBLE:
        case SQL_D_FLOAT: return core::FloatText(Get<double>(d));
        case SQL_TIMESTAMP: return TimestampText(Get<ISC_TIMESTAMP>(d));
        case SQL_TYPE_DATE: return DateText(Get<ISC_DATE>(d));
        case SQL_TYPE_TIME: return TimeText(Get<ISC_TIME>(d));
        case SQL_BOOLEAN: return d[0] ? "True" : "False";
        // The row holds only the blob's 8-byte id; the content takes further calls to the server.
        case SQL_BLOB: return blobText(Get<ISC_QUAD>(d));
        default: connection_.failDriver(dbx::kInvalidFieldType, "", lastMessage_);
    }
}

// A blob's bytes, read in the read transaction of the open result, up to the
// connection's "BlobSize" (in KB; below 0: all of it).
std::string Query::blobText(ISC_QUAD id) {
    const FbClient& fb = connection_.client();
    ISC_STATUS_ARRAY status;
    isc_blob_handle blob = 0;
    if (fb.open_blob2(status, connection_.db(), &readTr_, &blob, &id, 0, nullptr)) failStatus(status);
    const int kb = connection_.blobSizeKb();
    // A setting of 32 gives 32768 bytes, and 0 gives a limit of 0, so the loop never runs and the
    // text is empty.
    const std::size_t limit = kb < 0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(kb) * 1024;
    std::string s;
    char chunk[8192];
    while (s.size() < limit) {
        unsigned short got = 0;
        ISC_STATUS rc = fb.get_segment(status, &blob, &got, sizeof chunk, chunk);
        // isc_segment is no failure: the segment was longer than the chunk, the bytes received are
        // good and the next call brings more of it.
        if (rc && rc != isc_segment) {
            if (rc == isc_segstr_eof) break;
            ISC_STATUS_ARRAY ignored;
            // Closing writes to a status vector of its own, so the error of the read is still
            // there for failStatus.
            fb.close_blob(ignored, &blob);
            failStatus(status);
        }
        // Cuts the last piece at the limit: with 1 KB allowed and 8192 bytes received, 1024 are
        // kept.
        s.append(chunk, std::min<std::size_t>(got, limit - s.size()));
    }
    fb.close_blob(status, &blob);
    return s;
}

std::string Query::plan() {
    if (!statement_ || statement_->generation() != connection_.generation()) return {};
    char item = isc_info_sql_get_plan;
    std::vector<char> info(16384);
    ISC_STATUS_ARRAY status;
    // An error, or a reply that opens with another item because the plan did not fit the buffer,
    // gives empty text instead of a failure.
    if (connection_.client().dsql_sql_info(status, statement_->handle(), 1, &item, static_cast<short>(info.size()),
                                           info.data()) ||
        info[0] != isc_info_sql_get_plan)
        return {};
    // The reply is the item byte, a 16-bit length with the low byte first, then the text. Bytes 2C
    // 01 make 300; the unsigned casts keep a byte above 7F from turning negative.
    const int len = static_cast<unsigned char>(info[1]) | (static_cast<unsigned char>(info[2]) << 8);
    return core::TrimEnds(std::string_view(info.data() + 3, static_cast<std::size_t>(len)));
}

std::int64_t Query::execute(RowCount count) {
    if (open_) FailNamed(name_, "Cannot perform this operation on an open dataset");
    if (!connection_.connected()) connection_.open();
    if (text_.empty()) FailDatabase("Unable to execute Query");
    ensurePrepared();
    bindParams();
    const FbClient& fb = connection_.client();
    ISC_STATUS_ARRAY status;
    // Begun only after preparing and binding, so a bad parameter value leaves no write transaction
    // behind.
    isc_tr_handle* tr = connection_.beginWrite(lastMessage_);
    const bool select = statement_->isSelect();
    // A statement that is no select can still return one row of values, as with RETURNING, and
    // needs a place for it.
    XSQLDA* out = (!select && statement_->columnCount() > 0) ? statement_->output() : nullptr;
    ISC_STATUS rc = 0;
    connection_.runCall([&] {
        rc = select ? fb.dsql_execute(status, tr, statement_->handle(), 1, statement_->input())
                    : fb.dsql_execute2(status, tr, statement_->handle(), 1, statement_->input(), out);
    });
    if (rc) {
        ISC_STATUS_ARRAY saved;
        std::memcpy(saved, status, sizeof saved);
        connection_.rollbackWrite();
        failStatus(saved);
    }
    // A select leaves a cursor open though no row is fetched; it is closed so that the statement
    // can be run again.
    if (select) fb.dsql_free_statement(status, statement_->handle(), DSQL_close);

    std::int64_t rows = 0;
    char item = isc_info_sql_records;
    char info[64] = {};
    // A failed count request leaves rows at 0 and does not stop the commit.
    if (count == RowCount::Asked && !fb.dsql_sql_info(status, statement_->handle(), 1, &item, sizeof info, info) &&
        info[0] == isc_info_sql_records) {
        // Skips the item byte and the 16-bit length of the whole reply. Entries follow, each a
        // code byte, a 16-bit length and the value.
        const char* p = info + 3;
        const char* end = info + sizeof info;
        while (p < end && *p != isc_info_end) {
            const char code = *p++;
            if (p + 2 > end) break;
            const int len = static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8);
            p += 2;
            if (p + len > end) break;
            std::int64_t value = 0;
            // The low byte comes first, so 2C 01 00 00 gives 300.
            for (int k = 0; k < len && k < 8; ++k)
                value |= static_cast<std::int64_t>(static_cast<unsigned char>(p[k])) << (8 * k);
            // The select count in the same reply is left out; 2 rows inserted and 3 updated give
            // 5.
            if (code == isc_info_req_insert_count || code == isc_info_req_update_count ||
                code == isc_info_req_delete_count)
                rows += value;
            p += len;
        }
    }
    connection_.commitWrite(lastMessage_);
    return rows;
}

}  // namespace db
