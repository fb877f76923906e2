#pragma once
// Undoing a write from its report ("復原寫入"): every product the write gave a
// PRODUCT row is deleted again, as long as nobody touched the row since.
//
// The write report keeps, for each record it wrote, the 67 values of the insert
// as they were sent (db/ProductRow.h) and the row's record version as the write
// left it (RDB$RECORD_VERSION: the transaction that made the row's current
// version). The undo deletes a row only while its version is unchanged, so that
// any later update, by anyone, to any column (a sale's LAST_SALE_DATE, a note in
// MEMO, an update that puts the very same values back) keeps it; the 67 columns
// must still compare as written too, each after the conversion the insert made
// (a price sent as a double is compared as the NUMERIC(15,4) it was stored as).
// A row kept is reported "此商品在寫入後已被修改", naming the insert's columns
// that differ where any do; a row already gone as such; a delete the database
// refuses (another table refers to the product) keeps the row with the
// database's message. Reports made before versions were kept are undone by the
// 67 columns alone, with a note saying so. Lines of the write report with any
// other outcome (known, duplicate, refused, not reached, notes) are not part of
// the undo and are left out of its report, except lines that carry a version
// without being settled as written (a journal cut short): they are undone when
// their row is there with that version, and reported "未執行" when not.
#include <string>

#include "core/ImportReport.h"
#include "core/Prompts.h"

namespace db {

class Session;
class Connection;

// The refusals and the stop, as the user reads them.
extern const char* const kReportEditedText;   // "報告內容已被修改，無法復原"
extern const char* const kOtherDatabaseText;  // "此報告屬於另一個資料庫"
extern const char* const kUndoStoppedText;    // "已停止，未刪除任何商品"

// The database's own identity: the creation stamp of MON$DATABASE, as the server
// writes it. A copy of the file keeps it; a database restored from a backup, or
// another one behind the same setting, has another.
std::string DatabaseIdentity(Connection& connection);

// Undoes the write that `writeReport` reports, in one transaction on the
// session's connection (connected first when it is not), and returns the undo's
// report: kind Undo, the same database, one line per written line (its sheet row,
// code, barcode and name) that is "已復原" or "保留" with the reason in 說明.
//
// Refuses with core::Error (EDatabaseError), before anything is deleted, a report
// that is not a write report (another kind, or written columns that are not the
// insert's 67), one whose digests do not match (kReportEditedText) and one of
// another database (kOtherDatabaseText): by the database's identity when the
// report keeps it (another Database setting is then only a note), else by the
// Database setting. The undo's report ends with its notes. A failure that ends
// the transaction (the connection lost) rolls back every delete and is thrown;
// so does a stop (Prompts::cancelRequested, asked before each row), with
// kUndoStoppedText. Progress: one step per line undone.
core::Report UndoWrite(Session& session, const core::Report& writeReport, core::Prompts& prompts);

// The undo goes in blocks: the guarded deletes of up to 64 rows in one EXECUTE
// BLOCK (each with the very conditions of the row-by-row delete), so that a
// product costs a few hundredths of a round trip to the server; a row a block
// did not delete is asked about on its own (why it is kept, or the database's
// message for a delete it refuses), as is a row whose values a block's
// parameters cannot carry. perRow: every row on its own (for comparisons).
struct UndoOptions {
    bool perRow = false;
};
core::Report UndoWrite(Session& session, const core::Report& writeReport, core::Prompts& prompts,
                       const UndoOptions& options);

}  // namespace db
