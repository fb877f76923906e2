// The title row and the suggested pairs over sheets as suppliers send them: sheets
// built here cell by cell (UTF-8 titles, CP950 cells as the grid holds them), one
// read from a CSV file, and names learned from template files in a temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/workbench/FieldVocabulary.h"
#include "app/workbench/PairSuggestion.h"
#include "core/Cp950.h"
#include "core/WorkingTables.h"
#include "sheet/ReadSheet.h"

namespace {

namespace fs = std::filesystem;
using workbench::LearnedNames;
using workbench::SheetView;
using workbench::SuggestedPair;
using workbench::TargetField;
using Rows = std::vector<std::vector<std::string>>;  // UTF-8, row by row

// Field positions in the staging table.
constexpr int kProdId = 0, kBarcode = 1, kName = 2, kStorePrice = 5, kVipPrice = 6, kCost = 9;

// The list is built once, on the first call, and the tests share it by reference. An index into it
// is the field position that SuggestedPair::field and the constants above use, so the order in
// which the staging table creates its fields decides what every expected string below means.
const std::vector<TargetField>& Fields() {
    static const std::vector<TargetField> fields = [] {
        // The table serves only to derive the field list and is gone when the lambda returns; what
        // stays is the vector made from it.
        core::Table product("CDS_PRODUCT");
        core::CreateStagingTable(product);
        return workbench::TargetFields(product);
    }();
    return fields;
}

// A sheet as the suggestion sees it: titleText the UTF-8 text, cell its CP950 form
// (Simplified characters become "?" there, as the grid would hold them).
SheetView View(Rows rows) {
    // Both callbacks hold this shared pointer, so the rows outlive the call to View, and copies of
    // the view read the same rows. The rows come in by value: a test that passes c.rows hands over
    // a copy and can still compare against its own afterwards.
    auto data = std::make_shared<const Rows>(std::move(rows));
    SheetView view;
    view.rows = static_cast<int>(data->size());
    // The widest row sets the width. In the two-banner case the rows have 1, 7, 8, 8 and 8 cells,
    // so the sheet is 8 columns wide although its first row is a single cell.
    for (const auto& row : *data) view.columns = std::max(view.columns, static_cast<int>(row.size()));
    view.titleText = [data](int col, int row) {
        // A row outside the sheet makes at() throw, which fails the test, while a column past the
        // end of a short row reads as empty text. Rows may thus be written as {} or cut short, but
        // the code under test must keep its row numbers below view.rows.
        const auto& r = data->at(static_cast<std::size_t>(row));
        return static_cast<std::size_t>(col) < r.size() ? r[static_cast<std::size_t>(col)] : std::string();
    };
    view.cell = [data](int col, int row) {
        const auto& r = data->at(static_cast<std::size_t>(row));
        // The same bounds as titleText, but the text goes through the CP950 conversion, so a title
        // such as 货号 differs between the two callbacks. That difference is what the cases with
        // Simplified titles rest on.
        return static_cast<std::size_t>(col) < r.size() ? core::Big5(r[static_cast<std::size_t>(col)]) : std::string();
    };
    return view;
}

// "PROD_ID=0 PROD_NAME=2 ...", in the fields' order.
std::string Describe(const std::vector<SuggestedPair>& pairs) {
    // Nothing is sorted here: the pairs are written in the order they came. The expected strings
    // therefore also check that the suggestion returns its pairs by field position, not by column,
    // as in "SALE_PRICE=5 ... VIP_PRICE=5 FIRST_COST=3".
    std::string out;
    for (const SuggestedPair& p : pairs) {
        if (!out.empty()) out += ' ';
        // The column is the 0-based sheet column. One column may appear under several fields when
        // they share it, for example PSALE_PRICE=1 VIP_PRICE=1.
        out += Fields().at(static_cast<std::size_t>(p.field)).name + "=" + std::to_string(p.column);
    }
    return out;
}

// Here paired holds only field positions, without the columns they were paired with. Tests that
// need known columns call SuggestPairsBeside with a map from field to column instead.
std::string Suggest(const SheetView& sheet, int titleRow, const std::set<int>& paired = {},
                    const LearnedNames& learned = {}) {
    return Describe(workbench::SuggestPairs(sheet, titleRow, Fields(), paired, learned));
}

// The result points into the vector passed in, so the caller must keep that vector in a variable;
// a temporary would leave the pointer dangling. It is null when the field got no pair, which is
// why the tests assert on it before they read ground or title.
const SuggestedPair* PairOf(const std::vector<SuggestedPair>& pairs, int field) {
    for (const SuggestedPair& p : pairs)
        if (p.field == field) return &p;
    return nullptr;
}

// Gives each test a folder of its own, emptied before the test and removed after it, with helpers
// that put raw files and mapping templates into it. The file-based suites further down are aliases
// of this class.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps test runs at the same time apart, and the suite and test names keep
        // tests within one process apart, so no test sees the files of another.
        dir = fs::temp_directory_path() /
              ("itemfeed-pairs-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        // A run that was killed leaves its folder behind, and process ids come round again.
        // Removing first makes sure the test starts empty; on a path that does not exist
        // remove_all does nothing.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // GoogleTest also calls this after a failed ASSERT in the test body, so the folder goes away
    // then too.
    void TearDown() override { fs::remove_all(dir); }

    // Binary mode keeps the line ends and bytes exactly as given.
    void writeBytes(const fs::path& p, std::string_view bytes) const {
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // file is complete before a test reads it.
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // A mapping template as "設定檔儲存" saves it: (field position, source column, title UTF-8).
    void writeTemplate(const fs::path& p, const std::vector<std::tuple<int, int, std::string>>& pairs) const {
        // Creates the table through the same core calls and field name constants as the program,
        // so the file has the mapping layout, then saves one record per pair.
        core::Table mapping(core::kMappingTableName);
        core::CreateMappingTable(mapping);
        for (const auto& [field, col, title] : pairs) {
            // Name and label come from the staging fields, so a test gives only the position:
            // field 5 writes PSALE_PRICE with its label. The at() turns a wrong position into an
            // exception.
            const TargetField& f = Fields().at(static_cast<std::size_t>(field));
            mapping.append();
            mapping.setInteger(mapping.fieldByName("Tar_Col"), field);
            mapping.setString(mapping.fieldByName(core::kTargetFieldNameField), f.name);
            // The label is CP950 already and goes in unchanged, whereas the title below arrives as
            // UTF-8 and has to be converted first.
            mapping.setString(mapping.fieldByName("Tar_DisplayName"), f.label);
            mapping.setInteger(mapping.fieldByName("Src_Col"), col);
            mapping.setString(mapping.fieldByName(core::kSourceFieldNameField), core::Big5(title));
            mapping.post();
        }
        mapping.saveToFile(p);
    }

    fs::path dir;
};

TEST(TargetFields, AreTheStagingFieldsInOrderWithLabelsAndRequiredFlags) {
    const auto& fields = Fields();
    // Fatal on purpose: the checks that follow index the list without bounds checks.
    ASSERT_EQ(fields.size(), static_cast<std::size_t>(core::kStagingFieldCount));
    EXPECT_EQ(fields[0].name, "PROD_ID");
    EXPECT_EQ(fields[0].label, core::Big5("商品編號"));
    EXPECT_TRUE(fields[0].required);
    EXPECT_EQ(fields[3].label, "PROD_SCALE");  // no label: the name stands in
    EXPECT_TRUE(fields[kStorePrice].required && fields[kStorePrice].numeric);
    EXPECT_EQ(fields[14].name, "PROD_ID2");
    // Every vocabulary row names a staging field (or none, for the titles to leave alone).
    for (const auto& row : workbench::FieldVocabulary()) {
        // Rows with an empty field list titles that are recognised in order to be left alone, so
        // there is no staging field to look for.
        if (row.field.empty()) continue;
        EXPECT_TRUE(std::any_of(fields.begin(), fields.end(), [&](const TargetField& f) {
            return f.name == row.field;
        })) << row.field;
        // A row that splits into no names could never match a title, and the loop of the next test
        // would pass over it without a failure.
        EXPECT_FALSE(workbench::SplitNames(row).empty()) << row.field;
    }
}

// Each name of the vocabulary, alone as a title, pairs its own field (none for the
// titles that name no field): no name is shadowed by another field's.
TEST(PairSuggestion, EveryVocabularyNamePairsItsOwnField) {
    for (const auto& row : workbench::FieldVocabulary()) {
        for (const std::string& name : workbench::SplitNames(row)) {
            SCOPED_TRACE(name);
            // The sheet is one cell, with no data rows, so the contents of a column cannot help or
            // hinder: the name alone has to bring the pair.
            const auto pairs = workbench::SuggestPairs(View({{name}}), 0, Fields(), {}, {});
            if (row.field.empty()) {
                // An empty description means no pair at all, not merely none for a particular
                // field.
                EXPECT_EQ(Describe(pairs), "");
                continue;
            }
            ASSERT_FALSE(pairs.empty());
            const SuggestedPair* own = nullptr;
            // Other fields may be paired as well, since one column can serve several: 售價 alone
            // gives both the store price and the member price. Only the presence of the row's own
            // field is required.
            for (const SuggestedPair& p : pairs)
                if (Fields().at(static_cast<std::size_t>(p.field)).name == row.field) own = &p;
            EXPECT_NE(own, nullptr) << Describe(pairs);
        }
    }
}

// --- Sheets as suppliers send them: the title row chosen, then the pairs ---

struct SheetCase {
    // Shown by SCOPED_TRACE when a check fails, so it should tell the cases apart.
    const char* what;
    Rows rows;
    // Counted from 0 over all rows, empty ones included: with {} above the English titles the
    // expected value is 1.
    int titleRow;
    // Compared as a whole, so a pair too many fails just like a missing one. A column that must
    // stay unpaired is tested by its number not appearing.
    std::string pairs;
};

// To check an expected string, count the titles from 0. In the price-change notice 新進價 is column 3
// and gives FIRST_COST=3, 新售價 is column 5 and fills all three selling prices, and the old prices
// in columns 2 and 4 appear nowhere. In the delivery note the price without tax, column 5, becomes
// the cost, and the one with tax, column 6, is left out.
const std::vector<SheetCase>& SheetCases() {
    static const std::vector<SheetCase> cases = {
        {"Traditional titles in row 0",
         {{"貨號", "條碼", "品名", "規格", "定價", "售價", "會員價", "進價", "單位", "廠商", "類別"},
          {"A001", "4710000000011", "原子筆", "0.5mm", "15", "12", "11", "6", "支", "V01", "C1"},
          {"A002", "4710000000028", "筆記本", "A5", "40", "35", "32", "20", "本", "V01", "C2"}},
         0,
         "PROD_ID=0 PROD_BARCODE=1 PROD_NAME=2 PROD_SCALE=3 SALE_PRICE=4 PSALE_PRICE=5 VIP_PRICE=6 PROVIDER_ID=9 "
         "UNITNAME=8 FIRST_COST=7 PD_ITEMID=10"},
        {"two banner lines, moved and extra columns (規格 inserted, 數量, 備註)",
         {{"大華文具股份有限公司 2026 年報價單"},
          {"報價日期：2026/12/01", "", "", "", "", "", "聯絡人：王小姐"},
          {"品名", "規格", "貨號", "數量", "建議售價", "零售價(含稅)", "備註", "國際條碼"},
          {"原子筆", "0.5mm", "A001", "100", "15", "12", "", "4710000000011"},
          {"筆記本", "A5", "A002", "20", "40", "35", "新品", "4710000000028"}},
         2,
         "PROD_ID=2 PROD_BARCODE=7 PROD_NAME=0 PROD_SCALE=1 SALE_PRICE=4 PSALE_PRICE=5 VIP_PRICE=5"},
        {"an empty line above English titles",
         {{},
          {"Item No.", "Description", "EAN", "Unit", "List Price", "Price", "Member Price", "Cost", "Supplier",
           "Category", "Qty", "Remark"},
          {"P-100", "Stapler", "4710000000035", "pc", "9.9", "8.5", "8", "4.2", "S01", "OF", "12", "new"}},
         1,
         "PROD_ID=0 PROD_BARCODE=2 PROD_NAME=1 SALE_PRICE=4 PSALE_PRICE=5 VIP_PRICE=6 PROVIDER_ID=8 UNITNAME=3 "
         "FIRST_COST=7 PD_ITEMID=9"},
        {"Simplified titles",
         {{"货号", "条码", "品名", "规格", "定价", "零售价", "会员价", "进价", "单位", "供应商", "分类", "作者"},
          {"B01", "4711234567899", "记事本", "A5", "40", "35", "32", "20", "本", "V02", "C2", "无"}},
         0,
         "PROD_ID=0 PROD_BARCODE=1 PROD_NAME=2 PROD_SCALE=3 SALE_PRICE=4 PSALE_PRICE=5 VIP_PRICE=6 PROVIDER_ID=9 "
         "UNITNAME=8 FIRST_COST=7 PD_ITEMID=10 AUTHOR=11"},
        {"abbreviations, full-width letters and remarks after the title",
         {{"ＩＴＥＭ　ＮＯ．", "Desc.", "UPC", "MSRP", "單價 NT$", "VIP價", "UOM", "Vendor No."},
          {"X1", "Glue", "471234567896", "3", "2.5", "2.2", "ea", "V9"}},
         0,
         // 單價 is what the shop pays; MSRP, the one retail price, is the store price too.
         "PROD_ID=0 PROD_BARCODE=2 PROD_NAME=1 SALE_PRICE=3 PSALE_PRICE=3 VIP_PRICE=5 PROVIDER_ID=7 UNITNAME=6 "
         "FIRST_COST=4"},
        {"a book list",
         {{"ISBN", "書名", "作者", "譯者", "出版社", "定價", "折扣"},
          {"9789570000016", "小王子", "聖修伯里", "張譯", "大塊", "250", "0.79"},
          {"9789570000023", "夜間飛行", "聖修伯里", "李譯", "大塊", "280", "0.79"}},
         0,
         // The ISBN is the only code; 定價, the only price, is the store price too.
         "PROD_ID=0 PROD_BARCODE=0 PROD_NAME=1 SALE_PRICE=5 PSALE_PRICE=5 VIP_PRICE=5 PUBLISHER=4 AUTHOR=2 "
         "RENDER=3"},
        {"English titles of several words",
         {{"Product Barcode", "Title", "Author Name", "Translator", "Publisher Name", "Brand Name", "Unit Price (NT$)"},
          {"9789860000030", "The Little Prince", "Saint-Exupery", "Chang", "Locus", "Locus", "250"}},
         0,
         // A unit price is the supplier's: no store price on this sheet.
         "PROD_ID=0 PROD_BARCODE=0 PROD_NAME=1 FIRST_COST=6 PUBLISHER=4 AUTHOR=2 RENDER=3"},
        {"the most specific name wins and one column goes to one field",
         {{"商品", "商品條碼", "供應商貨號", "廠商名稱", "廠商編號", "單位售價"},
          {"原子筆", "4710000000011", "ZB-01", "大華", "V01", "12"}},
         0,
         "PROD_ID=2 PROD_BARCODE=1 PROD_NAME=0 PSALE_PRICE=5 VIP_PRICE=5 PROVIDER_ID=4"},
        {"a second title of a paired field is left over, not given to a field it names weakly",
         {{"貨號", "商品貨號", "售價"}, {"A001", "ZB-01", "12"}},
         0,
         "PROD_ID=0 PSALE_PRICE=2 VIP_PRICE=2"},
        {"a quote: 單價 is the shop's cost, 建議售價 its price",
         {{"大華文具 報價單"},
          {"貨號", "品名", "規格", "單價", "建議售價", "條碼"},
          {"Q1", "原子筆", "0.5mm", "8", "12", "4710000000011"},
          {"Q2", "筆記本", "A5", "25", "35", "4710000000028"}},
         1,
         "PROD_ID=0 PROD_BARCODE=5 PROD_NAME=1 PROD_SCALE=2 SALE_PRICE=4 PSALE_PRICE=4 VIP_PRICE=4 FIRST_COST=3"},
        {"a delivery note: row numbers, prices without and with tax, no store price",
         {{"出貨單 2026-118"},
          {"客戶：小林文具", "", "", "", "日期：2026/12/01"},
          {"項次", "貨號", "品名", "數量", "單位", "未稅單價", "含稅單價", "金額"},
          {"1", "A001", "原子筆", "10", "支", "8", "8.4", "84"},
          {"2", "A002", "筆記本", "5", "本", "25", "26.25", "131.25"},
          {"3", "A003", "膠水", "2", "瓶", "15", "15.75", "31.5"}},
         2,
         "PROD_ID=1 PROD_NAME=2 UNITNAME=4 FIRST_COST=5"},
        {"a distributor list: Item #, Dealer Price, MSRP",
         {{"Item #", "Description", "UPC", "Dealer Price", "MSRP"},
          {"D-1", "Stapler", "471234567896", "6", "9.9"},
          {"D-2", "Tape", "4710000000035", "2", "3.5"}},
         0,
         "PROD_ID=0 PROD_BARCODE=2 PROD_NAME=1 SALE_PRICE=4 PSALE_PRICE=4 VIP_PRICE=4 FIRST_COST=3"},
        {"a distributor list: Part #, Net Price, Retail",
         {{"Part #", "Description", "Net Price", "Retail"}, {"P1", "Glue", "2", "3"}, {"P2", "Ink", "5", "8"}},
         0,
         "PROD_ID=0 PROD_NAME=1 SALE_PRICE=3 PSALE_PRICE=3 VIP_PRICE=3 FIRST_COST=2"},
        {"a price-change notice: only the new prices",
         {{"貨號", "品名", "原進價", "新進價", "原售價", "新售價", "生效日"},
          {"A001", "原子筆", "6", "7", "12", "14", "2027/01/01"},
          {"A002", "筆記本", "20", "22", "35", "39", "2027/01/01"}},
         0,
         "PROD_ID=0 PROD_NAME=1 SALE_PRICE=5 PSALE_PRICE=5 VIP_PRICE=5 FIRST_COST=3"},
        {"old and new prices in English; 原價 beside a new price is old too",
         {{"Item No.", "Old Price", "New Price", "原價", "新價格"}, {"X1", "10", "12", "10", "12"}},
         0,
         "PROD_ID=0 PSALE_PRICE=4 VIP_PRICE=4"},
        {"row numbers under 編號 before 貨號",
         {{"編號", "貨號", "品名", "售價"},
          {"1", "A001", "原子筆", "12"},
          {"2", "A002", "筆記本", "35"},
          {"3", "A003", "膠水", "20"}},
         0,
         "PROD_ID=1 PROD_NAME=2 PSALE_PRICE=3 VIP_PRICE=3"},
        {"books whose only code is an EAN-13 under a title nobody knows",
         {{"國際書號", "書名", "出版社", "定價"},
          {"9789869000017", "小王子", "大塊", "250"},
          {"9789869000024", "夜間飛行", "大塊", "280"},
          {"9789869000031", "風沙星辰", "大塊", "300"}},
         0,
         "PROD_ID=0 PROD_BARCODE=0 PROD_NAME=1 SALE_PRICE=3 PSALE_PRICE=3 VIP_PRICE=3 PUBLISHER=2"},
        {"規格型號 is the size, not a code",
         {{"品號", "品名", "規格型號", "單位", "售價"}, {"M-1", "螺絲", "M3x10", "包", "30"}},
         0,
         "PROD_ID=0 PROD_NAME=1 PROD_SCALE=2 PSALE_PRICE=4 VIP_PRICE=4 UNITNAME=3"},
        {"规格型号 in Simplified titles",
         {{"料号", "名称", "规格型号", "零售价"}, {"M-1", "螺丝", "M3x10", "30"}},
         0,
         "PROD_ID=0 PROD_NAME=1 PROD_SCALE=2 PSALE_PRICE=3 VIP_PRICE=3"},
        {"a store price below the cost in every row is left unpaired",
         {{"貨號", "進價", "售價"}, {"A1", "12", "10"}, {"A2", "30", "25"}, {"A3", "8", "7"}},
         0,
         "PROD_ID=0 FIRST_COST=1"},
        {"售價 below 建議售價 is still the store price",
         {{"貨號", "建議售價", "售價", "進價"}, {"A1", "15", "12", "6"}, {"A2", "40", "35", "20"}},
         0,
         "PROD_ID=0 SALE_PRICE=1 PSALE_PRICE=2 VIP_PRICE=2 FIRST_COST=3"},
        {"unrelated titles pair nothing, weak ones neither",
         {{"備註", "數量", "Remark", "No.", "價", "Discount", "聯絡人名稱及電話", "Name of contact person"},
          {"x", "3", "y", "1", "5", "0.1", "王 02-1234", "Wang"}},
         0,
         ""},
    };
    return cases;
}

TEST(PairSuggestion, ChoosesTheTitleRowAndPairsTheColumnsOfSupplierSheets) {
    for (const SheetCase& c : SheetCases()) {
        SCOPED_TRACE(c.what);
        const SheetView sheet = View(c.rows);
        // No learned names are passed, so both the row and the pairs rest on the vocabulary and
        // the cells alone.
        const int titleRow = workbench::ChooseTitleRow(sheet, Fields(), {});
        EXPECT_EQ(titleRow, c.titleRow);
        // The row just chosen is used, not the expected one, so the two steps are tested as a
        // chain; a wrong row will usually show up as wrong pairs too.
        EXPECT_EQ(Suggest(sheet, titleRow), c.pairs);
    }
}

TEST(ChooseTitleRow, StaysOnRowZeroUnlessALaterRowIsClearlyTheTitles) {
    // The cases pull in two directions: some rows must win over row 0 (below a one-cell banner,
    // below empty rows, or by naming more fields), others must not, such as product rows that
    // happen to contain 條碼 or 價格 inside a longer word.
    const struct {
        const char* what;
        Rows rows;
        int titleRow;
    } cases[] = {
        {"unknown titles in row 0", {{"Art.-Nr.", "Bezeichnung", "Preis"}, {"1", "Stift", "2"}}, 0},
        {"a banner above titles the vocabulary does not know",
         {{"Lieferant GmbH Preisliste 2026"}, {"Art.-Nr.", "Bezeichnung", "Preis"}, {"1", "Stift", "2"}},
         1},
        {"an empty row above", {{}, {}, {"貨號", "品名", "售價"}, {"A1", "筆", "10"}}, 2},
        {"a later row naming two fields more than row 0",
         {{"Lieferant", "Preisliste", "2026"}, {"貨號", "品名", "售價"}, {"A1", "筆", "10"}},
         1},
        {"no data row below the titles: row 0 stays", {{"報價單"}, {"貨號", "品名", "售價"}}, 0},
        {"one row only", {{"貨號", "品名"}}, 0},
        {"data rows naming things (a 條碼機, a 價格標籤) are no titles",
         {{"代號", "說明", "金額"}, {"1", "條碼機", "價格標籤"}, {"2", "規格書", "作者簽名"}},
         0},
        {"nor in a wide sheet of unknown titles",
         {{"Art.-Nr.", "Bezeichnung", "Preis", "Menge", "Farbe", "Lager"},
          {"1", "條碼機", "價格標籤", "2", "紅", "A"},
          {"2", "原子筆", "12", "5", "藍", "B"}},
         0},
        {"an empty sheet", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // For the empty sheet view.rows is 0 and any cell access throws, so the expected 0 also
        // shows that the function answers without reading a cell.
        EXPECT_EQ(workbench::ChooseTitleRow(View(c.rows), Fields(), {}), c.titleRow);
    }
}

// 29 lines of terms above the titles: the titles on the sheet's row 30 are found.
TEST(ChooseTitleRow, FindsTitlesBelowLongTerms) {
    Rows rows;
    // Fills rows 0 to 28 with one cell each, so the titles pushed next have index 29. The terms
    // themselves mention 報價單 and 價格, words close to those of real titles.
    for (int i = 1; i <= 29; ++i) rows.push_back({"第 " + std::to_string(i) + " 條：本報價單之價格以新台幣計，含稅。"});
    rows.push_back({"貨號", "品名", "單價", "建議售價"});
    rows.push_back({"A001", "原子筆", "8", "12"});
    rows.push_back({"A002", "筆記本", "25", "35"});
    const SheetView sheet = View(rows);
    const int titleRow = workbench::ChooseTitleRow(sheet, Fields(), {});
    EXPECT_EQ(titleRow, 29);
    // 單價 in column 2 becomes the cost; 建議售價 in column 3 is the one selling price and serves all
    // three price fields.
    EXPECT_EQ(Suggest(sheet, titleRow), "PROD_ID=0 PROD_NAME=1 SALE_PRICE=3 PSALE_PRICE=3 VIP_PRICE=3 FIRST_COST=2");
}

// Columns whose titles name a field but that stay unpaired are named, with why.
TEST(PairSuggestion, NamesTheColumnsItLeavesUnpaired) {
    const struct {
        const char* what;
        Rows rows;
        // The column counts from 0, but the reason's own text counts from 1 as the user sees it:
        // "2:期初成本已關聯第 2 欄" is column 2, left over because the cost already has column 1.
        std::string left;  // "column:why" (UTF-8), in column order
    } cases[] = {
        {"old prices",
         {{"貨號", "原進價", "新進價", "原售價", "新售價"}, {"A1", "6", "7", "12", "14"}},
         "1:調整前的價格 3:調整前的價格"},
        {"a second supplier-side price",
         {{"貨號", "未稅單價", "含稅單價"}, {"A1", "8", "8.4"}},
         "2:期初成本已關聯第 2 欄"},
        {"a store price below the cost",
         {{"貨號", "進價", "售價"}, {"A1", "12", "10"}, {"A2", "30", "25"}},
         "2:比第 2 欄「進價」低，不會是門市售價"},
        {"nothing left", {{"貨號", "售價"}, {"A1", "10"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<workbench::LeftColumn> left;
        // The returned pairs are ignored here; the last argument collects the columns left over.
        // The empty map says that nothing was paired beforehand.
        workbench::SuggestPairsBeside(View(c.rows), 0, Fields(), {}, {}, &left);
        std::string got;
        for (const auto& l : left) {
            if (!got.empty()) got += ' ';
            // The reason is held in CP950 and converted back so it can be compared with the UTF-8
            // text of the case.
            got += std::to_string(l.column) + ":" + core::cp950::ToUtf8(l.why);
            // The title, unlike the reason, is UTF-8 and must be the text of the title row
            // unchanged.
            EXPECT_EQ(l.title, c.rows[0][static_cast<std::size_t>(l.column)]);
        }
        EXPECT_EQ(got, c.left);
    }
}

// --- Sharing, contents, the clerk's pairs ---

TEST(PairSuggestion, MemberPriceSharesTheStorePriceColumnOnlyWithoutOneOfItsOwn) {
    // The sheet has one selling price, so both fields get column 1. The ground checked below must
    // then name the sharing as the reason, not the title 售價, which is no name of the member price.
    const auto alone = workbench::SuggestPairs(View({{"貨號", "售價"}, {"A1", "10"}}), 0, Fields(), {}, {});
    EXPECT_EQ(Describe(alone), "PROD_ID=0 PSALE_PRICE=1 VIP_PRICE=1");
    ASSERT_NE(PairOf(alone, kVipPrice), nullptr);
    EXPECT_EQ(PairOf(alone, kVipPrice)->ground, core::Big5("與門市售價同一欄"));
    EXPECT_EQ(PairOf(alone, kVipPrice)->title, "售價");

    // With a member price column of its own each field keeps its column, even though the member
    // price stands first on the sheet.
    EXPECT_EQ(Suggest(View({{"會員售價", "門市售價"}, {"9", "10"}}), 0), "PSALE_PRICE=1 VIP_PRICE=0");
    EXPECT_EQ(Suggest(View({{"貨號", "品名"}, {"A1", "筆"}}), 0), "PROD_ID=0 PROD_NAME=1");  // nothing to share
}

TEST(PairSuggestion, ContentsFindTheBarcodeAndBreakTies) {
    // Check digits decide the barcode cases. For 4710000000011 the first twelve digits, weighted 1
    // and 3 in turn, give 4+21+1+3 = 29, so the last digit must be 1; 4710000000012 fails. The
    // first case mixes codes of 13, 8 and 12 digits, all with correct check digits. The others
    // show contents settling a tie or ruling a title out, as numbers do under 商品 and words under
    // 單價 NT$.
    const struct {
        const char* what;
        Rows rows;
        std::string pairs;
    } cases[] = {
        {"a column of GS1 codes under an unknown title is the barcode",
         {{"貨號", "國碼", "品名"},
          {"A1", "4710000000011", "筆"},
          {"A2", "95570006", "尺"},
          {"A3", "471234567896", "膠"}},
         "PROD_ID=0 PROD_BARCODE=1 PROD_NAME=2"},
        {"13 digits with wrong check digits are no barcodes",
         {{"貨號", "國碼"}, {"A1", "4710000000012"}, {"A2", "4710000000029"}, {"A3", "4710000000036"}},
         "PROD_ID=0"},
        {"codes under a title that names a field stay with that field",
         {{"貨號", "品名"}, {"4710000000011", "筆"}, {"4710000000028", "尺"}, {"4710000000035", "膠"}},
         "PROD_ID=0 PROD_NAME=1"},
        {"of two 條碼 columns the one holding codes",
         {{"條碼", "條碼"}, {"A-1", "4710000000011"}, {"A-2", "4710000000028"}, {"A-3", "4710000000035"}},
         "PROD_BARCODE=1"},
        {"a column of numbers is no name",
         {{"商品", "名稱", "售價"}, {"1001", "筆", "10"}, {"1002", "尺", "20"}},
         "PROD_NAME=1 PSALE_PRICE=2 VIP_PRICE=2"},
        {"a price title over words is too weak", {{"貨號", "單價 NT$"}, {"A1", "洽詢"}, {"A2", "另議"}}, "PROD_ID=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Suggest(View(c.rows), 0), c.pairs);
    }
    // Uses the first case again by its index, so that case has to stay first in the list.
    const auto pairs = workbench::SuggestPairs(View(cases[0].rows), 0, Fields(), {}, {});
    ASSERT_NE(PairOf(pairs, kBarcode), nullptr);
    EXPECT_EQ(PairOf(pairs, kBarcode)->ground, core::Big5("內容是條碼"));
}

TEST(PairSuggestion, FieldsTheClerkPairedAreLeftAlone) {
    // Two columns name the product code, 0 and 3. Column 0 gets it and column 3 stays free, which
    // lets the last check give column 3 to the clerk's store price. There 貨號 is taken by the
    // clerk's product name, while 品名 and 售價 name fields that are already paired, so only the
    // member price remains to be suggested.
    const SheetView sheet = View({{"貨號", "品名", "售價", "商品貨號"}, {"A1", "筆", "10", "ZB1"}});
    EXPECT_EQ(Suggest(sheet, 0), "PROD_ID=0 PROD_NAME=1 PSALE_PRICE=2 VIP_PRICE=2");
    // The 貨號 columns name PROD_ID best: they go to no other field.
    EXPECT_EQ(Suggest(sheet, 0, {kProdId}), "PROD_NAME=1 PSALE_PRICE=2 VIP_PRICE=2");
    // The store price's column is unknown: the member price has nothing to share.
    EXPECT_EQ(Suggest(sheet, 0, {kStorePrice}), "PROD_ID=0 PROD_NAME=1");
    // Known columns: a column the clerk used is not suggested again, but the member
    // price shares the clerk's store price column.
    EXPECT_EQ(Describe(workbench::SuggestPairsBeside(sheet, 0, Fields(), {{kStorePrice, 3}, {kName, 0}}, {})),
              "VIP_PRICE=3");
}

TEST(PairSuggestion, GroundsSayWhy) {
    // The wording differs by how the title matched: the same as the field's label, a usual name of
    // it, or a longer title that contains such a name. A title that CP950 cannot hold is not
    // quoted; the text then says 標題 instead.
    const struct {
        Rows rows;
        int field;
        const char* ground;  // UTF-8
    } cases[] = {
        {{{"貨號"}, {"A1"}}, kProdId, "「貨號」是商品編號的常用名稱"},
        {{{"门市售价"}, {"10"}}, kStorePrice, "標題是門市售價的常用名稱"},  // 门 has no CP950 code
        {{{"門市售價"}, {"10"}}, kStorePrice, "「門市售價」即欄位名稱"},
        {{{"零售價(含稅)"}, {"10"}}, kStorePrice, "「零售價(含稅)」是門市售價的常用名稱"},
        {{{"售價 NT$"}, {"10"}}, kStorePrice, "標題含門市售價的常用名稱「售價」"},
        {{{"單價 NT$"}, {"10"}}, kCost, "標題含期初成本的常用名稱「單價」"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ground);
        const auto pairs = workbench::SuggestPairs(View(c.rows), 0, Fields(), {}, {});
        // Looked up by field because a store price title also brings a pair for the member price,
        // with a ground of its own.
        const SuggestedPair* p = PairOf(pairs, c.field);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(core::cp950::ToUtf8(p->ground), c.ground);
        // The title is kept in UTF-8, so 门市售价 comes back whole even where the ground could not
        // quote it.
        EXPECT_EQ(p->title, c.rows[0][0]);
    }
}

// --- Names learned from templates ---

// A shop that files products under their barcodes paired 條碼 with PROD_ID in its
// templates: that reading beats the vocabulary's, even over a column of codes.
TEST(PairSuggestion, ATemplatesTitleBeatsTheVocabularysReading) {
    // Column 0 holds valid barcodes under a barcode title, the strongest case for the vocabulary,
    // so a learned name that wins here wins against title and contents together.
    const SheetView sheet = View({{"條碼", "品名"}, {"4710000000011", "筆"}, {"4710000000028", "尺"}});
    // The vocabulary's reading: the barcode, and with no other code the code too.
    EXPECT_EQ(Suggest(sheet, 0), "PROD_ID=0 PROD_BARCODE=0 PROD_NAME=1");
    // A learned entry is a field name with a UTF-8 title. Once it gives column 0 to PROD_ID,
    // PROD_BARCODE gets nothing: the column is not shared in this direction.
    EXPECT_EQ(Suggest(sheet, 0, {}, {{"PROD_ID", "條碼"}}), "PROD_ID=0 PROD_NAME=1");
    EXPECT_EQ(Suggest(sheet, 0, {}, {{"prod_id", "條碼"}}), "PROD_ID=0 PROD_NAME=1");  // any letter case
}

using LearnFromTemplates = TempFolder;

// The suite takes its name from the alias, which also becomes part of the folder's name. The
// folder is filled with two templates to learn from and several entries to pass over, then the
// learned names are put to use on a sheet.
TEST_F(LearnFromTemplates, ReadsEveryTemplateOfTheFolderAndSkipsWhatIsNoTemplate) {
    // Store price and member price both point to column 2 with the same title, so 售價 has to be
    // learned once for each field.
    writeTemplate(
        dir / "lieferant.cds",
        {{kProdId, 0, "Art.-Nr."}, {kName, 1, "Bezeichnung"}, {kStorePrice, 2, "售價"}, {kVipPrice, 2, "售價"}});
    // PROD_BARCODE does not occur in the expected names, so the blank title must be dropped, and
    // the repeated Bezeichnung must not make a second entry.
    writeTemplate(dir / "OTHER.CDS", {{kName, 1, "Bezeichnung"}, {kBarcode, 3, "  "}});  // the same, and a blank title
    // The content is a proper template; only the file name speaks against it. The same holds for
    // the nested one below, which is passed over for lying in a subfolder.
    writeTemplate(dir / "not-a-template.txt", {{kProdId, 0, "ignored"}});
    fs::create_directories(dir / "old");
    writeTemplate(dir / "old" / "nested.cds", {{kProdId, 0, "nested"}});
    // Neither unreadable content nor an empty file may stop the reading of the other templates.
    writeBytes(dir / "broken.cds", "not a table at all");
    writeBytes(dir / "empty.cds", "");
    {  // a table file of other fields
        // This file loads as a table but has none of the mapping fields, so being readable is not
        // enough to count as a template.
        core::Table foreign("OTHER");
        foreign.addField("A", core::FieldKind::ftString, 10);
        foreign.createDataSet();
        foreign.append();
        foreign.setString(foreign.field(0), "x");
        foreign.post();
        foreign.saveToFile(dir / "foreign.cds");
    }

    const LearnedNames learned = workbench::LearnFromTemplates(dir);
    const LearnedNames expected = {
        {"PROD_ID", "Art.-Nr."}, {"PROD_NAME", "Bezeichnung"}, {"PSALE_PRICE", "售價"}, {"VIP_PRICE", "售價"}};
    EXPECT_EQ(learned, expected);
    // A folder that does not exist gives no names instead of an error.
    EXPECT_TRUE(workbench::LearnFromTemplates(dir / "missing").empty());

    // The German titles are in no vocabulary; the templates know them.
    const SheetView sheet = View(
        {{"Lieferant GmbH Preisliste"}, {"Art.-Nr.", "Bezeichnung", "售價", "Menge"}, {"10-1", "Stift", "2", "5"}});
    // With the learned names the German titles in row 1 count as known, so the row below the
    // banner is chosen.
    EXPECT_EQ(workbench::ChooseTitleRow(sheet, Fields(), learned), 1);
    // The contrast: without them only 售價 is recognised, in column 2. The learned names then add
    // columns 0 and 1, and Menge stays unpaired in both calls.
    EXPECT_EQ(Suggest(sheet, 1), "PSALE_PRICE=2 VIP_PRICE=2");
    const auto pairs = workbench::SuggestPairs(sheet, 1, Fields(), {}, learned);
    EXPECT_EQ(Describe(pairs), "PROD_ID=0 PROD_NAME=1 PSALE_PRICE=2 VIP_PRICE=2");
    ASSERT_NE(PairOf(pairs, kProdId), nullptr);
    // The ground names the templates as the source, so the user can tell a learned name from one
    // of the vocabulary.
    EXPECT_EQ(core::cp950::ToUtf8(PairOf(pairs, kProdId)->ground), "「Art.-Nr.」是範本中商品編號的標題");
}

// --- Through the sheet reader ---

using PairSuggestionFromFile = TempFolder;

TEST_F(PairSuggestionFromFile, ReadsTheTitlesOfACsvFileBelowItsBanner) {
    const fs::path csv = dir / "quote.csv";
    // The banner and the blank line are padded with commas to six columns, like the titles, so the
    // file has the same width throughout and row 0 is not empty.
    writeBytes(csv,
               "大華文具 2026 年報價單,,,,,\n"
               ",,,,,\n"
               "貨號,品名,規格,國際條碼,零售價,備註\n"
               "A001,原子筆,0.5mm,4710000000011,12,\n"
               "A002,筆記本,A5,4710000000028,35,新品\n");
    sheet::SourceGrid grid;
    sheet::ReadSheet(csv, grid);
    const SheetView view = workbench::ViewOf(grid);
    const int titleRow = workbench::ChooseTitleRow(view, Fields(), {});
    // Checks the chosen row by its first cell, not by number. It is fatal because pairs taken from
    // another row would mean nothing.
    ASSERT_EQ(core::cp950::ToUtf8(grid.Cell(0, titleRow)), "貨號");
    const auto pairs = workbench::SuggestPairs(view, titleRow, Fields(), {}, {});
    // 備註 in column 5 names no field and is left out; 零售價 in column 4 serves the member price too.
    EXPECT_EQ(Describe(pairs), "PROD_ID=0 PROD_BARCODE=3 PROD_NAME=1 PROD_SCALE=2 PSALE_PRICE=4 VIP_PRICE=4");
    ASSERT_NE(PairOf(pairs, kName), nullptr);
    EXPECT_EQ(PairOf(pairs, kName)->title, "品名");
}

// Simplified titles in a UTF-8 file: the grid holds 貨號 and 條碼 for 货号 and 条码, the
// suggestion reads the texts the grid kept, also to find the title row below the
// banner.
TEST_F(PairSuggestionFromFile, ReadsSimplifiedTitlesOfAUtf8CsvThroughTheGridsOriginals) {
    const fs::path csv = dir / "quote-zh-hans.csv";
    writeBytes(csv,
               "大华文具 2026 年报价单,,,,,\n"
               ",,,,,\n"
               "货号,品名,规格,条码,售价,类别\n"
               "A001,原子笔,0.5mm,4710000000011,12,文具\n"
               "A002,笔记本,A5,4710000000028,35,文具\n");
    sheet::SourceGrid grid;
    sheet::ReadSheet(csv, grid);
    // Confirms the setting before the real checks: if the reader did not convert the cell, the
    // test would no longer show that the suggestion goes by the kept original.
    ASSERT_EQ(core::cp950::ToUtf8(grid.Cell(0, 2)), "貨號");  // made Traditional; the original is kept
    const SheetView view = workbench::ViewOf(grid);
    EXPECT_EQ(view.titleText(0, 2), "货号");
    EXPECT_EQ(view.titleText(1, 2), "品名");  // kept no original: the cell converted
    const int titleRow = workbench::ChooseTitleRow(view, Fields(), {});
    // The line of commas counts as a row: banner 0, blank 1, titles 2.
    EXPECT_EQ(titleRow, 2);
    const auto pairs = workbench::SuggestPairs(view, titleRow, Fields(), {}, {});
    EXPECT_EQ(Describe(pairs),
              "PROD_ID=0 PROD_BARCODE=3 PROD_NAME=1 PROD_SCALE=2 PSALE_PRICE=4 VIP_PRICE=4 PD_ITEMID=5");
    ASSERT_NE(PairOf(pairs, kBarcode), nullptr);
    // The pair reports the title as the file spells it, not the Traditional 條碼 that the grid's
    // cell holds.
    EXPECT_EQ(PairOf(pairs, kBarcode)->title, "条码");
}

}  // namespace
