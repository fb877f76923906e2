// Query objects: statement text and markers, parameter types, open / execute and
// their messages, the composition of driver and server messages, and the
// prepared-statement cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "DbTestSupport.h"
#include "core/Error.h"
#include "core/Locale.h"
#include "db/DriverError.h"
#include "db/Params.h"
#include "db/Query.h"

namespace {

using namespace dbtest;

struct ParseCase {
    const char* text;
    const char* sent;
    std::vector<std::string> names;
};

TEST(ParseStatement, MarkersQuotesAndColons) {
    const ParseCase cases[] = {
        {"SELECT * FROM T WHERE A = :A AND B=:b", "SELECT * FROM T WHERE A = ? AND B=?", {"A", "b"}},
        {"SELECT ':X' FROM T", "SELECT ':X' FROM T", {}},
        {"SELECT \"A:B\", `c:d` FROM T WHERE X=:X", "SELECT \"A:B\", `c:d` FROM T WHERE X=?", {"X"}},
        // Any quote character switches, whichever it is: in 'it"s' the double quote
        // ends the quoted text, the last quote starts it again, and :P is quoted.
        {"SELECT 'it\"s', :P FROM T", "SELECT 'it\"s', :P FROM T", {}},
        {"SELECT a::b FROM T WHERE c = :C", "SELECT a::b FROM T WHERE c = ?", {"C"}},
        {"VALUES (:A,:B;:C)", "VALUES (?,?;?)", {"A", "B", "C"}},
        {"WHERE :CODE IN (X, Y) OR Z = :code", "WHERE ? IN (X, Y) OR Z = ?", {"CODE", "code"}},
        {"WHERE X = :\"my name\" AND Y = :'q'", "WHERE X = ? AND Y = ?", {"my name", "q"}},
        {"WHERE X=:A\r\nAND Y=:B\r\n", "WHERE X=?\r\nAND Y=?\r\n", {"A", "B"}},
        {"WHERE X = :LAST", "WHERE X = ?", {"LAST"}},
        {"no markers at all", "no markers at all", {}},
    };
    for (const auto& c : cases) {
        db::ParsedStatement p = db::ParseStatement(c.text);
        EXPECT_EQ(p.sent, c.sent) << c.text;
        EXPECT_EQ(p.names, c.names) << c.text;
    }
}

TEST(Params, FirstValueFixesTheType) {
    struct {
        const char* what;
        std::function<void(db::Param&)> set;
        db::FieldType type;
    } cases[] = {
        {"text", [](db::Param& p) { p.setValue("abc"); }, db::FieldType::ftString},
        {"empty text", [](db::Param& p) { p.setValue(std::string()); }, db::FieldType::ftString},
        {"one character", [](db::Param& p) { p.setValue('Y'); }, db::FieldType::ftString},
        {"8-bit", [](db::Param& p) { p.setValue(std::int8_t{100}); }, db::FieldType::ftSmallint},
        {"16-bit", [](db::Param& p) { p.setValue(std::int16_t{1}); }, db::FieldType::ftSmallint},
        {"unsigned 16-bit", [](db::Param& p) { p.setValue(std::uint16_t{1}); }, db::FieldType::ftInteger},
        {"32-bit", [](db::Param& p) { p.setValue(std::int32_t{1}); }, db::FieldType::ftInteger},
        {"unsigned 32-bit", [](db::Param& p) { p.setValue(std::uint32_t{1}); }, db::FieldType::ftFloat},
        {"double", [](db::Param& p) { p.setValue(1.5); }, db::FieldType::ftFloat},
        {"single", [](db::Param& p) { p.setValue(1.5f); }, db::FieldType::ftFloat},
        {"64-bit", [](db::Param& p) { p.setValue(std::int64_t{1}); }, db::FieldType::ftLargeint},
        {"yes/no", [](db::Param& p) { p.setValue(true); }, db::FieldType::ftBoolean},
        {"currency", [](db::Param& p) { p.setValue(db::Currency{12500}); }, db::FieldType::ftBCD},
        {"moment",
         [](db::Param& p) {
             p.setValue(core::Moment{2024, 5, 7, 13, 4, 9, 0});
         },
         db::FieldType::ftDateTime},
        {"null", [](db::Param& p) { p.setValue(db::Null{}); }, db::FieldType::ftUnknown},
    };
    for (const auto& c : cases) {
        db::Param p("P");
        c.set(p);
        EXPECT_EQ(p.dataType(), c.type) << c.what;
        // A later value of another kind leaves the type as it is.
        p.setValue(2.5);
        EXPECT_EQ(p.dataType(), c.type == db::FieldType::ftUnknown ? db::FieldType::ftFloat : c.type) << c.what;
    }
    db::Param empty("E");
    empty.setValue(std::string());
    EXPECT_FALSE(empty.isNull());
}

TEST(DriverMessages, Composition) {
    struct {
        int code;
        const char* driver;
        const char* last;
        const char* message;
    } cases[] = {
        {0x15, "", "", "dbExpress Error: [0x0015]: Connection failed"},
        {0x15, "unavailable database", "",
         "dbExpress Error: [0x0015]: Connection failed\r\nSQL Server Error: unavailable database"},
        {0x65, "Table unknown", "", "SQL Server Error: Table unknown"},
        {0x65, "", "the earlier one", "the earlier one"},
        {0x63, "", "", "dbExpress Error: Unknown Error Code '99'"},
        {200, "", "", "dbExpress Error: Unknown Error Code '200'"},
    };
    for (const auto& c : cases) {
        std::string last = c.last;
        EXPECT_EQ(db::ComposeDriverMessage(c.code, c.driver, last), c.message);
        EXPECT_EQ(last, c.message);
    }
}

class QueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        CopyStandardDatabase(dir_ / "q.fdb", "NONE", false);
        db_ = std::make_unique<Db>(dir_, Settings{(dir_ / "q.fdb").string()});
    }
    std::string ErrorOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const core::Error& e) {
            return e.message();
        }
        return "<no error>";
    }
    db::Connection& c() { return db_->connection; }

    TempDir dir_;
    std::unique_ptr<Db> db_;
};

TEST_F(QueryTest, LinesAndParameterLookUp) {
    db::Query q(c(), "SQLQuery2");
    EXPECT_EQ(ErrorOf([&] { q.paramByName("PROVIDER_ID"); }), "SQLQuery2: Parameter 'PROVIDER_ID' not found");
    q.addLine("SELECT provider_id,provider_name FROM PROVIDER");
    EXPECT_EQ(ErrorOf([&] { q.paramByName("PROVIDER_ID"); }), "SQLQuery2: Parameter 'PROVIDER_ID' not found");
    q.addLine("WHERE provider_id = :provider_id  ");
    EXPECT_EQ(q.text(), "SELECT provider_id,provider_name FROM PROVIDER\r\nWHERE provider_id = :provider_id  \r\n");
    EXPECT_EQ(q.paramByName("PROVIDER_ID").name(), "provider_id");
    // A value set before a further line is added survives the rebuild.
    q.paramByName("provider_id").setValue("S1");
    q.addLine("AND 1 = 1");
    EXPECT_EQ(q.params().size(), 1u);
    EXPECT_EQ(std::get<std::string>(q.paramByName("PROVIDER_ID").value()), "S1");
    q.clearLines();
    EXPECT_TRUE(q.params().empty());
    EXPECT_EQ(q.text(), "");
}

TEST_F(QueryTest, RepeatedMarkerLeavesTheSecondWithoutValue) {
    db::Query q(c(), "SQLQuery1");
    q.addLine("SELECT * FROM PRODUCT WHERE PROD_ID = :CODE OR PROD_BARCODE = :CODE");
    ASSERT_EQ(q.params().size(), 2u);
    q.paramByName("CODE").setValue("X");
    EXPECT_EQ(ErrorOf([&] { q.open(); }), "No value for parameter 'CODE'");
    EXPECT_FALSE(q.active());
}

TEST_F(QueryTest, OpenReadAndEmptyResults) {
    db_->exec("INSERT INTO PROVIDER (PROVIDER_ID, PROVIDER_NAME) VALUES ('S1', :N)", {B5("大同")});
    db::Query q(c(), "SQLQuery2");
    EXPECT_TRUE(q.isEmpty());  // closed
    EXPECT_EQ(ErrorOf([&] { q.fieldText("PROVIDER_NAME"); }), "SQLQuery2: Field 'PROVIDER_NAME' not found");
    q.addLine("SELECT provider_id,provider_name FROM PROVIDER WHERE provider_id = :provider_id  ");
    q.paramByName("PROVIDER_ID").setValue("S1");
    q.open();
    EXPECT_FALSE(q.isEmpty());
    EXPECT_EQ(q.fieldText("Provider_Name"), B5("大同"));
    EXPECT_EQ(ErrorOf([&] { q.fieldText("PHONE"); }), "SQLQuery2: Field 'PHONE' not found");
    q.open();  // open already: nothing happens
    EXPECT_EQ(ErrorOf([&] { q.execute(); }), "SQLQuery2: Cannot perform this operation on an open dataset");
    q.close();
    q.paramByName("PROVIDER_ID").setValue("none");
    q.open();
    EXPECT_TRUE(q.isEmpty());
    EXPECT_EQ(q.fieldText("PROVIDER_NAME"), "");
}

TEST_F(QueryTest, EmptyTextAndNoCursor) {
    db::Query q(c(), "SQLQuery1");
    EXPECT_EQ(ErrorOf([&] { q.open(); }), "Missing query, table name or procedure name");
    EXPECT_EQ(ErrorOf([&] { q.execute(); }), "Unable to execute Query");
    q.addLine("INSERT INTO PROD_ITEM (PD_ITEMID) VALUES ('K1')");
    EXPECT_EQ(ErrorOf([&] { q.open(); }), "SQLQuery1: Cursor not returned from Query");
    EXPECT_FALSE(q.active());
}

// Empty text is sent as an empty string, never as null; the small constants go
// as 16-bit integers and prices as doubles, and the server converts them.
TEST_F(QueryTest, ValuesReachTheServerWithTheirTypes) {
    db::Query q(c(), "SQLQuery1");
    q.addLine("INSERT INTO PRODUCT (PROD_ID, PROD_SCALE, U_DIS, PSALE_PRICE, FIRST_COST, PROVIDER_ID2)");
    q.addLine("VALUES (:PROD_ID, :PROD_SCALE, :U_DIS, :PSALE_PRICE, :FIRST_COST, :PROVIDER_ID2)");
    q.paramByName("PROD_ID").setValue("V1");
    q.paramByName("PROD_SCALE").setValue(std::string());
    q.paramByName("U_DIS").setValue(std::int8_t{100});
    q.paramByName("PSALE_PRICE").setValue(12.34567);
    q.paramByName("FIRST_COST").setValue(0.1);
    // A null alone gives no type ("No value for parameter"); after a text it is a null text.
    q.paramByName("PROVIDER_ID2").setValue(db::Null{});
    EXPECT_EQ(ErrorOf([&] { q.execute(); }), "No value for parameter 'PROVIDER_ID2'");
    q.paramByName("PROVIDER_ID2").setValue("x");
    q.paramByName("PROVIDER_ID2").setValue(db::Null{});
    EXPECT_EQ(q.execute(), 1);
    EXPECT_EQ(db_->count("WHERE PROD_SCALE = '' AND PROD_SCALE IS NOT NULL AND PROVIDER_ID2 IS NULL"), 1);
    EXPECT_EQ(db_->value("SELECT * FROM PRODUCT", "U_DIS"), "100");
    EXPECT_EQ(db_->value("SELECT * FROM PRODUCT", "PSALE_PRICE"), "12.3457");  // NUMERIC(15,4), rounded
    EXPECT_EQ(db_->value("SELECT * FROM PRODUCT", "FIRST_COST"), "0.1");
    // Too large for a 16-bit parameter: refused before anything is sent.
    q.paramByName("PROD_ID").setValue("V2");
    q.paramByName("U_DIS").setValue(std::int32_t{100000});
    EXPECT_EQ(ErrorOf([&] { q.execute(); }), "Could not convert variant of type (Integer) into type (Smallint)");
    EXPECT_EQ(db_->count(), 1);
}

TEST_F(QueryTest, ServerRefusalsReadAsTheServersMessage) {
    db::Query q(c(), "SQLQuery1");
    q.addLine("SELECT * FROM NO_SUCH_TABLE");
    const std::string first = ErrorOf([&] { q.open(); });
    EXPECT_EQ(first.rfind("SQL Server Error: Dynamic SQL Error\n", 0), 0u) << first;
    EXPECT_NE(first.find("Table unknown\nNO_SUCH_TABLE"), std::string::npos) << first;
    // Not kept by the cache: it fails again at the same point with the same message.
    EXPECT_EQ(ErrorOf([&] { q.open(); }), first);
    EXPECT_EQ(q.lastMessage(), first);

    db_->exec("INSERT INTO PRODUCT (PROD_ID) VALUES ('DUP')");
    const std::string dup = ErrorOf([&] { db_->exec("INSERT INTO PRODUCT (PROD_ID) VALUES ('DUP')"); });
    EXPECT_EQ(dup,
              "SQL Server Error: violation of PRIMARY or UNIQUE KEY constraint \"PK_PRODUCT\" on table \"PRODUCT\"\n"
              "Problematic key value is (\"PROD_ID\" = 'DUP')");
}

TEST_F(QueryTest, SameTextIsPreparedOnce) {
    db::Query q1(c(), "SQLQuery1");
    db::Query q2(c(), "SQLQuery2");
    const int before = c().prepareCount();
    for (int i = 0; i < 5; ++i) {
        for (db::Query* q : {&q1, &q2}) {
            q->close();
            q->clearLines();
            q->addLine("SELECT * FROM PRODUCT WHERE :CODE IN (PROD_ID, PROD_BARCODE)");
            q->paramByName("CODE").setValue("X");
            q->open();
        }
    }
    // Both are open at once at the end: two statements of the same text.
    EXPECT_TRUE(q1.active() && q2.active());
    EXPECT_EQ(c().prepareCount() - before, 2);
}

// Each execute is committed when it returns: another attachment sees the row at
// once, and a failure later does not take it back.
TEST_F(QueryTest, EveryExecuteCommitsOnItsOwn) {
    Db other(dir_, Settings{(dir_ / "q.fdb").string()});
    db_->exec("INSERT INTO PRODUCT (PROD_ID) VALUES ('A1')");
    EXPECT_EQ(other.count("WHERE PROD_ID = 'A1'"), 1);
    EXPECT_NE(ErrorOf([&] { db_->exec("INSERT INTO PRODUCT (PROD_ID) VALUES ('A1')"); }), "<no error>");
    db_.reset();
    EXPECT_EQ(other.count("WHERE PROD_ID = 'A1'"), 1);
}

// Dates at the ends of Firebird's range, its day 0 (1858-11-17), the sheets' day 0
// (1899-12-30), the turn of the Unix epoch and the leap-year rules of the
// centuries, all as Firebird writes them. Each must come back from the server, and
// arrive at it, as the same day: an earlier day count stood one day off the
// server's, which a round trip through the query object alone could not see.
const char* const kEdgeDates[] = {
    "0001-01-01", "0001-03-01", "1582-10-15", "1600-02-29", "1700-02-28", "1700-03-01",
    "1858-11-16", "1858-11-17", "1858-11-18", "1899-12-30", "1900-02-28", "1900-03-01",
    "1969-12-31", "1970-01-01", "2000-02-29", "2000-03-01", "2024-12-31", "9999-12-31",
};

// The locale's default text of a date Firebird writes as YYYY-MM-DD.
std::string Stamp(std::string firebirdText) {
    std::replace(firebirdText.begin(), firebirdText.end(), '-', '/');
    return firebirdText;
}

// What the server sends for DATE, TIMESTAMP and TIME columns reads as the
// locale's date and time text; a timestamp at midnight shows the date alone.
TEST_F(QueryTest, EdgeDatesReadFromTheServer) {
    core::SetLocaleSettings(core::LocaleSettings{});
    for (const char* d : kEdgeDates) {
        db::Query q(c(), "SQLQuery1");
        const std::string day = d;
        q.addLine("SELECT CAST('" + day + "' AS DATE) AS D,");
        q.addLine("CAST('" + day + " 00:00:00' AS TIMESTAMP) AS M,");
        q.addLine("CAST('" + day + " 23:59:59.9999' AS TIMESTAMP) AS L FROM RDB$DATABASE");
        q.open();
        ASSERT_FALSE(q.isEmpty()) << d;
        EXPECT_EQ(q.fieldText("D"), Stamp(d)) << d;
        EXPECT_EQ(q.fieldText("M"), Stamp(d)) << d;
        EXPECT_EQ(q.fieldText("L"), Stamp(d) + " 23:59:59") << d;
    }
    db::Query q(c(), "SQLQuery1");
    q.addLine("SELECT CAST('00:00:00' AS TIME) AS A, CAST('13:04:09.5' AS TIME) AS B,");
    q.addLine("CAST('23:59:59.9999' AS TIME) AS C FROM RDB$DATABASE");
    q.open();
    EXPECT_EQ(q.fieldText("A"), "00:00:00");
    EXPECT_EQ(q.fieldText("B"), "13:04:09");
    EXPECT_EQ(q.fieldText("C"), "23:59:59");
}

// A moment parameter goes to the server as a timestamp, milliseconds included.
TEST_F(QueryTest, EdgeDatesSentToTheServer) {
    for (const char* d : kEdgeDates) {
        int year = 0, month = 0, day = 0;
        ASSERT_EQ(std::sscanf(d, "%d-%d-%d", &year, &month, &day), 3) << d;
        db::Query q(c(), "SQLQuery1");
        q.addLine("SELECT CAST(CAST(:T AS TIMESTAMP) AS VARCHAR(30)) AS S FROM RDB$DATABASE");
        q.paramByName("T").setValue(core::Moment{year, month, day, 13, 4, 9, 987});
        q.open();
        ASSERT_FALSE(q.isEmpty()) << d;
        EXPECT_EQ(q.fieldText("S"), std::string(d) + " 13:04:09.9870") << d;
    }
}

// The existence check is answered from the indexes of both columns.
TEST_F(QueryTest, ExistenceCheckUsesBothIndexes) {
    db::Query q(c(), "SQLQuery1");
    q.addLine("SELECT * FROM PRODUCT WHERE :CODE IN (PROD_ID, PROD_BARCODE)");
    q.paramByName("CODE").setValue("X");
    q.open();
    const std::string plan = q.plan();
    EXPECT_NE(plan.find("PK_PRODUCT"), std::string::npos) << plan;
    EXPECT_NE(plan.find("IX_PRODUCT_BARCODE"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("NATURAL"), std::string::npos) << plan;
}

}  // namespace
