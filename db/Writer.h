#pragma once
// The product writer ("資料寫入"): every staged product whose code the database
// does not know yet becomes one PRODUCT row, committed at once.
//
// A staged record is skipped when its code as staged, or its code as it will be
// inserted (half-width, trimmed), is already a PROD_ID or a PROD_BARCODE; the
// second form is asked only when it differs. Asking for both forms keeps a code
// staged in full-width digits from being inserted a second time in half-width
// form (or failing on the key) once its half-width form exists.
#include "core/Prompts.h"
#include "core/Table.h"
#include "db/Query.h"
#include "db/Session.h"

namespace db {

// The existence check: one marker, answered from the indexes of both columns.
inline constexpr const char* kExistenceCheck = "SELECT * FROM PRODUCT WHERE :CODE IN (PROD_ID, PROD_BARCODE)";
inline constexpr const char* kSupplierLookup =
    "SELECT provider_id,provider_name FROM PROVIDER WHERE provider_id = :provider_id  ";
inline constexpr const char* kCategoryLookup =
    "SELECT PD_ITEMID,PD_ITEMNAME FROM PROD_ITEM WHERE PD_ITEMID = :PD_ITEMID  ";
// The insert statement, line by line.
extern const char* const kInsertLines[13];

// Runs the write on the two query objects (checks and insert on `q1`, look-ups
// on `q2`). Throws core::Error on a failure; rows inserted before it stay, and
// `counts` holds what was done so far. dryRun: the checks run and the counts are
// made (a code the run would have inserted earlier counts as known), nothing is
// inserted and no completion message is shown.
void WriteStagedProducts(Query& q1, Query& q2, core::Table& product, core::Prompts& prompts, WriteCounts& counts,
                         bool dryRun);

}  // namespace db
