#pragma once
// The in-memory table: a named table of typed fields, its records in stored order,
// one current record and at most one pending record (appended or being edited, not
// yet stored).
//
// Failures throw core::Error (kind EDatabaseError) with the messages the users know:
//   "<table>: Field 'X' not found"                         field by name
//   "Field 'Label' must have a value"                      store (display label)
//   "Invalid value for field 'Label'"                      write value
//   "<table>: Cannot perform this operation on an empty dataset"   delete
//   "<table>: Cannot perform this operation on a closed dataset"   closed table
//
// Observers are told of every change so that bound grids follow without polling;
// while the display is suspended (nested disableControls/enableControls) only
// displaySuspended/displayResumed reach them, and they redraw once on resume.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Error.h"
#include "core/Value.h"

namespace core {

enum class FieldKind { ftString, ftInteger, ftFloat };

// "String", "Integer", "Float": the kind names of messages.
const char* KindName(FieldKind kind);

class Field {
public:
    Field(std::string name, FieldKind kind, int size, int index);

    const std::string& name() const { return name_; }
    FieldKind kind() const { return kind_; }
    // Declared size in bytes for strings (20 when none was given), 0 for numbers.
    int size() const { return size_; }
    // size + 1 for strings, 4 for integers, 8 for floats.
    int dataSize() const;
    int index() const { return index_; }
    // The display label; the field's name when none is set.
    const std::string& displayLabel() const { return label_.empty() ? name_ : label_; }
    void setDisplayLabel(std::string label) { label_ = std::move(label); }
    bool required() const { return required_; }
    void setRequired(bool r) { required_ = r; }
    // Whether bound grids show this field as a column.
    bool visible() const { return visible_; }
    void setVisible(bool v) { visible_ = v; }

private:
    friend class Table;
    std::string name_;
    FieldKind kind_;
    int size_;
    int index_;
    std::string label_;
    bool required_ = false;
    bool visible_ = true;
};

class TableObserver {
public:
    virtual ~TableObserver() = default;
    // A pending new record now stands at `row` (== the stored record count).
    virtual void recordAppended(int /*row*/) {}
    // The pending record at `row` was stored (a new one stays at the end).
    virtual void recordStored(int /*row*/) {}
    // The pending new record at `row` was dropped without being stored.
    virtual void pendingDropped(int /*row*/) {}
    // The stored record at `row` was deleted.
    virtual void recordDeleted(int /*row*/) {}
    virtual void valueChanged(int /*row*/, int /*field*/) {}
    // The current row moved (-1: no current row).
    virtual void currentMoved(int /*row*/) {}
    virtual void displaySuspended() {}
    // Everything may have changed while suspended: redraw from scratch.
    virtual void displayResumed() {}
    virtual void tableClosed() {}
    // Opened (fields may differ from before): redraw from scratch.
    virtual void tableOpened() {}
};

class Table {
public:
    enum class State { Inactive, Browse, Insert, Edit };

    explicit Table(std::string name);
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    const std::string& name() const { return name_; }

    // --- Definition (only while closed) ---
    void clearFields();
    // ftString with size 0 gets the default size 20; numbers ignore the size.
    Field& addField(std::string name, FieldKind kind, int size = 0);
    // Narrows or widens a string field while the table is closed (database binding).
    void setFieldSize(int index, int size);
    // Opens the table empty with the defined fields.
    void createDataSet();
    void close();
    bool active() const { return state_ != State::Inactive; }
    State state() const { return state_; }

    int fieldCount() const { return static_cast<int>(fields_.size()); }
    Field& field(int index) { return *fields_.at(static_cast<std::size_t>(index)); }
    const Field& field(int index) const { return *fields_.at(static_cast<std::size_t>(index)); }
    // Look-up without regard to ASCII letter case.
    Field* findField(std::string_view name);
    const Field* findField(std::string_view name) const;
    Field& fieldByName(std::string_view name);
    const Field& fieldByName(std::string_view name) const;

    // --- Cursor ---
    int recordCount() const;  // stored records only
    bool isEmpty() const { return recordCount() == 0; }
    // 0-based index of the current stored record; -1 when the table is empty or the
    // current record is a pending new one.
    int recNo() const;
    // Each of these stores a pending record first.
    void first();
    void next();
    void last();
    void moveTo(int row);
    bool eof() const;

    // --- Editing ---
    // Stores a pending record first (a pending new record to which nothing was
    // written is dropped), then starts a new record after the last one.
    void append();
    // Starts editing the current stored record.
    void edit();
    // Stores the pending record: required fields are checked in field order; on
    // failure the record stays pending with its values.
    void post();
    // Drops the pending record (an edit's changes are undone).
    void cancel();
    // A pending new record is dropped; else the current record goes and the next
    // (else the previous) becomes current.
    void deleteRecord();
    bool hasPending() const { return state_ == State::Insert || state_ == State::Edit; }
    // The implicit store that moves and appends make first: a pending new record to
    // which nothing was written is dropped, any other pending record is posted.
    void storePending();
    // Drops every record and the pending one; fields stay, the table stays open.
    void emptyDataSet();

    // Marks the pending record as one a conversion could not complete, so that no
    // later store (the implicit ones of moves and appends included) takes it half
    // done. While field `field` has not been written since (-1: while no field
    // has), storing fails with `message` (of `kind`); when `message` is empty only
    // the store's own checks apply. Every failure to store the record, its own
    // and the required fields' alike, reads `before` + the message + `after`,
    // until the record is stored or dropped. A pending new record that was so
    // marked is not dropped as untouched.
    void markPendingFailed(int field, ErrorKind kind, std::string message, std::string before, std::string after);
    // Whether the pending record still carries such a mark (its own message).
    bool pendingFailed() const { return failure_.active && !failure_.message.empty(); }

    // A number kept with each record outside its fields, through edits, moves and
    // deletes of other records (the import keeps the sheet row a record came from);
    // 0 for a record that never got one. Setting it counts as no change: an
    // untouched new record is still dropped by the implicit store.
    void setRecordTag(int tag);
    // The tag of display row `row` (the pending new record last).
    int recordTag(int row) const;

    // Values of the current record (the pending one when there is one). Writing to
    // a stored record in browse state starts an edit of it first.
    void setValue(const Field& field, const Value& value);
    void setString(const Field& field, std::string_view text) { setValue(field, Value(std::string(text))); }
    void setInteger(const Field& field, std::int32_t n) { setValue(field, Value(n)); }
    void setFloat(const Field& field, double d) { setValue(field, Value(d)); }
    void clearValue(const Field& field) { setValue(field, Value()); }
    Value value(const Field& field) const;
    std::string text(const Field& field) const;
    bool isNull(const Field& field) const { return IsNull(value(field)); }

    // --- Rows for bound grids: rows 0..displayRowCount()-1, the pending new record last ---
    int displayRowCount() const;
    // The row the grid highlights: the current stored record or the pending new one.
    int currentRow() const;
    Value valueAt(int row, int field) const;
    std::string textAt(int row, int field) const;

    // Find-first: stores a pending record first; exact, case-sensitive equality from
    // the first record; found: it becomes current and true; else false, nothing moves.
    bool locate(std::string_view fieldName, const Value& value);

    // --- Display ---
    void disableControls();
    void enableControls();
    bool controlsDisabled() const { return suspend_ > 0; }
    void addObserver(TableObserver* observer);
    void removeObserver(TableObserver* observer);

    // --- Files (the ClientDataSet data packet form; see TemplateFile.h) ---
    // Stores a pending record first; a closed table writes nothing. Replaces the file
    // atomically (a temporary file beside it, then a rename). A symbolic link stays
    // a link: the file it leads to is replaced. The replaced file keeps its mode
    // (and owner and group where permitted); a file whose mode bits do not let the
    // user write it, or that is not a regular file, is refused (FCreateError).
    void saveToFile(const std::filesystem::path& path);
    // Takes fields and records from the file. A file that cannot be read, is not a
    // regular file, is larger than 64 MB, is not a table file or is damaged throws
    // and leaves the table as it was; a file of 0 bytes leaves it unchanged. Opening
    // never waits (a FIFO is refused, not read).
    void loadFromFile(const std::filesystem::path& path);

    // Raw access for the file form and for tests.
    struct Snapshot {
        struct FieldDef {
            std::string name;
            FieldKind kind;
            int size;
            std::string label;
            bool required;
        };
        std::vector<FieldDef> fields;
        std::vector<std::vector<Value>> rows;
    };
    Snapshot snapshot() const;
    void restore(const Snapshot& snapshot);  // replaces fields and records, opens

private:
    [[noreturn]] void fail(const std::string& message) const;  // "<name>: message"
    void requireActive() const;
    void notify(void (TableObserver::*fn)());
    template <class... A, class... B>
    void notify(void (TableObserver::*fn)(A...), B... args);
    Value convertFor(const Field& field, const Value& value) const;
    Value stored(int row, int field) const;
    std::string encode(const std::vector<Value>& values) const;
    void setCurrent(int row);

    std::string name_;
    std::vector<std::unique_ptr<Field>> fields_;
    State state_ = State::Inactive;
    // Stored records, each one compact byte string (see Table.cpp).
    std::vector<std::string> rows_;
    int current_ = -1;
    bool eof_ = true;
    std::vector<Value> pending_;   // values of the pending record
    bool pendingWritten_ = false;  // something was written to a pending new record
    std::vector<int> tags_;        // one per stored record
    int pendingTag_ = 0;
    struct PendingFailure {
        bool active = false;  // the pending record carries a mark
        int field = -1;
        ErrorKind kind = ErrorKind::DatabaseError;
        std::string message;  // empty: cleared by an edit of the field
        std::string before, after;
    };
    PendingFailure failure_;
    int suspend_ = 0;
    std::vector<TableObserver*> observers_;
};

}  // namespace core
