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
//
// A workbook (xls, xlsx, ods, SpreadsheetML) offers its worksheets: chart sheets,
// macro sheets and VBA modules hold no cells to import and are not offered. The
// sheet the workbook opens with is read unless a SheetChoice names another.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/Error.h"
#include "sheet/SourceGrid.h"

namespace sheet {

// Which sheet of a workbook to read: by its exact name, or by its number (from 1
// over the sheets offered, in the workbook's order); neither: the active sheet.
struct SheetChoice {
    std::string name;  // CP950
    int number = 0;
    bool Active() const { return name.empty() && number <= 0; }
};

// The chosen sheet is not in the workbook (or the file has no sheets to choose
// from): the message names the sheets there are.
class NoSuchSheet : public core::Error {
public:
    explicit NoSuchSheet(const std::string& message) : core::Error(core::ErrorKind::Exception, message) {}
};

// Reads into `grid`. The grid is emptied before the sheet is read; a read that fails
// throws core::Error (the message names the file and what is wrong) and leaves
// `grid` exactly as it was (the sheet is read into a new grid, then swapped in).
// The grid keeps the name of the sheet read (SourceGrid::SheetName).
void ReadSheet(const std::filesystem::path& path, SourceGrid& grid, const SheetChoice& choice = {});

// One sheet of a workbook as ListSheets tells it.
struct SheetSummary {
    std::string name;  // CP950
    bool hidden = false;
    bool holdsCells = false;  // some cell holds a value
    int rows = 0, cols = 0;   // the used range (0 x 0 when it holds no cell)
};
// The sheets a workbook offers, in its order, each read to tell its size; empty
// for a file without sheets (text, HTML, a format read through LibreOffice). A
// sheet that cannot be read counts as holding no cells. Fails as ReadSheet does
// when the file itself cannot be read.
std::vector<SheetSummary> ListSheets(const std::filesystem::path& path);

// A sheet name typed by the user (UTF-8) as the sheets' names are held.
std::string SheetNameFromUtf8(std::string_view utf8);

// For tests of the LibreOffice path: its time limit (default 120 s); zero restores
// the default.
void SetLibreOfficeTimeLimit(std::chrono::milliseconds limit);

}  // namespace sheet
