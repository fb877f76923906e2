/*
 * Turns one staged product into the values of an INSERT, binds them to a query, and converts
 * single values to and from text. The column table ties it together: a row's value at index i
 * belongs to the table's entry i, and that entry's kind decides whether the text or the number of
 * the value counts. Staged fields are trimmed, cut and defaulted while the row is built, so
 * binding only picks the parameter type and refuses numbers a 16-bit column cannot hold. The text
 * conversions apply that same 16-bit check when a value is read back.
 */
#include "db/ProductRow.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/Cp950.h"
#include "core/Error.h"
#include "core/Text.h"

namespace db {

using K = ValueKind;

// Position matters: ProductRow::values runs parallel to this table. An entry beyond
// kInsertColumnCount does not compile, while one too few leaves an empty entry at the end.
const InsertColumn kInsertColumns[kInsertColumnCount] = {
    {"PROD_ID", K::Text},        {"PROD_ID2", K::Text},
    {"PROD_BARCODE", K::Text},   {"PROD_NAME", K::Text},
    {"PROD_SCALE", K::Text},     {"PROD_SNAME", K::Text},
    {"UNITNAME", K::Text},       {"PACK1_QTY", K::SmallInt},
    {"PACK1", K::Text},          {"PACK2_QTY", K::SmallInt},
    {"PACK2", K::Text},          {"PROVIDER_ID", K::Text},
    {"PROVIDER_NAME", K::Text},  {"IN_PACK", K::Text},
    {"SAL_PACK", K::Text},       {"STOCK_QTY", K::Character},
    {"PSALE_PRICE", K::Double},  {"SALE_PRICE", K::Double},
    {"FIRST_COST", K::Double},   {"STD_COST", K::Double},
    {"AVG_COST", K::Double},     {"IN_TAG", K::Character},
    {"SAL_TAG", K::Character},   {"DEL_FLAG", K::Text},
    {"FLAG", K::Text},           {"PD_ITEMID", K::Text},
    {"PD_ITEMNAME", K::Text},    {"PD_CLASSID", K::Text},
    {"PD_CLASSNAME", K::Text},   {"CR_DATE", K::Text},
    {"SAFE_DAY", K::SmallInt},   {"SAFE_QTY", K::SmallInt},
    {"BEFORE_QTY", K::SmallInt}, {"NOW_QTY", K::SmallInt},
    {"SHOW_QTY", K::Text},       {"CHG_DATE", K::Text},
    {"TAX_KIND", K::Text},       {"BUY_CLASS", K::Text},
    {"MS", K::Character},        {"PUT_ID", K::Text},
    {"VIP_PRICE", K::Double},    {"PROVIDER_ID2", K::Text},
    {"PROVIDER_NAME2", K::Text}, {"CHG_TIME", K::Text},
    {"DEF_PROFIT", K::SmallInt}, {"MEM_DISCOUNT", K::Character},
    {"U_DIS", K::SmallInt},      {"CR_PRICE", K::Double},
    {"P_PRICE", K::Double},      {"WEB_SHOW", K::Character},
    {"P_PRICE2", K::Double},     {"N_PRICE", K::Double},
    {"ADD_COST", K::SmallInt},   {"NET_COST", K::Double},
    {"PUT_FACE", K::SmallInt},   {"PUT_X", K::SmallInt},
    {"PUT_Y", K::SmallInt},      {"LEND_QTY", K::SmallInt},
    {"FREE_TAX", K::SmallInt},   {"SENDIN_QTY", K::SmallInt},
    {"SEND_YN", K::Character},   {"DE_RATE", K::SmallInt},
    {"ERN_RATE", K::SmallInt},   {"P_VALUE", K::SmallInt},
    {"AUTHOR", K::Text},         {"RENDER", K::Text},
    {"PUBLISHER", K::Text},
};

// Compares names without regard to ASCII case; -1 means the table has no such column.
int InsertColumnIndex(std::string_view column) {
    for (int i = 0; i < kInsertColumnCount; ++i)
        if (core::EqualsIgnoringAsciiCase(kInsertColumns[i].name, column)) return i;
    return -1;
}

// For an unknown column the index -1 becomes the largest size_t, so at() throws std::out_of_range
// instead of reading outside the row.
const std::string& ProductRow::text(std::string_view column) const {
    return values.at(static_cast<std::size_t>(InsertColumnIndex(column))).text;
}

double ProductRow::number(std::string_view column) const {
    return values.at(static_cast<std::size_t>(InsertColumnIndex(column))).number;
}

// The second trim removes blanks that stand at the ends only after the conversion to half width.
std::string InsertedCode(std::string_view staged) { return core::TrimEnds(core::ToHalfWidth(core::TrimEnds(staged))); }

ProductRow BuildProductRow(const StagedText& S, const std::string& supplierName, const std::string& categoryName) {
    return BuildProductRow(S, supplierName, categoryName, core::CurrentLocalTime());
}

// Both dates and the change time come from the one `now`, so they cannot fall on different sides
// of midnight.
ProductRow BuildProductRow(const StagedText& S, const std::string& supplierName, const std::string& categoryName,
                           const core::Moment& now) {
    using core::Cut;
    using core::TrimEnds;
    ProductRow row;
    // Columns not set below, such as SAFE_DAY or PROVIDER_ID2, keep the value a new ProductValue
    // has.
    row.values.resize(kInsertColumnCount);
    // The column must be in the table, as the index is used unchecked, and of kind Text or
    // Character: for the other kinds binding reads only the number.
    auto set = [&](const char* column, std::string text) {
        row.values[static_cast<std::size_t>(InsertColumnIndex(column))].text = std::move(text);
    };
    auto setNumber = [&](const char* column, double n) {
        row.values[static_cast<std::size_t>(InsertColumnIndex(column))].number = n;
    };
    auto number = [&](const char* field) { return core::ToNumber(TrimEnds(S(field)), 0); };

    std::string unit = TrimEnds(S("UNITNAME"));
    if (unit.empty()) unit = "PCE";
    // Trimmed before the cuts, so that blanks at the ends do not use up the width of the long and
    // short names.
    const std::string name = TrimEnds(S("PROD_NAME"));
    const std::string itemId = Cut(S("PD_ITEMID"), kCategoryIdWidth);

    set("PROD_ID", InsertedCode(S("PROD_ID")));
    set("PROD_ID2", TrimEnds(Cut(S("PROD_ID2"), kSecondCodeWidth)));
    set("PROD_BARCODE", InsertedCode(S("PROD_BARCODE")));
    set("PROD_NAME", Cut(name, kNameWidth));
    set("PROD_SNAME", Cut(name, kShortNameWidth));
    for (const char* c : {"UNITNAME", "PACK1", "PACK2", "IN_PACK", "SAL_PACK"}) set(c, unit);
    setNumber("PACK1_QTY", 1);
    setNumber("PACK2_QTY", 1);
    set("PROVIDER_ID", TrimEnds(Cut(S("PROVIDER_ID"), kSupplierIdWidth)));
    set("PROVIDER_NAME", supplierName);
    set("STOCK_QTY", "Y");
    setNumber("PSALE_PRICE", number("PSALE_PRICE"));
    setNumber("SALE_PRICE", number("SALE_PRICE"));
    // One staged cost fills all four cost columns.
    for (const char* c : {"FIRST_COST", "STD_COST", "AVG_COST", "NET_COST"}) setNumber(c, number("FIRST_COST"));
    set("IN_TAG", "0");
    set("SAL_TAG", "0");
    set("DEL_FLAG", "False");
    set("FLAG", core::Big5("商品"));
    set("PD_ITEMID", itemId);
    set("PD_ITEMNAME", Cut(categoryName, kCategoryNameWidth));
    set("PD_CLASSID", itemId);
    set("PD_CLASSNAME", Cut(categoryName, kCategoryNameWidth));
    set("CR_DATE", core::DateStamp(now));
    set("SHOW_QTY", "True");
    set("CHG_DATE", core::DateStamp(now));
    set("TAX_KIND", core::Big5("應稅"));
    set("BUY_CLASS", "US");
    set("MS", "N");
    set("PUT_ID", "AAAAA");
    // The staged VIP_PRICE is not read: members pay the store price.
    setNumber("VIP_PRICE", number("PSALE_PRICE"));
    set("CHG_TIME", core::TimeOfDayStamp(now));
    set("MEM_DISCOUNT", "Y");
    setNumber("U_DIS", 100);
    for (const char* c : {"CR_PRICE", "P_PRICE", "P_PRICE2", "N_PRICE"}) setNumber(c, number("SALE_PRICE"));
    set("WEB_SHOW", "Y");
    set("SEND_YN", "N");
    set("AUTHOR", S("AUTHOR"));
    set("RENDER", S("RENDER"));
    set("PUBLISHER", S("PUBLISHER"));
    return row;
}

// 32767 passes; 32768 and 2.5 do not. NaN fails the first comparison, infinity the range.
bool FitsSmallInt(double n) {
    return n == std::trunc(n) && n >= std::numeric_limits<std::int16_t>::min() &&
           n <= std::numeric_limits<std::int16_t>::max();
}

void SetProductValue(Param& p, const InsertColumn& c, const ProductValue& v) {
    switch (c.kind) {
        case ValueKind::Text: p.setValue(v.text); break;
        // Only the first byte is bound, and empty text becomes a blank.
        case ValueKind::Character: p.setValue(v.text.empty() ? ' ' : v.text[0]); break;
        // A 16-bit integer, as the column holds it: a value that does not fit
        // (only a report read back can carry one) never reaches the server
        // narrowed to another value.
        case ValueKind::SmallInt:
            if (!FitsSmallInt(v.number))
                throw core::Error(core::ErrorKind::ConvertError,
                                  "'" + ValueText(c, v) + "' is not a valid value for " + c.name);
            // The cast selects the setValue overload that makes an untyped parameter ftSmallint;
            // the plain double would make it ftFloat.
            p.setValue(static_cast<std::int16_t>(v.number));
            break;
        case ValueKind::Double: p.setValue(v.number); break;
    }
}

// Parameters are found by name, so the statement may list its markers in another order than the
// table. The row must hold kInsertColumnCount values.
void BindProductRow(Query& q, const ProductRow& row) {
    for (int i = 0; i < kInsertColumnCount; ++i) {
        const InsertColumn& c = kInsertColumns[i];
        SetProductValue(q.paramByName(c.name), c, row.values[static_cast<std::size_t>(i)]);
    }
}

std::string ValueText(const InsertColumn& column, const ProductValue& value) {
    if (column.kind == ValueKind::Text || column.kind == ValueKind::Character) return value.text;
    char buf[64];
    // Writes the shortest form that reads back as the same double, whatever the locale: 12.5 gives
    // "12.5", 100000 gives "1e+05". The buffer is ample for that, so the result code is not
    // checked.
    const auto r = std::to_chars(buf, buf + sizeof buf, value.number);
    return std::string(buf, r.ptr);
}

ProductValue ValueFromText(const InsertColumn& column, std::string_view text) {
    ProductValue v;
    if (column.kind == ValueKind::Text || column.kind == ValueKind::Character) {
        v.text = std::string(text);
        return v;
    }
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v.number);
    // The whole text must be the number: "12 " stops before the blank and is refused, as is a
    // leading plus sign. from_chars accepts "inf" and "nan", hence the isfinite test.
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v.number) ||
        (column.kind == ValueKind::SmallInt && !FitsSmallInt(v.number)))
        throw core::Error(core::ErrorKind::ConvertError,
                          "'" + std::string(text) + "' is not a valid value for " + column.name);
    return v;
}

}  // namespace db
