#pragma once
// The source grid's sheet reader: reads the active sheet of a spreadsheet file of
// any extension. The format is chosen by the file's content (OLE2 signature, zip
// with xl/workbook.xml or content.xml, SpreadsheetML, an HTML table, plain text),
// not by its name; another format LibreOffice reads (known by its signature: RTF,
// a flat OpenDocument file, dBase, Lotus 1-2-3, ...) goes through LibreOffice when
// `soffice` is on PATH, else fails with EAdvGridError "Excel OLE server not
// found"; a file of no known format, or of a kind that holds no sheet (PDF, XML
// data), is refused, and so is one without any cell. Only regular files are read,
// none larger than 512 MB. Every refusal but EAdvGridError's leads with a Chinese
// line for the clerk (sheet/Refusal.h), then a blank line and the technical text.
#include <chrono>
#include <filesystem>

#include "sheet/SourceGrid.h"

namespace sheet {

// Reads into `grid`. The grid is emptied before the sheet is read; a read that fails
// throws core::Error (the message names the file and what is wrong) and leaves
// `grid` exactly as it was (the sheet is read into a new grid, then swapped in).
void ReadSheet(const std::filesystem::path& path, SourceGrid& grid);

// For tests of the LibreOffice path: its time limit (default 120 s); zero restores
// the default.
void SetLibreOfficeTimeLimit(std::chrono::milliseconds limit);

}  // namespace sheet
