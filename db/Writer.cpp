#include "db/Writer.h"

#include <set>
#include <vector>

#include "core/Cp950.h"
#include "core/Text.h"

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

using core::Cut;
using core::ToHalfWidth;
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

// The database compares text with trailing blanks ignored; the dry run's memory
// of codes it would have inserted does the same.
std::string WithoutTrailingBlanks(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

bool CodeIsKnown(Query& q1, const std::string& code) {
    q1.close();
    q1.clearLines();
    q1.addLine(kExistenceCheck);
    q1.paramByName("CODE").setValue(code);
    q1.open();
    const bool known = !q1.isEmpty();
    q1.close();
    return known;
}

// The text of the staging field X of the current record (S(X)). Fields are
// looked up once per write.
class Staged {
public:
    explicit Staged(core::Table& t) : table_(t) {}
    std::string operator()(const char* field) const {
        for (const auto& [name, f] : fields_)
            if (name == field) return table_.text(*f);
        const core::Field& f = table_.fieldByName(field);
        fields_.emplace_back(field, &f);
        return table_.text(f);
    }

private:
    core::Table& table_;
    mutable std::vector<std::pair<const char*, const core::Field*>> fields_;
};

// The text of `column` in the row a look-up by one parameter finds (empty text
// when it finds none). The query object stays open until its next use.
std::string LookUp(Query& q2, const char* sql, const char* param, const std::string& value, const char* column) {
    q2.close();
    q2.clearLines();
    q2.addLine(sql);
    q2.paramByName(param).setValue(value);
    q2.open();
    return q2.fieldText(column);
}

void InsertProduct(Query& q1, Query& q2, const Staged& S) {
    q1.close();
    q1.clearLines();
    for (const char* line : kInsertLines) q1.addLine(line);
    auto P = [&](const char* name) -> Param& { return q1.paramByName(name); };
    auto number = [&](const char* field) { return core::ToNumber(TrimEnds(S(field)), 0); };
    const std::int8_t zero = 0, one = 1, hundred = 100;

    std::string unit = TrimEnds(S("UNITNAME"));
    if (unit.empty()) unit = "PCE";
    const std::string name = TrimEnds(S("PROD_NAME"));

    P("PROD_ID").setValue(ToHalfWidth(TrimEnds(S("PROD_ID"))));
    P("PROD_ID2").setValue(TrimEnds(Cut(S("PROD_ID2"), 20)));
    P("PROD_BARCODE").setValue(ToHalfWidth(TrimEnds(S("PROD_BARCODE"))));
    P("PROD_NAME").setValue(Cut(name, 50));
    P("PROD_SCALE").setValue(std::string());
    P("PROD_SNAME").setValue(Cut(name, 20));
    P("UNITNAME").setValue(unit);
    P("PACK1_QTY").setValue(one);
    P("PACK1").setValue(unit);
    P("PACK2_QTY").setValue(one);
    P("PACK2").setValue(unit);
    P("PROVIDER_ID").setValue(TrimEnds(Cut(S("PROVIDER_ID"), 10)));

    const std::string supplier = LookUp(q2, kSupplierLookup, "PROVIDER_ID", S("PROVIDER_ID"), "PROVIDER_NAME");
    P("PROVIDER_NAME").setValue(supplier);

    P("IN_PACK").setValue(unit);
    P("SAL_PACK").setValue(unit);
    P("STOCK_QTY").setValue('Y');
    P("PSALE_PRICE").setValue(number("PSALE_PRICE"));
    P("SALE_PRICE").setValue(number("SALE_PRICE"));
    P("FIRST_COST").setValue(number("FIRST_COST"));
    P("STD_COST").setValue(number("FIRST_COST"));
    P("AVG_COST").setValue(number("FIRST_COST"));
    P("IN_TAG").setValue('0');
    P("SAL_TAG").setValue('0');
    P("DEL_FLAG").setValue("False");
    P("FLAG").setValue(core::Big5("商品"));

    const std::string category =
        LookUp(q2, kCategoryLookup, "PD_ITEMID", TrimEnds(Cut(S("PD_ITEMID"), 20)), "PD_ITEMNAME");

    P("PD_ITEMID").setValue(Cut(S("PD_ITEMID"), 10));
    P("PD_ITEMNAME").setValue(Cut(category, 20));
    P("PD_CLASSID").setValue(Cut(S("PD_ITEMID"), 10));
    P("PD_CLASSNAME").setValue(Cut(category, 20));
    P("CR_DATE").setValue(core::DateStamp(core::CurrentLocalTime()));
    P("SAFE_DAY").setValue(zero);
    P("SAFE_QTY").setValue(zero);
    P("BEFORE_QTY").setValue(zero);
    P("NOW_QTY").setValue(zero);
    P("SHOW_QTY").setValue("True");
    P("CHG_DATE").setValue(core::DateStamp(core::CurrentLocalTime()));
    P("TAX_KIND").setValue(core::Big5("應稅"));
    P("BUY_CLASS").setValue("US");
    P("MS").setValue('N');
    P("PUT_ID").setValue("AAAAA");
    // The staged VIP_PRICE is not read: members pay the store price.
    P("VIP_PRICE").setValue(number("PSALE_PRICE"));
    P("PROVIDER_ID2").setValue(std::string());
    P("PROVIDER_NAME2").setValue(std::string());
    P("CHG_TIME").setValue(core::TimeOfDayStamp(core::CurrentLocalTime()));
    P("DEF_PROFIT").setValue(zero);
    P("MEM_DISCOUNT").setValue('Y');
    P("U_DIS").setValue(hundred);
    P("CR_PRICE").setValue(number("SALE_PRICE"));
    P("P_PRICE").setValue(number("SALE_PRICE"));
    P("WEB_SHOW").setValue('Y');
    P("P_PRICE2").setValue(number("SALE_PRICE"));
    P("N_PRICE").setValue(number("SALE_PRICE"));
    P("ADD_COST").setValue(zero);
    P("NET_COST").setValue(number("FIRST_COST"));
    P("PUT_FACE").setValue(zero);
    P("PUT_X").setValue(zero);
    P("PUT_Y").setValue(zero);
    P("LEND_QTY").setValue(zero);
    P("FREE_TAX").setValue(zero);
    P("SENDIN_QTY").setValue(zero);
    P("SEND_YN").setValue('N');
    P("DE_RATE").setValue(zero);
    P("ERN_RATE").setValue(zero);
    P("P_VALUE").setValue(zero);
    P("AUTHOR").setValue(S("AUTHOR"));
    P("RENDER").setValue(S("RENDER"));
    P("PUBLISHER").setValue(S("PUBLISHER"));
    q1.execute();
}

}  // namespace

void WriteStagedProducts(Query& q1, Query& q2, core::Table& product, core::Prompts& prompts, WriteCounts& counts,
                         bool dryRun) {
    product.first();
    DisplaySuspended suspended(product);
    prompts.setProgressPosition(0);
    prompts.setProgressMaximum(product.recordCount());
    const Staged S(product);
    std::set<std::string> planned;  // dry run: PROD_IDs and barcodes it would have inserted

    while (!product.eof()) {
        prompts.stepProgress();
        const std::string staged = S("PROD_ID");
        const std::string inserted = ToHalfWidth(TrimEnds(staged));
        bool known = CodeIsKnown(q1, staged) || (inserted != staged && CodeIsKnown(q1, inserted));
        if (!known && dryRun)
            known = planned.count(WithoutTrailingBlanks(staged)) || planned.count(WithoutTrailingBlanks(inserted));
        if (known) {
            ++counts.skipped;
        } else if (dryRun) {
            planned.insert(WithoutTrailingBlanks(inserted));
            planned.insert(WithoutTrailingBlanks(ToHalfWidth(TrimEnds(S("PROD_BARCODE")))));
            ++counts.written;
        } else {
            InsertProduct(q1, q2, S);
            ++counts.written;
        }
        product.next();
    }
    suspended.resume();
    if (!dryRun) prompts.information(core::Big5("階段作業完成!"));
}

}  // namespace db
