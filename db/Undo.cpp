#include "db/Undo.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/Cp950.h"
#include "core/Error.h"
#include "core/Text.h"
#include "db/ProductRow.h"
#include "db/ProductUpdate.h"
#include "db/SessionObjects.h"
#include "db/Writer.h"

namespace db {

const char* const kReportEditedText = "報告內容已被修改，無法復原";
const char* const kOtherDatabaseText = "此報告屬於另一個資料庫";
const char* const kUndoStoppedText = "已停止，未刪除任何商品";

std::string DatabaseIdentity(Connection& connection) {
    Query q(connection, "SQLQuery1");
    // The server's own text of the stamp, the same whatever the locale.
    q.addLine("SELECT CAST(MON$CREATION_DATE AS VARCHAR(32)) AS C FROM MON$DATABASE");
    q.open();
    std::string identity = q.fieldText("C");
    q.close();
    return identity;
}

namespace {

using core::Big5;
using core::Outcome;

[[noreturn]] void Refuse(const std::string& message) { throw core::Error(core::ErrorKind::DatabaseError, message); }

// The written value of an insert column compared as the insert stored it: the
// value is cast to the column's own type, so that a double sent for a
// NUMERIC(15,4) price is rounded to four places exactly as on the insert
// (compared as a double, 12.34567 would never equal the stored 12.3457). The
// server would give a bare marker beside a column that column's type as well;
// the cast states the conversion instead of leaving it to that guess.
std::string Stored(const char* column) {
    return std::string("CAST(:") + column + " AS TYPE OF COLUMN PRODUCT." + column + ")";
}

// PROD_ID is compared with "=" so that the primary key's index finds the row;
// the other columns may be null, which IS NOT DISTINCT FROM matches.
std::string KeyCondition() { return std::string("PROD_ID = ") + Stored("PROD_ID"); }

std::string Unchanged(const char* column) { return std::string(column) + " IS NOT DISTINCT FROM " + Stored(column); }

// The record version the write left, as a marker of its own.
constexpr const char* kVersionParam = "RECORD_VERSION";
std::string SameVersion() { return "RDB$RECORD_VERSION = CAST(:RECORD_VERSION AS BIGINT)"; }

bool IsKey(const InsertColumn& c) { return std::string_view(c.name) == "PROD_ID"; }

// DELETE FROM PRODUCT WHERE PROD_ID = ... [AND the version unchanged] AND <each
// other column unchanged>, one line per column.
void SetDelete(Query& q, bool versioned) {
    q.close();
    q.clearLines();
    q.addLine("DELETE FROM PRODUCT WHERE " + KeyCondition());
    if (versioned) q.addLine("AND " + SameVersion());
    for (const InsertColumn& c : kInsertColumns)
        if (!IsKey(c)) q.addLine("AND " + Unchanged(c.name));
}

// The row of the PROD_ID, with one column per other insert column, named as it:
// 1 where it still holds its written value, 0 where not; and, for a versioned
// report, RDB$SAME_VERSION the same for the record version. Each parameter name
// occurs once, so that binding the row sets every marker.
void SetCompare(Query& q, bool versioned) {
    q.close();
    q.clearLines();
    q.addLine(versioned ? "SELECT IIF(" + SameVersion() + ", 1, 0) AS SAME_VERSION"
                        : std::string("SELECT 1 AS SAME_VERSION"));
    for (const InsertColumn& c : kInsertColumns) {
        if (IsKey(c)) continue;
        q.addLine(", IIF(" + Unchanged(c.name) + ", 1, 0) AS " + c.name);
    }
    q.addLine("FROM PRODUCT WHERE " + KeyCondition());
}

// Where each insert column's value is in a line's written values.
using Positions = std::array<std::size_t, kInsertColumnCount>;

// The written columns must be the insert's 67, each once, in any order.
bool MapColumns(const std::vector<std::string>& written, Positions& at) {
    if (written.size() != static_cast<std::size_t>(kInsertColumnCount)) return false;
    std::array<bool, kInsertColumnCount> seen{};
    for (std::size_t i = 0; i < written.size(); ++i) {
        const int c = InsertColumnIndex(written[i]);
        if (c < 0 || seen[static_cast<std::size_t>(c)]) return false;
        seen[static_cast<std::size_t>(c)] = true;
        at[static_cast<std::size_t>(c)] = i;
    }
    return true;
}

// The insert's values of a written line, read back from their text form. Throws
// core::Error (EConvertError) for a number that is not one.
ProductRow WrittenRow(const core::ReportLine& line, const Positions& at) {
    if (line.written.size() != static_cast<std::size_t>(kInsertColumnCount))
        throw core::Error(core::ErrorKind::ConvertError, Big5("報告中此列的寫入值有 ") +
                                                             std::to_string(line.written.size()) + Big5(" 個，應為 ") +
                                                             std::to_string(kInsertColumnCount) + Big5(" 個"));
    ProductRow row;
    row.values.resize(kInsertColumnCount);
    for (std::size_t c = 0; c < row.values.size(); ++c)
        row.values[c] = ValueFromText(kInsertColumns[c], line.written[at[c]]);
    return row;
}

void BindVersion(Query& q, const core::ReportLine& line) {
    // A version that is not a number is no version a row has: the cast refuses
    // it and the row is kept with that message.
    q.paramByName(kVersionParam).setValue(line.recordVersion);
}

// Why a row the delete did not find is kept: gone, or changed (by anyone, in any
// column, when its record version is not the one the write left), naming the
// insert's columns that differ. Empty text for a row of another version whose
// line was never settled as written: the write that would have made it did not
// commit, and the row is someone else's.
std::string WhyKept(Query& q, const ProductRow& row, const core::ReportLine& line, bool versioned, bool& gone) {
    q.close();
    BindProductRow(q, row);
    if (versioned) BindVersion(q, line);
    q.open();
    gone = q.isEmpty();
    if (gone) return Big5("此商品已不存在");
    std::string changed;
    for (const InsertColumn& c : kInsertColumns) {
        if (IsKey(c) || q.fieldText(c.name) == "1") continue;
        if (!changed.empty()) changed += Big5("、");
        changed += c.name;
    }
    q.close();
    return Big5("此商品在寫入後已被修改") + (changed.empty() ? std::string() : Big5("：") + changed);
}

// Rolls the undo back unless it was committed.
class UndoTransaction {
public:
    explicit UndoTransaction(Connection& c) : connection_(c) { connection_.beginTransaction(); }
    ~UndoTransaction() { connection_.rollbackTransaction(); }
    UndoTransaction(const UndoTransaction&) = delete;
    UndoTransaction& operator=(const UndoTransaction&) = delete;
    void commit() { connection_.commitTransaction(); }

private:
    Connection& connection_;
};

// A line the undo acts on: written, or carrying the record version of a row
// whose commit it never heard of (a journal cut short, a lost reply).
bool ToUndo(const core::ReportLine& line, bool versioned) {
    if (line.outcome == Outcome::Written) return true;
    return versioned && !line.recordVersion.empty() && !line.written.empty();
}

// One line to undo, and what the undo says of it.
struct Item {
    const core::ReportLine* written = nullptr;
    core::ReportLine line;
    ProductRow row;
    std::int64_t version = 0;
    // The values could be read back and fit the block's parameters: the row goes
    // in a block; otherwise on its own (where the database gives the reason).
    bool inBlock = false;
    bool parsed = false;
    std::string parseError;
};

// The undo of one row on its own: the guarded delete, and when it finds nothing,
// why. A delete the database refuses keeps the row with its message.
void UndoAlone(Query& q1, Query& q2, Item& item, bool versioned) {
    core::ReportLine& line = item.line;
    const core::ReportLine& written = *item.written;
    Connection& connection = q1.connection();
    try {
        if (!item.parsed) throw core::Error(core::ErrorKind::ConvertError, item.parseError);
        BindProductRow(q1, item.row);
        if (versioned) BindVersion(q1, written);
        if (q1.execute() > 0) {
            line.outcome = Outcome::Undone;
            return;
        }
        bool gone = false;
        line.outcome = Outcome::Kept;
        line.explanation = WhyKept(q2, item.row, written, versioned, gone);
        if (written.outcome != Outcome::Written) {
            // Never settled as written, and no row of its version: the write
            // of this line did not commit.
            line.outcome = Outcome::NotReached;
            line.explanation = Big5("寫入未完成：資料庫中沒有此筆寫入的商品");
        }
    } catch (const core::Error& e) {
        // A refused delete is undone alone and the undo goes on; not once
        // the transaction is gone with the connection.
        if (!connection.inTransaction()) throw;
        q2.close();
        line.outcome = Outcome::Kept;
        line.explanation = e.message();
    }
}

// Rows per block: as for the writer's insert blocks, the server's compile time
// grows much faster than the block, so blocks have 16 or 64 places, each text
// prepared once per connection.
constexpr std::size_t kBlockRows = 64;
int BlockSlots(std::size_t n) { return n <= 16 ? 16 : static_cast<int>(kBlockRows); }

// The guarded deletes of up to `slots` rows in one EXECUTE BLOCK: for each place
// whose PROD_ID is not null, the per-row delete with the same conditions (record
// version, each insert column compared after the cast to its own type), one
// result row (S the place, R the rows deleted, G the error code of a delete the
// database refused, which is undone alone). Parameters have the types the
// writer's insert block gives them: text as VARCHAR in character set NONE as
// wide as the column, the constants SMALLINT, prices DOUBLE PRECISION, the
// version BIGINT. Nothing from outside is part of the text.
class UndoBlocks {
public:
    UndoBlocks(Connection& c, std::vector<int> widths, bool versioned)
        : block_(c, "SQLQuery1"), widths_(std::move(widths)), versioned_(versioned) {
        block_.setParamCheck(false);
    }

    // Whether the item's values pass the block's parameters as they are.
    bool fits(const Item& item) const {
        for (int c = 0; c < kInsertColumnCount; ++c) {
            const ValueKind kind = kInsertColumns[c].kind;
            if (kind != ValueKind::Text && kind != ValueKind::Character) continue;
            if (static_cast<int>(item.row.values[static_cast<std::size_t>(c)].text.size()) > width(c)) return false;
        }
        return true;
    }

    // Runs the deletes of `items`; each R per item in order (-1: refused).
    std::vector<int> run(const std::vector<Item*>& items) {
        const int slots = BlockSlots(items.size());
        block_.close();
        const std::string& text = blockText(slots);
        block_.setOneLine(text);
        std::vector<Param>& params = block_.params();
        params.clear();
        static const ProductValue none;
        for (int s = 0; s < slots; ++s) {
            const bool used = static_cast<std::size_t>(s) < items.size();
            for (int c = 0; c < kInsertColumnCount; ++c) {
                Param& p = params.emplace_back(kInsertColumns[c].name);
                SetProductValue(
                    p, kInsertColumns[c],
                    used ? items[static_cast<std::size_t>(s)]->row.values[static_cast<std::size_t>(c)] : none);
                if (!used) p.setValue(Null{});
            }
            if (versioned_) {
                Param& p = params.emplace_back(kVersionParam);
                p.setValue(used ? items[static_cast<std::size_t>(s)]->version : std::int64_t{0});
                if (!used) p.setValue(Null{});
            }
        }
        std::vector<int> deleted(items.size(), 0);
        for (block_.open(); !block_.eof(); block_.next()) {
            const auto slot = static_cast<std::size_t>(std::stoi(block_.fieldText("S")));
            if (slot >= deleted.size()) continue;
            deleted[slot] = block_.fieldText("G") != "0" ? -1 : std::stoi(block_.fieldText("R"));
        }
        block_.close();
        return deleted;
    }

private:
    int width(int c) const {
        constexpr int kUnknownWidth = 255;
        constexpr int kMaxVarchar = 32765;
        const auto at = static_cast<std::size_t>(c);
        return at < widths_.size() && widths_[at] > 0 ? std::min(widths_[at], kMaxVarchar) : kUnknownWidth;
    }

    std::string parameterType(int c) const {
        switch (kInsertColumns[c].kind) {
            case ValueKind::SmallInt: return "SMALLINT";
            case ValueKind::Double: return "DOUBLE PRECISION";
            case ValueKind::Text:
            case ValueKind::Character: break;
        }
        return "VARCHAR(" + std::to_string(width(c)) + ") CHARACTER SET NONE";
    }

    const std::string& blockText(int slots) {
        auto it = texts_.find(slots);
        if (it != texts_.end()) return it->second;
        std::string header = "EXECUTE BLOCK (";
        std::string body = ") RETURNS (S INTEGER, R INTEGER, G INTEGER) AS BEGIN\n";
        auto cast = [](const std::string& param, const char* column) {
            return "CAST(:" + param + " AS TYPE OF COLUMN PRODUCT." + column + ")";
        };
        for (int s = 0; s < slots; ++s) {
            const std::string prefix = "V" + std::to_string(s) + "_";
            for (int c = 0; c < kInsertColumnCount; ++c) {
                if (s || c) header += ",";
                header += prefix + std::to_string(c) + " " + parameterType(c) + "=?";
            }
            if (versioned_) header += "," + prefix + "V BIGINT=?";
            body += "IF (" + prefix + "0 IS NOT NULL) THEN BEGIN S = " + std::to_string(s) +
                    "; R = 0; G = 0; BEGIN DELETE FROM PRODUCT WHERE PROD_ID = " + cast(prefix + "0", "PROD_ID");
            if (versioned_) body += " AND RDB$RECORD_VERSION = :" + prefix + "V";
            for (int c = 0; c < kInsertColumnCount; ++c) {
                if (IsKey(kInsertColumns[c])) continue;
                body += " AND ";
                body += kInsertColumns[c].name;
                body += " IS NOT DISTINCT FROM " + cast(prefix + std::to_string(c), kInsertColumns[c].name);
            }
            body += "; R = ROW_COUNT; WHEN ANY DO G = GDSCODE; END SUSPEND; END\n";
        }
        return texts_.emplace(slots, header + body + "END").first->second;
    }

    Query block_;
    std::vector<int> widths_;
    bool versioned_;
    std::map<int, std::string> texts_;
};

core::ReportLine Note(const std::string& text) {
    core::ReportLine note;
    note.outcome = Outcome::Note;
    note.explanation = text;
    return note;
}

}  // namespace

core::Report UndoWrite(Session& session, const core::Report& writeReport, core::Prompts& prompts) {
    return UndoWrite(session, writeReport, prompts, UndoOptions{});
}

core::Report UndoWrite(Session& session, const core::Report& writeReport, core::Prompts& prompts,
                       const UndoOptions& options) {
    Positions at{};
    if (writeReport.kind != core::Report::Kind::Write || !MapColumns(writeReport.writtenColumns, at))
        Refuse(Big5("此報告不是寫入報告"));
    if (writeReport.seal == core::Report::Seal::Edited) Refuse(Big5(kReportEditedText));

    Connection& connection = session.SQLConnection1;
    PromptsLent lent(connection, prompts);
    // The Database setting is known once connected.
    if (!connection.connected()) connection.open();
    const std::string setting = core::TrimEnds(connection.params().value("Database"));
    const bool sameSetting = core::TrimEnds(writeReport.database) == setting;

    core::Report undo;
    undo.kind = core::Report::Kind::Undo;
    undo.database = writeReport.database;
    std::vector<core::ReportLine> notes;
    if (!writeReport.databaseIdentity.empty()) {
        // The database itself decides; its name in the settings is only a hint.
        undo.databaseIdentity = DatabaseIdentity(connection);
        if (undo.databaseIdentity != writeReport.databaseIdentity) Refuse(Big5(kOtherDatabaseText));
        if (!sameSetting)
            notes.push_back(Note(Big5("此報告寫入的資料庫設定為 ") + writeReport.database + Big5("，現在為 ") +
                                 setting + Big5("；兩者是同一個資料庫")));
    } else if (!sameSetting) {
        Refuse(Big5(kOtherDatabaseText));
    }
    const bool versioned = writeReport.versioned;
    if (!versioned)
        notes.push_back(
            Note(Big5("此報告沒有記錄版本（較早的報告）：只依寫入的 67 欄比對，寫入後只改了其他欄位的商品也會被刪除")));

    int n = 0, updates = 0;
    for (const core::ReportLine& l : writeReport.lines) {
        n += ToUndo(l, versioned) ? 1 : 0;
        updates += versioned && IsUndoneUpdate(l) ? 1 : 0;
    }
    prompts.setProgressPosition(0);
    prompts.setProgressMaximum(n + updates);
    if (n + updates == 0) {
        undo.lines = std::move(notes);
        return undo;
    }

    std::vector<Item> items;
    items.reserve(static_cast<std::size_t>(n));
    for (const core::ReportLine& written : writeReport.lines) {
        if (!ToUndo(written, versioned)) continue;
        Item& item = items.emplace_back();
        item.written = &written;
        item.line.sheetRow = written.sheetRow;
        item.line.code = written.code;
        item.line.barcode = written.barcode;
        item.line.name = written.name;
        try {
            item.row = WrittenRow(written, at);
            item.parsed = true;
        } catch (const core::Error& e) {
            item.parseError = e.message();
        }
        if (versioned) {
            const std::string& v = written.recordVersion;
            const auto [stop, ec] = std::from_chars(v.data(), v.data() + v.size(), item.version);
            item.inBlock = item.parsed && ec == std::errc() && stop == v.data() + v.size();
        } else {
            item.inBlock = item.parsed;
        }
    }

    Query& q1 = session.SQLQuery1;
    Query& q2 = session.SQLQuery2;
    UndoTransaction transaction(connection);
    SetDelete(q1, versioned);
    SetCompare(q2, versioned);
    std::optional<UndoBlocks> blocks;
    if (!options.perRow)
        blocks.emplace(connection, OptionsFor(session.productColumns, WriteMode::Write).insertWidths, versioned);
    std::vector<Item*> block;
    auto flush = [&] {
        if (block.empty()) return;
        // Stopped: nothing of the undo stays.
        if (prompts.cancelRequested()) Refuse(Big5(kUndoStoppedText));
        const std::vector<int> deleted = blocks->run(block);
        for (std::size_t i = 0; i < block.size(); ++i) {
            if (deleted[i] > 0)
                block[i]->line.outcome = Outcome::Undone;
            else
                // Kept (the reason asked row by row), or refused: done alone
                // again for the database's message.
                UndoAlone(q1, q2, *block[i], versioned);
            prompts.stepProgress();
        }
        block.clear();
    };
    for (Item& item : items) {
        if (blocks && item.inBlock && blocks->fits(item)) {
            block.push_back(&item);
            if (block.size() == kBlockRows) flush();
            continue;
        }
        flush();
        if (prompts.cancelRequested()) Refuse(Big5(kUndoStoppedText));
        UndoAlone(q1, q2, item, versioned);
        prompts.stepProgress();
    }
    flush();
    for (Item& item : items) undo.lines.push_back(std::move(item.line));
    // The products the write updated get their old values back.
    if (updates > 0) {
        if (prompts.cancelRequested()) Refuse(Big5(kUndoStoppedText));
        for (core::ReportLine& line :
             UndoUpdates(q1, writeReport, core::CurrentLocalTime(), [&prompts] { prompts.stepProgress(); }))
            undo.lines.push_back(std::move(line));
    }
    if (prompts.cancelRequested()) Refuse(Big5(kUndoStoppedText));
    transaction.commit();
    // After the lines, so that the k-th line is that of the k-th row undone.
    undo.lines.insert(undo.lines.end(), notes.begin(), notes.end());
    return undo;
}

}  // namespace db
