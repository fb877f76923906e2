#include "db/Writer.h"

#include <map>
#include <optional>
#include <vector>

#include "core/Cp950.h"
#include "core/Error.h"
#include "core/Text.h"
#include "db/ProductRow.h"

namespace db {

const char* const kInsertLines[13] = {
    "INSERT INTO PRODUCT (PROD_ID,PROD_ID2, PROD_BARCODE, PROD_NAME, PROD_SCALE, PROD_SNAME, UNITNAME, PACK1_QTY, "
    "PACK1, PACK2_QTY, PACK2,",
    "PROVIDER_ID, PROVIDER_NAME, IN_PACK, SAL_PACK, STOCK_QTY, PSALE_PRICE, SALE_PRICE, FIRST_COST,",
    "STD_COST, AVG_COST, IN_TAG, SAL_TAG, DEL_FLAG, FLAG, PD_ITEMID, PD_ITEMNAME, PD_CLASSID, PD_CLASSNAME,",
    "CR_DATE, SAFE_DAY, SAFE_QTY, BEFORE_QTY, NOW_QTY,SHOW_QTY,CHG_DATE,TAX_KIND,BUY_CLASS, MS, PUT_ID,",
    "VIP_PRICE, PROVIDER_ID2, PROVIDER_NAME2, CHG_TIME, DEF_PROFIT, MEM_DISCOUNT, U_DIS, CR_PRICE, P_PRICE,",
    "WEB_SHOW, P_PRICE2, N_PRICE, ADD_COST, NET_COST, PUT_FACE, PUT_X, PUT_Y, LEND_QTY, FREE_TAX, SENDIN_QTY,",
    "SEND_YN, DE_RATE, ERN_RATE, P_VALUE, AUTHOR,RENDER,PUBLISHER) VALUES (:PROD_ID, :PROD_ID2, :PROD_BARCODE, "
    ":PROD_NAME, :PROD_SCALE, :PROD_SNAME, :UNITNAME, :PACK1_QTY, :PACK1, :PACK2_QTY, :PACK2,",
    ":PROVIDER_ID, :PROVIDER_NAME, :IN_PACK, :SAL_PACK, :STOCK_QTY, :PSALE_PRICE, :SALE_PRICE, :FIRST_COST,",
    ":STD_COST, :AVG_COST, :IN_TAG, :SAL_TAG, :DEL_FLAG, :FLAG, :PD_ITEMID, :PD_ITEMNAME, :PD_CLASSID, :PD_CLASSNAME,",
    ":CR_DATE, :SAFE_DAY, :SAFE_QTY, :BEFORE_QTY, :NOW_QTY, :SHOW_QTY,:CHG_DATE,:TAX_KIND,:BUY_CLASS, :MS, :PUT_ID,",
    ":VIP_PRICE, :PROVIDER_ID2, :PROVIDER_NAME2, :CHG_TIME, :DEF_PROFIT, :MEM_DISCOUNT, :U_DIS, :CR_PRICE, :P_PRICE,",
    ":WEB_SHOW, :P_PRICE2, :N_PRICE, :ADD_COST, :NET_COST, :PUT_FACE, :PUT_X, :PUT_Y, :LEND_QTY, :FREE_TAX, "
    ":SENDIN_QTY,",
    ":SEND_YN, :DE_RATE, :ERN_RATE, :P_VALUE, :AUTHOR,:RENDER,:PUBLISHER)",
};

namespace {

using core::Big5;
using core::Cut;
using core::Outcome;
using core::TrimEnds;

// Resumes the staging grid's display however the write ends.
class DisplaySuspended {
public:
    explicit DisplaySuspended(core::Table& t) : table_(t) { table_.disableControls(); }
    ~DisplaySuspended() { resume(); }
    void resume() {
        if (active_) table_.enableControls();
        active_ = false;
    }

private:
    core::Table& table_;
    bool active_ = true;
};

// Rolls the check's transaction back however the check ends, after closing the
// results that were read in it.
class CheckTransaction {
public:
    CheckTransaction(Query& q1, Query& q2) : q1_(q1), q2_(q2) { q1_.connection().beginTransaction(); }
    ~CheckTransaction() {
        q1_.close();
        q2_.close();
        q1_.connection().rollbackTransaction();
    }
    CheckTransaction(const CheckTransaction&) = delete;
    CheckTransaction& operator=(const CheckTransaction&) = delete;

private:
    Query& q1_;
    Query& q2_;
};

// The database compares text with trailing blanks ignored; the run's memory of
// the codes it inserted does the same.
std::string WithoutTrailingBlanks(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The product an existence check found.
struct Found {
    std::string id, barcode, name;
};

bool FindKnown(Query& q1, const std::string& code, Found& found) {
    q1.close();
    q1.clearLines();
    q1.addLine(kExistenceCheck);
    q1.paramByName("CODE").setValue(code);
    q1.open();
    const bool known = !q1.isEmpty();
    if (known) found = {q1.fieldText("PROD_ID"), q1.fieldText("PROD_BARCODE"), q1.fieldText("PROD_NAME")};
    q1.close();
    return known;
}

// The text of the staging field X of the current record (S(X)). Fields are
// looked up once per write.
class Staged {
public:
    explicit Staged(core::Table& t) : table_(t) {}
    std::string operator()(const char* field) const { return table_.text(find(field)); }
    const core::Field& find(const char* field) const {
        for (const auto& [name, f] : fields_)
            if (name == field) return *f;
        const core::Field& f = table_.fieldByName(field);
        fields_.emplace_back(field, &f);
        return f;
    }
    const std::string& label(const char* field) const { return find(field).displayLabel(); }

private:
    core::Table& table_;
    mutable std::vector<std::pair<const char*, const core::Field*>> fields_;
};

// A look-up by one parameter: whether it found a row, and the text of `column`
// in it. The query object stays open until its next use.
bool LookUp(Query& q2, const char* sql, const char* param, const std::string& value, const char* column,
            std::string& text) {
    q2.close();
    q2.clearLines();
    q2.addLine(sql);
    q2.paramByName(param).setValue(value);
    q2.open();
    text = q2.fieldText(column);
    return !q2.isEmpty();
}

void Join(std::string& to, const std::string& more) {
    if (!to.empty()) to += Big5("；");
    to += more;
}

// What the record's write would change silently: an unknown supplier or category,
// a store price of 0, a value cut to its column.
std::string Warnings(const Staged& S, const ProductRow& row, bool supplierFound, bool categoryFound) {
    std::string w;
    const std::string supplier = TrimEnds(S("PROVIDER_ID"));
    if (!supplier.empty() && !supplierFound) Join(w, S.label("PROVIDER_ID") + " " + supplier + Big5(" 不在廠商資料中"));
    const std::string category = TrimEnds(S("PD_ITEMID"));
    if (!category.empty() && !categoryFound) Join(w, S.label("PD_ITEMID") + " " + category + Big5(" 不在類別資料中"));
    if (row.number("PSALE_PRICE") == 0) Join(w, S.label("PSALE_PRICE") + Big5("為 0"));
    struct CutCheck {
        const char* field;
        int width;
    };
    for (const CutCheck c : {CutCheck{"PROD_NAME", kNameWidth},
                             {"PROVIDER_ID", kSupplierIdWidth},
                             {"PD_ITEMID", kCategoryIdWidth},
                             {"PROD_ID2", kSecondCodeWidth}}) {
        const std::string staged = TrimEnds(S(c.field));
        if (static_cast<int>(staged.size()) > c.width)
            Join(w, S.label(c.field) + Big5("超過 ") + std::to_string(c.width) + Big5(" 位元組，寫入「") +
                        TrimEnds(Cut(staged, c.width)) + Big5("」"));
    }
    return w;
}

void InsertRow(Query& q1, const ProductRow& row) {
    q1.close();
    q1.clearLines();
    for (const char* line : kInsertLines) q1.addLine(line);
    BindProductRow(q1, row);
    q1.execute();
}

}  // namespace

void WriteStagedProducts(Query& q1, Query& q2, core::Table& product, core::Prompts& prompts, core::Report& report,
                         const WriteOptions& options) {
    const bool check = options.mode == WriteMode::Check;
    product.first();
    DisplaySuspended suspended(product);
    prompts.setProgressPosition(0);
    prompts.setProgressMaximum(product.recordCount());
    const Staged S(product);
    std::optional<CheckTransaction> transaction;
    if (check) transaction.emplace(q1, q2);

    // PROD_IDs (and barcodes) this run inserted -> the report line that did.
    std::map<std::string, std::size_t> inserted;
    const std::size_t first = report.lines.size();
    for (int r = 0; r < product.recordCount(); ++r) {
        core::ReportLine line;
        line.record = r;
        line.sheetRow = product.recordTag(r);
        line.code = product.textAt(r, S.find("PROD_ID").index());
        line.barcode = product.textAt(r, S.find("PROD_BARCODE").index());
        line.name = product.textAt(r, S.find("PROD_NAME").index());
        line.outcome = Outcome::NotReached;
        report.lines.push_back(std::move(line));
    }
    int differingVipPrices = 0;

    for (std::size_t i = first; !product.eof(); ++i, product.next()) {
        if (prompts.cancelRequested()) {
            report.cancelled = true;
            break;
        }
        prompts.stepProgress();
        core::ReportLine& line = report.lines[i];
        try {
            const std::string staged = S("PROD_ID");
            const std::string code = InsertedCode(staged);
            Found found;
            const bool known = FindKnown(q1, staged, found) || (code != staged && FindKnown(q1, code, found));
            if (known) {
                const std::string id = WithoutTrailingBlanks(found.id);
                const auto by = inserted.find(id);
                const bool byId = id == WithoutTrailingBlanks(staged) || id == WithoutTrailingBlanks(code);
                if (by != inserted.end()) {
                    line.outcome = Outcome::Duplicate;
                    const core::ReportLine& earlier = report.lines[by->second];
                    line.explanation = Big5("與") +
                                       (earlier.sheetRow ? Big5("第 ") + std::to_string(earlier.sheetRow) + Big5(" 列")
                                                         : Big5("手動新增的一筆")) +
                                       Big5("的商品編號") + (byId ? "" : Big5("或條碼")) + Big5("重複");
                } else {
                    line.outcome = Outcome::Known;
                    line.explanation = Big5("已有商品 ") + TrimEnds(found.id) + " " + TrimEnds(found.name) +
                                       Big5("（比對 ") + (byId ? "PROD_ID" : "PROD_BARCODE") + Big5("）");
                }
                continue;
            }
            std::string supplier, category;
            const bool supplierFound =
                LookUp(q2, kSupplierLookup, "PROVIDER_ID", S("PROVIDER_ID"), "PROVIDER_NAME", supplier);
            if (options.providerNameWidth > 0) supplier = Cut(supplier, options.providerNameWidth);
            const bool categoryFound =
                LookUp(q2, kCategoryLookup, "PD_ITEMID", TrimEnds(Cut(S("PD_ITEMID"), 20)), "PD_ITEMNAME", category);
            const ProductRow row = BuildProductRow(S, supplier, category);
            InsertRow(q1, row);
            line.outcome = check ? Outcome::WouldWrite : Outcome::Written;
            line.explanation = Warnings(S, row, supplierFound, categoryFound);
            for (int c = 0; c < kInsertColumnCount; ++c)
                line.written.push_back(ValueText(kInsertColumns[c], row.values[static_cast<std::size_t>(c)]));
            inserted.emplace(WithoutTrailingBlanks(row.text("PROD_ID")), i);
            if (!S("VIP_PRICE").empty() && core::ToNumber(TrimEnds(S("VIP_PRICE")), 0) != row.number("PSALE_PRICE"))
                ++differingVipPrices;
        } catch (const core::Error& e) {
            line.outcome = Outcome::Refused;
            line.explanation = e.message();
            // The check goes on past a refused record; not once its transaction is
            // gone with the connection, nor in a write, which ends here.
            if (!check || !q1.connection().inTransaction()) throw;
        }
    }
    if (differingVipPrices > 0) {
        core::ReportLine note;
        note.outcome = Outcome::Note;
        note.explanation = std::to_string(differingVipPrices) + Big5(" 筆的") + S.label("VIP_PRICE") + Big5("與") +
                           S.label("PSALE_PRICE") + Big5("不同：寫入的") + S.label("VIP_PRICE") + Big5("一律等於") +
                           S.label("PSALE_PRICE");
        report.lines.push_back(std::move(note));
    }
    suspended.resume();
}

}  // namespace db
