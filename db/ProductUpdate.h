#pragma once
// Updating known products from a price list: which PRODUCT columns an import
// may change, what counts as a change, the texts that show it old -> new, and
// the statements that read a known product's stored values and update it.
//
// The staged fields an import may update, and the columns each one sets:
//   PSALE_PRICE, VIP_PRICE, SALE_PRICE, FIRST_COST, PROD_NAME, PROD_ID2, AUTHOR,
//   RENDER, PUBLISHER: the column of the same name; PROVIDER_ID: PROVIDER_ID and
//   PROVIDER_NAME; PD_ITEMID: PD_ITEMID, PD_ITEMNAME, PD_CLASSID, PD_CLASSNAME.
// Nothing else is ever updated but CHG_DATE and CHG_TIME, stamped as on insert.
//
// A staged text that is empty after trimming and a price or cost of 0 never
// overwrite (a blank cell in a price list means "no change"); a value equal to
// the stored one (numbers as the column stores them, four decimals; texts with
// trailing blanks ignored) is no change.
//
// Every update is guarded by the record version the write's own transaction
// read with the old values: a row changed since is not touched (the update
// finds nothing), so that the old values a report keeps are those it replaced.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ImportReport.h"
#include "db/ProductRow.h"
#include "db/Query.h"

namespace db {

struct UpdateField {
    const char* field;
    std::vector<const char*> columns;
};
// The fields in the order the window and the CLI list them.
const std::vector<UpdateField>& UpdateFields();
// The entry of a staged field name (exact letters), or nullptr.
const UpdateField* FindUpdateField(std::string_view field);

// The columns an update may set, in the order the statements carry them.
inline constexpr int kUpdateColumnCount = 15;
extern const char* const kUpdateColumns[kUpdateColumnCount];

// A known product as the write's transaction reads it.
struct StoredProduct {
    std::string id, barcode, name;
    bool barcodeNull = false;
    std::string version;  // RDB$RECORD_VERSION
    std::array<std::optional<std::string>, kUpdateColumnCount> values;
};

// The changes an update of `stored` makes for the chosen `fields`, from `row`
// (the insert's values of the staged record, names looked up as on insert)
// and the staged VIP_PRICE (its own field: the insert's one follows the store
// price). Empty: no change.
std::vector<core::ReportLine::Change> PlanChanges(const std::vector<std::string>& fields, const ProductRow& row,
                                                  double stagedVipPrice, const StoredProduct& stored);

// 說明 of an update: "門市售價 120 → 135（+12.5%）；期初成本 80 → 85（+6.3%）".
// `label` names a column (the staging field's label where it has one).
using ColumnLabel = std::function<std::string(const std::string& column)>;
std::string ChangesText(const std::vector<core::ReportLine::Change>& changes, const ColumnLabel& label);

// The warnings of a row that is written or updated: a store price below the
// cost the row will have ("售價低於進價：售價 70，進價 80"), a price or cost
// that moves by more than half ("門市售價 120 → 300（+150%）"). Joined with
// "；"; empty when there is none.
std::string PriceWarnings(double price, double cost, const std::vector<core::ReportLine::Change>& changes,
                          const ColumnLabel& label);

// The stored values' read and the guarded updates, each on a query object of
// its own (prepared once per connection).
class UpdateStatements {
public:
    // insertWidths: as WriteOptions::insertWidths.
    UpdateStatements(Connection& c, std::vector<int> insertWidths);

    // The rows whose PROD_ID or PROD_BARCODE is one of `codes` (at most 512).
    std::vector<StoredProduct> stored(const std::vector<std::string>& codes);

    struct Target {
        std::string id, version;
        std::vector<core::ReportLine::Change> changes;
        std::string chgDate, chgTime;
    };
    // Updates each target where its row still has its version; the new record
    // version of each one updated, empty for one that was not.
    std::vector<std::string> update(const std::vector<Target>& targets);

private:
    const std::string& blockText(int slots);
    std::string textType(const char* column) const;

    Query read_;
    Query block_;
    std::vector<int> widths_;
    std::array<std::string, 2> blocks_;
};

// Whether the undo takes a line of a write report back as an update: one that
// updated a product (or, never settled, may have) and keeps its record version.
bool IsUndoneUpdate(const core::ReportLine& line);

// The undo of the write report's updates, in the running transaction, one line
// per update line: "已復原" where the row still had the version the write left
// (its old values back, CHG_DATE and CHG_TIME stamped `now`), else "保留" with
// the reason ("此商品在寫入後已被修改", "此商品已不存在"); a line never settled
// whose row has another version is "未執行". A value the columns refuse keeps
// the row with the database's message; a failure that ends the transaction is
// thrown. Progress: one step per line.
std::vector<core::ReportLine> UndoUpdates(Query& q, const core::Report& writeReport, const core::Moment& now,
                                          const std::function<void()>& step);

// The restore of an update by the undo: the old values back and CHG_DATE and
// CHG_TIME stamped anew, where the row still has `version`. Answers whether it
// did; throws core::Error for a value the columns refuse.
bool RestoreUpdated(Query& q, const std::string& id, const std::string& version,
                    const std::vector<core::ReportLine::Change>& changes, const std::string& chgDate,
                    const std::string& chgTime);

}  // namespace db
