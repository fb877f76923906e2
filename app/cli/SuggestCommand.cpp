// itemfeed-cli suggest FILE [--templates DIR] [--sheet NAME | --sheet-number N]: the pairs "自動關聯" would make for
// FILE, without a database. Standard output:
//     title row: N
//     FIELD<TAB>COLNO<TAB>TITLE      (one line per suggested pair)
// N is the source grid row chosen as the title row (0: the first row the grid
// holds); FIELD the staging field's name (PROD_ID), COLNO the source column number
// as in the source-column list, TITLE the column's title in UTF-8 as the file holds
// it, escaped as `sheet` escapes cells. Lines in the staging table's field order;
// unpaired fields are left out. --templates DIR: the templates whose titles teach
// further names, and the one whose titles all appear in the title row is named
// first, "template: NAME" (the best by the share of the titles it covers; none
// when two fit equally). Exit status 0 (also when nothing pairs), 1 with a message when the
// sheet cannot be read, 2 on wrong use. Acceptance checks read this output: keep
// it exact.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/Commands.h"
#include "app/cli/ConsolePrompts.h"
#include "app/workbench/Workbench.h"
#include "core/Error.h"

namespace cli {

namespace {

constexpr const char* kUsage =
    "usage: itemfeed-cli suggest FILE [--templates DIR] [--sheet NAME | --sheet-number N]\n"
    "  Prints the row that holds the titles of the sheet FILE ('title row: N') and,\n"
    "  one line per staging field its title names, FIELD TAB COLNO TAB TITLE.\n"
    "  N and COLNO count from 0: the grid's rows as read and its columns (the\n"
    "  spreadsheet's row N + 1 when the sheet's first row is used, column COLNO + 1).\n"
    "  --templates DIR   the templates whose titles teach further names; the one whose\n"
    "                    titles all appear in the title row comes first: 'template: NAME'\n"
    "  --sheet NAME      the workbook's sheet of that exact name (default: the active one)\n"
    "  --sheet-number N  the workbook's sheet N (from 1, as 'sheet --sheets' lists them)\n";

struct Arguments {
    std::string file;
    std::string templates;
    sheet::SheetChoice sheet;
};

std::optional<Arguments> Parse(const std::vector<std::string>& args) {
    Arguments a;
    bool optionsEnded = false, bad = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && TakeSheetChoice(args, i, a.sheet, bad)) {
            if (bad) return std::nullopt;
        } else if (!optionsEnded && (arg == "--templates" || arg.rfind("--templates=", 0) == 0)) {
            if (!a.templates.empty()) return std::nullopt;
            if (arg == "--templates") {
                if (i + 1 >= args.size()) return std::nullopt;
                a.templates = args[++i];
            } else {
                a.templates = arg.substr(12);
            }
            if (a.templates.empty()) return std::nullopt;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            return std::nullopt;
        } else {
            if (!a.file.empty() || arg.empty()) return std::nullopt;
            a.file = arg;
        }
    }
    if (a.file.empty()) return std::nullopt;
    return a;
}

}  // namespace

int SuggestCommand(const std::vector<std::string>& args) {
    const std::optional<Arguments> parsed = Parse(args);
    if (!parsed) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    ConsolePrompts prompts;
    workbench::Workbench bench;
    bench.createStagingTable();
    bench.setUpWorkingTables(prompts);
    if (!parsed->templates.empty()) bench.templates().setFolder(parsed->templates);
    bench.setSheetChoice(parsed->sheet);
    try {
        if (!bench.sheetLoading().loadSourceFile(parsed->file, prompts)) {
            prompts.writeLine(parsed->file + ": no such file");
            return 1;
        }
    } catch (const sheet::NoSuchSheet& e) {
        return NoSuchSheetStatus(e);
    } catch (const core::Error& e) {
        PrintError(e.message());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::string out;
    // The template of the folder whose titles all appear in the title row, named
    // first; two that fit equally are both named on standard error instead.
    if (!parsed->templates.empty()) {
        const workbench::TemplateSearch search = bench.templates().findTemplates();
        for (const std::string& w : search.warnings) PrintError(w);
        if (search.tied())
            std::fprintf(stderr, "templates that fit equally: %s, %s\n",
                         search.fitting[0].file.filename().string().c_str(),
                         search.fitting[1].file.filename().string().c_str());
        else if (!search.fitting.empty())
            out += "template: " + search.fitting.front().file.filename().string() + "\n";
    }
    out += "title row: " + std::to_string(bench.titleRow()) + "\n";
    const core::Table& product = bench.tables().product;
    for (const workbench::SuggestedPair& p : bench.columnMapping().suggestions()) {
        out += product.field(p.field).name() + "\t" + std::to_string(p.column) + "\t";
        AppendEscapedCell(out, p.title);
        out += "\n";
    }
    if (std::fputs(out.c_str(), stdout) < 0 || std::fflush(stdout) != 0) return 1;
    return 0;
}

}  // namespace cli
