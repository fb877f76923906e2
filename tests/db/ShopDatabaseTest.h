#pragma once
// The fixture of the tests that write products: a copy of the standard database
// (embedded or through the server on 127.0.0.1, in one character set) holding the
// supplier S001 and the category A01, an admin connection to look at it, and a
// staging table with its session once Connect() has bound it.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "DbTestSupport.h"
#include "ScriptedPrompts.h"
#include "core/Table.h"
#include "core/WorkingTables.h"
#include "db/Session.h"

namespace dbtest {

// Where a parameterised test writes.
struct Target {
    const char* name;
    bool server;
    const char* charset;          // the database's default character set
    const char* attachment = "";  // ServerCharSet: empty in the reference settings
};
inline void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

// Where the writer's tests write: embedded and through the server, in both
// character sets, and a BIG_5 database attached as BIG_5.
inline const Target kShopTargets[] = {
    {"EmbeddedNone", false, "NONE"},
    {"EmbeddedBig5", false, "BIG_5"},
    {"ServerNone", true, "NONE"},
    {"ServerBig5", true, "BIG_5"},
    {"EmbeddedBig5AttachedAsBig5", false, "BIG_5", "BIG_5"},
};

class ShopDatabaseTest : public ::testing::TestWithParam<Target> {
protected:
    void SetUp() override {
        const Target& t = GetParam();
        if (t.server) {
            if (auto why = ServerUnavailableReason(); !why.empty()) GTEST_SKIP() << why;
            settings_.password = *ServerPassword();
        }
        if (*t.attachment) settings_.extra.push_back(std::string("ServerCharSet=") + t.attachment);
        const fs::path file = dir_ / "shop.fdb";
        CopyStandardDatabase(file, t.charset, t.server);
        settings_.database = t.server ? "127.0.0.1:" + file.string() : file.string();
        admin_ = std::make_unique<Db>(dir_, settings_);
        admin_->exec("INSERT INTO PROVIDER (PROVIDER_ID, PROVIDER_NAME) VALUES ('S001', :N)", {B5("大同文具許功")});
        admin_->exec("INSERT INTO PROD_ITEM (PD_ITEMID, PD_ITEMNAME) VALUES ('A01', :N)", {B5("文具用品")});
    }

    void Connect() {
        core::DefineStagingFields(product_);
        session_ = db::ConnectAndBind(dir_.programFile(), product_, prompts_);
    }

    TempDir dir_;
    Settings settings_;
    std::unique_ptr<Db> admin_;
    core::Table product_{"CDS_PRODUCT"};
    testing_support::ScriptedPrompts prompts_;
    db::SessionPtr session_;
};

}  // namespace dbtest
