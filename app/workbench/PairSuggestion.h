#pragma once
// Suggested pairs for the mapping table: which row of a loaded sheet holds the
// column titles, and which column each staging field most likely comes from,
// judged by the titles (the vocabulary of FieldVocabulary.h, the fields' display
// labels and the titles earlier templates paired) and, to break ties, by the
// columns' contents. Nothing here changes a table: the window offers the pairs, the
// clerk accepts them ("關聯" as usual) or not.
//
// Titles are compared in Unicode after folding: letter case, full- and half-width
// forms, blanks and punctuation do not count, so "Item No.", "ＩＴＥＭ　ＮＯ" and
// "item-no" are one title. A field is suggested only on a title that names it (a
// whole name, or a known name that makes up enough of the title); on nothing better
// it stays unpaired.
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/Table.h"
#include "sheet/SourceGrid.h"

namespace workbench {

struct TargetField {
    std::string name;   // "PROD_ID"
    std::string label;  // display label, CP950 ("商品編號")
    bool required = false;
    bool numeric = false;  // an integer or float field
};

// The staging table's fields in position order (the target-field list's SNO).
std::vector<TargetField> TargetFields(const core::Table& product);

// What the suggestion reads of a sheet. cell: the grid's text, CP950. titleText:
// the cell's text as the file held it, UTF-8, so that characters CP950 lacks
// (Simplified Chinese titles) can still be matched; a reader that kept no
// original gives the CP950 cell converted to UTF-8 (as does a view whose titleText
// is left empty). Both are asked only inside columns x rows, and only for the first
// rows and a sample of data rows; cell must be set.
struct SheetView {
    int columns = 0, rows = 0;
    std::function<std::string(int col, int row)> cell;       // CP950
    std::function<std::string(int col, int row)> titleText;  // UTF-8
};

// A view over `grid`, which must outlive it; titleText is the grid's original text
// where it kept one (SourceGrid::OriginalText), else cp950::ToUtf8 of the cell.
SheetView ViewOf(const sheet::SourceGrid& grid);

// A title as the suggestion compares titles (UTF-8 in): its letters and digits,
// folded, so that letter case, full- and half-width forms, blanks, punctuation and
// the form of brackets do not count ("售價 " and "售價", "進價(未稅)" and
// "進價（未稅）" are one title). Empty for a title of none.
std::u32string FoldedTitle(std::string_view utf8);

// Field name ("PROD_ID") -> titles (UTF-8) that templates paired with it.
using LearnedNames = std::multimap<std::string, std::string>;

// The pairs of every *.cds file directly in `folder` (the extension in any letter
// case; not recursive; files in name order, at most kMaxTemplateFiles of them, each
// read through core::Table::loadFromFile, which bounds its size): each pair's
// Src_FiledName (CP950, converted to UTF-8) is a name for its Tar_FiledName. A file
// that cannot be read, is no table file or lacks those two fields is skipped
// silently, as is a missing folder; a pair with an empty title or field is skipped;
// a name learned twice for one field is kept once.
inline constexpr int kMaxTemplateFiles = 300;
// The template files (*.cds, any case) directly in `folder` that are regular
// files, in name order, at most kMaxTemplateFiles of them; none when the folder
// cannot be read.
std::vector<std::filesystem::path> TemplateFilesIn(const std::filesystem::path& folder);
LearnedNames LearnFromTemplates(const std::filesystem::path& folder);

// The grid row (0-based, as read) that holds the titles. Row 0 unless a row among
// the first kTitleRowsSearched is clearly more title-like: row 0 is empty or a
// banner (one filled cell in a sheet of three or more columns, or less than half as
// wide as the widest of the first rows while naming no field) and a later row
// names a field (in a third of its cells at least) or, failing that, is a wide row
// of texts; or a later row names at least two fields more than row 0 does, in half
// of its cells at least (a data row may hold a product called "條碼機"). Never a
// row below which no filled row is left.
inline constexpr int kTitleRowsSearched = 50;
int ChooseTitleRow(const SheetView& sheet, const std::vector<TargetField>& fields, const LearnedNames& learned);

struct SuggestedPair {
    int field = -1;      // index into `fields`
    int column = -1;     // source column (ColNo)
    std::string title;   // the column's title, UTF-8, blanks at both ends dropped
    std::string ground;  // CP950, short, for the window to show beside the pair
};

// A column whose title names a field that the suggestion leaves unpaired, and why
// (the window names it; the clerk decides).
struct LeftColumn {
    int column = -1;
    std::string title;  // UTF-8, blanks at both ends dropped
    std::string why;    // CP950
};

// Each field not in `paired` (indexes into `fields` the clerk has paired already)
// gets the column whose title names it best; each column goes to one field, and
// only to the field its title names best (a title naming two fields goes to the
// more specific name, the one that ends the title on a tie). Data rows are the
// rows after titleRow. Pairs in the fields' order. Beyond the titles:
//   - a column of row numbers (1, 2, 3 ...) is never PROD_ID or PROD_ID2;
//   - PROD_BARCODE with no title of its own takes a column whose title names
//     nothing and whose data cells are GS1 codes; PROD_ID with no column of its
//     own shares the barcode's column when that is an ISBN (by its title) or a
//     column of EAN-13 codes and no other column's title names a code;
//   - prices by the side of the sale: the vocabulary's supplier-side names (單價,
//     進價, dealer price) name FIRST_COST, its retail-side ones (售價, 建議售價,
//     定價, SRP) PSALE_PRICE or SALE_PRICE. The one retail-side column of a sheet
//     is the store price too (PSALE_PRICE sharing SALE_PRICE's column), and beside
//     a supplier-side one the list price too (SALE_PRICE sharing PSALE_PRICE's).
//     A store price lower than the cost in (nearly) every row is left unpaired.
//     Old prices (原售價, 舊進價, 售價(調整前), old price; 原價 only beside a new
//     price) are never paired;
//   - VIP_PRICE with no column of its own shares the PSALE_PRICE column.
// SuggestPairs is SuggestPairsBeside without known columns and without `left`.
std::vector<SuggestedPair> SuggestPairs(const SheetView& sheet, int titleRow, const std::vector<TargetField>& fields,
                                        const std::set<int>& paired, const LearnedNames& learned);

// The same, knowing the clerk's pairs: field index -> source column (a column of
// -1 when unknown, as SuggestPairs passes them). Columns the clerk paired are not
// suggested again, but for the shares above (VIP_PRICE sharing the clerk's
// PSALE_PRICE column). `left`, when given, gets the columns whose titles name a
// field and that stay unpaired (an old price, a second 售價, a store price below
// the cost), in column order.
std::vector<SuggestedPair> SuggestPairsBeside(const SheetView& sheet, int titleRow,
                                              const std::vector<TargetField>& fields,
                                              const std::map<int, int>& pairedColumns, const LearnedNames& learned,
                                              std::vector<LeftColumn>* left = nullptr);

}  // namespace workbench
