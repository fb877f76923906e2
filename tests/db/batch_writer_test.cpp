// The batched write against the per-row write: for each sheet of a table, two
// copies of one database, one written record by record and one in batches, end
// with the same rows, the same report and the same error; the check, in one
// rolled-back transaction, gives the same report both ways. Embedded and through
// the server on 127.0.0.1, in character sets NONE and BIG_5.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DbTestSupport.h"
#include "ScriptedPrompts.h"
#include "ShopDatabaseTest.h"
#include "core/Error.h"
#include "core/Text.h"
#include "core/WorkingTables.h"
#include "db/Query.h"
#include "db/Session.h"
#include "db/SessionObjects.h"
#include "db/Writer.h"

namespace {

using namespace dbtest;

// Records per batch in most of these runs: a sheet of ten records makes batches
// of 4, 4 and 2, so that a record can be the first, a middle or the last of its
// batch. A batch of 128 new rows goes in two insert blocks.
constexpr int kBatch = 4;
constexpr int kLargeBatch = 128;

struct Sheet {
    const char* name;
    std::vector<std::string> setup;  // statements run on the database first
    std::vector<StagedProduct> records;
    int batch = kBatch;
};

// Plain new products, N0..N9, with known and unknown suppliers and categories.
std::vector<StagedProduct> Plain(const char* prefix = "N", int count = 10) {
    std::vector<StagedProduct> v;
    for (int i = 0; i < count; ++i) {
        StagedProduct p;
        p.id = prefix + std::to_string(i);
        p.barcode = i % 3 ? "47" + std::to_string(i) : "";
        p.name = B5("許功蓋商品 ") + std::to_string(i);
        p.provider = i % 2 ? "S001" : "S999";
        p.category = i % 4 ? "A01" : "Z99";
        p.author = i % 2 ? "  Lin  " : "";
        p.unit = i % 5 ? B5("盒") : "";
        p.storePrice = 10.25 + i;
        v.push_back(p);
    }
    return v;
}

std::vector<StagedProduct> WithBadName(int record, int count = 10) {
    std::vector<StagedProduct> v = Plain("N", count);
    v[static_cast<std::size_t>(record)].name = "BAD";
    return v;
}

std::vector<Sheet> Sheets() {
    const std::string check = "ALTER TABLE PRODUCT ADD CONSTRAINT CK_NO_BAD CHECK (PROD_NAME <> 'BAD')";
    std::vector<Sheet> sheets;
    sheets.push_back({"clean", {}, Plain()});
    sheets.push_back({"refused first of a batch", {check}, WithBadName(4)});
    sheets.push_back({"refused in the middle of a batch", {check}, WithBadName(5)});
    sheets.push_back({"refused last of a batch", {check}, WithBadName(7)});
    sheets.push_back({"large batches", {}, Plain("L", 150), kLargeBatch});
    sheets.push_back({"refused in the second block of a batch", {check}, WithBadName(100, 150), kLargeBatch});
    {
        // Inside the first batch: the same code, its barcode, the code with a
        // trailing blank and in full-width form, an existing product and barcode.
        std::vector<StagedProduct> v = {
            {.id = "D1", .barcode = "B-D1"},
            {.id = "D1"},
            {.id = "B-D1"},
            {.id = "D1 "},
            {.id = B5("Ｄ１")},
            {.id = "EX001"},
            {.id = "4710001"},
            {.id = "D2", .barcode = "B-D1"},
            {.id = "d1"},
            {.id = "D3", .barcode = "D2"},
        };
        sheets.push_back({"duplicates inside one batch", {}, v});
    }
    {
        // Across batches: records 4.. repeat codes and barcodes of records 0..3.
        std::vector<StagedProduct> v = Plain();
        v[5].id = "N1";
        v[6].id = "472";  // the barcode of N2
        v[8].id = B5("Ｎ３");
        v[9].barcode = "B9";
        v[9].id = "N0 ";
        sheets.push_back({"duplicates across batches", {}, v});
    }
    {
        // The database knows AB123 and 4710001 in half-width form only.
        std::vector<StagedProduct> v = Plain();
        v[1].id = B5("ＡＢ１２３");
        v[2].id = B5("４７１０００１");
        v[3].id = B5("　ＥＸ００１　");
        sheets.push_back({"known only in half-width form",
                          {"INSERT INTO PRODUCT (PROD_ID, PROD_BARCODE, PROD_NAME) VALUES ('AB123', NULL, 'ab')"},
                          v});
    }
    return sheets;
}

// What a run left: its error, its report and the PRODUCT table.
struct RunResult {
    std::string error;
    std::string report;
    std::string rows;
    int progress = 0;
    bool oneByOne = false;                        // some records went by the per-row statements
    std::map<std::string, std::string> versions;  // PROD_ID -> the transaction that wrote the row
};

std::string ReportText(const core::Report& report) {
    std::ostringstream s;
    for (const core::ReportLine& l : report.lines) {
        s << l.record << " | " << static_cast<int>(l.outcome) << " | " << Hex(l.explanation) << " |";
        for (const std::string_view w : l.written) s << " " << Hex(std::string(w));
        s << "\n";
    }
    return s.str();
}

std::string RowsText(db::Connection& c) {
    db::Query q(c, "Dump");
    q.addLine("SELECT * FROM PRODUCT ORDER BY PROD_ID");
    q.open();
    std::ostringstream s;
    for (; !q.eof(); q.next()) {
        for (int i = 0; i < q.columnCount(); ++i)
            s << q.columnName(i) << "="
              << (q.fieldIsNull(q.columnName(i)) ? "<null>" : Hex(q.fieldText(q.columnName(i)))) << " ";
        s << "\n";
    }
    return s.str();
}

class BatchWriter : public ::testing::TestWithParam<Target> {
protected:
    void SetUp() override {
        if (GetParam().server)
            if (auto why = ServerUnavailableReason(); !why.empty()) GTEST_SKIP() << why;
    }

    // The sheet written (or checked) on a fresh copy of the database.
    // How the records go: record by record, in batches, or in batches each
    // written again record by record as a refused one is.
    enum class Path { PerRow, Batched, Fallback };
    RunResult Run(const Sheet& sheet, db::WriteMode mode, Path path) {
        const Target& t = GetParam();
        TempDir dir;
        Settings settings;
        if (t.server) settings.password = *ServerPassword();
        if (*t.attachment) settings.extra.push_back(std::string("ServerCharSet=") + t.attachment);
        const fs::path file = dir / "shop.fdb";
        CopyStandardDatabase(file, t.charset, t.server);
        settings.database = t.server ? "127.0.0.1:" + file.string() : file.string();
        Db admin(dir, settings);
        admin.exec("INSERT INTO PROVIDER (PROVIDER_ID, PROVIDER_NAME) VALUES ('S001', :N)", {B5("大同文具許功")});
        admin.exec("INSERT INTO PROD_ITEM (PD_ITEMID, PD_ITEMNAME) VALUES ('A01', :N)", {B5("文具用品")});
        admin.exec("INSERT INTO PRODUCT (PROD_ID, PROD_BARCODE, PROD_NAME) VALUES ('EX001', '4710001', :N)",
                   {B5("舊商品")});
        for (const std::string& sql : sheet.setup) admin.exec(sql);

        core::Table product("CDS_PRODUCT");
        core::DefineStagingFields(product);
        testing_support::ScriptedPrompts prompts;
        db::SessionPtr session = db::ConnectAndBind(dir.programFile(), product, prompts);
        int row = 2;
        for (const StagedProduct& p : sheet.records) {
            Stage(product, p);
            product.setRecordTag(row++);
        }
        db::WriteOptions options;
        options.mode = mode;
        options.perRow = path == Path::PerRow;
        options.fallback = path == Path::Fallback;
        options.batchSize = sheet.batch;
        options.clock = [] { return core::Moment{2024, 5, 7, 13, 45, 30, 0}; };
        core::Report report;
        RunResult out;
        try {
            db::WriteProducts(*session, product, prompts, report, options);
        } catch (const core::Error& e) {
            out.error = e.message();
        }
        out.report = ReportText(report);
        out.rows = RowsText(admin.connection);
        out.progress = prompts.progressPosition;
        // The batches keep query objects of their own: the session's first one
        // holds a statement only when records went one by one.
        out.oneByOne = !session->SQLQuery1.lines().empty();
        db::Query q(admin.connection, "Versions");
        q.addLine("SELECT PROD_ID, RDB$RECORD_VERSION AS V FROM PRODUCT");
        for (q.open(); !q.eof(); q.next()) out.versions[q.fieldText("PROD_ID")] = q.fieldText("V");
        return out;
    }
};

TEST_P(BatchWriter, GivesThePerRowResultOnEverySheet) {
    for (const Sheet& sheet : Sheets()) {
        for (const db::WriteMode mode : {db::WriteMode::Write, db::WriteMode::Check}) {
            SCOPED_TRACE(std::string(sheet.name) + (mode == db::WriteMode::Check ? ", check" : ", write"));
            const RunResult perRow = Run(sheet, mode, Path::PerRow);
            const RunResult batched = Run(sheet, mode, Path::Batched);
            const RunResult fallback = Run(sheet, mode, Path::Fallback);
            for (const RunResult* r : {&batched, &fallback}) {
                SCOPED_TRACE(r == &batched ? "batched" : "every batch record by record");
                EXPECT_EQ(r->error, perRow.error);
                EXPECT_EQ(r->report, perRow.report);
                EXPECT_EQ(r->rows, perRow.rows);
                EXPECT_EQ(r->progress, perRow.progress);
            }
            // The sheets that refuse a record do refuse it, and only a write ends
            // there; only their refused batch goes again record by record.
            const bool refuses = sheet.setup.size() == 1 && sheet.setup[0].find("CK_NO_BAD") != std::string::npos;
            EXPECT_EQ(!perRow.error.empty(), refuses && mode == db::WriteMode::Write) << perRow.error;
            EXPECT_TRUE(perRow.oneByOne);
            EXPECT_EQ(batched.oneByOne, refuses);
        }
    }
}

// A batch the database refuses is written again record by record in one
// transaction, committed at the refused record: the records before it in the
// batch are written by one transaction, not one each, and after the batches
// before it.
TEST_P(BatchWriter, ARefusedBatchCommitsTheRecordsBeforeTheRefusedOneTogether) {
    const std::string check = "ALTER TABLE PRODUCT ADD CONSTRAINT CK_NO_BAD CHECK (PROD_NAME <> 'BAD')";
    const RunResult r = Run({"refused third of a batch", {check}, WithBadName(7)}, db::WriteMode::Write, Path::Batched);
    ASSERT_FALSE(r.error.empty());
    // Batches of 4: N0..N3, then N4..N7, refused at N7.
    ASSERT_EQ(r.versions.size(), 1u + 7u) << r.rows;
    EXPECT_EQ(r.versions.at("N4"), r.versions.at("N5"));
    EXPECT_EQ(r.versions.at("N5"), r.versions.at("N6"));
    EXPECT_EQ(r.versions.at("N0"), r.versions.at("N3"));
    EXPECT_LT(std::stoll(r.versions.at("N3")), std::stoll(r.versions.at("N4")));
    EXPECT_EQ(r.versions.count("N7"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Db, BatchWriter, ::testing::ValuesIn(kShopTargets),
                         [](const ::testing::TestParamInfo<Target>& p) { return std::string(p.param.name); });

}  // namespace
