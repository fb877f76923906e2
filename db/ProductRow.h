#pragma once
// The 67 values of one PRODUCT insert, made from a staged record before they are
// bound, so that the write, its check, its report and the undo of it all see the
// same values: what the write sent is what the report keeps and what the undo
// compares with.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Text.h"
#include "db/Query.h"

namespace db {

// How a value is sent (Query parameter types): text, one character (text of
// length 1), the writer's small integer constants (16-bit) and prices (double).
enum class ValueKind { Text, Character, SmallInt, Double };

struct InsertColumn {
    const char* name;
    ValueKind kind;
};
inline constexpr int kInsertColumnCount = 67;
// The insert's columns in the order its parameters are set.
extern const InsertColumn kInsertColumns[kInsertColumnCount];

struct ProductValue {
    std::string text;   // Text and Character
    double number = 0;  // Double and SmallInt
};

struct ProductRow {
    std::vector<ProductValue> values;  // one per kInsertColumns entry
    const std::string& text(std::string_view column) const;
    double number(std::string_view column) const;
};

// The index of a column in kInsertColumns (without regard to letter case), or -1.
int InsertColumnIndex(std::string_view column);

// The widths in bytes the insert cuts staged texts to.
inline constexpr int kNameWidth = 50;          // PROD_NAME
inline constexpr int kShortNameWidth = 20;     // PROD_SNAME, from PROD_NAME
inline constexpr int kSecondCodeWidth = 20;    // PROD_ID2
inline constexpr int kSupplierIdWidth = 10;    // PROVIDER_ID
inline constexpr int kCategoryIdWidth = 10;    // PD_ITEMID, PD_CLASSID
inline constexpr int kCategoryNameWidth = 20;  // PD_ITEMNAME, PD_CLASSNAME

// The text of a staging field of the record (S(X): a float as its decimal text, no
// value as empty text).
using StagedText = std::function<std::string(const char* field)>;

// The values of the insert for one staged record: the staged values as the writer
// turns them into columns, the names found by the two look-ups (already cut to
// their columns) and the fixed defaults; CR_DATE, CHG_DATE and CHG_TIME from the
// clock, read once for the row (or the moment given).
ProductRow BuildProductRow(const StagedText& S, const std::string& supplierName, const std::string& categoryName);
ProductRow BuildProductRow(const StagedText& S, const std::string& supplierName, const std::string& categoryName,
                           const core::Moment& now);

// The code as it is inserted and checked: trimmed, made half-width, trimmed again
// (a full-width blank around the code becomes a blank and goes too).
std::string InsertedCode(std::string_view staged);

// Sets the insert's 67 parameters on `q` (its lines must hold the insert) in
// column order, each with the kind of its column.
void BindProductRow(Query& q, const ProductRow& row);
// Sets one parameter to a value of the column, as BindProductRow does: text as
// text, a one-character column's first byte (a blank for none), the small
// constants as 16-bit integers (a value out of their range throws core::Error,
// EConvertError), prices as doubles.
void SetProductValue(Param& p, const InsertColumn& column, const ProductValue& value);

// Whether a number is one a 16-bit integer column holds.
bool FitsSmallInt(double n);

// The text form a report keeps of a value: text as it is, numbers in the shortest
// form that reads back to the same double ("12.5", "100", "0.1").
std::string ValueText(const InsertColumn& column, const ProductValue& value);
// Reads a value back from its text form; a number that is not one, and for a
// 16-bit column one that is not a whole number in its range, throws core::Error
// (EConvertError).
ProductValue ValueFromText(const InsertColumn& column, std::string_view text);

}  // namespace db
