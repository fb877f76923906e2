/*
 * Finds what an import changes in known products, words the changes, writes them under a version
 * guard and takes them back. The rows that stored() reads give PlanChanges its old values, and its
 * changes, with the row's version, are what update() takes. Old and new values travel as text
 * inside the changes, so the undo can bind a change's old text again. The SELECT,
 * StoredProduct::values and the block's parameters all follow the order of kUpdateColumns, which
 * has to stay the same across them. Each UPDATE tests RDB$RECORD_VERSION, so a row written since
 * it was read matches nothing and keeps its values.
 */
#include "db/ProductUpdate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/Cp950.h"
#include "core/Error.h"
#include "core/Text.h"

namespace db {

// A name's position here is its index in StoredProduct::values and the second number of the
// block's V parameters. Each name must also stand in kInsertColumns, because ColumnOf looks its
// kind up there.
const char* const kUpdateColumns[kUpdateColumnCount] = {
    "PSALE_PRICE", "VIP_PRICE",   "SALE_PRICE",    "FIRST_COST", "PROD_NAME",   "PROD_ID2",   "AUTHOR",       "RENDER",
    "PUBLISHER",   "PROVIDER_ID", "PROVIDER_NAME", "PD_ITEMID",  "PD_ITEMNAME", "PD_CLASSID", "PD_CLASSNAME",
};

const std::vector<UpdateField>& UpdateFields() {
    // The key column comes first in the entries that set several: PlanChanges leaves a field at
    // its first empty value, so an empty PROVIDER_ID also keeps PROVIDER_NAME from being looked
    // at. The vector is built once and not changed, which keeps the pointers FindUpdateField hands
    // out valid.
    static const std::vector<UpdateField> fields = {
        {"PSALE_PRICE", {"PSALE_PRICE"}},
        {"VIP_PRICE", {"VIP_PRICE"}},
        {"SALE_PRICE", {"SALE_PRICE"}},
        {"FIRST_COST", {"FIRST_COST"}},
        {"PROD_NAME", {"PROD_NAME"}},
        {"PROD_ID2", {"PROD_ID2"}},
        {"AUTHOR", {"AUTHOR"}},
        {"RENDER", {"RENDER"}},
        {"PUBLISHER", {"PUBLISHER"}},
        {"PROVIDER_ID", {"PROVIDER_ID", "PROVIDER_NAME"}},
        {"PD_ITEMID", {"PD_ITEMID", "PD_ITEMNAME", "PD_CLASSID", "PD_CLASSNAME"}},
    };
    return fields;
}

const UpdateField* FindUpdateField(std::string_view field) {
    for (const UpdateField& f : UpdateFields())
        if (field == f.field) return &f;
    return nullptr;
}

namespace {

using core::Big5;
using Change = core::ReportLine::Change;

// Compares exact letters, unlike InsertColumnIndex, which ignores case.
int UpdateColumnIndex(std::string_view column) {
    for (int i = 0; i < kUpdateColumnCount; ++i)
        if (column == kUpdateColumns[i]) return i;
    return -1;
}

// The column must be one of the insert's: an index of -1 is not caught here. RestoreUpdated
// therefore checks names that come from a report before it gets this far.
const InsertColumn& ColumnOf(std::string_view column) {
    return kInsertColumns[static_cast<std::size_t>(InsertColumnIndex(column))];
}

bool IsNumber(std::string_view column) { return ColumnOf(column).kind == ValueKind::Double; }

std::string WithoutTrailingBlanks(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// A price as its NUMERIC(15,4) column holds it.
long long Stored4(double n) { return std::llround(n * 10000.0); }

// Text that does not begin with a number reads as 0, which the callers take as having no base for
// a percentage.
double NumberOf(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// "+12.5%", "-50%", "+150%": one decimal, none when it is 0.
std::string Percent(double before, double after) {
    // Rounded half away from zero on the tenth: 6.25 is 6.3.
    const double p = std::round((after - before) / before * 1000.0) / 10.0;
    char buf[32];
    // The + flag writes the sign for rises too: 80 to 85 is 62.5 tenths, rounded to 63, and gives
    // "+6.3"; 120 to 300 gives "+150.0", cut to "+150" below. A before of 0 would divide by zero,
    // so ChangeText tests for it first.
    std::snprintf(buf, sizeof buf, "%+.1f", p);
    std::string s = buf;
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return s + "%";
}

// "門市售價 120 → 135（+12.5%）"
std::string ChangeText(const Change& c, const ColumnLabel& label) {
    // A null old value is shown as （空）, while an old value that is empty text shows as nothing
    // before the arrow.
    std::string s = label(c.column) + " " + (c.beforeNull ? Big5("（空）") : c.before) + Big5(" → ") + c.after;
    if (IsNumber(c.column) && !c.beforeNull && NumberOf(c.before) != 0)
        s += Big5("（") + Percent(NumberOf(c.before), NumberOf(c.after)) + Big5("）");
    return s;
}

void Join(std::string& to, const std::string& more) {
    if (!to.empty()) to += Big5("；");
    to += more;
}

// Goes through ValueText as a Double column, so the text reads back to the same double when the
// change is bound.
std::string NumberText(double n) { return ValueText({"PSALE_PRICE", ValueKind::Double}, {{}, n}); }

}  // namespace

// Goes through the chosen fields column by column: break leaves the rest of the field alone and
// keeps the changes already found, while continue passes over one column that already holds the
// value. A stored null never equals a staged value, so filling it counts as a change. Each field
// should be named once, since a repeat would add its changes twice.
std::vector<Change> PlanChanges(const std::vector<std::string>& fields, const ProductRow& row, double stagedVipPrice,
                                const StoredProduct& stored) {
    std::vector<Change> changes;
    for (const std::string& name : fields) {
        const UpdateField* field = FindUpdateField(name);
        if (!field) continue;
        for (const char* column : field->columns) {
            const int at = UpdateColumnIndex(column);
            const std::optional<std::string>& before = stored.values[static_cast<std::size_t>(at)];
            Change c;
            c.column = column;
            c.beforeNull = !before.has_value();
            if (IsNumber(column)) {
                const double after = std::string_view(column) == "VIP_PRICE" ? stagedVipPrice : row.number(column);
                if (after == 0) break;  // a blank or 0 price never overwrites
                // Compared as whole ten-thousandths: 12.34561 and 12.3456 both round to 123456, so
                // they are no change, though the doubles differ.
                if (before && Stored4(NumberOf(*before)) == Stored4(after)) continue;
                c.before = before ? NumberText(NumberOf(*before)) : std::string();
                c.after = NumberText(after);
            } else {
                const std::string after = WithoutTrailingBlanks(row.text(column));
                // An empty key (no supplier, no category) leaves the field's
                // columns as they are; so does an empty text.
                if (core::TrimEnds(after).empty()) break;
                if (before && WithoutTrailingBlanks(*before) == after) continue;
                // The old text is kept as it was read, trailing blanks included, because the undo
                // writes this very text back; only the comparison ignores them.
                c.before = before.value_or(std::string());
                c.after = after;
            }
            changes.push_back(std::move(c));
        }
    }
    // In the order of the insert's columns, as a report holds them.
    std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
        return InsertColumnIndex(a.column) < InsertColumnIndex(b.column);
    });
    return changes;
}

std::string ChangesText(const std::vector<Change>& changes, const ColumnLabel& label) {
    std::string s;
    for (const Change& c : changes) Join(s, ChangeText(c, label));
    return s;
}

std::string PriceWarnings(double price, double cost, const std::vector<Change>& changes, const ColumnLabel& label) {
    std::string w;
    // A price or cost of 0 gives no warning, and equal amounts at four decimals give none either.
    if (price > 0 && cost > 0 && Stored4(price) < Stored4(cost))
        Join(w, Big5("售價低於進價：售價 ") + NumberText(price) + Big5("，進價 ") + NumberText(cost));
    for (const Change& c : changes) {
        if (!IsNumber(c.column) || c.beforeNull) continue;
        const double before = NumberOf(c.before);
        // Strictly more than half, in either direction: 100 to 150 passes, 100 to 151 and 100 to
        // 49 are warned about.
        if (before != 0 && std::fabs(NumberOf(c.after) - before) > std::fabs(before) / 2) Join(w, ChangeText(c, label));
    }
    return w;
}

// --- Statements ---

namespace {

// Placeholders of one read, shared evenly by the PROD_ID and PROD_BARCODE lists, so each pass
// looks up 256 codes; 300 codes take two passes, of 256 and 44.
constexpr int kReadSlots = 512;
constexpr std::size_t kBlockRows = 64;
// Just two block sizes, so that no more than two texts are built and cached: 3 rows go in a block
// of 16 slots, 17 rows in one of 64. n must not exceed kBlockRows.
int BlockSlots(std::size_t n) { return n <= 16 ? 16 : static_cast<int>(kBlockRows); }

std::string Placeholders(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += i ? ", ?" : "?";
    return s;
}

}  // namespace

UpdateStatements::UpdateStatements(Connection& c, std::vector<int> insertWidths)
    : read_(c, "SQLQuery1"), block_(c, "SQLQuery1"), widths_(std::move(insertWidths)) {
    // Both queries get their parameters added by hand in the order of the ? marks; the names after
    // a colon in the block's text are its own variables, not parameters to be filled from here.
    read_.setParamCheck(false);
    block_.setParamCheck(false);
}

std::vector<StoredProduct> UpdateStatements::stored(const std::vector<std::string>& codes) {
    std::vector<StoredProduct> rows;
    if (codes.empty()) return rows;
    const int half = kReadSlots / 2;
    for (std::size_t from = 0; from < codes.size(); from += static_cast<std::size_t>(half)) {
        const std::size_t n = std::min(codes.size() - from, static_cast<std::size_t>(half));
        read_.close();
        // The text is the same for every pass, as its number of placeholders is fixed, so it is
        // set once and later passes replace just the parameters.
        if (read_.lines().empty()) {
            // PROD_NAME is also among the update columns added below; the alias keeps the two
            // apart. The version comes from the same row read as the values, which is what lets it
            // vouch for them later.
            std::string text = "SELECT PROD_ID, PROD_BARCODE, PROD_NAME AS NAME_FOUND, RDB$RECORD_VERSION AS V";
            for (const char* c : kUpdateColumns) text += std::string(", ") + c;
            const std::string list = Placeholders(half);
            text += " FROM PRODUCT WHERE PROD_ID IN (";
            text += list;
            text += ") OR PROD_BARCODE IN (";
            text += list;
            text += ")";
            read_.addLine(text);
        }
        std::vector<Param>& params = read_.params();
        params.clear();
        // Fills both lists with the same codes and repeats them when a pass has fewer than 256:
        // with 3 codes the slots get 0, 1, 2, 0, 1, 2 and so on. A repeated value in an IN list
        // does not add rows.
        for (int list = 0; list < 2; ++list)
            for (int i = 0; i < half; ++i)
                params.emplace_back("CODE").setValue(codes[from + static_cast<std::size_t>(i) % n]);
        for (read_.open(); !read_.eof(); read_.next()) {
            StoredProduct p;
            p.id = read_.fieldText("PROD_ID");
            p.barcode = read_.fieldText("PROD_BARCODE");
            p.barcodeNull = read_.fieldIsNull("PROD_BARCODE");
            p.name = read_.fieldText("NAME_FOUND");
            p.version = read_.fieldText("V");
            // A null column leaves its optional empty, which PlanChanges turns into beforeNull.
            for (int c = 0; c < kUpdateColumnCount; ++c)
                if (!read_.fieldIsNull(kUpdateColumns[c]))
                    p.values[static_cast<std::size_t>(c)] = read_.fieldText(kUpdateColumns[c]);
            // One product can match in two passes, by its PROD_ID in one and its barcode in the
            // other; it is kept once.
            bool seen = false;
            for (const StoredProduct& r : rows) seen = seen || r.id == p.id;
            if (!seen) rows.push_back(std::move(p));
        }
        read_.close();
    }
    return rows;
}

// Gives the declared type of a block parameter. A missing or non-positive width becomes 255, and
// so does a column outside the insert, whose -1 turns into an index beyond widths_. Larger widths
// stop at 32765, the longest VARCHAR Firebird takes.
std::string UpdateStatements::textType(const char* column) const {
    constexpr int kUnknownWidth = 255;
    const auto at = static_cast<std::size_t>(InsertColumnIndex(column));
    const int width = at < widths_.size() && widths_[at] > 0 ? std::min(widths_[at], 32765) : kUnknownWidth;
    return "VARCHAR(" + std::to_string(width) + ") CHARACTER SET NONE";
}

// EXECUTE BLOCK (K0 <PROD_ID> = ?, R0 BIGINT = ?, D0 = ?, T0 = ?, V0_0 = ?, ...)
//   RETURNS (S INTEGER, N INTEGER, V BIGINT) AS BEGIN
//   IF (K0 IS NOT NULL) THEN BEGIN
//     UPDATE PRODUCT SET <column> = COALESCE(:V0_c, <column>), ..., CHG_DATE = :D0, CHG_TIME = :T0
//       WHERE PROD_ID = :K0 AND RDB$RECORD_VERSION = :R0;
//     S = 0; N = ROW_COUNT; V = NULL;
//     SELECT RDB$RECORD_VERSION FROM PRODUCT WHERE PROD_ID = :K0 INTO :V; SUSPEND;
//   END ...
// A column left null keeps its value. Nothing from outside is part of the text.
const std::string& UpdateStatements::blockText(int slots) {
    // slots must be 16 or 64, as any other number would share the second entry. The cached text
    // stays right because the widths are set once, in the constructor.
    std::string& cached = blocks_[slots == 16 ? 0 : 1];
    if (!cached.empty()) return cached;
    std::string header = "EXECUTE BLOCK (";
    std::string body = ") RETURNS (S INTEGER, N INTEGER, V BIGINT) AS BEGIN\n";
    // The views may point into temporaries such as the result of textType, which live until the
    // whole call has ended; the parts must not be stored beyond it.
    auto add = [](std::string& to, std::initializer_list<std::string_view> parts) {
        for (const std::string_view part : parts) to.append(part);
    };
    for (int s = 0; s < slots; ++s) {
        const std::string n = std::to_string(s);
        if (s) header += ",";
        // The declarations fix the order of the ? marks: K, R, D, T, then one V per update column,
        // slot after slot. update() must add its parameters in just this order.
        add(header, {"K", n, " ", textType("PROD_ID"), "=?,R", n, " BIGINT=?,D", n, " ", textType("CHG_DATE"), "=?,T",
                     n, " ", textType("CHG_TIME"), "=?"});
        add(body, {"IF (K", n, " IS NOT NULL) THEN BEGIN\nUPDATE PRODUCT SET "});
        for (int c = 0; c < kUpdateColumnCount; ++c) {
            const char* column = kUpdateColumns[c];
            // V3_4 is column 4, PROD_NAME, of slot 3. As COALESCE reads null as "keep", this block
            // cannot set a column to null.
            const std::string v = "V" + n + "_" + std::to_string(c);
            add(header, {",", v, " ", IsNumber(column) ? std::string("DOUBLE PRECISION") : textType(column), "=?"});
            add(body, {column, " = COALESCE(:", v, ", ", column, "), "});
        }
        // ROW_COUNT is read right after the UPDATE, before the SELECT can change it. V is reset
        // first because a SELECT INTO that finds no row leaves the variable as it was, which would
        // be the version of an earlier slot.
        add(body,
            {"CHG_DATE = :D", n, ", CHG_TIME = :T", n, " WHERE PROD_ID = :K", n, " AND RDB$RECORD_VERSION = :R", n,
             ";\nS = ", n, "; N = ROW_COUNT; V = NULL;\nSELECT RDB$RECORD_VERSION FROM PRODUCT WHERE PROD_ID = :K", n,
             " INTO :V;\nSUSPEND;\nEND\n"});
    }
    cached = header + body + "END";
    return cached;
}

std::vector<std::string> UpdateStatements::update(const std::vector<Target>& targets) {
    std::vector<std::string> versions(targets.size());
    for (std::size_t from = 0; from < targets.size(); from += kBlockRows) {
        const std::size_t count = std::min(kBlockRows, targets.size() - from);
        // Chosen per block: 70 targets go as 64 in a block of 64 slots and 6 in a block of 16.
        const int slots = BlockSlots(count);
        block_.close();
        const std::string& text = blockText(slots);
        block_.setOneLine(text);
        std::vector<Param>& params = block_.params();
        params.clear();
        // The full number is reserved up front, 16 * 19 = 304 or 64 * 19 = 1216, because k, r, d
        // and tm refer to elements while more are appended; a reallocation would leave them
        // dangling.
        params.reserve(static_cast<std::size_t>(slots) * (4 + kUpdateColumnCount));
        for (int s = 0; s < slots; ++s) {
            const bool used = static_cast<std::size_t>(s) < count;
            const Target* t = used ? &targets[from + static_cast<std::size_t>(s)] : nullptr;
            Param& k = params.emplace_back("K");
            Param& r = params.emplace_back("R");
            Param& d = params.emplace_back("D");
            Param& tm = params.emplace_back("T");
            if (t) {
                k.setValue(t->id);
                r.setValue(static_cast<std::int64_t>(std::strtoll(t->version.c_str(), nullptr, 10)));
                d.setValue(t->chgDate);
                tm.setValue(t->chgTime);
            } else {
                // A null of the place's type: its PROD_ID decides that it is skipped.
                k.setValue(std::string(" "));
                r.setValue(std::int64_t{0});
                d.setValue(std::string(" "));
                tm.setValue(std::string(" "));
                for (Param* p : {&k, &r, &d, &tm}) p->setValue(Null{});
            }
            for (const char* column : kUpdateColumns) {
                Param& p = params.emplace_back(column);
                // Typed as the column's insert parameter, null: the column keeps its value.
                SetProductValue(p, ColumnOf(column), ProductValue{});
                p.setValue(Null{});
                if (!t) continue;
                // The new value is read back from its text form. A text that does not convert
                // throws before this block is opened, but blocks of earlier passes have already
                // run in the transaction.
                for (const Change& c : t->changes)
                    if (c.column == column)
                        SetProductValue(p, ColumnOf(column), ValueFromText(ColumnOf(column), c.after));
            }
        }
        // Firebird runs the block up to each SUSPEND as its rows are fetched, so reading to the
        // end is part of doing the updates, not just of collecting answers.
        for (block_.open(); !block_.eof(); block_.next()) {
            const auto slot = static_cast<std::size_t>(std::stoi(block_.fieldText("S")));
            if (slot >= count) continue;
            // S counts within the block, so from is added to find the target. N is "0" when the
            // row is gone or has another version, and the target's entry then stays empty.
            if (block_.fieldText("N") != "0") versions[from + slot] = block_.fieldText("V");
        }
        block_.close();
    }
    return versions;
}

bool RestoreUpdated(Query& q, const std::string& id, const std::string& version, const std::vector<Change>& changes,
                    const std::string& chgDate, const std::string& chgTime) {
    q.close();
    q.clearLines();
    q.setParamCheck(false);
    std::string text = "UPDATE PRODUCT SET ";
    for (const Change& c : changes) text += c.column + " = ?, ";
    // The version is bound as text here, hence the CAST; update() binds it as a 64-bit integer
    // instead.
    text += "CHG_DATE = ?, CHG_TIME = ? WHERE PROD_ID = ? AND RDB$RECORD_VERSION = CAST(? AS BIGINT)";
    // Only the insert's own column names reach the text: a report's column that
    // is none of the update's is refused before.
    for (const Change& c : changes)
        if (UpdateColumnIndex(c.column) < 0)
            throw core::Error(core::ErrorKind::ConvertError, Big5("報告中的更新欄位不明：") + c.column);
    q.addLine(text);
    std::vector<Param>& params = q.params();
    params.clear();
    // Parameters follow the ? marks: the changes in their order, then the two stamps, the id and
    // the version. An old null is first given the column's type and then set to null, so that the
    // column really becomes null again.
    for (const Change& c : changes) {
        Param& p = params.emplace_back(c.column);
        SetProductValue(p, ColumnOf(c.column),
                        c.beforeNull ? ProductValue{} : ValueFromText(ColumnOf(c.column), c.before));
        if (c.beforeNull) p.setValue(Null{});
    }
    params.emplace_back("CHG_DATE").setValue(chgDate);
    params.emplace_back("CHG_TIME").setValue(chgTime);
    params.emplace_back("PROD_ID").setValue(id);
    params.emplace_back("V").setValue(version);
    return q.execute() > 0;
}

bool IsUndoneUpdate(const core::ReportLine& line) {
    // Without changes there is nothing to put back, and without a version no way to tell that the
    // row is still the one written.
    return !line.changes.empty() && !line.recordVersion.empty() &&
           (line.outcome == core::Outcome::Updated || line.outcome == core::Outcome::Pending);
}

std::vector<core::ReportLine> UndoUpdates(Query& q, const core::Report& writeReport, const core::Moment& now,
                                          const std::function<void()>& step) {
    std::vector<core::ReportLine> lines;
    // Taken once, so that all rows of one undo carry the same stamp.
    const std::string date = core::DateStamp(now), time = core::TimeOfDayStamp(now);
    Connection& connection = q.connection();
    for (const core::ReportLine& written : writeReport.lines) {
        if (!IsUndoneUpdate(written)) continue;
        core::ReportLine& line = lines.emplace_back();
        line.sheetRow = written.sheetRow;
        line.code = written.code;
        line.barcode = written.barcode;
        line.name = written.name;
        // The product updated: the line's code as inserted is its PROD_ID or its
        // barcode; the version decides that it is the row the write left.
        try {
            q.close();
            q.clearLines();
            q.setParamCheck(false);
            q.addLine(
                "SELECT PROD_ID FROM PRODUCT WHERE RDB$RECORD_VERSION = CAST(? AS BIGINT) AND (PROD_ID = ? OR "
                "PROD_BARCODE = ? OR PROD_ID = ? OR PROD_BARCODE = ?)");
            std::vector<Param>& params = q.params();
            params.clear();
            params.emplace_back("V").setValue(written.recordVersion);
            // Matches the four code placeholders: the code as reported against PROD_ID and
            // PROD_BARCODE, then its inserted form against both, since the report may hold a code
            // that was trimmed or made half-width on its way to the table.
            for (const std::string& code :
                 {written.code, written.code, InsertedCode(written.code), InsertedCode(written.code)})
                params.emplace_back("CODE").setValue(code);
            q.open();
            const bool found = !q.isEmpty();
            // The id is copied out before the close, because RestoreUpdated puts its own statement
            // on the same query.
            const std::string id = found ? q.fieldText("PROD_ID") : std::string();
            q.close();
            if (found && RestoreUpdated(q, id, written.recordVersion, written.changes, date, time)) {
                line.outcome = core::Outcome::Undone;
            } else if (written.outcome != core::Outcome::Updated) {
                line.outcome = core::Outcome::NotReached;
                line.explanation = Big5("寫入未完成：資料庫中沒有此筆更新");
            } else {
                // The write did settle this line, so its row was deleted or written again since.
                // Counting the same codes without the version tells the two apart.
                q.close();
                q.clearLines();
                q.addLine(
                    "SELECT COUNT(*) AS N FROM PRODUCT WHERE PROD_ID = ? OR PROD_BARCODE = ? OR PROD_ID = ? OR "
                    "PROD_BARCODE = ?");
                std::vector<Param>& again = q.params();
                again.clear();
                for (const std::string& code :
                     {written.code, written.code, InsertedCode(written.code), InsertedCode(written.code)})
                    again.emplace_back("CODE").setValue(code);
                q.open();
                const bool gone = q.fieldText("N") == "0";
                q.close();
                line.outcome = core::Outcome::Kept;
                line.explanation = gone ? Big5("此商品已不存在") : Big5("此商品在寫入後已被修改");
            }
        } catch (const core::Error& e) {
            // When the error has ended the transaction, the rows restored so far are no longer
            // held by it and going on makes no sense. Otherwise just this line is kept, and the
            // query is closed in case the error left it open for the next one.
            if (!connection.inTransaction()) throw;
            q.close();
            line.outcome = core::Outcome::Kept;
            line.explanation = e.message();
        }
        // Reached for kept lines as well as undone ones, but not for lines that are no update.
        step();
    }
    return lines;
}

}  // namespace db
