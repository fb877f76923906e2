#pragma once
// The product writer ("資料寫入") and its check: every staged product whose code
// the database does not know yet becomes one PRODUCT row.
//
// A staged record is known when its code as staged, or its code as it will be
// inserted (trimmed, half-width, trimmed again), is already a PROD_ID or a
// PROD_BARCODE; the second form is asked only when it differs. Asking for both
// forms keeps a code staged in full-width digits from being inserted a second
// time in half-width form (or failing on the key) once its half-width form exists.
//
// Each record gets a line of the report, in staging order: "已寫入" (the check:
// "將寫入") with warnings in 說明, "已存在" (naming the product found and the
// column that matched), "檔內重複" (a record earlier in this run gave the row the
// check found), "寫入失敗" (the database's message) or "未執行".
//
// The write goes in batches of records: one query asks for the codes of the
// whole batch, one each for its supplier and category names not fetched earlier
// in the run, and the batch's new rows are inserted in one transaction, in which
// the rows' record versions (RDB$RECORD_VERSION) are read back for the report:
// over a server by EXECUTE BLOCKs of up to 64 rows, which save round trips;
// embedded (no host in the database's address) by the prepared one-row insert
// for each row, which costs the engine less. The batch's lines go to the write's
// journal (WriteJournal) before the transaction is committed. The outcome is the
// one a commit per record gives: which record is known, a duplicate or written,
// and what each line says. When the database refuses anything in a batch, the
// batch is undone and written again record by record (the statements above) in
// one transaction, which the server keeps when it refuses one statement; it is
// committed at the refused record, so that the rows before it are written, its
// message is the error and nothing after it is tried, exactly as without
// batches. Record by record (perRow), each record is a transaction of its own
// in the same way. When the connection is
// lost while a commit is on its way, it is made anew and the rows are looked up
// by code and record version: the lines say what the database holds.
#include <functional>
#include <string>
#include <vector>

#include "core/ImportReport.h"
#include "core/Prompts.h"
#include "core/Table.h"
#include "db/Query.h"
#include "db/Staging.h"

namespace db {

// The existence check: one marker, answered from the indexes of both columns.
inline constexpr const char* kExistenceCheck = "SELECT * FROM PRODUCT WHERE :CODE IN (PROD_ID, PROD_BARCODE)";
inline constexpr const char* kSupplierLookup =
    "SELECT provider_id,provider_name FROM PROVIDER WHERE provider_id = :provider_id  ";
inline constexpr const char* kCategoryLookup =
    "SELECT PD_ITEMID,PD_ITEMNAME FROM PROD_ITEM WHERE PD_ITEMID = :PD_ITEMID  ";
// The insert statement, line by line.
extern const char* const kInsertLines[13];

enum class WriteMode {
    // Rows are committed batch by batch (record by record on the per-row path);
    // the first failure ends the write (that record "寫入失敗", the rest "未執行")
    // and is thrown.
    Write,
    // The whole write in one transaction that is rolled back at the end, so the
    // database is left as it was: every statement runs in it and sees the inserts
    // before it. A record the database refuses is "寫入失敗" and the check goes on.
    Check,
};

// Where a write's lines go as it runs, so that no committed row is without a
// line an undo can act on: the lines of a batch (or of a record on its own) are
// handed over, decided, before their transaction is committed, and the journal
// makes them last before it returns; then it hears whether the commit went
// through. A journal that cannot keep the lines throws core::Error, and the
// batch is not committed.
class WriteJournal {
public:
    virtual ~WriteJournal() = default;
    // report.lines[first, first + count) are about to be committed. The journal
    // may add to their texts what it knows of them, and, once they are settled,
    // drop their written values from the report (it holds them itself).
    virtual void pending(core::Report& report, std::size_t first, std::size_t count) = 0;
    // The lines last handed over were committed (true) or are known not to be.
    virtual void settled(bool committed) = 0;
};

struct WriteOptions {
    WriteMode mode = WriteMode::Write;
    // Width in bytes of PRODUCT.PROVIDER_NAME: the supplier name is cut to it on a
    // character boundary (0: not cut).
    int providerNameWidth = 0;
    // Record by record only: every record checked, looked up and inserted on its
    // own, each insert committed when it returns. The batches fall back to it;
    // here for comparisons and measurements.
    bool perRow = false;
    // Every batch written record by record in one transaction, as a batch the
    // database refused is; here for measurements.
    bool fallback = false;
    // Per kInsertColumns entry: the width in bytes of the PRODUCT column a text
    // value goes to, as the attachment describes it (0: not known). The batch
    // insert declares its text parameters that wide, so that a value passes them
    // unchanged exactly when it fits its column.
    std::vector<int> insertWidths;
    // Records per batch, fixed (0: adapted, starting at kFirstBatchSize); at most
    // kMaxBatchSize.
    int batchSize = 0;
    // The clock of the rows' date and time stamps (empty: the local time).
    std::function<core::Moment()> clock;
    // Why a staged record that is no known product must not be inserted (empty
    // text: it may be). Such a record is "寫入失敗" with that reason before
    // anything is sent for it, and the write goes on (empty function: none).
    std::function<std::string(int record)> refuse;
    // The write's journal (none: the lines are only in the report).
    WriteJournal* journal = nullptr;
    // The staged fields whose columns a known product gets updated from its
    // record (db/ProductUpdate.h); empty: known products are left as they are
    // ("已存在"). With fields, a known product is "已更新" (the check: "將更新")
    // with each change old -> new in 說明, "無變更", or "無法更新" when its codes
    // name more than one product; updates go in the batches of the inserts.
    std::vector<std::string> update;
};

// The first batch of an adapted run, and the largest batch: the batch's codes,
// two forms per record, stay inside an IN list's 1,500 values, and past this
// size a batch's fixed costs (its queries, its commit) are spread thin already.
inline constexpr int kFirstBatchSize = 16;
inline constexpr int kMaxBatchSize = 256;

// Options for writing into the PRODUCT described by `productColumns` (the
// session's): the supplier name's width and the insert's column widths.
WriteOptions OptionsFor(const std::vector<ColumnInfo>& productColumns, WriteMode mode);

// The 注意 line of a check on a PRODUCT without a unique index on PROD_ID.
std::string CodeNotUniqueText();

// Runs the write on the two query objects (checks and insert on `q1`, look-ups
// on `q2`), putting one line per staged record into report.lines (the report's
// other fields are the caller's). Rows inserted before a failure stay; `report`
// holds every record's outcome also when a failure is thrown. A lost connection
// ends the write at once: the batch in flight is not written (its first record
// "寫入失敗" with the message), the batches before it are. The run asks
// prompts.cancelRequested() before each batch (each record on the per-row path);
// when it says yes, the run ends there as if the records left were never
// reached: report.cancelled is set, they stay "未執行", nothing is thrown, and what
// was committed stays (a check is rolled back as always). The first batches are
// small, so that a cancel and the progress bar answer early; then a batch grows
// or shrinks to take about a quarter of a second.
void WriteStagedProducts(Query& q1, Query& q2, core::Table& product, core::Prompts& prompts, core::Report& report,
                         const WriteOptions& options);

}  // namespace db
