#pragma once
// Writing the staged products into the database ("資料寫入"): the staging table's
// records through the session's PRODUCT queries.
#include "app/workbench/State.h"
#include "core/Prompts.h"
#include "db/Session.h"

namespace workbench {

// The message of the error box when "資料寫入" runs without a database.
extern const char* const kNoSessionMessage;

class ProductWriting {
public:
    explicit ProductWriting(State& state) : state_(state) {}

    // db::WriteProducts over the session (progress and "階段作業完成!" are its
    // own); `counts` holds what was done also when a failure ends the write (the
    // rows written before it stay written). Without a session throws
    // kNoSessionMessage and touches nothing. dryRun: as db::WriteProducts.
    void writeProducts(core::Prompts& prompts, db::WriteCounts& counts, bool dryRun = false);

private:
    State& state_;
};

}  // namespace workbench
