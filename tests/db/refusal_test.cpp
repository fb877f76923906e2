// The reason a refusal gives, chosen by the status codes the server sends, for
// each kind of refusal a write can meet, on a real database file.
#include <gtest/gtest.h>

#include <cstdlib>

#include "DbTestSupport.h"
#include "core/Cp950.h"
#include "db/Fail.h"
#include "db/Refusal.h"

namespace {

using namespace dbtest;

// One statement the database must refuse, with the kind its failure must be classed as and the
// text its reason must begin with. Refusal::None with an empty reason stands for a failure that
// belongs to no kind.
struct RefusalCase {
    const char* what;
    const char* sql;
    db::Refusal kind;
    const char* reason;  // UTF-8
};

TEST(Refusal, EachKindIsToldByItsCodes) {
    TempDir dir;
    CopyStandardDatabase(dir / "shop.fdb", "NONE", false);
    Settings settings;
    settings.database = (dir / "shop.fdb").string();
    Db db(dir, settings);
    // This row must exist before the cases run: the unique key case inserts 'OLD' again. Its name
    // also satisfies CK_NAME, which is added next.
    db.exec("INSERT INTO PRODUCT (PROD_ID, PROD_NAME) VALUES ('OLD', 'known')");
    db.exec("ALTER TABLE PRODUCT ADD CONSTRAINT CK_NAME CHECK (PROD_NAME <> 'BAD')");
    db.exec("CREATE TABLE UNIT_CODES (UNITNAME VARCHAR(10) NOT NULL PRIMARY KEY)");
    db.exec(
        "CREATE TABLE LABELS (PROD_ID VARCHAR(20), CONSTRAINT FK_LABEL_PRODUCT FOREIGN KEY (PROD_ID) "
        "REFERENCES PRODUCT (PROD_ID))");
    // The overflow case follows from the scale: PSALE_PRICE is NUMERIC(15,4), so 9999999999999999
    // would be stored times 10000, about 10^20, beyond the 64-bit limit of about 9.2 * 10^18.
    const RefusalCase cases[] = {
        {"numeric overflow", "INSERT INTO PRODUCT (PROD_ID, PSALE_PRICE) VALUES ('N1', 9999999999999999)",
         db::Refusal::OutOfRange, "數值超出欄位範圍"},
        {"truncation", "INSERT INTO PRODUCT (PROD_ID) VALUES ('ABCDEFGHIJKLMNOPQRSTUVWXYZ')", db::Refusal::Truncation,
         "文字超過欄位寬度"},
        {"check", "INSERT INTO PRODUCT (PROD_ID, PROD_NAME) VALUES ('C1', 'BAD')", db::Refusal::Check,
         "不符合資料庫的檢查條件 CK_NAME"},
        {"foreign key", "INSERT INTO LABELS (PROD_ID) VALUES ('NONE')", db::Refusal::ForeignKey,
         "參照的資料不存在（FK_LABEL_PRODUCT）"},
        {"unique key", "INSERT INTO PRODUCT (PROD_ID) VALUES ('OLD')", db::Refusal::UniqueKey,
         "商品編號或條碼已有商品使用（"},
        {"no refusal of a kind", "SELECT * FROM NO_SUCH_TABLE", db::Refusal::None, ""},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            db.exec(c.sql);
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "not refused";
        } catch (const db::DatabaseFailure& e) {
            EXPECT_EQ(db::ClassifyRefusal(e), c.kind) << e.message();
            const std::string reason = core::cp950::ToUtf8(db::RefusalReason(e.status()));
            // rfind from position 0 yields 0 only for a prefix, so the unique key row can stop at
            // its opening bracket and leave the rest open.
            EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
        }
    }
}

// A database set read-only refuses every write with its own code.
TEST(Refusal, AReadOnlyDatabase) {
    TempDir dir;
    const fs::path file = dir / "shop.fdb";
    CopyStandardDatabase(file, "NONE", false);
    // The mode is changed before Db attaches, because gfix needs the database to itself. The
    // quotes keep a path with spaces in one piece.
    const std::string command = "gfix -mode read_only '" + file.string() + "' 2>&1";
    // Stops the test here, since on a still writable file the insert below would succeed.
    ASSERT_EQ(std::system(command.c_str()), 0);
    Settings settings;
    settings.database = file.string();
    Db db(dir, settings);
    try {
        db.exec("INSERT INTO PRODUCT (PROD_ID) VALUES ('R1')");
        ADD_FAILURE() << "not refused";
    } catch (const db::DatabaseFailure& e) {
        EXPECT_EQ(db::ClassifyRefusal(e), db::Refusal::ReadOnly) << e.message();
        EXPECT_EQ(core::cp950::ToUtf8(db::RefusalReason(e.status())), "資料庫是唯讀的，不能寫入");
    }
}

}  // namespace
