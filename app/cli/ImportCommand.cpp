// itemfeed-cli import FILE --template T.cds [--dry-run]: the window's whole road
// in one run. Connects with the window's settings files and binds the staging
// table, reads FILE into the source grid, reads the mapping template, runs the
// confirmed conversion without its question, then the database write.
//
// Standard error gets what the window would show, in UTF-8: the warning of every
// row that failed to convert ("7A001": row number and first cell), the error box
// text of a failure that ended the run, or the "Application Error" text when the
// connect fails. The completion notices ("階段作業完成!") are left out: the
// summary says the same.
//
// Standard output gets one line, last, also when a failure ended the run (with
// the counts so far; the write's counts include the rows written before the
// failure, which stay written):
//     staged N, failed F, written W, skipped S
//   N  records the conversion staged;
//   F  rows the conversion reported as failed (each warned on standard error);
//   W  products the write inserted (dry run: would have inserted);
//   S  staged products the write skipped because their code is already known as
//      a product code or a barcode, in the database or earlier in this run.
// Rows whose first three cells are empty are skipped by the conversion before
// they are staged: they are in none of the four counts.
//
// --dry-run runs the existence checks and counts without inserting; a code it
// would have inserted earlier in the run counts as known, as in a real run.
//
// Exit status: 0 when the run completed (rows that failed to convert do not end
// it), 1 when a failure ended it (no connection, a sheet or template that cannot
// be read, a template without pairs, a database failure), 2 on wrong use.
// Acceptance checks read this output: keep it exact.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/cli/Commands.h"
#include "app/cli/ConsolePrompts.h"
#include "app/workbench/Workbench.h"
#include "core/Cp950.h"
#include "core/Error.h"
#include "db/Session.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: itemfeed-cli import FILE --template T.cds [--dry-run]\n"
    "  Converts the sheet FILE with the mapping template T.cds and writes the new\n"
    "  products into the database of the window's settings files. Rows that fail\n"
    "  to convert and a failure that ends the run are reported on standard error.\n"
    "  The last line on standard output is\n"
    "    staged N, failed F, written W, skipped S\n"
    "  N records staged, F rows that failed to convert, W products written, S\n"
    "  products skipped because their code is already known (blank rows count in\n"
    "  none). --dry-run: checks and counts, inserts nothing.\n"
    "  Exit status: 0 completed, 1 a failure ended the run, 2 wrong use.\n";

struct Arguments {
    std::string file;
    std::string templateFile;
    bool dryRun = false;
};

std::optional<Arguments> Parse(const std::vector<std::string>& args) {
    Arguments a;
    bool haveFile = false, haveTemplate = false, optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg == "--dry-run") {
            a.dryRun = true;
        } else if (!optionsEnded && (arg == "--template" || arg.rfind("--template=", 0) == 0)) {
            if (haveTemplate) return std::nullopt;
            if (arg == "--template") {
                if (i + 1 >= args.size()) return std::nullopt;
                a.templateFile = args[++i];
            } else {
                a.templateFile = arg.substr(std::string("--template=").size());
            }
            if (a.templateFile.empty()) return std::nullopt;
            haveTemplate = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            return std::nullopt;
        } else {
            if (haveFile || arg.empty()) return std::nullopt;
            a.file = arg;
            haveFile = true;
        }
    }
    if (!haveFile || !haveTemplate) return std::nullopt;
    return a;
}

// The running binary, so that the settings files beside the program are found
// beside itemfeed-cli as the window finds them beside itself (the per-user
// registry.ini, when it names them, wins for both).
fs::path ProgramFile() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty()) return fs::path("itemfeed-cli");
    return self;
}

void WriteUtf8Line(const std::string& utf8) {
    std::fwrite(utf8.data(), 1, utf8.size(), stderr);
    if (utf8.empty() || utf8.back() != '\n') std::fputc('\n', stderr);
    std::fflush(stderr);
}

class Import {
public:
    explicit Import(const Arguments& a) : args_(a), prompts_(MakeOptions()) {}

    // Runs to the end or to the failure that ends the run; answers the exit status.
    int run() {
        const fs::path programFile = ProgramFile();
        try {
            bench_.connect(programFile, prompts_);
        } catch (const core::Error& e) {
            return connectFailed(db::ApplicationErrorText(e, programFile));
        } catch (const std::exception& e) {
            return connectFailed(
                db::ApplicationErrorText(core::Error(core::ErrorKind::Exception, e.what()), programFile));
        }
        try {
            return convertAndWrite();
        } catch (const core::Error& e) {
            prompts_.errorBox(e.message());
        } catch (const std::exception& e) {
            prompts_.errorBox(e.what());
        }
        return 1;
    }

    std::string summary() const {
        return "staged " + std::to_string(conversion_.staged) + ", failed " + std::to_string(conversion_.failed) +
               ", written " + std::to_string(write_.written) + ", skipped " + std::to_string(write_.skipped) + "\n";
    }

private:
    static ConsolePrompts::Options MakeOptions() {
        ConsolePrompts::Options o;
        o.showInformation = false;  // the summary line closes the run
        return o;
    }

    int connectFailed(const std::string& boxText) {
        prompts_.clearProgress();
        WriteUtf8Line(core::cp950::ToUtf8(boxText));
        return 1;
    }

    int convertAndWrite() {
        bench_.setUpWorkingTables(prompts_);
        if (!bench_.sheetLoading().loadSourceFile(args_.file, prompts_)) {
            // The window stops here without a word; on the console the user needs one.
            prompts_.writeLine(args_.file + ": no such file");
            return 1;
        }
        bench_.templates().readTemplateFile(args_.templateFile);
        // A template without pairs: the conversion warns "樣本檔未設定!" and stages
        // nothing, so there is nothing to write; the run did not do its job.
        const bool noPairs = bench_.tables().dataMaping.recordCount() == 0;
        conversion_ = bench_.rowConversion().confirmConversion(prompts_, false);
        if (noPairs) return 1;
        // The counts are the run's own, so that they survive a failure that ends
        // the write.
        bench_.productWriting().writeProducts(prompts_, write_, args_.dryRun);
        return 0;
    }

    const Arguments& args_;
    ConsolePrompts prompts_;
    workbench::Workbench bench_;
    workbench::ConversionCounts conversion_;
    db::WriteCounts write_;
};

}  // namespace

int ImportCommand(const std::vector<std::string>& args) {
    const std::optional<Arguments> parsed = Parse(args);
    if (!parsed) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    int status = 1;
    std::string summary;
    {
        Import run(*parsed);
        status = run.run();
        summary = run.summary();
    }  // the prompts clear their progress line before the summary is printed
    std::fflush(stderr);
    if (std::fputs(summary.c_str(), stdout) < 0 || std::fflush(stdout) != 0) return 1;
    return status;
}

}  // namespace cli
