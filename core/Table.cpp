/*
 * Keeps records in memory behind a cursor, with one buffer for the record being added or changed,
 * and saves and loads them as files. A value given to setValue() is converted to its field's kind
 * and waits in pending_; post() checks the buffer and packs it into one string in rows_, which
 * stored() unpacks again. rows_ and tags_ run in parallel and must change together. Moving the
 * cursor, locating and saving first settle the buffer through storePending(). Files pass through
 * snapshot() and restore(), and observers hear of changes once the state is updated.
 */
#include "core/Table.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Cp950.h"
#include "core/Error.h"
#include "core/RegularFile.h"
#include "core/TemplateFile.h"
#include "core/Text.h"

namespace core {

const char* KindName(FieldKind kind) {
    switch (kind) {
        case FieldKind::ftString: return "String";
        case FieldKind::ftInteger: return "Integer";
        case FieldKind::ftFloat: return "Float";
    }
    return "Unknown";
}

// A string field without a positive size gets 20; the other kinds have size 0 whatever is passed,
// as their width is fixed by the kind.
Field::Field(std::string name, FieldKind kind, int size, int index)
    : name_(std::move(name)),
      kind_(kind),
      size_(kind == FieldKind::ftString ? (size > 0 ? size : 20) : 0),
      index_(index) {}

// Gives bytes per value by kind. A string counts one byte more than its size, so size 20 gives 21;
// encode() uses this in its estimate for missing values and numbers.
int Field::dataSize() const {
    switch (kind_) {
        case FieldKind::ftString: return size_ + 1;
        case FieldKind::ftInteger: return 4;
        case FieldKind::ftFloat: return 8;
    }
    return 0;
}

namespace {

// Record encoding: the fields in order, each as
//   string:  u16 byte count (0xFFFF: no value), then the bytes
//   integer: one byte 0/1 (value present), then 4 bytes
//   float:   one byte 0/1 (value present), then 8 bytes
// so a record is one heap block of about the size of its values.
constexpr std::uint16_t kNullString = 0xFFFF;

// Copies the two bytes instead of casting the pointer, because a count can start at any address
// inside a packed record. The byte order is the machine's own, which is enough as packed records
// stay in memory.
std::uint16_t ReadU16(const char* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

}  // namespace

Table::Table(std::string name) : name_(std::move(name)) {}
Table::~Table() = default;

// Throws, with the table's name in front of the message. Callers use it as a guard and rely on
// control not coming back.
void Table::fail(const std::string& message) const { throw Error(ErrorKind::DatabaseError, name_ + ": " + message); }

void Table::requireActive() const {
    if (state_ == State::Inactive) fail("Cannot perform this operation on a closed dataset");
}

// For events with arguments: they are dropped, not queued, while disableControls() is in force, so
// an observer has to catch up when displayResumed arrives.
template <class... A, class... B>
void Table::notify(void (TableObserver::*fn)(A...), B... args) {
    if (suspend_ > 0) return;
    // Walks a copy of the list, so that an observer may add or remove observers from inside its
    // callback without breaking the loop.
    for (TableObserver* o : std::vector<TableObserver*>(observers_)) (o->*fn)(args...);
}

// Events without arguments pick this overload, which ignores suspend_. It must, since
// disableControls() raises the count before it announces displaySuspended; opening and closing are
// also reported during a suspension.
void Table::notify(void (TableObserver::*fn)()) {
    for (TableObserver* o : std::vector<TableObserver*>(observers_)) (o->*fn)();
}

// --- Definition ---

void Table::clearFields() {
    // Packed records carry no description of their fields, so changing the list under stored
    // records would make stored() read them wrongly. The other definition methods refuse an open
    // table as well.
    if (active()) fail("Cannot perform this operation on an open dataset");
    fields_.clear();
}

Field& Table::addField(std::string fieldName, FieldKind kind, int size) {
    if (active()) fail("Cannot perform this operation on an open dataset");
    // The index is the count before the insertion, so it equals the field's position in fields_,
    // which setValue() and value() depend on. Each field has its own heap object, so the returned
    // reference survives later additions.
    fields_.push_back(std::make_unique<Field>(std::move(fieldName), kind, size, fieldCount()));
    return *fields_.back();
}

void Table::setFieldSize(int index, int size) {
    if (active()) fail("Cannot perform this operation on an open dataset");
    Field& f = field(index);
    // A size for a number field, or one of zero or less, is ignored without an error.
    if (f.kind_ == FieldKind::ftString && size > 0) f.size_ = size;
}

// Opens the table with no records. On a table that is already open it discards the records and the
// pending buffer without posting.
void Table::createDataSet() {
    if (fields_.empty()) fail("Missing data provider or data packet");
    rows_.clear();
    tags_.clear();
    pending_.clear();
    failure_ = {};
    pendingWritten_ = false;
    current_ = -1;
    state_ = State::Browse;
    notify(&TableObserver::tableOpened);
}

// Drops the records but keeps the fields and stays open. Observers get tableOpened, as for a new
// table, and then the cursor position, which is -1.
void Table::emptyDataSet() {
    requireActive();
    rows_.clear();
    tags_.clear();
    pending_.clear();
    failure_ = {};
    pendingWritten_ = false;
    current_ = -1;
    eof_ = true;
    state_ = State::Browse;
    notify(&TableObserver::tableOpened);
    notify(&TableObserver::currentMoved, currentRow());
}

// Attaches an error to the pending record, so that post() throws it until setValue() corrects the
// field concerned. Without a pending record it does nothing.
void Table::markPendingFailed(int field, ErrorKind kind, std::string message, std::string before, std::string after) {
    if (!hasPending()) return;
    failure_ = {true, field, kind, std::move(message), std::move(before), std::move(after)};
    // Counts as written, or storePending() would take a new record with no values for an untouched
    // one and drop it silently, and the error with it.
    pendingWritten_ = true;
}

void Table::setRecordTag(int tag) {
    requireActive();
    // While a record is pending the tag waits beside it: post() stores both together, and cancel()
    // leaves the stored tag as it was.
    if (hasPending())
        pendingTag_ = tag;
    else if (current_ >= 0)
        tags_[static_cast<std::size_t>(current_)] = tag;
}

int Table::recordTag(int row) const {
    if (row >= 0 && row < static_cast<int>(tags_.size())) return tags_[static_cast<std::size_t>(row)];
    // A record being inserted is not in tags_ yet; its row number is one past the last stored
    // record. Other rows out of range give 0.
    if (state_ == State::Insert && row == static_cast<int>(rows_.size())) return pendingTag_;
    return 0;
}

// Discards the records and a pending change without posting it. The field definitions stay, so the
// table can be opened again.
void Table::close() {
    if (!active()) return;
    rows_.clear();
    rows_.shrink_to_fit();
    tags_.clear();
    pending_.clear();
    failure_ = {};
    current_ = -1;
    state_ = State::Inactive;
    notify(&TableObserver::tableClosed);
}

Field* Table::findField(std::string_view fieldName) {
    // Names are compared without regard to ASCII case, so "name" finds "NAME"; when two fields
    // match, the one added first wins.
    for (auto& f : fields_)
        if (EqualsIgnoringAsciiCase(f->name(), fieldName)) return f.get();
    return nullptr;
}

const Field* Table::findField(std::string_view fieldName) const {
    return const_cast<Table*>(this)->findField(fieldName);
}

Field& Table::fieldByName(std::string_view fieldName) {
    if (Field* f = findField(fieldName)) return *f;
    fail("Field '" + std::string(fieldName) + "' not found");
}

const Field& Table::fieldByName(std::string_view fieldName) const {
    return const_cast<Table*>(this)->fieldByName(fieldName);
}

// --- Records ---

std::string Table::encode(const std::vector<Value>& values) const {
    // Works out an upper bound, so that the appends below need no second allocation. A number
    // counts 2 bytes besides its data but writes one flag byte: an integer is counted as 6 and
    // takes 5.
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (const auto* s = std::get_if<std::string>(&values[i]))
            bytes += 2 + s->size();
        else
            bytes += 2 + fields_[i]->dataSize();
    }
    std::string out;
    out.reserve(bytes);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const Value& v = values[i];
        switch (fields_[i]->kind()) {
            case FieldKind::ftString: {
                const auto* s = std::get_if<std::string>(&v);
                std::uint16_t n = s ? static_cast<std::uint16_t>(s->size()) : kNullString;
                out.append(reinterpret_cast<const char*>(&n), 2);
                if (s) out.append(*s);
                break;
            }
            case FieldKind::ftInteger: {
                const auto* n = std::get_if<std::int32_t>(&v);
                // A missing number still writes zero bytes after its 0 flag. The fixed width lets
                // stored() step over the field without looking at the flag.
                std::int32_t x = n ? *n : 0;
                out.push_back(n ? 1 : 0);
                out.append(reinterpret_cast<const char*>(&x), 4);
                break;
            }
            case FieldKind::ftFloat: {
                const auto* d = std::get_if<double>(&v);
                double x = d ? *d : 0.0;
                out.push_back(d ? 1 : 0);
                out.append(reinterpret_cast<const char*>(&x), 8);
                break;
            }
        }
    }
    return out;
}

// Walks the record from its first field, since strings make the offsets vary. For String "AB",
// then an Integer, the integer's flag is at offset 4: 2 bytes of count and 2 of text. Both
// arguments must be in range; the loop ends only at fieldIndex and checks nothing.
Value Table::stored(int row, int fieldIndex) const {
    const std::string& rec = rows_[static_cast<std::size_t>(row)];
    const char* p = rec.data();
    for (int i = 0;; ++i) {
        const FieldKind kind = fields_[static_cast<std::size_t>(i)]->kind();
        if (kind == FieldKind::ftString) {
            std::uint16_t n = ReadU16(p);
            p += 2;
            // A count of 0xFFFF means no value and has no bytes after it, which is why the skip
            // below leaves p alone in that case.
            if (i == fieldIndex) return n == kNullString ? Value() : Value(std::string(p, n));
            if (n != kNullString) p += n;
        } else if (kind == FieldKind::ftInteger) {
            if (i == fieldIndex) {
                if (!p[0]) return Value();
                std::int32_t x;
                std::memcpy(&x, p + 1, 4);
                return Value(x);
            }
            p += 5;
        } else {
            if (i == fieldIndex) {
                if (!p[0]) return Value();
                double x;
                std::memcpy(&x, p + 1, 8);
                return Value(x);
            }
            p += 9;
        }
    }
}

int Table::recordCount() const {
    requireActive();
    return static_cast<int>(rows_.size());
}

int Table::recNo() const {
    // A record being inserted has no number yet and gives -1, unlike currentRow(), which gives the
    // row where it is displayed.
    if (state_ == State::Insert) return -1;
    return current_;
}

// Neither checks the row nor settles a pending record; callers do both first.
void Table::setCurrent(int row) {
    current_ = row;
    notify(&TableObserver::currentMoved, currentRow());
}

// Settles the buffer before the cursor leaves it. A new record in which nothing was written is
// dropped, other pending records are posted. post() may throw, and then the caller's move does not
// happen and the record stays pending.
void Table::storePending() {
    if (state_ == State::Insert && !pendingWritten_) {
        cancel();
        return;
    }
    if (hasPending()) post();
}

void Table::first() {
    requireActive();
    storePending();
    // Only an empty table is at its end right away, so a loop of first(), then next() until eof(),
    // visits each record once.
    eof_ = rows_.empty();
    setCurrent(rows_.empty() ? -1 : 0);
}

void Table::next() {
    requireActive();
    storePending();
    if (current_ + 1 < static_cast<int>(rows_.size())) {
        eof_ = false;
        setCurrent(current_ + 1);
    } else {
        // On the last record the cursor stays and only the flag changes, without a currentMoved.
        // With 3 records, next() on row 2 leaves current_ at 2 and makes eof() true.
        eof_ = true;
    }
}

void Table::last() {
    requireActive();
    storePending();
    eof_ = rows_.empty();
    // On an empty table this is 0 - 1 = -1, the value for no current record.
    setCurrent(static_cast<int>(rows_.size()) - 1);
}

void Table::moveTo(int row) {
    requireActive();
    storePending();
    if (rows_.empty()) return;
    eof_ = false;
    // Rows out of range go to the nearest end: with 5 records, 9 becomes 4 and -3 becomes 0.
    setCurrent(std::clamp(row, 0, static_cast<int>(rows_.size()) - 1));
}

bool Table::eof() const { return state_ == State::Inactive || eof_; }

// Starts a new record in the buffer only; rows_ grows at post(). current_ keeps the old position,
// so that cancel() can return to it.
void Table::append() {
    requireActive();
    storePending();
    pending_.assign(fields_.size(), Value());
    pendingWritten_ = false;
    pendingTag_ = 0;
    state_ = State::Insert;
    eof_ = false;
    const int row = static_cast<int>(rows_.size());
    notify(&TableObserver::recordAppended, row);
    notify(&TableObserver::currentMoved, row);
}

void Table::edit() {
    requireActive();
    // Already editing or inserting: copying the stored values again would lose what was written to
    // the buffer.
    if (hasPending()) return;
    if (current_ < 0) fail("Dataset not in edit or insert mode");
    pending_.resize(fields_.size());
    for (int i = 0; i < fieldCount(); ++i) pending_[static_cast<std::size_t>(i)] = stored(current_, i);
    // post() writes the tag back with the record, so the buffer must start from the stored one.
    pendingTag_ = tags_[static_cast<std::size_t>(current_)];
    state_ = State::Edit;
}

// Stores the pending record. The checks and the packing come before rows_ is touched, so when one
// of them throws, the record is still pending and can be corrected or cancelled.
void Table::post() {
    requireActive();
    if (!hasPending()) return;
    // setValue() empties the message once the field is corrected but leaves the failure active, so
    // before and after still frame the message of the required check below.
    if (failure_.active && !failure_.message.empty())
        throw Error(failure_.kind, failure_.before + failure_.message + failure_.after);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i]->required() && IsNull(pending_[i]))
            throw Error(ErrorKind::DatabaseError, failure_.before + "Field '" + fields_[i]->displayLabel() +
                                                      "' must have a value" + failure_.after);
    }
    std::string rec = encode(pending_);
    int row;
    if (state_ == State::Insert) {
        rows_.push_back(std::move(rec));
        tags_.push_back(pendingTag_);
        row = static_cast<int>(rows_.size()) - 1;
        current_ = row;
    } else {
        row = current_;
        rows_[static_cast<std::size_t>(row)] = std::move(rec);
        tags_[static_cast<std::size_t>(row)] = pendingTag_;
    }
    pending_.clear();
    failure_ = {};
    state_ = State::Browse;
    notify(&TableObserver::recordStored, row);
}

// Drops the pending record. The state returns to Browse before observers are told, so what they
// read back is stored data. In Browse or on a closed table nothing happens.
void Table::cancel() {
    if (state_ == State::Insert) {
        // Taken while the record still has its place on display: one past the stored records.
        const int row = static_cast<int>(rows_.size());
        pending_.clear();
        failure_ = {};
        state_ = State::Browse;
        notify(&TableObserver::pendingDropped, row);
        if (current_ < 0 && !rows_.empty()) current_ = static_cast<int>(rows_.size()) - 1;
        notify(&TableObserver::currentMoved, currentRow());
    } else if (state_ == State::Edit) {
        pending_.clear();
        failure_ = {};
        state_ = State::Browse;
        // An edit may have changed any field on display, so each is reported to bring its stored
        // value back.
        for (int i = 0; i < fieldCount(); ++i) notify(&TableObserver::valueChanged, current_, i);
    }
}

void Table::deleteRecord() {
    requireActive();
    // A record being inserted was never stored, so dropping the buffer is the whole deletion, and
    // the stored records are untouched.
    if (state_ == State::Insert) {
        cancel();
        return;
    }
    if (state_ == State::Edit) cancel();
    if (rows_.empty() || current_ < 0) fail("Cannot perform this operation on an empty dataset");
    const int row = current_;
    rows_.erase(rows_.begin() + row);
    tags_.erase(tags_.begin() + row);
    notify(&TableObserver::recordDeleted, row);
    if (rows_.empty()) {
        eof_ = true;
        setCurrent(-1);
    } else {
        // The record after the deleted one moves into its row and becomes current; after the last
        // one, the record before it does. Of 5 records, deleting row 2 stays at 2, deleting row 4
        // goes to 3.
        setCurrent(std::min(row, static_cast<int>(rows_.size()) - 1));
    }
}

// --- Values ---

Value Table::convertFor(const Field& f, const Value& v) const {
    auto invalid = [&]() -> Value {
        throw Error(ErrorKind::DatabaseError, "Invalid value for field '" + f.displayLabel() + "'");
    };
    if (IsNull(v)) return v;
    switch (f.kind()) {
        case FieldKind::ftString: {
            std::string s;
            if (const auto* t = std::get_if<std::string>(&v))
                s = *t;
            else if (const auto* n = std::get_if<std::int32_t>(&v))
                s = ToDecimalText(*n);
            else
                s = FloatText(std::get<double>(v));
            if (s.empty()) return Value();  // empty text is no value
            // Text that is too long is cut, not refused. The size counts bytes and a CP950
            // character can take two, so the place of the cut comes from CharBoundary().
            if (static_cast<int>(s.size()) > f.size())
                s.resize(cp950::CharBoundary(s, static_cast<std::size_t>(f.size())));
            return Value(std::move(s));
        }
        case FieldKind::ftInteger: {
            if (const auto* n = std::get_if<std::int32_t>(&v)) return *n;
            if (const auto* d = std::get_if<double>(&v)) {
                // Only whole numbers within 32 bits pass: 3.0 becomes 3, while 3.5, NaN and
                // 2147483648.0 are refused. The range must be checked before the cast, which is
                // undefined for a double outside it.
                if (!std::isfinite(*d) || std::trunc(*d) != *d || *d < -2147483648.0 || *d > 2147483647.0)
                    return invalid();
                return Value(static_cast<std::int32_t>(*d));
            }
            const std::string& t = std::get<std::string>(v);
            if (TrimEnds(t).empty()) return Value();
            // Parses twice with different fallbacks to tell a bad number from a real 0: "abc"
            // gives 0 and 1, which differ, while "0" gives 0 both times. The float case does the
            // same.
            const std::int32_t a = ToInteger(t, 0), b = ToInteger(t, 1);
            if (a != b) return invalid();
            return Value(a);
        }
        case FieldKind::ftFloat: {
            if (const auto* d = std::get_if<double>(&v)) {
                if (!std::isfinite(*d)) return invalid();
                return *d;
            }
            if (const auto* n = std::get_if<std::int32_t>(&v)) return Value(static_cast<double>(*n));
            const std::string& t = std::get<std::string>(v);
            if (TrimEnds(t).empty()) return Value();
            const double a = ToNumber(t, 0.0), b = ToNumber(t, 1.0);
            if (a != b) return invalid();
            return Value(a);
        }
    }
    return v;
}

void Table::setValue(const Field& f, const Value& v) {
    requireActive();
    // Writing to a stored record starts an edit of it; without a current record edit() throws.
    if (!hasPending()) edit();
    // Converted before the buffer is touched, so a refused value leaves the old one in place.
    Value converted = convertFor(f, v);
    pending_[static_cast<std::size_t>(f.index())] = std::move(converted);
    pendingWritten_ = true;
    // Writing the field at fault, or any field when the failure names none (below 0), counts as
    // the correction. The failure stays active for the texts around later messages.
    if (failure_.active && (failure_.field < 0 || failure_.field == f.index())) failure_.message.clear();
    notify(&TableObserver::valueChanged, currentRow(), f.index());
}

// While a record is pending this reads the buffer, so callers see values not yet posted. Without a
// current record it gives no value.
Value Table::value(const Field& f) const {
    if (hasPending()) return pending_[static_cast<std::size_t>(f.index())];
    if (state_ == State::Inactive || current_ < 0) return Value();
    return stored(current_, f.index());
}

namespace {
std::string TextOf(const Value& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* n = std::get_if<std::int32_t>(&v)) return ToDecimalText(*n);
    if (const auto* d = std::get_if<double>(&v)) return FloatText(*d);
    return {};
}
}  // namespace

std::string Table::text(const Field& f) const { return TextOf(value(f)); }

int Table::displayRowCount() const {
    if (state_ == State::Inactive) return 0;
    return static_cast<int>(rows_.size()) + (state_ == State::Insert ? 1 : 0);
}

int Table::currentRow() const {
    if (state_ == State::Insert) return static_cast<int>(rows_.size());
    return current_;
}

Value Table::valueAt(int row, int fieldIndex) const {
    if (fieldIndex < 0 || fieldIndex >= fieldCount() || row < 0 || row >= displayRowCount()) return Value();
    // Must come before stored(): the row of a record being inserted equals rows_.size(), and there
    // is nothing in rows_ to read there.
    if (hasPending() && row == currentRow()) return pending_[static_cast<std::size_t>(fieldIndex)];
    return stored(row, fieldIndex);
}

std::string Table::textAt(int row, int fieldIndex) const { return TextOf(valueAt(row, fieldIndex)); }

// Moves to the first record whose field equals the value. The value is converted first, so the
// text "12" finds the integer 12, and empty text finds a record without a value. An unknown field
// name throws; when nothing matches, the cursor is not moved by the search.
bool Table::locate(std::string_view fieldName, const Value& v) {
    requireActive();
    storePending();
    const Field& f = fieldByName(fieldName);
    Value wanted;
    try {
        wanted = convertFor(f, v);
    } catch (const Error&) {
        // A value the field could not hold cannot be in a record, so this is "not found" and not
        // an error.
        return false;
    }
    for (int row = 0; row < static_cast<int>(rows_.size()); ++row) {
        if (stored(row, f.index()) == wanted) {
            eof_ = false;
            setCurrent(row);
            return true;
        }
    }
    return false;
}

// --- Display ---

void Table::disableControls() {
    // Calls nest, and only the outermost pair is announced. An enableControls() too many is
    // ignored, so the count does not go below 0.
    if (++suspend_ == 1) notify(&TableObserver::displaySuspended);
}

void Table::enableControls() {
    if (suspend_ == 0) return;
    if (--suspend_ == 0) notify(&TableObserver::displayResumed);
}

void Table::addObserver(TableObserver* observer) {
    // Adding the same observer twice has no effect. The table keeps a bare pointer and does not
    // own it, so an observer must be removed before it is destroyed.
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void Table::removeObserver(TableObserver* observer) {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

// --- Snapshots and files ---

Table::Snapshot Table::snapshot() const {
    Snapshot s;
    for (const auto& f : fields_) s.fields.push_back({f->name(), f->kind(), f->size(), f->label_, f->required()});
    if (state_ == State::Inactive) return s;
    s.rows.reserve(rows_.size());
    for (int r = 0; r < static_cast<int>(rows_.size()); ++r) {
        std::vector<Value> row;
        row.reserve(fields_.size());
        for (int i = 0; i < fieldCount(); ++i) row.push_back(stored(r, i));
        s.rows.push_back(std::move(row));
    }
    return s;
}

// Replaces fields and records and opens the table at its first record. Tags become 0 and a pending
// record is dropped. The old Field objects are destroyed on success, so references to them must be
// fetched again.
void Table::restore(const Snapshot& s) {
    // Build the new content completely before touching the table, so a failure
    // (a value that does not fit a field) leaves the table as it was.
    std::vector<std::unique_ptr<Field>> fields;
    for (const auto& d : s.fields) {
        auto f = std::make_unique<Field>(d.name, d.kind, d.size, static_cast<int>(fields.size()));
        f->label_ = d.label;
        f->required_ = d.required;
        fields.push_back(std::move(f));
    }
    if (fields.empty()) fail("Missing data provider or data packet");
    // The new fields go in before the records are built because encode() reads fields_; the
    // handler below swaps the old ones back when a record fails.
    fields_.swap(fields);
    std::vector<std::string> rows;
    try {
        rows.reserve(s.rows.size());
        for (const auto& row : s.rows) {
            std::vector<Value> values(fields_.size());
            // A row shorter than the field list is filled up with missing values, and surplus
            // values are ignored.
            for (std::size_t i = 0; i < fields_.size() && i < row.size(); ++i)
                values[i] = convertFor(*fields_[i], row[i]);
            rows.push_back(encode(values));
        }
    } catch (...) {
        fields_.swap(fields);
        throw;
    }
    rows_.swap(rows);
    tags_.assign(rows_.size(), 0);
    pending_.clear();
    failure_ = {};
    pendingWritten_ = false;
    state_ = State::Browse;
    eof_ = rows_.empty();
    current_ = rows_.empty() ? -1 : 0;
    notify(&TableObserver::tableOpened);
    notify(&TableObserver::currentMoved, currentRow());
}

namespace {

std::string SystemReason(int err) { return cp950::FromUtf8(std::generic_category().message(err)); }

// Templates are a few kilobytes; anything past this is not one, and reading it
// whole would only use up memory.
constexpr std::uint64_t kMaxTemplateBytes = 64u << 20;
// Must be kept in step by hand with kMaxTemplateBytes, 64 << 20 = 67,108,864 bytes.
constexpr const char* kMaxTemplateText = "64 MB";

// The file a save really replaces: the end of a chain of symbolic links, so that a
// link to a template stays a link and its target gets the new content. A link to
// nothing yet names the file to create. Gives an errno value on failure.
int ResolveLinks(const std::filesystem::path& path, std::filesystem::path& target) {
    target = path;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(st.st_mode)) return 0;
        // Stops links that point at each other: 40 are followed, and a 41st gives ELOOP.
        if (hops >= 40) return ELOOP;
        // One byte more than the length lstat() reported, so that a full buffer shows the link has
        // grown: length 10 gives a buffer of 11, and reading 11 bytes means it no longer fits.
        // Where the length is reported as 0, 255 is assumed.
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n < 0) return errno;
        if (static_cast<std::size_t>(n) >= link.size()) return ENAMETOOLONG;  // changed while read
        link.resize(static_cast<std::size_t>(n));
        const std::filesystem::path next(link);
        // A relative link counts from the folder that holds it, not from the working directory:
        // /a/b/link to ../c becomes /a/b/../c.
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
}

// Whether the mode bits of an existing file let the effective user write it: the
// owner's bits for the owner, the group's for a member of the group, else the
// others'. The bits are asked even for the superuser, who could write anyway: a
// template made read-only is meant not to be replaced.
bool ModeAllowsWriting(const struct stat& st) {
    const uid_t uid = ::geteuid();
    // Only one class of bits applies, as in the system's own check: with mode 0464 the owner is
    // refused even when the group, which may write, includes them.
    if (st.st_uid == uid) return (st.st_mode & S_IWUSR) != 0;
    bool member = st.st_gid == ::getegid();
    if (!member) {
        // The first call only asks for the number of groups. If the second fails, got is -1 and
        // the loop does not run, leaving the effective group as the only one considered.
        const int n = ::getgroups(0, nullptr);
        std::vector<gid_t> groups(static_cast<std::size_t>(n > 0 ? n : 0));
        const int got = n > 0 ? ::getgroups(n, groups.data()) : 0;
        for (int i = 0; i < got; ++i) member = member || groups[static_cast<std::size_t>(i)] == st.st_gid;
    }
    return (st.st_mode & (member ? S_IWGRP : S_IWOTH)) != 0;
}

// Creates a new temporary file in `dir` and gives its descriptor (or -1 with errno
// set) and its name. The name is short, a fixed prefix and a random part, so that
// it fits within NAME_MAX however long the template's own name is. The file is
// created with mode 0666 less the umask, as any new file would be.
int CreateTemporary(const std::filesystem::path& dir, std::filesystem::path& name) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::mt19937_64 gen((std::uint64_t{seed()} << 32) ^ seed() ^ static_cast<std::uint64_t>(::getpid()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string leaf = ".cds-";
        // The size less one leaves out the terminating zero, so the index runs over the 62 letters
        // and digits.
        for (int i = 0; i < 12; ++i) leaf += kLetters[gen() % (sizeof kLetters - 1)];
        name = dir / leaf;
        // O_EXCL makes the call fail with EEXIST when the name is taken, even by a symbolic link,
        // so an existing file is not opened or emptied.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a taken name is worth another attempt; other errors go back at once, with errno
        // still set.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// write() may take only part of the bytes, so it continues from where it stopped. On false, errno
// holds the reason and part of the data may have been written.
bool WriteAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// Saves the stored records, after settling a pending one, whose errors therefore stop the save.
// The packet is built completely before the disk is touched.
void Table::saveToFile(const std::filesystem::path& path) {
    if (!active()) return;  // a closed table writes nothing
    storePending();
    auto cannotCreate = [&](const std::string& reason) {
        throw Error(ErrorKind::FCreateError,
                    name_ + ": Cannot create file \"" + cp950::FromPath(path) + "\". " + reason);
    };
    std::string bytes;
    try {
        bytes = WriteTablePacket(snapshot());
    } catch (const PacketError& e) {
        cannotCreate(std::string("The table ") + e.what() + ".");
    }

    std::filesystem::path target;
    if (int err = ResolveLinks(path, target)) cannotCreate(SystemReason(err));
    struct stat old {};
    const bool replacing = ::stat(target.c_str(), &old) == 0;
    if (replacing) {
        if (!S_ISREG(old.st_mode)) cannotCreate("It is not a regular file.");
        if (!ModeAllowsWriting(old)) cannotCreate("The file is read-only.");
    }

    // Write a temporary file beside the target and rename it over the target, so a
    // failed save never leaves a half-written template behind. The new file takes
    // the old one's mode, and its owner and group where that is permitted.
    const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::filesystem::path tmp;
    // Created in the target's own folder because rename() cannot move a file between file systems.
    const int fd = CreateTemporary(dir, tmp);
    if (fd < 0) cannotCreate(SystemReason(errno));
    auto giveUp = [&](int err) {
        ::unlink(tmp.c_str());
        cannotCreate(SystemReason(err));
    };
    if (!WriteAll(fd, bytes)) {
        // Kept before close(), which can overwrite errno.
        const int err = errno;
        ::close(fd);
        giveUp(err);
    }
    // Done on the descriptor before the rename, so the file already has its mode when it appears
    // under the target's name.
    if (replacing) {
        // Only the superuser may give a file away; a member of the old group may
        // still give it that group. Neither is an error when it is not permitted.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)!::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        // Must follow fchown(), which can clear the set-user-ID and set-group-ID bits. The mask
        // leaves out the file type bits.
        if (::fchmod(fd, old.st_mode & 07777) != 0) {
            const int err = errno;
            ::close(fd);
            giveUp(err);
        }
    }
    // The data must reach the disk before the rename, or a crash could leave the template's name
    // on a file without its content.
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        giveUp(err);
    }
    // Some file systems report a failed write only here, so the old template is not replaced until
    // close() succeeds.
    if (::close(fd) != 0) giveUp(errno);
    if (::rename(tmp.c_str(), target.c_str()) != 0) giveUp(errno);
    // Make the rename itself last; a folder that cannot be synced changes nothing.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

// Reads the whole file, parses it and hands the result to restore(). A file that cannot be read
// gives FOpenError; one that is too large or does not parse gives DBClient.
void Table::loadFromFile(const std::filesystem::path& path) {
    const std::string shown = cp950::FromPath(path);
    auto cannotOpen = [&](const std::string& reason) {
        throw Error(ErrorKind::FOpenError, name_ + ": Cannot open file \"" + shown + "\". " + reason);
    };
    auto notATemplate = [&](const std::string& what) {
        throw Error(ErrorKind::DBClient, name_ + ": \"" + shown + "\" " + what);
    };
    // Not blocking: a FIFO picked by mistake must not wait for a writer. Only a
    // regular file is read; a device such as /dev/zero would never end.
    using Kind = FileReadFailure::Kind;
    auto read = ReadRegularFile(path, kMaxTemplateBytes);
    if (const auto* f = std::get_if<FileReadFailure>(&read)) {
        // Each case throws; the breaks only keep the compiler from seeing a fall.
        switch (f->kind) {
            case Kind::OpenFailed: cannotOpen(SystemReason(f->error)); break;
            case Kind::Folder: cannotOpen(SystemReason(EISDIR)); break;
            case Kind::NotRegular: cannotOpen("It is not a regular file."); break;
            case Kind::TooLarge:
                notATemplate(std::string("is larger than ") + kMaxTemplateText + ", too large for a template");
                break;
            case Kind::ReadFailed:
                throw Error(ErrorKind::FOpenError,
                            name_ + ": Cannot read file \"" + shown + "\". " + SystemReason(f->error));
            // Leaves the switch for the message after it, the same one used when parsing runs out
            // of memory.
            case Kind::OutOfMemory: break;
        }
        notATemplate("is too large to read as a template");
    }
    const std::string bytes = std::move(std::get<std::string>(read));
    if (bytes.empty()) {
        // A file of 0 bytes leaves the table as it was (reopened when it was closed).
        if (!active() && !fields_.empty()) {
            state_ = State::Browse;
            current_ = rows_.empty() ? -1 : 0;
            notify(&TableObserver::tableOpened);
        }
        return;
    }
    // restore() leaves the table as it was when it fails, also for want of memory.
    try {
        restore(ParseTablePacket(bytes));
    } catch (const PacketError& e) {
        notATemplate(e.what());
    } catch (const std::bad_alloc&) {
        notATemplate("is too large to read as a template");
    }
}

}  // namespace core
