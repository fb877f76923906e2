#include "db/Undo.h"

#include <array>
#include <string>

#include "core/Cp950.h"
#include "core/Error.h"
#include "core/Text.h"
#include "db/ProductRow.h"
#include "db/SessionObjects.h"

namespace db {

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

bool IsKey(const InsertColumn& c) { return std::string_view(c.name) == "PROD_ID"; }

// DELETE FROM PRODUCT WHERE PROD_ID = ... AND <each other column unchanged>,
// one line per column.
void SetDelete(Query& q) {
    q.close();
    q.clearLines();
    q.addLine("DELETE FROM PRODUCT WHERE " + KeyCondition());
    for (const InsertColumn& c : kInsertColumns)
        if (!IsKey(c)) q.addLine("AND " + Unchanged(c.name));
}

// The row of the PROD_ID, with one column per other insert column, named as it:
// 1 where it still holds its written value, 0 where not. Each parameter name
// occurs once, so that binding the row sets every marker.
void SetCompare(Query& q) {
    q.close();
    q.clearLines();
    bool first = true;
    for (const InsertColumn& c : kInsertColumns) {
        if (IsKey(c)) continue;
        q.addLine(std::string(first ? "SELECT " : ", ") + "IIF(" + Unchanged(c.name) + ", 1, 0) AS " + c.name);
        first = false;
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

// Why a row the delete did not find is kept: gone, or changed in these columns.
std::string WhyKept(Query& q, const ProductRow& row) {
    q.close();
    BindProductRow(q, row);
    q.open();
    if (q.isEmpty()) return Big5("此商品已不存在");
    std::string changed;
    for (const InsertColumn& c : kInsertColumns) {
        if (IsKey(c) || q.fieldText(c.name) == "1") continue;
        if (!changed.empty()) changed += Big5("、");
        changed += c.name;
    }
    q.close();
    return Big5("寫入後已被修改：") + changed;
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

}  // namespace

core::Report UndoWrite(Session& session, const core::Report& writeReport, core::Prompts& prompts) {
    Positions at{};
    if (writeReport.kind != core::Report::Kind::Write || !MapColumns(writeReport.writtenColumns, at))
        Refuse(Big5("此報告不是寫入報告"));

    Connection& connection = session.SQLConnection1;
    PromptsLent lent(connection, prompts);
    // The Database setting is known once connected.
    if (!connection.connected()) connection.open();
    if (core::TrimEnds(writeReport.database) != core::TrimEnds(connection.params().value("Database")))
        Refuse(Big5("此報告屬於另一個資料庫：") + writeReport.database);

    core::Report undo;
    undo.kind = core::Report::Kind::Undo;
    undo.database = writeReport.database;
    const int n = writeReport.count(Outcome::Written);
    prompts.setProgressPosition(0);
    prompts.setProgressMaximum(n);
    if (n == 0) return undo;

    Query& q1 = session.SQLQuery1;
    Query& q2 = session.SQLQuery2;
    UndoTransaction transaction(connection);
    SetDelete(q1);
    SetCompare(q2);
    for (const core::ReportLine& written : writeReport.lines) {
        if (written.outcome != Outcome::Written) continue;
        prompts.stepProgress();
        core::ReportLine line;
        line.sheetRow = written.sheetRow;
        line.code = written.code;
        line.barcode = written.barcode;
        line.name = written.name;
        try {
            const ProductRow row = WrittenRow(written, at);
            BindProductRow(q1, row);
            if (q1.execute() > 0) {
                line.outcome = Outcome::Undone;
            } else {
                line.outcome = Outcome::Kept;
                line.explanation = WhyKept(q2, row);
            }
        } catch (const core::Error& e) {
            // A refused delete is undone alone and the undo goes on; not once
            // the transaction is gone with the connection.
            if (!connection.inTransaction()) throw;
            q2.close();
            line.outcome = Outcome::Kept;
            line.explanation = e.message();
        }
        undo.lines.push_back(std::move(line));
    }
    transaction.commit();
    return undo;
}

}  // namespace db
