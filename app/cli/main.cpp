// itemfeed-cli: the commands of the window for the console.
//   itemfeed-cli sheet [--sheet NAME | --sheet-number N] FILE
//                              print the source grid read from FILE
//   itemfeed-cli sheet --sheets FILE
//                              list the workbook's sheets
//   itemfeed-cli import FILE --template T.cds [--dry-run] [--report R.csv|R.xlsx]
//                              convert FILE with the template and write the new products
//   itemfeed-cli suggest FILE [--templates DIR]
//                              the title row and the pairs the titles suggest
//   itemfeed-cli undo REPORT   delete what the write of REPORT inserted, where unchanged
//   itemfeed-cli --help | --version
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/cli/Commands.h"
#include "core/Cp950.h"
#include "core/Error.h"
#include "core/Locale.h"

namespace {

struct Command {
    const char* name;
    const char* usage;
    int (*run)(const std::vector<std::string>& args);
};

constexpr Command kCommands[] = {
    {"sheet",
     "sheet [--sheet NAME | --sheet-number N] FILE\n"
     "                     print the source grid read from FILE (the workbook's active sheet, or the\n"
     "                     one named or numbered), TAB-separated\n"
     "  sheet --sheets FILE\n"
     "                     list the workbook's sheets: N TAB NAME TAB hidden|visible TAB ROWS x COLUMNS",
     cli::SheetCommand},
    {"import",
     "import FILE (--template T.cds | --auto) [--templates DIR] [--title-row N | --title-sheet-row N]\n"
     "                     [--follow-titles | --keep-columns] [--dry-run] [--report R.csv|R.xlsx]\n"
     "                     convert FILE and write the new products; last line on standard output:\n"
     "                     staged N, failed F, written W, skipped S (S: codes already known; blank rows in none)\n"
     "                     rows that failed on standard error: 第 N 列 CODE TAB reason (N: the sheet row)\n"
     "                     --title-row N: grid row from 0 (as 'title row: N'); --title-sheet-row N: from 1\n"
     "                     titles moved since the template end the run unless --follow-titles or --keep-columns\n"
     "                     --dry-run: the write in a transaction rolled back; --report: save every outcome\n"
     "                     --sheet NAME | --sheet-number N: the workbook's sheet to read (not there: status 2)\n"
     "                     --templates DIR alone: the template whose titles all fit the sheet's title row",
     cli::ImportCommand},
    {"suggest",
     "suggest FILE [--templates DIR] [--sheet NAME | --sheet-number N]\n"
     "                     the title row ('title row: N', the grid row from 0) and one line per pair the\n"
     "                     titles suggest: FIELD TAB COLNO TAB TITLE (COLNO from 0); no database needed",
     cli::SuggestCommand},
    {"undo",
     "undo REPORT        delete the products the write of REPORT (.csv or .xlsx) inserted, each only\n"
     "                     while it still holds every value written; last line: undone U, kept K",
     cli::UndoCommand},
};

void PrintUsage(std::FILE* out) {
    std::fputs("usage: itemfeed-cli COMMAND ARGUMENTS\ncommands:\n", out);
    for (const Command& c : kCommands) std::fprintf(out, "  %s\n", c.usage);
}

// Wrong use: the usage on standard error, status 2.
int Usage() {
    PrintUsage(stderr);
    return 2;
}

// Asked for: on standard output, status 0 (1 when it could not be written).
int Help() {
    PrintUsage(stdout);
    std::fputs(
        "options:\n"
        "  -h, --help         print this text\n"
        "  --version          print the program's name and version\n",
        stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int Version() {
    std::fputs("itemfeed-cli " ITEMFEED_VERSION "\n", stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

namespace cli {

std::filesystem::path ProgramFile() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty()) return std::filesystem::path("itemfeed-cli");
    return self;
}

std::string ReportLineText(const core::ReportLine& line) {
    const std::string where =
        line.sheetRow ? core::Big5("第 ") + std::to_string(line.sheetRow) + core::Big5(" 列 ") : std::string();
    return core::cp950::ToUtf8(where + line.code + "\t" + line.explanation);
}

void PrintError(const std::string& cp950) {
    const std::string text = core::cp950::ToUtf8(cp950);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
}

}  // namespace cli

int main(int argc, char** argv) {
    core::ReadLocaleSettings();
    if (argc < 2) return Usage();
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) return Help();
    if (std::strcmp(argv[1], "--version") == 0) return Version();
    for (const Command& c : kCommands) {
        if (std::strcmp(argv[1], c.name) != 0) continue;
        try {
            return c.run(std::vector<std::string>(argv + 2, argv + argc));
        } catch (const core::Error& e) {
            cli::PrintError(e.message());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
        return 1;
    }
    return Usage();
}
