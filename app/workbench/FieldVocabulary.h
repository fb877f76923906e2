#pragma once
// The titles suppliers give the columns of their sheets, per staging field: the
// data the pair suggestion (PairSuggestion.h) matches sheet titles against. One
// table, in FieldVocabulary.cpp; a name added there is known everywhere.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace workbench {

// What a field's column holds, so that a column's cells can confirm or refute a
// title: a column of numbers is no product name, a column of GS1 codes is the
// barcode, a price column holds numbers.
enum class FieldContent {
    Any,      // codes and short texts: anything goes
    Words,    // names of things and people: never a column of numbers
    Money,    // prices and costs: numbers
    Barcode,  // GS1 codes of 8, 12 or 13 digits
};

struct FieldNames {
    // The staging field's name ("PROD_ID"); empty for titles that name something the
    // staging table does not hold (a supplier's name, a publication date): a column
    // with such a title is left alone even though it contains a field's name.
    std::string_view field;
    FieldContent content;
    // The names, UTF-8, separated by "|": Traditional Chinese, Simplified Chinese,
    // English. Letter case, full- or half-width forms, blanks and punctuation do not
    // matter ("item no." matches "ItemNo", "ＳＫＵ" and "Item-No").
    std::string_view names;
};

// The whole table, one row per staging field and one for the titles that name no field.
std::span<const FieldNames> FieldVocabulary();

// The names of one row, split at "|", in their order.
std::vector<std::string> SplitNames(const FieldNames& row);

// The content of the field named `field` (ASCII letter case aside); Any for a field
// the vocabulary does not list.
FieldContent ContentOf(std::string_view field);

}  // namespace workbench
