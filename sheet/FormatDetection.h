#pragma once
// Which reader a sheet file calls for, from its bytes alone (its name plays no
// part): the OLE2 signature, a zip with a workbook or an OpenDocument
// spreadsheet in it, SpreadsheetML or HTML markup, plain text.
#include <string_view>

namespace sheet {

enum class Format { Xls, Xlsx, Ods, SpreadsheetMl, Text, Html, Other };

// Throws core::Error(kSheetError, "the file is damaged (a zip archive that cannot
// be opened)") for a zip signature on bytes libzip cannot open; the message does
// not name the file (the caller does).
Format Detect(std::string_view bytes);

}  // namespace sheet
