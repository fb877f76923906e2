#pragma once
// Import reports saved as files and read back: a table with one row per report
// line, as CSV (UTF-8 with a byte-order mark) or as an xlsx workbook, the format
// chosen by the file name's extension. A saved write report is what an undo reads
// back, so every cell is text and reads back unchanged.
//
// Columns: 列, 商品編號, 商品條碼, 商品名稱, 結果, 說明; a write report adds 資料庫
// (the Database setting, on the lines that carry written values) and one column per
// entry of Report::writtenColumns, named as the column is.
#include <filesystem>

#include "core/ImportReport.h"

namespace workbench {

// Yes for a name that SaveReport can save under: extension .csv or .xlsx, letter
// case aside.
bool IsReportFileName(const std::filesystem::path& path);

// Writes the report to `path`, replacing an existing file atomically (a temporary
// file beside it, renamed over it): a failed save leaves the old file as it was
// and no temporary file behind. Throws core::Error(FCreateError) "Cannot create
// file "<path>". <reason>", also for a name IsReportFileName refuses.
void SaveReport(const core::Report& report, const std::filesystem::path& path);

// Reads a file SaveReport wrote, every field as the text it holds. The format is
// taken from the content, not the name: a zip archive is read as a workbook
// (sheet::ReadSheet), anything else as CSV (RFC 4180; UTF-8 with or without a
// byte-order mark, or CP950 or UTF-16 as a spreadsheet application may save it
// again). Blank rows are skipped.
//
// What the file does not hold is guessed back: `kind` is Write when the header
// has 資料庫 after the six columns; else Undo when a line is 已復原 or 保留; else
// Check when a line is 將寫入, 已存在 or 檔內重複 (outcomes only a check gives
// outside a write); else Conversion when there is any line; else None. `database`
// is the first 資料庫 cell that is not empty; a line's `written` is filled (one
// value per written column) only when one of its values is not empty. `record` and
// `gridRow` are -1. An outcome text the program does not know reads as None.
//
// Throws core::Error(FOpenError): "Cannot open file "<path>". <reason>" for a file
// that cannot be read; "<path>" is not an itemfeed report ... for one whose first
// row does not start with the six columns, or whose 列 holds no row number.
core::Report LoadReport(const std::filesystem::path& path);

}  // namespace workbench
