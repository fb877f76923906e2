#pragma once
// The subcommands of itemfeed-cli. Each gets the arguments after its name and
// returns the program's exit status: 0 done, 1 failed (the message is on standard
// error, in UTF-8), 2 wrong use.
#include <string>
#include <vector>

namespace cli {

// itemfeed-cli sheet FILE: prints the grid the window would show for FILE.
int SheetCommand(const std::vector<std::string>& args);

// itemfeed-cli import FILE --template T.cds [--dry-run]: converts FILE with the
// template and writes the new products; the last line on standard output is
// "staged N, failed F, written W, skipped S".
int ImportCommand(const std::vector<std::string>& args);

// Writes a program message (CP950) to standard error as UTF-8, with a line end.
void PrintError(const std::string& cp950);

}  // namespace cli
