#pragma once
// Which reader a sheet file calls for, from its bytes alone (its name plays no
// part): the OLE2 signature, a zip with a workbook or an OpenDocument
// spreadsheet in it, SpreadsheetML or HTML markup, plain text; or, for LibreOffice,
// another format it reads, known by its signature. A file of no known format, and
// one known to hold no sheet (PDF, XML data that is neither SpreadsheetML nor an
// OpenDocument file), is not handed to LibreOffice, which would import any bytes
// as text.
#include <string_view>

namespace sheet {

enum class Format {
    Xls,            // OLE2 with a Workbook or Book stream (or an encrypted package)
    Xlsx,           // zip with a workbook
    Ods,            // zip with an OpenDocument spreadsheet
    SpreadsheetMl,  // Excel 2003 XML
    Text,           // plain text: the CSV reader
    Html,           // an HTML page: the HTML table reader
    Rtf,            // LibreOffice, through Calc's RTF filter
    // LibreOffice: another OLE2 file, another office zip, other XML, dBase,
    // Lotus 1-2-3 or Quattro Pro, Excel 2 to 4 worksheets.
    Other,
    NotASheet,  // a known kind of file that holds no sheet (PDF, XML data, ...): refused
    Unknown,    // no known spreadsheet or text format: refused
};

// What a NotASheet or Unknown file looks like, for the refusal: its name for the
// clerk (UTF-8: "PDF", "XML 資料", "PNG 圖片", ...) and for the technical text ("a
// PDF document"); both empty when its signature is none we know.
struct OtherFileKind {
    std::string_view name;
    std::string_view technical;
};
OtherFileKind KindOfOtherFile(std::string_view bytes);

// Throws core::Error(kSheetError, "the file is damaged (a zip archive that cannot
// be opened)") for a zip signature on bytes libzip cannot open, and the OLE2
// reader's core::Error for a damaged compound file; the messages do not name the
// file (the caller does).
Format Detect(std::string_view bytes);

}  // namespace sheet
