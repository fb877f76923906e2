#include "app/workbench/ProductWriting.h"

#include "core/Error.h"

namespace workbench {

const char* const kNoSessionMessage = "SQLConnection1: No database connection, the staged products cannot be written";

void ProductWriting::writeProducts(core::Prompts& prompts, db::WriteCounts& counts, bool dryRun) {
    if (!state_.session) throw core::Error(core::ErrorKind::DatabaseError, kNoSessionMessage);
    db::WriteProducts(*state_.session, state_.tables.product, prompts, counts, dryRun);
}

}  // namespace workbench
