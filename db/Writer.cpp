#include "db/Writer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <unistd.h>

#include "core/Cp950.h"
#include "core/Error.h"
#include "core/Text.h"
#include "db/ProductRow.h"
#include "db/ProductUpdate.h"
#include "db/Refusal.h"

namespace db {

const char* const kInsertLines[13] = {
    "INSERT INTO PRODUCT (PROD_ID,PROD_ID2, PROD_BARCODE, PROD_NAME, PROD_SCALE, PROD_SNAME, UNITNAME, PACK1_QTY, "
    "PACK1, PACK2_QTY, PACK2,",
    "PROVIDER_ID, PROVIDER_NAME, IN_PACK, SAL_PACK, STOCK_QTY, PSALE_PRICE, SALE_PRICE, FIRST_COST,",
    "STD_COST, AVG_COST, IN_TAG, SAL_TAG, DEL_FLAG, FLAG, PD_ITEMID, PD_ITEMNAME, PD_CLASSID, PD_CLASSNAME,",
    "CR_DATE, SAFE_DAY, SAFE_QTY, BEFORE_QTY, NOW_QTY,SHOW_QTY,CHG_DATE,TAX_KIND,BUY_CLASS, MS, PUT_ID,",
    "VIP_PRICE, PROVIDER_ID2, PROVIDER_NAME2, CHG_TIME, DEF_PROFIT, MEM_DISCOUNT, U_DIS, CR_PRICE, P_PRICE,",
    "WEB_SHOW, P_PRICE2, N_PRICE, ADD_COST, NET_COST, PUT_FACE, PUT_X, PUT_Y, LEND_QTY, FREE_TAX, SENDIN_QTY,",
    "SEND_YN, DE_RATE, ERN_RATE, P_VALUE, AUTHOR,RENDER,PUBLISHER) VALUES (:PROD_ID, :PROD_ID2, :PROD_BARCODE, "
    ":PROD_NAME, :PROD_SCALE, :PROD_SNAME, :UNITNAME, :PACK1_QTY, :PACK1, :PACK2_QTY, :PACK2,",
    ":PROVIDER_ID, :PROVIDER_NAME, :IN_PACK, :SAL_PACK, :STOCK_QTY, :PSALE_PRICE, :SALE_PRICE, :FIRST_COST,",
    ":STD_COST, :AVG_COST, :IN_TAG, :SAL_TAG, :DEL_FLAG, :FLAG, :PD_ITEMID, :PD_ITEMNAME, :PD_CLASSID, :PD_CLASSNAME,",
    ":CR_DATE, :SAFE_DAY, :SAFE_QTY, :BEFORE_QTY, :NOW_QTY, :SHOW_QTY,:CHG_DATE,:TAX_KIND,:BUY_CLASS, :MS, :PUT_ID,",
    ":VIP_PRICE, :PROVIDER_ID2, :PROVIDER_NAME2, :CHG_TIME, :DEF_PROFIT, :MEM_DISCOUNT, :U_DIS, :CR_PRICE, :P_PRICE,",
    ":WEB_SHOW, :P_PRICE2, :N_PRICE, :ADD_COST, :NET_COST, :PUT_FACE, :PUT_X, :PUT_Y, :LEND_QTY, :FREE_TAX, "
    ":SENDIN_QTY,",
    ":SEND_YN, :DE_RATE, :ERN_RATE, :P_VALUE, :AUTHOR,:RENDER,:PUBLISHER)",
};

namespace {

using core::Big5;
using core::Cut;
using core::Outcome;
using core::TrimEnds;

// Resumes the staging grid's display however the write ends.
class DisplaySuspended {
public:
    explicit DisplaySuspended(core::Table& t) : table_(t) { table_.disableControls(); }
    ~DisplaySuspended() { resume(); }
    DisplaySuspended(const DisplaySuspended&) = delete;
    DisplaySuspended& operator=(const DisplaySuspended&) = delete;
    void resume() {
        if (active_) table_.enableControls();
        active_ = false;
    }

private:
    core::Table& table_;
    bool active_ = true;
};

// Rolls the check's transaction back however the check ends, after closing the
// results that were read in it.
class CheckTransaction {
public:
    CheckTransaction(Query& q1, Query& q2) : q1_(q1), q2_(q2) { q1_.connection().beginTransaction(); }
    ~CheckTransaction() {
        q1_.close();
        q2_.close();
        q1_.connection().rollbackTransaction();
    }
    CheckTransaction(const CheckTransaction&) = delete;
    CheckTransaction& operator=(const CheckTransaction&) = delete;

private:
    Query& q1_;
    Query& q2_;
};

// The database compares text with trailing blanks ignored; the run's memory of
// the codes it inserted does the same.
std::string WithoutTrailingBlanks(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

bool SameText(const std::string& a, const std::string& b) {
    return WithoutTrailingBlanks(a) == WithoutTrailingBlanks(b);
}

// The product an existence check found.
struct Found {
    std::string id, barcode, name;
};

// The product the code names: one this run did not insert wins over one it did,
// whatever order the rows are stored in (a row inserted now may take space freed
// before an old one), so that the outcome does not depend on the pages.
bool FindKnown(Query& q1, const std::string& code, Found& found, const std::map<std::string, std::size_t>& inserted) {
    q1.close();
    q1.clearLines();
    q1.addLine(kExistenceCheck);
    q1.paramByName("CODE").setValue(code);
    q1.open();
    bool known = false;
    for (; !q1.eof(); q1.next()) {
        const Found row{q1.fieldText("PROD_ID"), q1.fieldText("PROD_BARCODE"), q1.fieldText("PROD_NAME")};
        const bool ours = inserted.count(WithoutTrailingBlanks(row.id)) > 0;
        if (!known || !ours) found = row;
        known = true;
        if (!ours) break;
    }
    q1.close();
    return known;
}

// The text of the staging field X of one record (S(X)). Fields are looked up
// once per write.
class Staged {
public:
    explicit Staged(core::Table& t) : table_(t) {}
    void at(int record) { record_ = record; }
    std::string operator()(const char* field) const { return table_.textAt(record_, find(field).index()); }
    const core::Field& find(const char* field) const {
        for (const auto& [name, f] : fields_)
            if (name == field) return *f;
        const core::Field& f = table_.fieldByName(field);
        fields_.emplace_back(field, &f);
        return f;
    }
    const std::string& label(const char* field) const { return find(field).displayLabel(); }
    // The label of the staging field of a column's name, or the name itself.
    std::string labelOf(const std::string& column) const {
        const core::Field* f = table_.findField(column);
        return f ? f->displayLabel() : column;
    }
    const core::Table& table() const { return table_; }

private:
    core::Table& table_;
    int record_ = 0;
    mutable std::vector<std::pair<const char*, const core::Field*>> fields_;
};

// A look-up by one parameter: whether it found a row, and the text of `column`
// in it. The query object stays open until its next use.
bool LookUp(Query& q2, const char* sql, const char* param, const std::string& value, const char* column,
            std::string& text) {
    q2.close();
    q2.clearLines();
    q2.addLine(sql);
    q2.paramByName(param).setValue(value);
    q2.open();
    text = q2.fieldText(column);
    return !q2.isEmpty();
}

void Join(std::string& to, const std::string& more) {
    if (!to.empty()) to += Big5("；");
    to += more;
}

// What the record's write would change silently: an unknown supplier or category,
// a store price of 0, a value cut to its column.
std::string Warnings(const Staged& S, const ProductRow& row, bool supplierFound, bool categoryFound) {
    std::string w;
    const std::string supplier = TrimEnds(S("PROVIDER_ID"));
    if (!supplier.empty() && !supplierFound) Join(w, S.label("PROVIDER_ID") + " " + supplier + Big5(" 不在廠商資料中"));
    const std::string category = TrimEnds(S("PD_ITEMID"));
    if (!category.empty() && !categoryFound) Join(w, S.label("PD_ITEMID") + " " + category + Big5(" 不在類別資料中"));
    if (row.number("PSALE_PRICE") == 0) Join(w, S.label("PSALE_PRICE") + Big5("為 0"));
    struct CutCheck {
        const char* field;
        int width;
    };
    for (const CutCheck c : {CutCheck{"PROD_NAME", kNameWidth},
                             {"PROVIDER_ID", kSupplierIdWidth},
                             {"PD_ITEMID", kCategoryIdWidth},
                             {"PROD_ID2", kSecondCodeWidth}}) {
        const std::string staged = TrimEnds(S(c.field));
        if (static_cast<int>(staged.size()) > c.width)
            Join(w, S.label(c.field) + Big5("超過 ") + std::to_string(c.width) + Big5(" 位元組，寫入「") +
                        TrimEnds(Cut(staged, c.width)) + Big5("」"));
    }
    return w;
}

void InsertRow(Query& q1, const ProductRow& row) {
    q1.close();
    q1.clearLines();
    for (const char* line : kInsertLines) q1.addLine(line);
    BindProductRow(q1, row);
    q1.execute();
}

// A name look-up's answer: whether a row was found, and its name.
struct Name {
    bool found = false;
    std::string text;
};

// The state of one run, shared by the batches and the per-row path.
struct Run {
    Query& q1;
    Query& q2;
    core::Table& product;
    core::Prompts& prompts;
    core::Report& report;
    const WriteOptions& options;
    Staged S;
    bool check = false;
    std::size_t first = 0;  // the line of record 0
    // PROD_IDs (and barcodes) this run inserted -> the report line that did.
    std::map<std::string, std::size_t> inserted = {};
    int differingVipPrices = 0;
    // A commit is on its way: a failure now may have committed or not.
    bool inDoubt = false;
    // A look for other transactions' uncommitted inserts has waited out the lock
    // timeout once: later looks do not wait again (one wait per run).
    bool waitedOnHeld = false;
    // Names fetched in this run, by the value looked up (trailing blanks dropped).
    std::unordered_map<std::string, Name> suppliers = {}, categories = {};
    // The update mode's statements, made on first use.
    std::optional<UpdateStatements> updates = {};
    // The PROD_ID of the product each update line updated, by line.
    std::unordered_map<std::size_t, std::string> updatedIds = {};
    // While a batch's records are written together in one transaction: the codes
    // (PROD_ID and barcode, trailing blanks dropped) of the rows it has written
    // so far, which a look from beside it would wait for.
    bool together = false;
    std::unordered_set<std::string> heldByUs = {};

    bool updating() const { return !options.update.empty(); }
    UpdateStatements& updater() {
        if (!updates) updates.emplace(q1.connection(), options.insertWidths);
        return *updates;
    }
    core::ReportLine& line(int record) { return report.lines[first + static_cast<std::size_t>(record)]; }
    std::size_t lineIndex(int record) const { return first + static_cast<std::size_t>(record); }
    core::Moment now() const { return options.clock ? options.clock() : core::CurrentLocalTime(); }
};

// The line of a record whose code the check found: a product of an earlier
// record of this run ("檔內重複", naming `earlier`), else one the database had.
void MarkFound(core::ReportLine& line, const Found& found, const std::string& staged, const std::string& code,
               const core::ReportLine* earlier) {
    const std::string id = WithoutTrailingBlanks(found.id);
    const bool byId = id == WithoutTrailingBlanks(staged) || id == WithoutTrailingBlanks(code);
    if (earlier) {
        line.outcome = Outcome::Duplicate;
        line.explanation = Big5("與") +
                           (earlier->sheetRow ? Big5("第 ") + std::to_string(earlier->sheetRow) + Big5(" 列")
                                              : Big5("手動新增的一筆")) +
                           Big5("的商品編號") + (byId ? "" : Big5("或條碼")) + Big5("重複");
    } else {
        line.outcome = Outcome::Known;
        line.explanation = Big5("已有商品 ") + TrimEnds(found.id) + " " + TrimEnds(found.name) + Big5("（比對 ") +
                           (byId ? "PROD_ID" : "PROD_BARCODE") + Big5("）");
    }
}

// The line of a record whose row was inserted.
void MarkWritten(Run& run, int record, const ProductRow& row, bool supplierFound, bool categoryFound,
                 const std::string& version) {
    const Staged& S = run.S;
    core::ReportLine& line = run.line(record);
    line.outcome = run.check ? Outcome::WouldWrite : Outcome::Written;
    // The code and barcode as written (half-width, trimmed), not as staged.
    line.code = row.text("PROD_ID");
    line.barcode = row.text("PROD_BARCODE");
    line.explanation = Warnings(S, row, supplierFound, categoryFound);
    if (run.updating()) {
        const std::string w = PriceWarnings(row.number("PSALE_PRICE"), row.number("FIRST_COST"), {},
                                            [&S](const std::string& c) { return S.labelOf(c); });
        if (!w.empty()) Join(line.explanation, w);
    }
    line.recordVersion = version;
    // Gathered first, so that the line's buffer is made exactly as large as they are.
    std::vector<std::string> written;
    written.reserve(kInsertColumnCount);
    for (int c = 0; c < kInsertColumnCount; ++c)
        written.push_back(ValueText(kInsertColumns[c], row.values[static_cast<std::size_t>(c)]));
    line.written = core::WrittenValues(written);
    run.inserted.emplace(WithoutTrailingBlanks(row.text("PROD_ID")), run.first + static_cast<std::size_t>(record));
    if (run.together) {
        run.heldByUs.insert(WithoutTrailingBlanks(row.text("PROD_ID")));
        run.heldByUs.insert(WithoutTrailingBlanks(row.text("PROD_BARCODE")));
    }
    if (!S("VIP_PRICE").empty() && core::ToNumber(TrimEnds(S("VIP_PRICE")), 0) != row.number("PSALE_PRICE"))
        ++run.differingVipPrices;
}

std::string CutSupplier(const Run& run, const std::string& name) {
    return run.options.providerNameWidth > 0 ? Cut(name, run.options.providerNameWidth) : name;
}

// A stop the user asked for ended a statement that ran or waited: the run ends
// as at a stop between records.
struct Stopped {};

// A batch's codes are held by another transaction's insert not yet committed
// (another import's batch): its records go one by one, each looked for alone.
struct HeldInBatch {};

// Since the batch looked, another import wrote (or is writing) a product whose
// barcode is one of the batch's codes: the batch is undone and runs again.
struct TakenElsewhere {};

// Looks for other transactions' uncommitted rows of `look()`'s codes (another
// import's batch in flight, whose code may be this one's barcode): waits for
// them until the lock timeout, once per run, and then never again. True when
// nothing holds them any longer: what was committed meanwhile is then read as
// usual. Else the database's failure that says one still does.
template <class Look>
std::exception_ptr HeldElsewhere(Run& run, Look look) {
    // The check's own inserts are uncommitted in its transaction: a look from
    // beside it would wait for them. Only a write, whose batches and records
    // are committed before the next one looks, looks for others' rows.
    if (run.check) return nullptr;
    Connection& c = run.q1.connection();
    const Connection::Detecting detecting(c, !run.waitedOnHeld);
    try {
        look();
        return nullptr;
    } catch (const core::Error& e) {
        if (ClassifyRefusal(e) != Refusal::LockConflict) throw;
        run.waitedOnHeld = true;
        return std::current_exception();
    }
}

// The staging field a column's value comes from, for naming it.
const char* SourceField(const Staged& S, std::string_view column) {
    static constexpr std::pair<std::string_view, const char*> kFrom[] = {
        {"VIP_PRICE", "PSALE_PRICE"}, {"CR_PRICE", "SALE_PRICE"}, {"P_PRICE", "SALE_PRICE"},
        {"P_PRICE2", "SALE_PRICE"},   {"N_PRICE", "SALE_PRICE"},  {"STD_COST", "FIRST_COST"},
        {"AVG_COST", "FIRST_COST"},   {"NET_COST", "FIRST_COST"}, {"PROD_SNAME", "PROD_NAME"},
        {"PD_CLASSID", "PD_ITEMID"},
    };
    for (const auto& [name, field] : kFrom)
        if (name == column) return field;
    for (const InsertColumn& c : kInsertColumns)
        if (c.name == column && S.table().findField(column)) return c.name;
    return nullptr;
}

// The column's name as the clerk reads it: its staging field's label, else itself.
std::string LabelOfColumn(const Staged& S, std::string_view column) {
    const char* field = SourceField(S, column);
    return field ? S.label(field) : std::string(column);
}

// The failure that ends a write at a refused record: its line's text (row,
// code, reason, the database's message), of the same kind and status codes.
[[noreturn]] void FailWith(const core::Error& e, const std::string& text) {
    if (const auto* failure = dynamic_cast<const DatabaseFailure*>(&e))
        throw DatabaseFailure(failure->cause(), text, e.address(), failure->status(), e.kind());
    throw core::Error(e.kind(), text, e.address());
}

// Why the database refused the record, in the clerk's words, led by the row and
// the code: "第 7 列 A001：門市售價 9999999999999999 超出欄位範圍", the database's
// own text on the next line. The reason comes from the status codes; for a value
// out of range or too long the row's values name the column.
std::string RefusalText(Run& run, const core::ReportLine& line, const core::Error& e, const ProductRow* row) {
    const auto* failure = dynamic_cast<const DatabaseFailure*>(&e);
    std::string reason = failure ? RefusalReason(failure->status()) : std::string();
    const Refusal kind = failure ? ClassifyRefusal(failure->status()) : Refusal::None;
    if (row && kind == Refusal::OutOfRange) {
        // The largest number is the one no column could hold.
        int at = -1;
        for (int c = 0; c < kInsertColumnCount; ++c) {
            if (kInsertColumns[c].kind != ValueKind::Double) continue;
            const auto v = std::abs(row->values[static_cast<std::size_t>(c)].number);
            if (at < 0 || v > std::abs(row->values[static_cast<std::size_t>(at)].number)) at = c;
        }
        if (at >= 0) {
            // The number as the record holds it (the staged text), else as sent.
            const char* field = SourceField(run.S, kInsertColumns[at].name);
            std::string shown;
            if (field && line.record >= 0) {
                run.S.at(line.record);
                shown = TrimEnds(run.S(field));
            }
            if (shown.empty()) shown = ValueText(kInsertColumns[at], row->values[static_cast<std::size_t>(at)]);
            reason = LabelOfColumn(run.S, kInsertColumns[at].name) + " " + shown + Big5(" 超出欄位範圍");
        }
    } else if (row && kind == Refusal::Truncation) {
        for (int c = 0; c < kInsertColumnCount; ++c) {
            const auto i = static_cast<std::size_t>(c);
            const int width = i < run.options.insertWidths.size() ? run.options.insertWidths[i] : 0;
            if (width > 0 && static_cast<int>(row->values[i].text.size()) > width) {
                reason = LabelOfColumn(run.S, kInsertColumns[c].name) + Big5(" 超過欄位寬度 ") + std::to_string(width) +
                         Big5(" 位元組");
                break;
            }
        }
    }
    if (reason.empty()) reason = Big5("資料庫拒絕寫入這筆商品");
    return core::RowAndCode(line) + Big5("：") + reason + "\n" + e.message();
}

// The record version of the row of PROD_ID `id`, as the running transaction
// sees it (its own insert: the transaction's number).
std::string RecordVersion(Query& q1, const std::string& id) {
    q1.close();
    q1.clearLines();
    q1.addLine("SELECT RDB$RECORD_VERSION AS V FROM PRODUCT WHERE PROD_ID = :PROD_ID");
    q1.paramByName("PROD_ID").setValue(id);
    q1.open();
    std::string version = q1.fieldText("V");
    q1.close();
    if (version.empty()) throw core::Error(core::ErrorKind::DatabaseError, Big5("寫入的商品讀不回來：") + TrimEnds(id));
    return version;
}

// The PROD_ID a written line inserted (its written values are in the insert's
// column order).
std::string WrittenId(const core::ReportLine& line) {
    const auto at = static_cast<std::size_t>(InsertColumnIndex("PROD_ID"));
    return at < line.written.size() ? std::string(line.written[at]) : std::string();
}

// What a line said about a row that did not stay: its values, its version and
// the run's memory of its code go.
void ForgetWritten(Run& run, core::ReportLine& line) {
    if (line.outcome == Outcome::Updated || line.outcome == Outcome::WouldUpdate ||
        line.outcome == Outcome::Unchanged) {
        const auto at = static_cast<std::size_t>(&line - run.report.lines.data());
        std::erase_if(run.inserted, [at](const auto& entry) { return entry.second == at; });
        line.changes.clear();
        line.recordVersion.clear();
        return;
    }
    if (line.outcome != Outcome::Written) return;
    run.inserted.erase(WithoutTrailingBlanks(WrittenId(line)));
    line.written.clear();
    line.recordVersion.clear();
}

std::string InDoubtText() { return Big5("連線在確認寫入時中斷，無法確定此筆是否已寫入；復原時會依記錄版本查對"); }

enum class Settled { Committed, NotCommitted, Unknown };

// After a failed commit: whether it went through. With the attachment alive the
// server answered, and the transaction is gone undone. Lost, the connection is
// made anew and the rows are looked up by code and record version: the commit
// is all or nothing, so they are all there or none is.
Settled SettleInDoubt(Run& run, const std::vector<std::pair<std::string, std::string>>& rows) {
    Connection& c = run.q1.connection();
    if (c.connected()) return Settled::NotCommitted;
    if (rows.empty()) return Settled::NotCommitted;
    try {
        c.open();
        Query q(c, run.q1.name());
        q.addLine("SELECT RDB$RECORD_VERSION AS V FROM PRODUCT WHERE PROD_ID = :PROD_ID");
        int found = 0;
        for (const auto& [id, version] : rows) {
            q.close();
            q.paramByName("PROD_ID").setValue(id);
            q.open();
            if (!q.isEmpty() && q.fieldText("V") == version) ++found;
            q.close();
        }
        if (found == static_cast<int>(rows.size())) return Settled::Committed;
        if (found == 0) return Settled::NotCommitted;
    } catch (const core::Error&) {
        // Still no connection: the journal's pending lines tell the undo to look.
    }
    return Settled::Unknown;
}

// A write's own transaction around one record or one batch: rolled back unless
// committed. The lines of what it wrote go to the journal before the commit.
class WriteTransaction {
public:
    WriteTransaction() = default;
    ~WriteTransaction() { reset(); }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    void begin(Connection& c) {
        c.beginTransaction();
        connection_ = &c;
    }
    bool active() const { return connection_ != nullptr; }
    void commit() {
        Connection* c = std::exchange(connection_, nullptr);
        if (c) c->commitTransaction();
    }
    // Rolls back what is not committed.
    void reset() {
        if (Connection* c = std::exchange(connection_, nullptr)) c->rollbackTransaction();
    }

private:
    Connection* connection_ = nullptr;
};

// The lines [first, first + count) are decided: written to the journal (when
// the write keeps one) so that they last before what they say is committed.
void JournalPending(Run& run, std::size_t first, std::size_t count) {
    if (run.options.journal && count > 0) run.options.journal->pending(run.report, first, count);
}
void JournalSettled(Run& run, bool committed) {
    if (run.options.journal) run.options.journal->settled(committed);
}

// --- Updates of known products ---

// The products of `rows` that the record's code, as staged or as inserted,
// names as PROD_ID or PROD_BARCODE.
std::vector<const StoredProduct*> Matching(const std::vector<StoredProduct>& rows, const std::string& staged,
                                           const std::string& code) {
    std::vector<const StoredProduct*> found;
    const std::string a = WithoutTrailingBlanks(staged), b = WithoutTrailingBlanks(code);
    for (const StoredProduct& p : rows) {
        const std::string id = WithoutTrailingBlanks(p.id), barcode = WithoutTrailingBlanks(p.barcode);
        if (id == a || id == b || (!p.barcodeNull && (barcode == a || barcode == b))) found.push_back(&p);
    }
    // In PROD_ID order, whatever order the server gave them in.
    std::sort(found.begin(), found.end(), [](const StoredProduct* x, const StoredProduct* y) { return x->id < y->id; });
    return found;
}

// A known record of the update mode, planned.
struct KnownUpdate {
    int record = 0;
    std::string staged, code;
    StoredProduct product;
    ProductRow row;
    std::vector<core::ReportLine::Change> changes;
    std::string version;  // the row's record version once updated
    // Decided without an update: the line is set already.
    bool decided = false;
};

std::string FoundText(const StoredProduct& p, const std::string& staged, const std::string& code) {
    const std::string id = WithoutTrailingBlanks(p.id);
    const bool byId = id == WithoutTrailingBlanks(staged) || id == WithoutTrailingBlanks(code);
    return TrimEnds(p.id) + " " + TrimEnds(p.name) + Big5("（比對 ") + (byId ? "PROD_ID" : "PROD_BARCODE") + Big5("）");
}

// Decides a known record from the products its codes found, read in the
// write's own transaction: "無法更新" when they are more than one (or, gone
// since the check, none), "檔內重複" when an earlier record of this run took
// the product, "無變更" when the chosen columns hold the staged values already;
// else the changes, for the update. `taken` holds the PROD_IDs decided earlier
// in the batch, with their lines.
void PlanKnown(Run& run, KnownUpdate& u, const std::vector<const StoredProduct*>& matching,
               const std::map<std::string, std::size_t>& taken) {
    core::ReportLine& line = run.line(u.record);
    if (matching.size() != 1) {
        line.outcome = Outcome::CannotUpdate;
        if (matching.empty()) {
            line.explanation = Big5("寫入時已找不到此商品");
        } else {
            line.explanation = Big5("編號同時符合多個商品：");
            for (std::size_t i = 0; i < matching.size(); ++i)
                line.explanation += (i ? Big5("、") : std::string()) + FoundText(*matching[i], u.staged, u.code);
        }
        u.decided = true;
        return;
    }
    u.product = *matching.front();
    const std::string id = WithoutTrailingBlanks(u.product.id);
    const Found found{u.product.id, u.product.barcode, u.product.name};
    const auto earlier = run.inserted.find(id);
    const auto inBatch = taken.find(id);
    if (earlier != run.inserted.end() || inBatch != taken.end()) {
        const std::size_t at = earlier != run.inserted.end() ? earlier->second : inBatch->second;
        MarkFound(line, found, u.staged, u.code, &run.report.lines[at]);
        u.decided = true;
        return;
    }
    const Staged& S = run.S;
    const double vip = core::ToNumber(TrimEnds(S("VIP_PRICE")), 0);
    u.changes = PlanChanges(run.options.update, u.row, vip, u.product);
    if (u.changes.empty()) {
        MarkFound(line, found, u.staged, u.code, nullptr);
        line.outcome = Outcome::Unchanged;
        u.decided = true;
    }
}

// The line of a known record whose update went through.
void MarkUpdated(Run& run, const KnownUpdate& u) {
    const Staged& S = run.S;
    core::ReportLine& line = run.line(u.record);
    line.outcome = run.check ? Outcome::WouldUpdate : Outcome::Updated;
    const ColumnLabel label = [&S](const std::string& c) { return S.labelOf(c); };
    line.explanation = ChangesText(u.changes, label);
    // The prices the row will hold: the new ones where they change.
    auto after = [&](const char* column) {
        for (const auto& c : u.changes)
            if (c.column == column) return std::strtod(c.after.c_str(), nullptr);
        const auto& v = u.product.values[static_cast<std::size_t>(
            std::find_if(std::begin(kUpdateColumns), std::end(kUpdateColumns),
                         [column](const char* k) { return std::string_view(k) == column; }) -
            std::begin(kUpdateColumns))];
        return v ? std::strtod(v->c_str(), nullptr) : 0.0;
    };
    if (const std::string w = PriceWarnings(after("PSALE_PRICE"), after("FIRST_COST"), u.changes, label); !w.empty())
        Join(line.explanation, w);
    line.changes = u.changes;
    line.recordVersion = u.version;
    run.updatedIds[run.lineIndex(u.record)] = u.product.id;
}

// The PROD_ID of the row a line's commit would leave with its record version:
// the row it inserted, or the product it updated.
std::string RowIdOf(const Run& run, const core::ReportLine& line) {
    if (line.outcome == Outcome::Updated) {
        const auto at = static_cast<std::size_t>(&line - run.report.lines.data());
        const auto it = run.updatedIds.find(at);
        return it != run.updatedIds.end() ? it->second : std::string();
    }
    return WrittenId(line);
}

// Marks a decided known record, or the one whose update went through, and
// remembers its product for the records after it.
void MarkKnown(Run& run, const KnownUpdate& u) {
    if (!u.decided) MarkUpdated(run, u);
    const Outcome o = run.line(u.record).outcome;
    if (o == Outcome::Updated || o == Outcome::WouldUpdate || o == Outcome::Unchanged)
        run.inserted.emplace(WithoutTrailingBlanks(u.product.id), run.lineIndex(u.record));
    if (run.together && o == Outcome::Updated) {
        run.heldByUs.insert(WithoutTrailingBlanks(u.product.id));
        run.heldByUs.insert(WithoutTrailingBlanks(u.product.barcode));
    }
}

UpdateStatements::Target TargetOf(const KnownUpdate& u) {
    return {u.product.id, u.product.version, u.changes, u.row.text("CHG_DATE"), u.row.text("CHG_TIME")};
}

// Why an update found its row changed since the write read it.
std::string ChangedSinceText() { return Big5("此商品在讀取後已被其他程式修改，未更新"); }

// A known record on its own, in update mode: its products read, the update
// planned and run in the running transaction (the record's own, or the
// check's). A row changed by someone else between the read and the update is
// "寫入失敗" with the reason, and the run goes on.
void UpdateKnownAlone(Run& run, int record, const std::string& staged, const std::string& code) {
    Staged& S = run.S;
    KnownUpdate u;
    u.record = record;
    u.staged = staged;
    u.code = code;
    std::vector<std::string> codes{staged};
    if (code != staged) codes.push_back(code);
    const std::vector<StoredProduct> rows = run.updater().stored(codes);
    std::string supplier, category;
    if (std::ranges::count(run.options.update, std::string("PROVIDER_ID")))
        LookUp(run.q2, kSupplierLookup, "PROVIDER_ID", S("PROVIDER_ID"), "PROVIDER_NAME", supplier);
    if (std::ranges::count(run.options.update, std::string("PD_ITEMID")))
        LookUp(run.q2, kCategoryLookup, "PD_ITEMID", TrimEnds(Cut(S("PD_ITEMID"), 20)), "PD_ITEMNAME", category);
    u.row = BuildProductRow(S, CutSupplier(run, supplier), category, run.now());
    PlanKnown(run, u, Matching(rows, staged, code), {});
    if (!u.decided) {
        u.version = run.updater().update({TargetOf(u)}).front();
        if (u.version.empty()) {
            core::ReportLine& line = run.line(record);
            line.outcome = Outcome::Refused;
            line.explanation = ChangedSinceText();
            return;
        }
    }
    MarkKnown(run, u);
}

// One record on its own: the existence check, the look-ups and the insert; in a
// write, in a transaction of its own committed once its line is in the journal,
// or, given `shared`, in that running transaction, which its caller commits. A
// refusal ends a write (thrown); a check goes on. `changed` says, when it throws,
// whether the record's insert or update went through before the failure.
void WriteRecordAlone(Run& run, int record, const WriteTransaction* shared = nullptr, bool* changed = nullptr) {
    run.prompts.stepProgress();
    run.product.moveTo(record);
    Staged& S = run.S;
    S.at(record);
    core::ReportLine& line = run.line(record);
    WriteTransaction transaction;
    bool inDoubt = false;
    std::optional<ProductRow> failedRow;  // the values of an insert the database refused
    bool heldElsewhere = false;           // the code is another transaction's, not yet committed
    try {
        if (!run.check && !shared) transaction.begin(run.q1.connection());
        const std::string staged = S("PROD_ID");
        const std::string code = InsertedCode(staged);
        // Blanks are no code: they would match a product without a barcode.
        if (code.empty()) {
            line.outcome = Outcome::Refused;
            line.explanation = S.label("PROD_ID") + Big5("是空的");
            return;
        }
        // Another transaction's insert of this code (or of a product whose
        // barcode it is) not yet committed: waited for, then read as usual. A
        // row the running transaction wrote itself is not looked for beside it
        // (the look would wait for it); the existence check finds it.
        const bool ours = shared && (run.heldByUs.count(WithoutTrailingBlanks(staged)) > 0 ||
                                     run.heldByUs.count(WithoutTrailingBlanks(code)) > 0);
        if (const std::exception_ptr held = ours ? nullptr : HeldElsewhere(run, [&] {
                Found any;
                FindKnown(run.q1, staged, any, run.inserted);
                if (code != staged) FindKnown(run.q1, code, any, run.inserted);
            })) {
            heldElsewhere = true;
            std::rethrow_exception(held);
        }
        Found found;
        const auto findKnown = [&] {
            return FindKnown(run.q1, staged, found, run.inserted) ||
                   (code != staged && FindKnown(run.q1, code, found, run.inserted));
        };
        const auto markKnown = [&] {
            const auto by = run.inserted.find(WithoutTrailingBlanks(found.id));
            MarkFound(line, found, staged, code, by != run.inserted.end() ? &run.report.lines[by->second] : nullptr);
            if (!run.check && !shared) {
                transaction.reset();
                JournalPending(run, run.lineIndex(record), 1);
                JournalSettled(run, true);
            }
        };
        if (findKnown()) {
            if (run.updating()) {
                UpdateKnownAlone(run, record, staged, code);
                if (changed) *changed = true;
                if (!run.check && !shared) {
                    JournalPending(run, run.lineIndex(record), 1);
                    inDoubt = true;
                    transaction.commit();
                    inDoubt = false;
                    JournalSettled(run, true);
                }
                return;
            }
            markKnown();
            return;
        }
        if (std::string why = run.options.refuse ? run.options.refuse(record) : std::string(); !why.empty()) {
            line.outcome = Outcome::Refused;
            line.explanation = std::move(why);
            return;
        }
        std::string supplier, category;
        const bool supplierFound =
            LookUp(run.q2, kSupplierLookup, "PROVIDER_ID", S("PROVIDER_ID"), "PROVIDER_NAME", supplier);
        const bool categoryFound =
            LookUp(run.q2, kCategoryLookup, "PD_ITEMID", TrimEnds(Cut(S("PD_ITEMID"), 20)), "PD_ITEMNAME", category);
        const ProductRow row = BuildProductRow(S, CutSupplier(run, supplier), category, run.now());
        try {
            InsertRow(run.q1, row);
        } catch (const core::Error& e) {
            if (ClassifyRefusal(e) == Refusal::UniqueKey) {
                // Looked up again outside the failed statement: another program
                // has just written the product, which is then known like any.
                if (findKnown()) {
                    markKnown();
                    return;
                }
                // Nothing committed holds the code: another transaction's insert
                // of it, waited for until the lock timeout.
                heldElsewhere = true;
            }
            failedRow = row;
            throw;
        }
        if (changed) *changed = true;
        const std::string version = run.check ? std::string() : RecordVersion(run.q1, row.text("PROD_ID"));
        MarkWritten(run, record, row, supplierFound, categoryFound, version);
        if (!run.check && !shared) {
            JournalPending(run, run.lineIndex(record), 1);
            inDoubt = true;
            transaction.commit();
            inDoubt = false;
            JournalSettled(run, true);
        }
    } catch (const core::Error& e) {
        transaction.reset();
        if (inDoubt) {
            switch (SettleInDoubt(run, {{RowIdOf(run, line), line.recordVersion}})) {
                case Settled::Committed: JournalSettled(run, true); return;
                case Settled::NotCommitted: JournalSettled(run, false); break;
                case Settled::Unknown:
                    // The journal keeps the line pending; an undo settles it.
                    line.outcome = Outcome::Refused;
                    line.explanation = e.message() + "\n" + InDoubtText();
                    throw;
            }
        }
        ForgetWritten(run, line);
        if (ClassifyRefusal(e) == Refusal::Cancelled) {
            line.outcome = Outcome::NotReached;
            line.explanation.clear();
            throw Stopped{};
        }
        line.outcome = Outcome::Refused;
        line.explanation =
            heldElsewhere ? core::RowAndCode(line) + Big5("：") + ReasonText(Refusal::LockConflict) + "\n" + e.message()
                          : RefusalText(run, line, e, failedRow ? &*failedRow : nullptr);
        // The check goes on past a refused record; not once its transaction is
        // gone with the connection, nor in a write, which ends here (its box
        // says what the line says).
        if (!run.check || !run.q1.connection().inTransaction()) FailWith(e, line.explanation);
    }
}

// --- Batches ---

// An insert block has 16 or 64 places: the server's compile time grows much
// faster than the block (measured on Firebird 3: 16 places 0.1 s, 64 places
// 0.4 s, 128 places 2.6 s, 256 places 25 s), so a batch's rows go in blocks of
// 64, the last one in 16 places when it has no more. Two texts at most are
// prepared, once per connection; the places beyond the rows stay null and are
// skipped.
constexpr std::size_t kBlockRows = 64;
int BlockSlots(std::size_t n) { return n <= 16 ? 16 : static_cast<int>(kBlockRows); }

// The IN lists of the code and name queries have one size each, the most a batch
// can ask, so that each is prepared once; the places beyond the values asked
// repeat them.
constexpr int kCodeSlots = 2 * kMaxBatchSize;
// How many times a batch that met another import's rows runs, at most, before
// its records go one by one.
constexpr int kRunsAgain = 8;
constexpr int kNameSlots = kMaxBatchSize;

// The text of the placeholders "?, ?, ..." for an IN list.
std::string Placeholders(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += i ? ", ?" : "?";
    return s;
}

// Sets a statement's text (when it changed) and its text parameters: `values`,
// repeated up to `slots` places.
void SetTextQuery(Query& q, const std::string& text, const std::vector<std::string>& values, int slots,
                  const char* name) {
    q.close();
    q.setOneLine(text);
    std::vector<Param>& params = q.params();
    params.clear();
    params.reserve(static_cast<std::size_t>(slots));
    for (int i = 0; i < slots; ++i)
        params.emplace_back(name).setValue(values[static_cast<std::size_t>(i) % values.size()]);
}

// A product row that the batch's codes found.
struct KnownRow {
    std::string id, barcode, name;
    bool barcodeNull = false;
};

// A record of the batch that is to be inserted.
struct Planned {
    int record = 0;
    std::string id, barcode;  // as they will be inserted
    std::string supplierValue, categoryValue;
    ProductRow row;
    bool supplierFound = false, categoryFound = false;
    std::string version;  // the row's record version once inserted
};

// The statements of the batches, each on a query object of its own so that its
// text stays from one batch to the next (and is prepared once per connection).
// Their parameters are set by position: the texts use "?" placeholders, and the
// insert block's PSQL needs its colons.
class BatchStatements {
public:
    BatchStatements(Connection& c, const WriteOptions& options)
        : codes_(c, "SQLQuery1"),
          names_(c, "SQLQuery2"),
          insert_(c, "SQLQuery1"),
          row_(c, "SQLQuery1"),
          versions_(c, "SQLQuery1"),
          control_(c, "SQLQuery1"),
          owners_(c, "SQLQuery1"),
          options_(options) {
        owners_.setParamCheck(false);
        codes_.setParamCheck(false);
        names_.setParamCheck(false);
        insert_.setParamCheck(false);
        versions_.setParamCheck(false);
        control_.setParamCheck(false);
    }

    // The rows whose PROD_ID or PROD_BARCODE is one of `codes`, in the order the
    // server gives them (as the one-code check would meet them).
    std::vector<KnownRow> known(const std::vector<std::string>& codes) {
        const int slots = kCodeSlots;
        const std::string list = Placeholders(slots);
        const std::string text = "SELECT PROD_ID, PROD_BARCODE, PROD_NAME FROM PRODUCT WHERE PROD_ID IN (" + list +
                                 ") OR PROD_BARCODE IN (" + list + ")";
        // The same values in both lists.
        std::vector<std::string> both(codes);
        while (both.size() < static_cast<std::size_t>(slots)) both.push_back(codes.front());
        const std::vector<std::string> once(both);
        both.insert(both.end(), once.begin(), once.end());
        SetTextQuery(codes_, text, both, 2 * slots, "CODE");
        codes_.open();
        std::vector<KnownRow> rows;
        for (; !codes_.eof(); codes_.next())
            rows.push_back({codes_.fieldText("PROD_ID"), codes_.fieldText("PROD_BARCODE"),
                            codes_.fieldText("PROD_NAME"), codes_.fieldIsNull("PROD_BARCODE")});
        codes_.close();
        return rows;
    }

    // The PROD_IDs of the rows whose PROD_BARCODE is one of `codes` (at most
    // kCodeSlots of them).
    std::vector<std::string> barcodeOwners(const std::vector<std::string>& codes) {
        const std::string text = "SELECT PROD_ID FROM PRODUCT WHERE PROD_BARCODE IN (" + Placeholders(kCodeSlots) + ")";
        SetTextQuery(owners_, text, codes, kCodeSlots, "CODE");
        owners_.open();
        std::vector<std::string> ids;
        for (; !owners_.eof(); owners_.next()) ids.push_back(owners_.fieldText("PROD_ID"));
        owners_.close();
        return ids;
    }

    // Fills `names` with the answer for each of `values` that it lacks: one
    // query for all of them, of `table`'s key and name columns.
    void lookUp(const char* table, const char* key, const char* column, const std::vector<std::string>& values,
                std::unordered_map<std::string, Name>& names) {
        std::vector<std::string> asked;
        for (const std::string& v : values) {
            const std::string k = WithoutTrailingBlanks(v);
            if (names.count(k) || std::find(asked.begin(), asked.end(), k) != asked.end()) continue;
            asked.push_back(k);
        }
        if (asked.empty()) return;
        const int slots = kNameSlots;
        const std::string text = std::string("SELECT ") + key + ", " + column + " FROM " + table + " WHERE " + key +
                                 " IN (" + Placeholders(slots) + ")";
        SetTextQuery(names_, text, asked, slots, key);
        names_.open();
        std::vector<std::pair<std::string, std::string>> rows;
        for (; !names_.eof(); names_.next()) rows.emplace_back(names_.fieldText(key), names_.fieldText(column));
        names_.close();
        for (const std::string& k : asked) {
            Name n;
            for (const auto& [id, name] : rows)
                if (SameText(id, k)) {
                    n = {true, name};
                    break;
                }
            names.emplace(k, std::move(n));
        }
    }

    // Inserts rows [from, from + count) of `planned` with one EXECUTE BLOCK
    // (committed when it returns, unless an explicit transaction runs): all of
    // them or, refused, none.
    void insert(const std::vector<Planned>& planned, std::size_t from, std::size_t count) {
        const int slots = BlockSlots(count);
        insert_.close();
        const std::string& text = blockText(slots);
        insert_.setOneLine(text);
        std::vector<Param>& params = insert_.params();
        params.clear();
        params.reserve(static_cast<std::size_t>(slots) * kInsertColumnCount);
        static const ProductValue none;
        for (int s = 0; s < slots; ++s) {
            const bool used = static_cast<std::size_t>(s) < count;
            const std::size_t at = from + static_cast<std::size_t>(s);
            for (int c = 0; c < kInsertColumnCount; ++c) {
                Param& p = params.emplace_back(kInsertColumns[c].name);
                SetProductValue(p, kInsertColumns[c],
                                used ? planned[at].row.values[static_cast<std::size_t>(c)] : none);
                // An unused place stays null: its PROD_ID decides that it is skipped.
                if (!used) p.setValue(Null{});
            }
        }
        insert_.execute(Query::RowCount::NotAsked);
    }

    // Inserts planned[at] with the one-row insert, prepared once per connection,
    // in the running transaction. Embedded, where a statement costs no round
    // trip, this is cheaper than a block: the server compiles the block's many
    // inserts and copies its many parameters, for nothing but fewer calls.
    void insertOne(const Planned& p) {
        if (row_.lines().empty())
            for (const char* line : kInsertLines) row_.addLine(line);
        row_.close();
        BindProductRow(row_, p.row);
        row_.execute(Query::RowCount::NotAsked);
    }

    // Reads back, in the running transaction, the record version of each planned
    // row (the rows it inserted). A row not found fails the batch.
    void versions(std::vector<Planned>& planned) {
        std::vector<std::string> ids;
        ids.reserve(planned.size());
        for (const Planned& p : planned) ids.push_back(p.row.text("PROD_ID"));
        const int slots = kMaxBatchSize;
        const std::string text =
            "SELECT PROD_ID, RDB$RECORD_VERSION AS V FROM PRODUCT WHERE PROD_ID IN (" + Placeholders(slots) + ")";
        SetTextQuery(versions_, text, ids, slots, "PROD_ID");
        std::unordered_map<std::string, std::string> byId;
        for (versions_.open(); !versions_.eof(); versions_.next())
            byId.emplace(WithoutTrailingBlanks(versions_.fieldText("PROD_ID")), versions_.fieldText("V"));
        versions_.close();
        for (Planned& p : planned) {
            const auto it = byId.find(WithoutTrailingBlanks(p.row.text("PROD_ID")));
            if (it == byId.end())
                throw core::Error(core::ErrorKind::DatabaseError,
                                  Big5("寫入的商品讀不回來：") + TrimEnds(p.row.text("PROD_ID")));
            p.version = it->second;
        }
    }

    // Runs a statement without parameters (the check's savepoints).
    void run(const char* sql) {
        control_.close();
        control_.clearLines();
        control_.addLine(sql);
        control_.execute(Query::RowCount::NotAsked);
    }

private:
    // EXECUTE BLOCK (V0_0 <type> = ?, ...) AS BEGIN
    //   IF (V0_0 IS NOT NULL) THEN INSERT INTO PRODUCT (<the 67 columns>) VALUES (:V0_0, ...); ...
    // END
    // Each parameter has the type the one-row insert sends for its column: text
    // as VARCHAR in character set NONE as wide as the column (so the bytes reach
    // the column's own conversion unchanged, as they do on the one-row insert),
    // the constants as SMALLINT, prices as DOUBLE PRECISION. The column names are
    // the insert's own; nothing from outside is part of the text.
    const std::string& blockText(int slots) {
        auto it = blocks_.find(slots);
        if (it != blocks_.end()) return it->second;
        std::string columns;
        for (int c = 0; c < kInsertColumnCount; ++c) {
            if (c) columns += ", ";
            columns += kInsertColumns[c].name;
        }
        std::string header = "EXECUTE BLOCK (";
        std::string body = ") AS BEGIN\n";
        for (int s = 0; s < slots; ++s) {
            const std::string prefix = "V" + std::to_string(s) + "_";
            body += "IF (";
            body += prefix;
            body += "0 IS NOT NULL) THEN INSERT INTO PRODUCT (";
            body += columns;
            body += ") VALUES (";
            for (int c = 0; c < kInsertColumnCount; ++c) {
                const std::string name = prefix + std::to_string(c);
                if (s || c) header += ",";
                header += name;
                header += " ";
                header += parameterType(c);
                header += "=?";
                body += c ? ", :" : ":";
                body += name;
            }
            body += ");\n";
        }
        return blocks_.emplace(slots, header + body + "END").first->second;
    }

    std::string parameterType(int column) const {
        switch (kInsertColumns[column].kind) {
            case ValueKind::SmallInt: return "SMALLINT";
            case ValueKind::Double: return "DOUBLE PRECISION";
            case ValueKind::Text:
            case ValueKind::Character: break;
        }
        // A column of unknown width takes 255 bytes; a longer value is refused
        // there, and the per-row path then gives the column's own answer.
        constexpr int kUnknownWidth = 255;
        constexpr int kMaxVarchar = 32765;
        const auto c = static_cast<std::size_t>(column);
        const int width = c < options_.insertWidths.size() && options_.insertWidths[c] > 0
                              ? std::min(options_.insertWidths[c], kMaxVarchar)
                              : kUnknownWidth;
        return "VARCHAR(" + std::to_string(width) + ") CHARACTER SET NONE";
    }

    Query codes_;
    Query names_;
    Query insert_;
    Query row_;
    Query versions_;
    Query control_;
    Query owners_;
    const WriteOptions& options_;
    std::map<int, std::string> blocks_;
};

// The batch's rows: one statement per row embedded, else one block of them or
// several. In a write they run in the batch's transaction (begun by the caller);
// in the check, whose transaction runs already, several statements go in a
// savepoint. Refused, none of them stays.
void InsertAll(Run& run, BatchStatements& statements, const std::vector<Planned>& planned) {
    Connection& c = run.q1.connection();
    // Embedded, each row goes by the one-row insert; over a server, in blocks,
    // which save round trips.
    const bool oneByOne = c.embedded();
    const auto insertAll = [&] {
        if (oneByOne) {
            for (const Planned& p : planned) statements.insertOne(p);
            return;
        }
        for (std::size_t from = 0; from < planned.size(); from += kBlockRows)
            statements.insert(planned, from, std::min(kBlockRows, planned.size() - from));
    };
    const std::size_t perStatement = oneByOne ? 1 : kBlockRows;
    if (!run.check || planned.size() <= perStatement) {
        insertAll();
        return;
    }
    statements.run("SAVEPOINT ITEMFEED_BATCH");
    try {
        insertAll();
        statements.run("RELEASE SAVEPOINT ITEMFEED_BATCH ONLY");
    } catch (const core::Error&) {
        if (c.inTransaction()) {
            try {
                statements.run("ROLLBACK TO SAVEPOINT ITEMFEED_BATCH");
            } catch (const core::Error&) {
                // The failure that brought us here is the one to report.
            }
        }
        throw;
    }
}

// The batch's known records in update mode: their products read in the
// running transaction, each planned (the lines of those left as they are set
// at once), the updates in blocks. A row changed since it was read fails the
// batch, which is then written again record by record.
void UpdateAll(Run& run, std::vector<KnownUpdate>& updates) {
    std::vector<std::string> codes;
    for (const KnownUpdate& u : updates) {
        codes.push_back(u.staged);
        if (u.code != u.staged) codes.push_back(u.code);
    }
    const std::vector<StoredProduct> rows = run.updater().stored(codes);
    std::map<std::string, std::size_t> taken;
    std::vector<UpdateStatements::Target> targets;
    std::vector<KnownUpdate*> updated;
    for (KnownUpdate& u : updates) {
        run.S.at(u.record);
        PlanKnown(run, u, Matching(rows, u.staged, u.code), taken);
        if (u.decided && run.line(u.record).outcome != Outcome::Unchanged) continue;
        taken.emplace(WithoutTrailingBlanks(u.product.id), run.lineIndex(u.record));
        if (u.decided) continue;
        targets.push_back(TargetOf(u));
        updated.push_back(&u);
    }
    const std::vector<std::string> versions = run.updater().update(targets);
    for (std::size_t i = 0; i < updated.size(); ++i) {
        if (versions[i].empty())
            throw core::Error(core::ErrorKind::DatabaseError,
                              ChangedSinceText() + ": " + TrimEnds(updated[i]->product.id));
        updated[i]->version = versions[i];
    }
}

// Whether, since the batch looked, another import wrote a product whose barcode
// is one of the batch's codes, or holds one uncommitted: two imports that both
// looked before either wrote would otherwise both insert (one's code the
// other's barcode), which one after the other never happens. Asked in the
// batch's transaction after its inserts, before the commit, without waiting: a
// row held elsewhere fails the read at once. Only codes that none of the
// batch's own rows holds as its barcode are asked, so that the read never meets
// this batch's uncommitted rows; the rows of earlier batches of this run made
// the look find their codes, so no planned code is one of their barcodes.
// What that look found: nothing, a committed row of another's (read again, the
// batch finds it), or a row another transaction holds (its failure kept).
struct Taken {
    bool any = false;
    std::exception_ptr held;
};
// `rows`: the PROD_ID and PROD_BARCODE of each row the batch inserted.
Taken TakenSinceTheLook(Run& run, BatchStatements& statements,
                        const std::vector<std::pair<std::string, std::string>>& rows) {
    std::unordered_set<std::string> ownBarcodes;
    for (const auto& row : rows)
        if (std::string b = WithoutTrailingBlanks(row.second); !b.empty()) ownBarcodes.insert(std::move(b));
    std::vector<std::string> codes;
    for (const auto& row : rows)
        if (std::string c = WithoutTrailingBlanks(row.first); !c.empty() && !ownBarcodes.count(c)) codes.push_back(c);
    if (codes.empty()) return {};
    const Connection::Detecting detecting(run.q1.connection(), false);
    try {
        for (const std::string& id : statements.barcodeOwners(codes))
            if (!run.inserted.count(WithoutTrailingBlanks(id))) return {true, nullptr};
        return {};
    } catch (const core::Error& e) {
        if (ClassifyRefusal(e) != Refusal::LockConflict) throw;
        return {true, std::current_exception()};
    }
}

// The pause before a batch that met another import's rows runs again: random,
// so that two imports that met each other do not meet again, and longer at
// each try (up to about a second).
void PauseBeforeRunningAgain(Run& run, int attempt) {
    static thread_local std::minstd_rand random(static_cast<unsigned>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ static_cast<long long>(::getpid())));
    const int ceiling = std::min(1000, 25 << std::min(attempt, 5));
    auto left = std::chrono::milliseconds(5 + static_cast<int>(random() % static_cast<unsigned>(ceiling)));
    while (left.count() > 0) {
        if (run.prompts.cancelRequested()) throw Stopped{};
        const auto step = std::min(left, std::chrono::milliseconds(20));
        std::this_thread::sleep_for(step);
        left -= step;
    }
}

// Records [begin, end) as one batch, all or nothing: decided, looked up and
// inserted; their lines are set only when the batch went through.
void TryBatch(Run& run, BatchStatements& statements, int begin, int end) {
    Staged& S = run.S;
    const auto n = static_cast<std::size_t>(end - begin);
    std::vector<std::string> staged(n), code(n), asked;
    for (std::size_t i = 0; i < n; ++i) {
        S.at(begin + static_cast<int>(i));
        staged[i] = S("PROD_ID");
        code[i] = InsertedCode(staged[i]);
        asked.push_back(staged[i]);
        if (code[i] != staged[i]) asked.push_back(code[i]);
    }
    if (HeldElsewhere(run, [&] { statements.known(asked); })) throw HeldInBatch{};
    const std::vector<KnownRow> rows = statements.known(asked);

    // Each record as a check of its own would see it: the rows the database had
    // before the batch (met first: they are stored before the batch's own), then
    // the rows of earlier records of this batch; its code as staged first, then
    // as it will be inserted.
    struct Decided {
        bool found = false;
        Found what;
        const core::ReportLine* earlier = nullptr;
    };
    std::vector<Decided> decided(n);
    std::vector<std::string> refused(n);  // WriteOptions::refuse said why it is not inserted
    std::vector<Planned> planned;
    std::vector<std::size_t> plannedOf(n, static_cast<std::size_t>(-1));
    std::vector<KnownUpdate> updates;  // the update mode's known records
    std::vector<std::size_t> updateOf(n, static_cast<std::size_t>(-1));
    // The first row the codes found, and the first planned record, for each code
    // and barcode (trailing blanks dropped).
    std::unordered_map<std::string, std::size_t> rowOf, earlierOf;
    // A row this run did not insert wins over one it did, whatever order the
    // server returns them in; an empty barcode names no product.
    const auto ours = [&](std::size_t k) { return run.inserted.count(WithoutTrailingBlanks(rows[k].id)) > 0; };
    const auto put = [&](const std::string& key, std::size_t k) {
        if (key.empty()) return;
        const auto [at, fresh] = rowOf.emplace(key, k);
        if (!fresh && ours(at->second) && !ours(k)) at->second = k;
    };
    for (std::size_t k = 0; k < rows.size(); ++k) {
        put(WithoutTrailingBlanks(rows[k].id), k);
        if (!rows[k].barcodeNull) put(WithoutTrailingBlanks(rows[k].barcode), k);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const int record = begin + static_cast<int>(i);
        S.at(record);
        Decided& d = decided[i];
        if (code[i].empty()) {
            refused[i] = S.label("PROD_ID") + Big5("是空的");
            continue;
        }
        for (const std::string* form : {&staged[i], &code[i]}) {
            if (form == &code[i] && code[i] == staged[i]) break;
            const std::string key = WithoutTrailingBlanks(*form);
            if (const auto k = rowOf.find(key); k != rowOf.end()) {
                const KnownRow& row = rows[k->second];
                d = {true, {row.id, row.barcode, row.name}, nullptr};
                const auto by = run.inserted.find(WithoutTrailingBlanks(row.id));
                if (by != run.inserted.end()) d.earlier = &run.report.lines[by->second];
            } else if (const auto e = earlierOf.find(key); e != earlierOf.end()) {
                const Planned& p = planned[e->second];
                d = {true, {p.id, p.barcode, {}}, &run.line(p.record)};
            }
            if (d.found) break;
        }
        if (d.found) {
            // A product the database had: in update mode, planned once its
            // stored values are read in the batch's transaction.
            if (run.updating() && !d.earlier) {
                KnownUpdate& u = updates.emplace_back();
                u.record = record;
                u.staged = staged[i];
                u.code = code[i];
                updateOf[i] = updates.size() - 1;
            }
            continue;
        }
        if (run.options.refuse) refused[i] = run.options.refuse(record);
        if (!refused[i].empty()) continue;
        Planned p;
        p.record = record;
        p.supplierValue = S("PROVIDER_ID");
        p.categoryValue = TrimEnds(Cut(S("PD_ITEMID"), 20));
        // What later records of the batch compare with: the row's PROD_ID and
        // PROD_BARCODE (BuildProductRow makes them so).
        p.id = code[i];
        p.barcode = InsertedCode(S("PROD_BARCODE"));
        earlierOf.emplace(WithoutTrailingBlanks(p.id), planned.size());
        if (!WithoutTrailingBlanks(p.barcode).empty())
            earlierOf.emplace(WithoutTrailingBlanks(p.barcode), planned.size());
        plannedOf[i] = planned.size();
        planned.push_back(std::move(p));
    }

    if (!planned.empty() || !updates.empty()) {
        std::vector<std::string> suppliers, categories;
        for (const Planned& p : planned) {
            suppliers.push_back(p.supplierValue);
            categories.push_back(p.categoryValue);
        }
        for (const KnownUpdate& u : updates) {
            S.at(u.record);
            suppliers.push_back(S("PROVIDER_ID"));
            categories.push_back(TrimEnds(Cut(S("PD_ITEMID"), 20)));
        }
        statements.lookUp("PROVIDER", "PROVIDER_ID", "PROVIDER_NAME", suppliers, run.suppliers);
        statements.lookUp("PROD_ITEM", "PD_ITEMID", "PD_ITEMNAME", categories, run.categories);
        for (Planned& p : planned) {
            S.at(p.record);
            const Name& supplier = run.suppliers.at(WithoutTrailingBlanks(p.supplierValue));
            const Name& category = run.categories.at(WithoutTrailingBlanks(p.categoryValue));
            p.supplierFound = supplier.found;
            p.categoryFound = category.found;
            p.row = BuildProductRow(S, CutSupplier(run, supplier.text), category.text, run.now());
        }
        for (KnownUpdate& u : updates) {
            S.at(u.record);
            const Name& supplier = run.suppliers.at(WithoutTrailingBlanks(S("PROVIDER_ID")));
            const Name& category = run.categories.at(WithoutTrailingBlanks(TrimEnds(Cut(S("PD_ITEMID"), 20))));
            u.row = BuildProductRow(S, CutSupplier(run, supplier.text), category.text, run.now());
        }
    }
    // A write's batch is one transaction: its rows, their record versions read
    // back in it, and the journal's lines made durable before the commit.
    WriteTransaction transaction;
    if (!run.check && (!planned.empty() || !updates.empty())) transaction.begin(run.q1.connection());
    // In the check, whose transaction runs already, the batch's updates and
    // inserts go in a savepoint: a batch written again record by record must
    // read the stored values as they were before it.
    const bool savepoint = run.check && !updates.empty();
    if (savepoint) statements.run("SAVEPOINT ITEMFEED_UPDATES");
    try {
        if (!updates.empty()) UpdateAll(run, updates);
        if (!planned.empty()) {
            InsertAll(run, statements, planned);
            if (transaction.active()) statements.versions(planned);
        }
        if (savepoint) statements.run("RELEASE SAVEPOINT ITEMFEED_UPDATES ONLY");
        if (transaction.active() && !planned.empty()) {
            std::vector<std::pair<std::string, std::string>> inserted;
            inserted.reserve(planned.size());
            for (const Planned& p : planned) inserted.emplace_back(p.id, p.barcode);
            if (TakenSinceTheLook(run, statements, inserted).any) throw TakenElsewhere{};
        }
    } catch (const core::Error&) {
        if (savepoint && run.q1.connection().inTransaction()) {
            try {
                statements.run("ROLLBACK TO SAVEPOINT ITEMFEED_UPDATES");
            } catch (const core::Error&) {
                // The failure that brought us here is the one to report.
            }
        }
        throw;
    }

    for (std::size_t i = 0; i < n; ++i) {
        const int record = begin + static_cast<int>(i);
        S.at(record);
        if (updateOf[i] != static_cast<std::size_t>(-1)) {
            MarkKnown(run, updates[updateOf[i]]);
        } else if (decided[i].found) {
            MarkFound(run.line(record), decided[i].what, staged[i], code[i], decided[i].earlier);
        } else if (!refused[i].empty()) {
            core::ReportLine& line = run.line(record);
            line.outcome = Outcome::Refused;
            line.explanation = refused[i];
        } else {
            const Planned& p = planned[plannedOf[i]];
            MarkWritten(run, record, p.row, p.supplierFound, p.categoryFound, p.version);
        }
    }
    if (!run.check) {
        try {
            JournalPending(run, run.lineIndex(begin), n);
            if (transaction.active()) {
                run.inDoubt = true;
                transaction.commit();
                run.inDoubt = false;
            }
        } catch (const core::Error&) {
            transaction.reset();
            throw;
        }
        JournalSettled(run, true);
    }
    for (std::size_t i = 0; i < n; ++i) run.prompts.stepProgress();
}

// Undoes what a batch that did not go through put on its lines.
void ForgetBatch(Run& run, int begin, int end) {
    for (int r = begin; r < end; ++r) {
        core::ReportLine& line = run.line(r);
        ForgetWritten(run, line);
        line.outcome = Outcome::NotReached;
        line.explanation.clear();
    }
}

// One batch; when the database refuses anything in it, the batch (undone as a
// whole) is written again record by record. A lost connection ends the run at
// the batch's first record; when it was lost while the batch's commit was on its
// way, the batch is looked up once the connection is made anew, and its lines say
// what the database holds.
// After the commit of records [begin, end) failed on its way: true when it went
// through after all (the journal told so); false when it did not (the journal
// told so; the lines are the caller's to forget). When nobody can tell, the
// lines of the rows in question say so and the failure is thrown.
bool CommittedAfterAll(Run& run, int begin, int end, const core::Error& e) {
    run.inDoubt = false;
    std::vector<std::pair<std::string, std::string>> rows;
    for (int r = begin; r < end; ++r)
        if (!run.line(r).recordVersion.empty()) rows.emplace_back(RowIdOf(run, run.line(r)), run.line(r).recordVersion);
    switch (SettleInDoubt(run, rows)) {
        case Settled::Committed: JournalSettled(run, true); return true;
        case Settled::NotCommitted: JournalSettled(run, false); return false;
        case Settled::Unknown: break;
    }
    // The journal keeps the lines pending; an undo settles them.
    for (int r = begin; r < end; ++r) {
        core::ReportLine& line = run.line(r);
        if (line.recordVersion.empty()) continue;
        line.outcome = Outcome::Refused;
        line.explanation = e.message() + "\n" + InDoubtText();
    }
    throw;
}

// The records [begin, end) of a write's batch that did not go through, record
// by record in one transaction (each as on its own: its check, look-ups, insert
// and record version). The database undoes a refused statement alone, so the
// records before the refused one are committed there, their lines in the
// journal first, and stay written as if each had been committed on its own;
// nothing after it is tried. When the transaction cannot be trusted (the
// connection is gone, or a record failed after its row was written) nothing of
// it stays, and the first record says why, as when a batch is lost.
// `last`: the batch's last run; another import's row met before the commit
// then refuses the batch's first record with the lock's reason instead of
// running the batch again.
void WriteRecordsTogether(Run& run, BatchStatements& statements, int begin, int end, bool last) {
    Connection& c = run.q1.connection();
    WriteTransaction transaction;
    transaction.begin(c);
    run.together = true;
    run.heldByUs.clear();
    int r = begin;
    std::exception_ptr failure;
    bool changed = false;
    try {
        for (; r < end; ++r) {
            changed = false;
            WriteRecordAlone(run, r, &transaction, &changed);
        }
    } catch (const Stopped&) {
        failure = std::current_exception();
    } catch (const core::Error&) {
        failure = std::current_exception();
    }
    run.together = false;
    run.heldByUs.clear();
    // The records settled in the transaction; a failed record's line is set.
    const int settled = r;
    if (failure && (changed || !c.connected() || !c.inTransaction())) {
        transaction.reset();
        try {
            std::rethrow_exception(failure);
        } catch (const Stopped&) {
            ForgetBatch(run, begin, end);
            throw;
        } catch (const core::Error& e) {
            ForgetBatch(run, begin, end);
            run.product.moveTo(begin);
            core::ReportLine& line = run.line(begin);
            line.outcome = Outcome::Refused;
            line.explanation = RefusalText(run, line, e, nullptr);
            FailWith(e, line.explanation);
        }
    }
    // As a batch does: another import's product holding one of the inserted
    // codes as its barcode since their looks undoes the records and runs them
    // again.
    if (settled > begin) {
        std::vector<std::pair<std::string, std::string>> rows;
        for (int k = begin; k < settled; ++k)
            if (const core::ReportLine& line = run.line(k); line.outcome == Outcome::Written)
                rows.emplace_back(line.code, line.barcode);
        if (const Taken taken = TakenSinceTheLook(run, statements, rows); taken.any) {
            transaction.reset();
            ForgetBatch(run, begin, end);
            if (!last) {
                // Its records are counted again when they run again.
                run.prompts.setProgressPosition(begin);
                throw TakenElsewhere{};
            }
            run.product.moveTo(begin);
            core::ReportLine& line = run.line(begin);
            line.outcome = Outcome::Refused;
            if (taken.held) {
                try {
                    std::rethrow_exception(taken.held);
                } catch (const core::Error& e) {
                    line.explanation = RefusalText(run, line, e, nullptr);
                    FailWith(e, line.explanation);
                }
            }
            line.explanation = core::RowAndCode(line) + Big5("：") + ReasonText(Refusal::LockConflict);
            throw core::Error(core::ErrorKind::DatabaseError, line.explanation);
        }
    }
    try {
        if (settled > begin) {
            JournalPending(run, run.lineIndex(begin), static_cast<std::size_t>(settled - begin));
            run.inDoubt = true;
            transaction.commit();
            run.inDoubt = false;
            JournalSettled(run, true);
        } else {
            transaction.reset();
        }
    } catch (const core::Error& e) {
        transaction.reset();
        if (!run.inDoubt || !CommittedAfterAll(run, begin, settled, e)) {
            run.inDoubt = false;
            ForgetBatch(run, begin, end);
            run.product.moveTo(begin);
            core::ReportLine& line = run.line(begin);
            line.outcome = Outcome::Refused;
            line.explanation = RefusalText(run, line, e, nullptr);
            FailWith(e, line.explanation);
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void WriteBatch(Run& run, BatchStatements& statements, int begin, int end) {
    for (int attempt = 1;; ++attempt) {
        const bool last = attempt >= kRunsAgain;
        try {
            if (!run.options.fallback) {
                TryBatch(run, statements, begin, end);
                return;
            }
        } catch (const TakenElsewhere&) {
            // Its transaction is rolled back: the batch runs again and looks
            // anew, a few times; then its records go one by one.
            ForgetBatch(run, begin, end);
            if (!last) {
                PauseBeforeRunningAgain(run, attempt);
                continue;
            }
        } catch (const HeldInBatch&) {
            // Nothing of the batch was sent. Another import's batch holds its
            // codes and commits soon: the batch looks again after a pause, a few
            // times; then its records go one by one, and a code still held is
            // refused with the lock's reason.
            if (!last) {
                PauseBeforeRunningAgain(run, attempt);
                continue;
            }
        } catch (const core::Error& e) {
            Connection& c = run.q1.connection();
            if (run.inDoubt) {
                bool committed = false;
                try {
                    committed = CommittedAfterAll(run, begin, end, e);
                } catch (const core::Error&) {
                    run.prompts.stepProgress();
                    throw;
                }
                if (committed) {
                    for (int r = begin; r < end; ++r) run.prompts.stepProgress();
                    return;
                }
            }
            ForgetBatch(run, begin, end);
            if (ClassifyRefusal(e) == Refusal::Cancelled) throw Stopped{};
            if (!c.connected() || (run.check && !c.inTransaction())) {
                run.prompts.stepProgress();
                run.product.moveTo(begin);
                core::ReportLine& line = run.line(begin);
                line.outcome = Outcome::Refused;
                line.explanation = RefusalText(run, line, e, nullptr);
                FailWith(e, line.explanation);
            }
        }
        if (run.check) {
            for (int r = begin; r < end; ++r) WriteRecordAlone(run, r);
            return;
        }
        try {
            WriteRecordsTogether(run, statements, begin, end, last);
            return;
        } catch (const TakenElsewhere&) {
            // Undone there: the batch runs again after a pause.
            PauseBeforeRunningAgain(run, attempt);
        }
    }
}

// The next batch's size from how long the last one took, towards a quarter of a
// second: four times as large after a batch of half that or less, twice after
// one of a quarter second or less, half after one of more than half a second.
// A batch's fixed costs (its round trips, its commit) do not grow with it, so
// where they dominate the size climbs quickly. A batch that prepared a statement
// (the first, and the first to need a larger insert block) paid for the compile
// once: it is only doubled.
int NextBatchSize(int size, double seconds, bool prepared) {
    constexpr double kTarget = 0.25;
    int next = size;
    if (prepared || (seconds > kTarget / 2 && seconds <= kTarget))
        next = size * 2;
    else if (seconds <= kTarget / 2)
        next = size * 4;
    else if (seconds > kTarget * 2)
        next = size / 2;
    return std::clamp(next, 1, kMaxBatchSize);
}

}  // namespace

std::string CodeNotUniqueText() {
    return Big5("PRODUCT 的 PROD_ID 沒有唯一索引：兩個匯入同時寫入時，同一商品可能寫入兩次");
}

namespace {

// Whether PRODUCT has a unique index (its primary key's, or another) on PROD_ID
// alone: without one, nothing but the existence check keeps a code from being
// inserted twice.
bool CodeIsUnique(Connection& c) {
    Query q1(c, "SQLQuery1");
    q1.addLine(
        "SELECT COUNT(*) AS N FROM RDB$INDICES I JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME "
        "WHERE I.RDB$RELATION_NAME = 'PRODUCT' AND I.RDB$UNIQUE_FLAG = 1 AND S.RDB$FIELD_NAME = 'PROD_ID' AND "
        "I.RDB$SEGMENT_COUNT = 1");
    q1.open();
    const bool unique = q1.fieldText("N") != "0";
    q1.close();
    return unique;
}

}  // namespace

WriteOptions OptionsFor(const std::vector<ColumnInfo>& productColumns, WriteMode mode) {
    WriteOptions options;
    options.mode = mode;
    options.insertWidths.assign(kInsertColumnCount, 0);
    for (const ColumnInfo& c : productColumns) {
        if (c.cls != ColumnClass::Text) continue;
        if (core::EqualsIgnoringAsciiCase(c.name, "PROVIDER_NAME")) options.providerNameWidth = c.width;
        const int i = InsertColumnIndex(c.name);
        if (i >= 0) options.insertWidths[static_cast<std::size_t>(i)] = c.width;
    }
    return options;
}

void WriteStagedProducts(Query& q1, Query& q2, core::Table& product, core::Prompts& prompts, core::Report& report,
                         const WriteOptions& options) {
    product.first();
    DisplaySuspended suspended(product);
    prompts.setProgressPosition(0);
    prompts.setProgressMaximum(product.recordCount());
    Run run{q1, q2, product, prompts, report, options, Staged(product)};
    run.check = options.mode == WriteMode::Check;
    std::optional<CheckTransaction> transaction;
    if (run.check) transaction.emplace(q1, q2);

    run.first = report.lines.size();
    const int count = product.recordCount();
    // One line per record and at most two notes: made room for at once, the list
    // is neither copied as it grows nor left with room for twice as many.
    report.lines.reserve(report.lines.size() + static_cast<std::size_t>(count) + 2);
    for (int r = 0; r < count; ++r) {
        core::ReportLine line;
        line.record = r;
        line.sheetRow = product.recordTag(r);
        line.code = product.textAt(r, run.S.find("PROD_ID").index());
        line.barcode = product.textAt(r, run.S.find("PROD_BARCODE").index());
        line.name = product.textAt(r, run.S.find("PROD_NAME").index());
        line.outcome = Outcome::NotReached;
        report.lines.push_back(std::move(line));
    }

    bool completed = true;
    if (options.perRow) {
        for (int r = 0; r < count; ++r) {
            if (prompts.cancelRequested()) {
                report.cancelled = true;
                completed = false;
                product.moveTo(r);
                break;
            }
            try {
                WriteRecordAlone(run, r);
            } catch (const Stopped&) {
                report.cancelled = true;
                completed = false;
                break;
            }
        }
    } else {
        std::optional<BatchStatements> statements;
        int size = options.batchSize > 0 ? std::min(options.batchSize, kMaxBatchSize) : kFirstBatchSize;
        for (int r = 0; r < count;) {
            if (prompts.cancelRequested()) {
                report.cancelled = true;
                completed = false;
                product.moveTo(r);
                break;
            }
            if (!statements) statements.emplace(q1.connection(), options);
            const int end = std::min(count, r + size);
            const auto started = std::chrono::steady_clock::now();
            const int prepared = q1.connection().prepareCount();
            try {
                WriteBatch(run, *statements, r, end);
            } catch (const Stopped&) {
                report.cancelled = true;
                completed = false;
                break;
            }
            if (options.batchSize <= 0)
                size = NextBatchSize(size,
                                     std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                                     q1.connection().prepareCount() != prepared);
            r = end;
        }
    }
    if (completed && count > 0) {
        // Past the last record, as a walk through the table ends.
        product.last();
        product.next();
    }
    // The check's end, its rollback above all, takes seconds after a large run:
    // the bar says so instead of standing full.
    if (run.check) prompts.progressPhase(Big5("正在結束檢查…"));

    if (run.check && !CodeIsUnique(q1.connection())) {
        report.codeNotUnique = true;
        core::ReportLine note;
        note.outcome = Outcome::Note;
        note.explanation = CodeNotUniqueText();
        report.lines.push_back(std::move(note));
    }
    if (run.differingVipPrices > 0) {
        const Staged& S = run.S;
        core::ReportLine note;
        note.outcome = Outcome::Note;
        note.explanation = std::to_string(run.differingVipPrices) + Big5(" 筆的") + S.label("VIP_PRICE") + Big5("與") +
                           S.label("PSALE_PRICE") + Big5("不同：寫入的") + S.label("VIP_PRICE") + Big5("一律等於") +
                           S.label("PSALE_PRICE");
        report.lines.push_back(std::move(note));
    }
    if (transaction) {
        transaction.reset();
        prompts.progressPhase({});
    }
    suspended.resume();
}

}  // namespace db
