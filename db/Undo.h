#pragma once
// Undoing a write from its report ("復原寫入"): every product the write gave a
// PRODUCT row is deleted again, as long as the row is still the one the write
// made.
//
// The write report keeps, for each record it wrote, the 67 values of the insert
// as they were sent (db/ProductRow.h). The undo deletes a row only when each of
// those 67 columns still holds its value, compared after the same conversion the
// insert made (a price sent as a double is compared as the NUMERIC(15,4) it was
// stored as); columns the insert does not set (MEMO, LAST_SALE_DATE, ...) are not
// compared. A row changed since the write, by a sale or by hand, is kept and the
// report names the columns that differ; a row already gone is reported as such;
// a delete the database refuses (another table refers to the product) keeps the
// row with the database's message. Lines of the write report with any other
// outcome (known, duplicate, refused, not reached, notes) are not part of the
// undo and are left out of its report.
#include "core/ImportReport.h"
#include "core/Prompts.h"

namespace db {

class Session;

// Undoes the write that `writeReport` reports, in one transaction on the
// session's connection (connected first when it is not), and returns the undo's
// report: kind Undo, the same database, one line per written line (its sheet row,
// code, barcode and name) that is "已復原" or "保留" with the reason in 說明.
//
// Refuses with core::Error (EDatabaseError), before anything is deleted, a report
// that is not a write report (another kind, or written columns that are not the
// insert's 67) and a report of another database than the connection's (its
// Database setting). A failure that ends the transaction (the connection lost)
// rolls back every delete and is thrown. Progress: one step per written line.
core::Report UndoWrite(Session& session, const core::Report& writeReport, core::Prompts& prompts);

}  // namespace db
