// Binding the staging table to PRODUCT at start-up, and the "Application Error"
// text that a failure there ends start-up with.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "DbTestSupport.h"
#include "ScriptedPrompts.h"
#include "core/Error.h"
#include "core/WorkingTables.h"
#include "db/Session.h"
#include "db/Staging.h"

namespace {

using namespace dbtest;

// A PRODUCT of the 15 staging columns (sizes as declared) with changes.
std::string ProductTable(const std::map<std::string, std::string>& changed = {},
                         const std::set<std::string>& left_out = {}, bool key = true) {
    // ProductTable looks names up here exactly as spelt, so a misspelt key in changed or left_out
    // is ignored without a sign. A vector keeps the columns in this order in the DDL.
    const std::vector<std::pair<std::string, std::string>> columns = {
        {"PROD_ID", "VARCHAR(20)"},         {"PROD_BARCODE", "VARCHAR(20)"}, {"PROD_NAME", "VARCHAR(50)"},
        {"PROD_SCALE", "VARCHAR(30)"},      {"SALE_PRICE", "NUMERIC(15,4)"}, {"PSALE_PRICE", "NUMERIC(15,4)"},
        {"VIP_PRICE", "NUMERIC(15,4)"},     {"PROVIDER_ID", "VARCHAR(10)"},  {"UNITNAME", "VARCHAR(10)"},
        {"FIRST_COST", "DOUBLE PRECISION"}, {"PD_ITEMID", "VARCHAR(10)"},    {"PUBLISHER", "VARCHAR(50)"},
        {"AUTHOR", "VARCHAR(50)"},          {"RENDER", "VARCHAR(20)"},       {"PROD_ID2", "VARCHAR(20)"},
    };
    // MEMO is not among the listed columns and is there in each variant, so every listed column
    // can be appended with a leading comma, whichever ones are left out.
    std::string ddl = "CREATE TABLE PRODUCT (MEMO VARCHAR(200)";
    for (const auto& [name, type] : columns) {
        if (left_out.count(name)) continue;
        auto it = changed.find(name);
        // A change replaces the whole type text: {"PROD_NAME", "VARCHAR(30)"} yields ", PROD_NAME
        // VARCHAR(30)" in place of the VARCHAR(50).
        ddl += ", " + name + " " + (it != changed.end() ? it->second : type);
        // Without key the NOT NULL goes as well, which is what lets a test insert rows whose
        // PROD_ID is null.
        if (name == "PROD_ID" && key) ddl += " NOT NULL PRIMARY KEY";
    }
    return ddl + ")";
}

// Each test gets its own copy of the database in its own directory. The usual order is
// ReplaceProduct to shape PRODUCT, then StartUp or StartUpError to bind to it, then checks on
// product_.
class Binding : public ::testing::Test {
protected:
    void SetUp() override { Prepare("NONE"); }
    // A test may call this again for another character set. The copy goes to the same path, so
    // that has to happen before StartUp opens a session on it.
    void Prepare(const std::string& charset) {
        CopyStandardDatabase(dir_ / "b.fdb", charset, false);
        settings_.database = (dir_ / "b.fdb").string();
        // DDL that meets a table still in use fails at once instead of waiting.
        settings_.extra = {"WaitOnLocks=False"};
        // Written last, because the files have to carry the database path and the extra option set
        // above; start-up finds them through the program file's path.
        WriteSettingsFiles(dir_, settings_);
    }
    // Replaces PRODUCT (on an attachment of its own, closed again, so that no
    // prepared statement keeps the old table in use).
    void ReplaceProduct(const std::string& ddl) {
        session_.reset();  // its prepared statements hold PRODUCT in use
        Db admin(dir_, settings_);
        admin.exec("DROP TABLE PRODUCT");
        admin.exec(ddl);
    }
    // Starts up: connects and binds a fresh staging table.
    void StartUp() {
        // Binding can narrow field sizes, so every start-up begins with a new table at its
        // declared sizes; a reused one would carry the last result over.
        product_ = std::make_unique<core::Table>("CDS_PRODUCT");
        core::DefineStagingFields(*product_);
        // Assignment alone would build the new session before destroying the old one, and both
        // would be attached for a while.
        session_.reset();
        session_ = db::ConnectAndBind(dir_.programFile(), *product_, prompts_);
    }
    // Gives the error start-up ended with, or nullopt when it succeeded. Only core::Error is
    // caught; another exception fails the test. After an error session_ stays empty, since
    // ConnectAndBind never returned one.
    std::optional<core::Error> StartUpError() {
        try {
            StartUp();
        } catch (const core::Error& e) {
            return e;
        }
        return std::nullopt;
    }
    int Size(const char* field) { return product_->fieldByName(field).size(); }

    // Members are destroyed in reverse order: the session goes first, then the table and prompts
    // it was given, and the directory with the database file last.
    TempDir dir_;
    Settings settings_;
    testing_support::ScriptedPrompts prompts_;
    std::unique_ptr<core::Table> product_;
    db::SessionPtr session_;
};

TEST_F(Binding, StandardDatabaseKeepsTheDeclaredSizes) {
    StartUp();
    EXPECT_TRUE(product_->active());
    EXPECT_EQ(product_->recordCount(), 0);
    EXPECT_EQ(product_->fieldCount(), core::kStagingFieldCount);
    const std::pair<const char*, int> sizes[] = {{"PROD_ID", 20},    {"PROD_BARCODE", 20}, {"PROD_NAME", 50},
                                                 {"PROD_SCALE", 30}, {"PROVIDER_ID", 10},  {"UNITNAME", 10},
                                                 {"PD_ITEMID", 10},  {"PUBLISHER", 50},    {"AUTHOR", 50},
                                                 {"RENDER", 20},     {"PROD_ID2", 20}};
    for (const auto& [field, size] : sizes) EXPECT_EQ(Size(field), size) << field;
    // One busy call for the whole start-up, and a depth of 0 shows that it was ended again. The
    // count holds because this test starts up once; prompts_ is not renewed by StartUp.
    EXPECT_EQ(prompts_.busyCalls, 1);
    EXPECT_EQ(prompts_.busyDepth, 0);
}

// The smaller of declared size and column width wins: 50 against 30 gives 30, 20 against 40 stays
// 20, 50 against 12 gives 12.
TEST_F(Binding, TextFieldsNarrowToTheirColumns) {
    ReplaceProduct(ProductTable({{"PROD_NAME", "VARCHAR(30)"},
                                 {"PROD_ID2", "VARCHAR(40)"},
                                 {"PUBLISHER", "CHAR(12)"},
                                 {"AUTHOR", "VARCHAR(50)"}}));
    StartUp();
    EXPECT_EQ(Size("PROD_NAME"), 30);
    EXPECT_EQ(Size("PROD_ID2"), 20);   // a wider column leaves the declared size
    EXPECT_EQ(Size("PUBLISHER"), 12);  // fixed-width text agrees with a text field
    EXPECT_EQ(Size("AUTHOR"), 50);
}

// Widths are bytes as the attachment delivers them: a BIG_5 VARCHAR(20) holds
// 40 bytes.
TEST_F(Binding, Big5ColumnsCountTwoBytesPerCharacter) {
    Prepare("BIG_5");
    ReplaceProduct(ProductTable({{"PROD_NAME", "VARCHAR(20)"}, {"UNITNAME", "VARCHAR(4)"}}));
    StartUp();
    // 20 characters of two bytes make 40, still below the declared 50; UNITNAME's 4 make 8, below
    // 10.
    EXPECT_EQ(Size("PROD_NAME"), 40);
    EXPECT_EQ(Size("UNITNAME"), 8);
    // The column delivers 40 bytes here, more than the declared 20, so the declared size stays.
    EXPECT_EQ(Size("PROD_ID"), 20);
}

// One column is changed at a time, so the error can only come from that one. Messages name a field
// by its label, and PROD_SCALE by its field name. An empty message marks a type that has to bind.
TEST_F(Binding, KindsThatDisagreeStopStartUp) {
    struct {
        const char* column;
        const char* type;
        std::string message;
    } cases[] = {
        {"PROD_ID", "INTEGER", "Type mismatch for field '" + B5("商品編號") + "', expecting: String actual: Integer"},
        {"SALE_PRICE", "VARCHAR(10)", "Type mismatch for field '" + B5("市價") + "', expecting: Float actual: String"},
        {"PSALE_PRICE", "DATE", "Type mismatch for field '" + B5("門市售價") + "', expecting: Float actual: Date"},
        {"VIP_PRICE", "BIGINT", "Type mismatch for field '" + B5("會員售價") + "', expecting: Float actual: Largeint"},
        {"FIRST_COST", "INTEGER", "Type mismatch for field '" + B5("期初成本") + "', expecting: Float actual: Integer"},
        {"PROD_BARCODE", "NUMERIC(15,2)",
         "Type mismatch for field '" + B5("商品條碼") + "', expecting: String actual: BCD"},
        {"PROD_SCALE", "CHAR(1)", ""},  // agrees (a fixed-width text column)
        {"RENDER", "BLOB SUB_TYPE 1", "Type mismatch for field '" + B5("譯者") + "', expecting: String actual: Memo"},
        {"PROD_SCALE", "TIMESTAMP", "Type mismatch for field 'PROD_SCALE', expecting: String actual: TimeStamp"},
    };
    for (const auto& c : cases) {
        // PROD_ID's own case is built without the key clause, so its column is a plain "PROD_ID
        // INTEGER".
        const bool key = std::string(c.column) != "PROD_ID";
        ReplaceProduct(ProductTable({{c.column, c.type}}, {}, key));
        auto e = StartUpError();
        if (c.message.empty()) {
            EXPECT_FALSE(e) << c.column << " " << c.type << ": " << (e ? e->message() : "");
            // The session stays open here; the next ReplaceProduct closes it before dropping the
            // table.
            continue;
        }
        // ASSERT rather than EXPECT, because the lines below dereference the optional.
        ASSERT_TRUE(e) << c.column;
        EXPECT_EQ(e->message(), "CDS_PRODUCT: " + c.message);
        EXPECT_EQ(e->kind(), core::ErrorKind::DatabaseError);
        EXPECT_FALSE(product_->active());
        session_.reset();
    }
}

TEST_F(Binding, MissingColumnStopsStartUpNamingTheLabel) {
    ReplaceProduct(ProductTable({}, {"PD_ITEMID"}));
    auto e = StartUpError();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(), "CDS_PRODUCT: Field '" + B5("類別代號") + "' not found");
    // PROD_SCALE shows the other form of the message, with the field name where PD_ITEMID had a
    // label.
    ReplaceProduct(ProductTable({{"PROD_NAME", "VARCHAR(30)"}}, {"PROD_SCALE"}));
    e = StartUpError();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(), "CDS_PRODUCT: Field 'PROD_SCALE' not found");
}

TEST_F(Binding, ColumnsAreFoundWithoutRegardToCase) {
    ReplaceProduct(ProductTable({{"PROD_NAME", "VARCHAR(30)"}}, {"UNITNAME"}));
    {
        Db admin(dir_, settings_);
        // Firebird folds unquoted names to upper case; the quotes keep this one as UnitName. The
        // size of 6 below, not the declared 10, proves that the column was matched.
        admin.exec("ALTER TABLE PRODUCT ADD \"UnitName\" VARCHAR(6)");
    }
    StartUp();
    EXPECT_EQ(Size("UNITNAME"), 6);
}

TEST_F(Binding, RefusedStructureQueryIsAnOleFailure) {
    {
        Db admin(dir_, settings_);
        // No session is open yet, as SetUp only copies files, so the table can be dropped
        // directly.
        admin.exec("DROP TABLE PRODUCT");
    }
    auto e = StartUpError();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), core::ErrorKind::OleException);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(e->message().rfind("SQL Server Error: Dynamic SQL Error\n", 0), 0u) << e->message();
    EXPECT_NE(e->message().find("Table unknown\nPRODUCT"), std::string::npos) << e->message();
}

// Only a PRODUCT without a key can hold rows without a PROD_ID; they come into
// the staging table as the structure query gives them.
TEST_F(Binding, RowsOfTheStructureQueryEnterTheStagingTable) {
    ReplaceProduct(ProductTable({}, {}, false));
    {
        Db admin(dir_, settings_);
        admin.exec("INSERT INTO PRODUCT (PROD_NAME, PSALE_PRICE) VALUES (:N, 12.5)", {B5("無代號")});
        // This row has a PROD_ID and must stay out, which is why one record is expected and not
        // two.
        admin.exec("INSERT INTO PRODUCT (PROD_ID, PROD_NAME) VALUES ('X', 'has a code')");
    }
    StartUp();
    ASSERT_EQ(product_->recordCount(), 1);
    product_->first();
    EXPECT_EQ(product_->text(product_->fieldByName("PROD_NAME")), B5("無代號"));
    EXPECT_TRUE(product_->isNull(product_->fieldByName("PROD_ID")));
    // 12.5 is exact in binary, so comparing doubles for equality holds.
    EXPECT_EQ(std::get<double>(product_->value(product_->fieldByName("PSALE_PRICE"))), 12.5);
}

// The module is the program's file name, and an error that was only constructed shows 16 zeros as
// its address. A full stop is added only where the message lacks one: "gone." does not become
// "gone..".
TEST(ApplicationError, BoxText) {
    const fs::path program = "/opt/itemfeed/bin/itemfeed";
    EXPECT_EQ(
        db::ApplicationErrorText(core::Error(core::ErrorKind::DatabaseError, "Missing Database property"), program),
        "Exception EDatabaseError in module itemfeed at 0000000000000000.\nMissing Database property.\n");
    EXPECT_EQ(db::ApplicationErrorText(core::Error(core::ErrorKind::OleException, "SQL Server Error: gone."), program),
              "Exception EOleException in module itemfeed at 0000000000000000.\nSQL Server Error: gone.\n");
    EXPECT_EQ(db::ApplicationErrorText(core::Error(core::ErrorKind::ConvertError, "'x' is not a valid integer value"),
                                       program),
              "Exception EConvertError in module itemfeed at 0000000000000000.\n'x' is not a valid integer value.\n");
}

TEST(ApplicationError, CarriesTheAddressOfTheFailure) {
    TempDir dir;  // no settings files at all
    core::Table product("CDS_PRODUCT");
    core::DefineStagingFields(product);
    testing_support::ScriptedPrompts prompts;
    try {
        db::ConnectAndBind(dir.programFile(), product, prompts);
        FAIL();
    } catch (const core::Error& e) {
        EXPECT_NE(e.address(), nullptr);
        const std::string text = db::ApplicationErrorText(e, dir.programFile());
        const std::string head = "Exception EDatabaseError in module itemfeed at ";
        // Has to hold before the cuts below, which count from the end of head: 16 hexadecimal
        // digits of address, then the rest.
        ASSERT_EQ(text.rfind(head, 0), 0u) << text;
        const std::string address = text.substr(head.size(), 16);
        EXPECT_EQ(address.find_first_not_of("0123456789ABCDEF"), std::string::npos) << text;
        const std::string rest = text.substr(head.size() + 16);
        EXPECT_EQ(rest.rfind(".\nDriver/Connection Registry File '", 0), 0u) << text;
        // "not found.\n" is 11 characters long, the line feed included.
        EXPECT_EQ(rest.substr(rest.size() - 11), "not found.\n") << text;
        EXPECT_EQ(text.find("at 0000000000000000"), std::string::npos);
    }
}

}  // namespace
