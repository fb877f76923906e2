// Undoing a write from its report, against real databases: the write is made by
// the product writer, the undo reads its report (also in the text form a saved
// report comes back in) and deletes what is still as written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <stdexcept>

#include "DbTestSupport.h"
#include "ScriptedPrompts.h"
#include "ShopDatabaseTest.h"
#include "core/Error.h"
#include "core/WorkingTables.h"
#include "db/ProductRow.h"
#include "db/Session.h"
#include "db/SessionObjects.h"
#include "db/Undo.h"
#include "db/Writer.h"

namespace {

using namespace dbtest;
using core::Outcome;

class Undo : public ShopDatabaseTest {
protected:
    void SetUp() override {
        ShopDatabaseTest::SetUp();
        if (IsSkipped()) return;
        // Products the store had before the write.
        admin_->exec(
            "INSERT INTO PRODUCT (PROD_ID, PROD_BARCODE, PROD_NAME, PSALE_PRICE) VALUES ('EX001', '4710001', :N, 7.5)",
            {B5("舊商品")});
        admin_->exec("INSERT INTO PRODUCT (PROD_ID, PROD_NAME, PSALE_PRICE) VALUES ('EX002', :N, 12.3457)",
                     {B5("舊文具")});
    }

    // Stages the products and writes them; the report is the write's.
    core::Report Write(const std::vector<StagedProduct>& products) {
        for (const StagedProduct& p : products) Stage(product_, p);
        core::Report report;
        db::WriteProducts(*session_, product_, prompts_, report, db::WriteMode::Write);
        prompts_.progressTrace.clear();
        return report;
    }

    core::Report UndoWrite(const core::Report& report) { return db::UndoWrite(*session_, report, prompts_); }

    // Every row of PRODUCT, all columns, in PROD_ID order.
    std::vector<std::string> Products() {
        db::Query q(admin_->connection, "Snapshot");
        q.addLine("SELECT * FROM PRODUCT ORDER BY PROD_ID");
        std::vector<std::string> rows;
        for (q.open(); !q.eof(); q.next()) {
            std::string row;
            for (int i = 0; i < q.columnCount(); ++i)
                row += q.columnName(i) + "=" +
                       (q.fieldIsNull(q.columnName(i)) ? "<null>" : q.fieldText(q.columnName(i))) + ";";
            rows.push_back(row);
        }
        return rows;
    }

    std::vector<std::string> Ids() {
        std::vector<std::string> ids;
        for (const std::string& row : Products()) ids.push_back(row.substr(8, row.find(';') - 8));  // "PROD_ID=..."
        return ids;
    }
};

std::vector<Outcome> Outcomes(const core::Report& r) {
    std::vector<Outcome> v;
    for (const auto& l : r.lines) v.push_back(l.outcome);
    return v;
}

// The written values of a line as a saved report brings them back: each through
// its text form, and the columns in another order.
core::Report AsSavedAndReadBack(const core::Report& report) {
    core::Report back = report;
    std::reverse(back.writtenColumns.begin(), back.writtenColumns.end());
    for (core::ReportLine& line : back.lines) {
        if (line.written.empty()) continue;
        std::vector<std::string> values;
        for (const std::string& name : back.writtenColumns) {
            const db::InsertColumn& c = db::kInsertColumns[db::InsertColumnIndex(name)];
            const std::string text(line.written.at(static_cast<std::size_t>(db::InsertColumnIndex(name))));
            values.push_back(db::ValueText(c, db::ValueFromText(c, text)));
            EXPECT_EQ(values.back(), text) << name;
        }
        line.written = values;
    }
    return back;
}

// Undone rows leave PRODUCT as it was: the products from before the write keep
// every column, the written ones are gone, the skipped record is not touched. A
// price with more places than its NUMERIC(15,4) column was stored rounded and is
// still recognised as written. The undo connects first when it is not connected.
TEST_P(Undo, DeletesWhatTheWriteInsertedAndNothingElse) {
    Connect();
    const std::vector<std::string> before = Products();
    core::Report write = Write({
        {.id = "N001",
         .barcode = "4710099",
         .name = B5("藍色原子筆"),
         .storePrice = 12.34567,
         .salePrice = 0.1 + 0.2,
         .firstCost = 33.3,
         .provider = "S001",
         .unit = B5("支"),
         .category = "A01",
         .author = "  Lin  "},
        {.id = "EX001"},  // known: the write skips it, and the undo with it (like the note that ends the write)
        {.id = B5("Ｎ００２"), .name = B5("許功蓋"), .salePrice = std::nullopt, .firstCost = std::nullopt},
        {.id = "N003", .storePrice = 0, .provider = "S999"},
    });
    ASSERT_EQ(Outcomes(write), (std::vector<Outcome>{Outcome::Written, Outcome::Known, Outcome::Written,
                                                     Outcome::Written, Outcome::Note}));
    EXPECT_EQ(admin_->value("SELECT PSALE_PRICE FROM PRODUCT WHERE PROD_ID = 'N001'", "PSALE_PRICE"), "12.3457");
    EXPECT_EQ(write.lines[0].written[static_cast<std::size_t>(db::InsertColumnIndex("PSALE_PRICE"))], "12.34567");

    session_->SQLConnection1.close();
    const core::Report undo = UndoWrite(AsSavedAndReadBack(write));

    EXPECT_EQ(Products(), before);
    EXPECT_EQ(undo.kind, core::Report::Kind::Undo);
    EXPECT_EQ(undo.database, settings_.database);
    ASSERT_EQ(Outcomes(undo), (std::vector<Outcome>{Outcome::Undone, Outcome::Undone, Outcome::Undone}));
    for (std::size_t i = 0; i < undo.lines.size(); ++i) {
        const core::ReportLine& w = write.lines[i == 0 ? 0 : i + 1];
        EXPECT_EQ(undo.lines[i].sheetRow, w.sheetRow);
        EXPECT_EQ(undo.lines[i].code, w.code);
        EXPECT_EQ(undo.lines[i].barcode, w.barcode);
        EXPECT_EQ(undo.lines[i].name, w.name);
        EXPECT_EQ(undo.lines[i].explanation, "");
    }
    EXPECT_EQ(prompts_.progressMaximum, 3);
    EXPECT_EQ(prompts_.progressTrace, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(session_->SQLConnection1.inTransaction());
}

// Rows changed since the write (by a sale or by hand) and rows already gone are
// kept with the reason; what is still as written goes. Any update keeps the row,
// also one of columns the insert never sets (a sale's MEMO, LAST_SALE_DATE and
// STOCK_AMOUNT) and one that puts the very values back: its record version is no
// longer the write's. Where insert columns differ, they are named. A SMALLINT
// value of the report is compared as the 16-bit value it is (356 is not 100).
TEST_P(Undo, KeepsRowsChangedOrGoneSinceTheWrite) {
    Connect();
    struct Case {
        const char* id;
        const char* edit;  // run after the write; %s for the id
        Outcome outcome;
        std::string explanation;
        const char* writtenPrice = nullptr;     // the report's PSALE_PRICE replaced by this text
        const char* writtenDiscount = nullptr;  // the report's U_DIS (SMALLINT, written 100) replaced
    };
    const Case cases[] = {
        {"C1", "UPDATE PRODUCT SET PSALE_PRICE = 99 WHERE PROD_ID = '%s'", Outcome::Kept,
         B5("此商品在寫入後已被修改：PSALE_PRICE")},
        {"C2", "DELETE FROM PRODUCT WHERE PROD_ID = '%s'", Outcome::Kept, B5("此商品已不存在")},
        {"C3", "UPDATE PRODUCT SET PROD_NAME = 'x', STOCK_QTY = 'N', PROVIDER_ID2 = NULL WHERE PROD_ID = '%s'",
         Outcome::Kept, B5("此商品在寫入後已被修改：PROD_NAME、STOCK_QTY、PROVIDER_ID2")},
        {"C4", "UPDATE PRODUCT SET MEMO = 'x', LAST_SALE_DATE = CURRENT_DATE, STOCK_AMOUNT = 42 WHERE PROD_ID = '%s'",
         Outcome::Kept, B5("此商品在寫入後已被修改")},
        {"C5", nullptr, Outcome::Kept, "'12,5' is not a valid value for PSALE_PRICE", "12,5"},
        {"C6", nullptr, Outcome::Undone, ""},
        {"C7", "UPDATE PRODUCT SET PSALE_PRICE = PSALE_PRICE, PROD_NAME = PROD_NAME || '  ' WHERE PROD_ID = '%s'",
         Outcome::Kept, B5("此商品在寫入後已被修改")},
        {"C8", nullptr, Outcome::Kept, B5("此商品在寫入後已被修改：U_DIS"), nullptr, "356"},
        {"C9", nullptr, Outcome::Kept, "'70000' is not a valid value for U_DIS", nullptr, "70000"},
    };
    std::vector<StagedProduct> staged;
    for (const Case& c : cases) staged.push_back({.id = c.id, .name = "pen", .storePrice = 12.5});
    core::Report write = Write(staged);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        if (c.edit) {
            std::string sql = c.edit;
            sql.replace(sql.find("%s"), 2, c.id);
            admin_->exec(sql);
        }
        if (c.writtenPrice)
            write.lines[i].written.set(static_cast<std::size_t>(db::InsertColumnIndex("PSALE_PRICE")), c.writtenPrice);
        if (c.writtenDiscount)
            write.lines[i].written.set(static_cast<std::size_t>(db::InsertColumnIndex("U_DIS")), c.writtenDiscount);
    }

    const core::Report undo = UndoWrite(write);

    ASSERT_EQ(undo.lines.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(undo.lines[i].code, cases[i].id);
        EXPECT_EQ(undo.lines[i].outcome, cases[i].outcome) << cases[i].id;
        EXPECT_EQ(undo.lines[i].explanation, cases[i].explanation) << cases[i].id;
    }
    EXPECT_EQ(Ids(), (std::vector<std::string>{"C1", "C3", "C4", "C5", "C7", "C8", "C9", "EX001", "EX002"}));
    EXPECT_EQ(admin_->value("SELECT MEMO FROM PRODUCT WHERE PROD_ID = 'C4'", "MEMO"), "x");
    EXPECT_EQ(admin_->value("SELECT PSALE_PRICE FROM PRODUCT WHERE PROD_ID = 'C1'", "PSALE_PRICE"), "99");
}

// A delete the database refuses (a sale line refers to the product) keeps that
// row with the database's message; the other deletes of the same transaction
// stand and are committed.
TEST_P(Undo, RowReferencedFromAnotherTableIsKept) {
    admin_->exec(
        "CREATE TABLE SALE_LINE (LINE_ID INTEGER NOT NULL PRIMARY KEY, "
        "PROD_ID VARCHAR(20) CONSTRAINT FK_SALE_PRODUCT REFERENCES PRODUCT (PROD_ID))");
    Connect();
    core::Report write = Write({{.id = "F1"}, {.id = "F2"}, {.id = "F3"}});
    admin_->exec("INSERT INTO SALE_LINE (LINE_ID, PROD_ID) VALUES (1, 'F2')");

    const core::Report undo = UndoWrite(write);

    EXPECT_EQ(Outcomes(undo), (std::vector<Outcome>{Outcome::Undone, Outcome::Kept, Outcome::Undone}));
    EXPECT_EQ(undo.lines.at(1).explanation.rfind(
                  "SQL Server Error: violation of FOREIGN KEY constraint \"FK_SALE_PRODUCT\"", 0),
              0u)
        << undo.lines.at(1).explanation;
    EXPECT_EQ(Ids(), (std::vector<std::string>{"EX001", "EX002", "F2"}));
    EXPECT_FALSE(session_->SQLConnection1.inTransaction());
}

// A report that is not of a write, or of another database, is refused before
// anything is deleted.
TEST_P(Undo, RefusesReportsOfNoWriteOrOfAnotherDatabase) {
    Connect();
    core::Report write = Write({{.id = "W1"}, {.id = "W2"}});
    const std::vector<std::string> written = Products();
    Stage(product_, {.id = "W3"});
    core::Report check;
    db::WriteProducts(*session_, product_, prompts_, check, db::WriteMode::Check);
    ASSERT_EQ(check.count(Outcome::WouldWrite), 1);

    const std::string notWrite = B5("此報告不是寫入報告");
    struct Case {
        const char* name;
        std::function<core::Report()> report;
        std::string message;
    };
    const Case cases[] = {
        {"check", [&] { return check; }, notWrite},
        {"another database behind the setting",
         [&] {
             core::Report r = write;
             r.databaseIdentity = "2001-01-01 00:00:00.0000";
             return r;
         },
         B5("此報告屬於另一個資料庫")},
        {"a report without identity, of another setting",
         [&] {
             core::Report r = write;
             r.databaseIdentity.clear();
             r.versioned = false;
             r.database = "/srv/other/shop.fdb";
             return r;
         },
         B5("此報告屬於另一個資料庫")},
        {"edited",
         [&] {
             core::Report r = write;
             r.seal = core::Report::Seal::Edited;
             return r;
         },
         B5("報告內容已被修改，無法復原")},
        {"a column missing",
         [&] {
             core::Report r = write;
             r.writtenColumns.pop_back();
             return r;
         },
         notWrite},
        {"a column twice",
         [&] {
             core::Report r = write;
             r.writtenColumns.back() = "prod_id";
             return r;
         },
         notWrite},
    };
    for (const Case& c : cases) {
        try {
            UndoWrite(c.report());
            ADD_FAILURE() << c.name << ": the undo ran";
        } catch (const core::Error& e) {
            EXPECT_EQ(e.kind(), core::ErrorKind::DatabaseError) << c.name;
            EXPECT_EQ(Hex(e.message()), Hex(c.message)) << c.name;
        }
        EXPECT_EQ(Products(), written) << c.name;
        EXPECT_FALSE(session_->SQLConnection1.inTransaction()) << c.name;
    }
}

// The undo in blocks gives what the row-by-row rule gives, line for line, on the
// same kind of report: two sets of products written together (A and B), each
// row of A edited, referenced or left as its twin in B is, the report's lines
// changed alike; A undone row by row, B in blocks. Among them: rows untouched,
// rows changed in an insert column or in another one, rows gone, rows a sale
// refers to, a report value a block cannot carry (longer than its column), a
// SMALLINT changed in the report, lines never settled (their row there, or not),
// a version that is no number.
TEST_P(Undo, BlocksGiveWhatTheRowByRuleGives) {
    admin_->exec(
        "CREATE TABLE SALE_LINE (LINE_ID INTEGER NOT NULL PRIMARY KEY, "
        "PROD_ID VARCHAR(20) CONSTRAINT FK_SALE_PRODUCT REFERENCES PRODUCT (PROD_ID))");
    Connect();
    constexpr int kPerSet = 90;
    std::vector<StagedProduct> staged;
    for (const char* set : {"A", "B"})
        for (int i = 0; i < kPerSet; ++i) staged.push_back({.id = set + std::to_string(i), .name = "pen"});
    core::Report write = Write(staged);
    ASSERT_EQ(write.count(Outcome::Written), 2 * kPerSet);
    int sale = 0;
    auto line = [&](const std::string& id) -> core::ReportLine& {
        for (core::ReportLine& l : write.lines)
            if (l.code == id) return l;
        throw std::runtime_error(id);
    };
    auto setValue = [](core::ReportLine& l, const char* column, const std::string& v) {
        l.written.set(static_cast<std::size_t>(db::InsertColumnIndex(column)), v);
    };
    for (int i = 0; i < kPerSet; ++i) {
        for (const char* set : {"A", "B"}) {
            const std::string id = set + std::to_string(i);
            core::ReportLine& l = line(id);
            switch (i % 10) {
                case 1: admin_->exec("UPDATE PRODUCT SET PSALE_PRICE = 99 WHERE PROD_ID = '" + id + "'"); break;
                case 2: admin_->exec("UPDATE PRODUCT SET MEMO = 'sold' WHERE PROD_ID = '" + id + "'"); break;
                case 3: admin_->exec("DELETE FROM PRODUCT WHERE PROD_ID = '" + id + "'"); break;
                case 4:
                    admin_->exec("INSERT INTO SALE_LINE (LINE_ID, PROD_ID) VALUES (" + std::to_string(++sale) + ", '" +
                                 id + "')");
                    break;
                case 5: setValue(l, "PROD_NAME", std::string(300, 'x')); break;
                case 6: setValue(l, "U_DIS", "356"); break;
                case 7: l.outcome = Outcome::Pending; break;
                case 8:
                    l.outcome = Outcome::Pending;
                    admin_->exec("DELETE FROM PRODUCT WHERE PROD_ID = '" + id + "'");
                    break;
                case 9:
                    if (i == 9) l.recordVersion = "x";
                    break;
                default: break;
            }
        }
    }
    auto only = [&](char set) {
        core::Report r = write;
        r.lines.erase(std::remove_if(r.lines.begin(), r.lines.end(),
                                     [&](const core::ReportLine& l) { return l.code.empty() || l.code[0] != set; }),
                      r.lines.end());
        return r;
    };
    const core::Report byRow = db::UndoWrite(*session_, only('A'), prompts_, db::UndoOptions{.perRow = true});
    const core::Report inBlocks = db::UndoWrite(*session_, only('B'), prompts_);
    ASSERT_EQ(byRow.lines.size(), inBlocks.lines.size());
    int undone = 0;
    for (std::size_t i = 0; i < byRow.lines.size(); ++i) {
        const core::ReportLine &a = byRow.lines[i], &b = inBlocks.lines[i];
        EXPECT_EQ(a.code.substr(1), b.code.substr(1));
        EXPECT_EQ(a.outcome, b.outcome) << a.code;
        std::string explanation = a.explanation;
        for (std::size_t at = explanation.find('A'); at != std::string::npos; at = explanation.find('A', at + 1))
            if (at + 1 < explanation.size() && std::isdigit(static_cast<unsigned char>(explanation[at + 1])))
                explanation[at] = 'B';
        EXPECT_EQ(explanation, b.explanation) << a.code;
        undone += a.outcome == Outcome::Undone ? 1 : 0;
    }
    EXPECT_EQ(undone, 26);  // untouched (9), never settled but there (9), untouched with a version (8)
    EXPECT_EQ(admin_->count("WHERE PROD_ID LIKE 'A%'"), admin_->count("WHERE PROD_ID LIKE 'B%'"));
    EXPECT_EQ(admin_->count("WHERE PROD_ID LIKE 'B%'"), kPerSet - undone - 2 * (kPerSet / 10));
}

// The database itself decides whose report it is: the same database under
// another name in the settings is undone, with a note; a database restored from
// a backup behind the same setting is another one (its creation stamp is new)
// and is refused, nothing deleted.
TEST_P(Undo, TheDatabaseItselfDecidesNotItsName) {
    Connect();
    core::Report write = Write({{.id = "I1"}, {.id = "I2"}});
    ASSERT_FALSE(write.databaseIdentity.empty());
    core::Report renamed = write;
    renamed.database = "shop-alias";
    const core::Report undo = UndoWrite(renamed);
    ASSERT_EQ(Outcomes(undo), (std::vector<Outcome>{Outcome::Undone, Outcome::Undone, Outcome::Note}));
    EXPECT_NE(undo.lines[2].explanation.find("shop-alias"), std::string::npos);
    EXPECT_EQ(Ids(), (std::vector<std::string>{"EX001", "EX002"}));
}

TEST_P(Undo, ARestoredCopyBehindTheSameSettingIsRefused) {
    if (GetParam().server) GTEST_SKIP() << "gbak restores the file embedded";
    Connect();
    core::Report write = Write({{.id = "R1"}});
    session_->SQLConnection1.close();
    admin_->connection.close();
    const fs::path file = dir_ / "shop.fdb", backup = dir_ / "shop.fbk";
    ASSERT_EQ(std::system(("gbak -b -user SYSDBA '" + file.string() + "' '" + backup.string() + "'").c_str()), 0);
    ASSERT_EQ(std::system(("gbak -rep -user SYSDBA '" + backup.string() + "' '" + file.string() + "'").c_str()), 0);
    try {
        UndoWrite(write);
        ADD_FAILURE() << "the undo ran";
    } catch (const core::Error& e) {
        EXPECT_EQ(Hex(e.message()), Hex(B5("此報告屬於另一個資料庫")));
    }
    EXPECT_EQ(admin_->count("WHERE PROD_ID = 'R1'"), 1);
}

// A report undone once deletes nothing when undone again, also after the same
// sheet was written anew (within the same second: the stamps are the same): the
// new rows have versions of their own.
TEST_P(Undo, ASecondUndoDeletesNothing) {
    Connect();
    const core::Report first = Write({{.id = "S1"}, {.id = "S2"}});
    EXPECT_EQ(UndoWrite(first).count(Outcome::Undone), 2);
    product_.emptyDataSet();
    const core::Report second = Write({{.id = "S1"}, {.id = "S2"}});
    ASSERT_EQ(second.count(Outcome::Written), 2);
    core::Report again = first;
    // The same second: every written value of the first write is that of the second.
    for (std::size_t i = 0; i < again.lines.size(); ++i)
        if (!again.lines[i].written.empty()) again.lines[i].written = second.lines[i].written;
    const core::Report undo = UndoWrite(again);
    EXPECT_EQ(Outcomes(undo), (std::vector<Outcome>{Outcome::Kept, Outcome::Kept}));
    EXPECT_EQ(undo.lines[0].explanation, B5("此商品在寫入後已被修改"));
    EXPECT_EQ(admin_->count("WHERE PROD_ID IN ('S1', 'S2')"), 2);
}

// A report made before record versions were kept is undone by its 67 written
// values, with a note that says so.
TEST_P(Undo, AReportWithoutVersionsIsUndoneByItsValues) {
    Connect();
    core::Report write = Write({{.id = "O1"}, {.id = "O2"}});
    write.versioned = false;
    write.databaseIdentity.clear();
    for (core::ReportLine& line : write.lines) line.recordVersion.clear();
    admin_->exec("UPDATE PRODUCT SET MEMO = 'x' WHERE PROD_ID = 'O2'");
    const core::Report undo = UndoWrite(write);
    ASSERT_EQ(Outcomes(undo), (std::vector<Outcome>{Outcome::Undone, Outcome::Undone, Outcome::Note}));
    EXPECT_NE(undo.lines[2].explanation.find("67"), std::string::npos);
    EXPECT_EQ(Ids(), (std::vector<std::string>{"EX001", "EX002"}));
}

const Target kTargets[] = {
    {"EmbeddedNone", false, "NONE"},
    {"EmbeddedBig5", false, "BIG_5"},
    {"ServerBig5", true, "BIG_5"},
};
INSTANTIATE_TEST_SUITE_P(Db, Undo, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& p) { return std::string(p.param.name); });

}  // namespace
