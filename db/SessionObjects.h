#pragma once
// The database objects of the window: the connection and its two query objects.
#include <memory>

#include "db/CancelWatcher.h"
#include "db/Connection.h"
#include "db/Query.h"
#include "db/Session.h"
#include "db/Staging.h"

namespace db {

// Lends the connection the prompts of the running command (for the busy pointer
// of a connect its first statement may make) and takes them back at its end.
class PromptsLent {
public:
    PromptsLent(Connection& c, core::Prompts& p) : connection_(c) { connection_.setPrompts(&p); }
    ~PromptsLent() { connection_.setPrompts(nullptr); }
    PromptsLent(const PromptsLent&) = delete;
    PromptsLent& operator=(const PromptsLent&) = delete;

private:
    Connection& connection_;
};

class Session {
public:
    explicit Session(SettingsFiles files) { SQLConnection1.setSettingsFiles(std::move(files)); }

    Connection SQLConnection1{"SQLConnection1"};
    Query SQLQuery1{SQLConnection1, "SQLQuery1"};
    Query SQLQuery2{SQLConnection1, "SQLQuery2"};
    // PRODUCT's columns as the structure query described them at the binding.
    std::vector<ColumnInfo> productColumns;
    // Stops SQLConnection1's running statement when a stop is asked.
    std::unique_ptr<CancelWatcher> watcher = std::make_unique<CancelWatcher>(SQLConnection1);
};

}  // namespace db
