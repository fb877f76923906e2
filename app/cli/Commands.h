#pragma once
// The subcommands of itemfeed-cli. Each gets the arguments after its name and
// returns the program's exit status: 0 done, 1 failed (the message is on standard
// error, in UTF-8), 2 wrong use.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/ImportReport.h"
#include "sheet/ReadSheet.h"

namespace cli {

// itemfeed-cli sheet FILE: prints the grid the window would show for FILE.
int SheetCommand(const std::vector<std::string>& args);

// itemfeed-cli import FILE (--template T.cds | --auto) [...]: converts FILE with
// the template (or the pairs its titles suggest) and writes the new products; the
// last line on standard output is "staged N, failed F, written W, skipped S".
int ImportCommand(const std::vector<std::string>& args);

// itemfeed-cli suggest FILE [--templates DIR]: the title row and the pairs its
// titles suggest, without a database.
int SuggestCommand(const std::vector<std::string>& args);

// "--sheet NAME" (the exact name, UTF-8) or "--sheet-number N" (from 1, as
// `sheet --sheets` lists them) at args[i], also as --sheet=NAME; false when args[i]
// is neither. A missing or bad value, or a second choice, makes `bad`.
bool TakeSheetChoice(const std::vector<std::string>& args, std::size_t& i, sheet::SheetChoice& choice, bool& bad);

// A chosen sheet that is not there: its message on standard error, status 2.
int NoSuchSheetStatus(const sheet::NoSuchSheet& e);

// Appends a cell's text (UTF-8) as `sheet` prints it: backslash, TAB, CR and LF
// as \\, \t, \r and \n.
void AppendEscapedCell(std::string& out, std::string_view utf8);

// itemfeed-cli undo REPORT: deletes the products a write report says were written,
// each only when it still holds every value written; the last line on standard
// output is "undone U, kept K".
int UndoCommand(const std::vector<std::string>& args);

// The running binary, so that the settings files beside the program are found
// beside itemfeed-cli as the window finds them beside itself (the per-user
// registry.ini, when it names them, wins for both).
std::filesystem::path ProgramFile();

// A report line as the console lists a refused or kept record, in UTF-8:
// "第 N 列 CODE" (the row left out for a record added by hand), a TAB, 說明.
std::string ReportLineText(const core::ReportLine& line);

// Writes a program message (CP950) to standard error as UTF-8, with a line end.
void PrintError(const std::string& cp950);

}  // namespace cli
