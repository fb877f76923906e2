#pragma once
// The sheet readers behind ReadSheet, one per format. Each reads the active sheet
// of a file held in memory and hands its cells to a SheetBuilder; each throws
// core::Error with a message that names what is wrong (not a spreadsheet, damaged,
// encrypted, ...). Work and memory are bounded by the input's size.
#include <string>
#include <string_view>
#include <vector>

#include "sheet/SheetBuilder.h"

namespace sheet {

// One sheet a workbook reader offers: a sheet that can hold cells (worksheets;
// chart sheets, macro sheets and VBA modules are not offered), in the workbook's
// order.
struct OfferedSheet {
    std::string name;  // CP950
    bool hidden = false;
};

// A sheet's name (UTF-8) as the program holds it: CP950, Simplified characters
// CP950 lacks made Traditional, as cell texts are.
inline std::string HeldSheetName(std::string_view utf8) {
    std::string out;
    AppendHeldCp950(out, utf8);
    return out;
}

// Which sheet a workbook reader reads, and what it tells back about the workbook.
struct SheetPick {
    int wanted = -1;        // index into `offered`; -1: the sheet the workbook opens with
    bool listOnly = false;  // fill `offered` and read no sheet
    // out: every offered sheet; always for xls and xlsx (their workbook globals list
    // them), for ods and SpreadsheetML when `listOnly` or `wanted` asks for it.
    std::vector<OfferedSheet> offered;
    int read = -1;         // out: the index of the sheet read, when `offered` is filled
    std::string readName;  // out: the name of the sheet read (CP950)
};

// The workbook readers. A `wanted` index outside `offered` throws core::Error.
void ReadXlsBook(std::string_view bytes, SheetBuilder& out, SheetPick& pick);            // OLE2 + BIFF5/BIFF8
void ReadXlsxBook(std::string_view bytes, SheetBuilder& out, SheetPick& pick);           // OOXML
void ReadOdsBook(std::string_view bytes, SheetBuilder& out, SheetPick& pick);            // OpenDocument spreadsheet
void ReadSpreadsheetMlBook(std::string_view bytes, SheetBuilder& out, SheetPick& pick);  // Excel 2003 XML
// The active sheet, as ReadSheet reads it by default.
inline void ReadXls(std::string_view bytes, SheetBuilder& out) {
    SheetPick pick;
    ReadXlsBook(bytes, out, pick);
}
inline void ReadXlsx(std::string_view bytes, SheetBuilder& out) {
    SheetPick pick;
    ReadXlsxBook(bytes, out, pick);
}
inline void ReadOds(std::string_view bytes, SheetBuilder& out) {
    SheetPick pick;
    ReadOdsBook(bytes, out, pick);
}
inline void ReadSpreadsheetMl(std::string_view bytes, SheetBuilder& out) {
    SheetPick pick;
    ReadSpreadsheetMlBook(bytes, out, pick);
}
// Text files; `fileName` only decides the default separator (.txt/.tsv: TAB).
void ReadCsv(std::string_view bytes, std::string_view fileName, SheetBuilder& out);
// The same, decoding the text where it lies: `bytes` is used up (left holding the
// CP950 text), so that a large file needs no second copy.
void ReadCsvInPlace(std::string& bytes, std::string_view fileName, SheetBuilder& out);
// HTML tables (web exports): the first table that holds cells.
void ReadHtml(std::string_view bytes, SheetBuilder& out);

// A text field's cell as the text reader makes it (CP950 `cp950`; empty: no
// cell): a code of digits stays text, number text the spreadsheet application
// would read becomes a number, the rest is text. `original`, when not empty, is
// the field as the file held it, kept with `loss` (SheetBuilder::lossyText).
void PutTextField(SheetBuilder& out, int row, int col, std::string_view cp950, std::string_view original,
                  TextLoss loss);

}  // namespace sheet
