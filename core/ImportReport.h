#pragma once
// What an import did, record by record: the report of a conversion together with
// the check or the write that follows it, or of an undo. The window shows the last
// one, itemfeed-cli prints and saves it, and a saved write report is what an undo
// reads back. Texts are CP950.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// The values a line keeps of a written record, in their text form, in one
// buffer: their texts one after the other, then where each ends (two bytes
// each; four when the texts are longer than 65,535 bytes together). A record has
// 67 of them, which as as many strings took the largest share of a check's
// memory (over 4 KB a record; in one buffer a tenth of it). Made whole at once:
// push_back and set make the buffer again, for the few lines that change.
class WrittenValues {
public:
    WrittenValues() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): a list of texts is one.
    WrittenValues(const std::vector<std::string>& values);

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::string_view operator[](std::size_t i) const {
        const std::size_t from = i ? endOf(i - 1) : 0;
        return std::string_view(data_).substr(from, endOf(i) - from);
    }
    // Throws std::out_of_range past the end.
    std::string_view at(std::size_t i) const;
    void push_back(std::string_view value);
    // Replaces value i.
    void set(std::size_t i, std::string_view value);
    // No values, and no memory held.
    void clear();
    std::vector<std::string> texts() const;

    bool operator==(const WrittenValues&) const = default;
    friend bool operator==(const WrittenValues& a, const std::vector<std::string>& b);

    // The values in order, as string_views.
    class const_iterator {
    public:
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        const_iterator() = default;
        const_iterator(const WrittenValues* values, std::size_t at) : values_(values), at_(at) {}
        std::string_view operator*() const { return (*values_)[at_]; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++at_;
            return was;
        }
        bool operator==(const const_iterator& o) const { return at_ == o.at_; }

    private:
        const WrittenValues* values_ = nullptr;
        std::size_t at_ = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    void assign(const std::vector<std::string>& values);
    std::size_t width() const { return wide_ ? 4 : 2; }
    std::size_t endOf(std::size_t i) const {
        const std::size_t at = data_.size() - (count_ - i) * width();
        std::size_t end = 0;
        for (std::size_t b = width(); b-- > 0;) end = end << 8 | static_cast<unsigned char>(data_[at + b]);
        return end;
    }

    std::string data_;
    std::uint32_t count_ = 0;
    bool wide_ = false;
};

enum class Outcome {
    None,              // not yet checked
    WouldWrite,        // "將寫入": the check found nothing against it
    Written,           // "已寫入"
    Known,             // "已存在": its code is a known PROD_ID or PROD_BARCODE
    Duplicate,         // "檔內重複": an earlier staged record makes it known
    Refused,           // "寫入失敗": the database refused it (its message in 說明)
    NotReached,        // "未執行": a failure ended the write before it
    ConversionFailed,  // "轉檔失敗": its sheet row did not become a record
    Undone,            // "已復原": the undo deleted the row the write gave it
    Kept,              // "保留": the undo kept the row (why in 說明)
    Note,              // "注意": a remark about the whole run, not about one record
    Pending,           // "寫入中": written into the write's journal before its commit, never settled
    WouldUpdate,       // "將更新": a known product whose chosen columns the write would change
    Updated,           // "已更新"
    Unchanged,         // "無變更": a known product whose chosen columns hold the staged values
    CannotUpdate,      // "無法更新": the code names more than one product
};

// The outcome's text (CP950) as reports and the window show it; empty for None.
std::string OutcomeText(Outcome outcome);
// The outcome a text names; None for any other text.
Outcome OutcomeFromText(const std::string& text);

struct ReportLine {
    // 列: the sheet row as the spreadsheet application shows it (counting from 1);
    // 0 for a record added by hand.
    int sheetRow = 0;
    // The staging record the line is about, by position when the report was made
    // (-1 for a conversion failure or a note).
    int record = -1;
    // The source grid row of a conversion failure (-1 otherwise), and the column
    // of the cell that failed (-1: none, or not known).
    int gridRow = -1;
    int gridColumn = -1;
    std::string code;     // 商品編號
    std::string barcode;  // 商品條碼
    std::string name;     // 商品名稱
    Outcome outcome = Outcome::None;
    std::string explanation;  // 說明: the reason, or the warnings of a record written
    // A written record (or, in a check, one that would be): the insert's values as
    // sent, one per column of Report::writtenColumns, in their text form.
    WrittenValues written;
    // A line of a write that inserted a row: the row's record version as the
    // write left it (RDB$RECORD_VERSION, read back in the write's own
    // transaction), in decimal; empty otherwise. The undo deletes the row only
    // while it still has this version.
    std::string recordVersion;
    // A known product the write updated (or, in a check, would): each column
    // changed, its value before (as the write's own transaction read it; null
    // where it was) and the value written, in their text form.
    struct Change {
        std::string column;
        std::string before;
        bool beforeNull = false;
        std::string after;
    };
    std::vector<Change> changes;
};

// Where a line is and what it is about, as a refusal names it: "第 7 列 A001"
// (CP950), or "手動新增的一筆 A001" for a record added by hand; the code trimmed.
std::string RowAndCode(const ReportLine& line);

// 列 order in a check's or a write's report: a line about a sheet row that became
// no record (a conversion failure, the footer's remark) stands before the first
// record's line of a later row, or of a record added by hand, which come last.
// Whole-run remarks (sheet row 0) stay where they are.
bool StandsByItsRow(const ReportLine& line);
bool GoesBefore(const ReportLine& rowLine, const ReportLine& record);
// Moves the lines that stand by their rows among the records' lines, the order
// of each kind kept.
void PlaceByRow(std::vector<ReportLine>& lines);

struct Report {
    enum class Kind { None, Conversion, Check, Write, Undo };
    Kind kind = Kind::None;
    // The Database setting of the connection written to (never the password).
    std::string database;
    // A write's database as the database itself tells it apart: the creation
    // stamp of MON$DATABASE (a copy restored from a backup has a new one).
    // Empty when not known (reports made before it was kept).
    std::string databaseIdentity;
    // A write report whose written lines carry their record versions. Reports
    // made before versions were kept are undone by their written values alone.
    bool versioned = false;
    // How a report read back from a file stands up to the digests it carries:
    // Unsealed for one without any (made in memory, or saved before reports were
    // sealed), Intact when every digest matches, Edited when one does not.
    enum class Seal { Unsealed, Intact, Edited };
    Seal seal = Seal::Unsealed;
    // A journal read back whose write ran to its end (not cut short by a crash).
    bool ended = false;
    // The insert's columns, in the order of ReportLine::written (write reports).
    std::vector<std::string> writtenColumns;
    std::vector<ReportLine> lines;
    // The user stopped the run before its end (Prompts::cancelRequested): the
    // lines not reached say "未執行".
    bool cancelled = false;
    // A conversion report: the records the conversion staged (its lines are the
    // rows that failed).
    int staged = 0;
    // A check found no unique index on PRODUCT.PROD_ID: two imports at once may
    // write one product twice (its 注意 line says so).
    bool codeNotUnique = false;

    int count(Outcome outcome) const;
};

}  // namespace core
