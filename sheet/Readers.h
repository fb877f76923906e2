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

}  // namespace sheet
