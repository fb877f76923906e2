#pragma once
// The sheet readers behind ReadSheet, one per format. Each reads the active sheet
// of a file held in memory and hands its cells to a SheetBuilder; each throws
// core::Error with a message that names what is wrong (not a spreadsheet, damaged,
// encrypted, ...). Work and memory are bounded by the input's size.
#include <string_view>

#include "sheet/SheetBuilder.h"

namespace sheet {

void ReadXls(std::string_view bytes, SheetBuilder& out);            // OLE2 + BIFF5/BIFF8
void ReadXlsx(std::string_view bytes, SheetBuilder& out);           // OOXML (transitional and strict)
void ReadOds(std::string_view bytes, SheetBuilder& out);            // OpenDocument spreadsheet
void ReadSpreadsheetMl(std::string_view bytes, SheetBuilder& out);  // Excel 2003 XML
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
