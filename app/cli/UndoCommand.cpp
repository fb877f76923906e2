// itemfeed-cli undo REPORT: takes back a write of `itemfeed-cli import` or of the
// window from its report or journal (.csv or .xlsx; also one cut short by a
// crash). Connects with the window's settings files and, before anything is
// touched, refuses a report that is not a write report, one whose seals do not
// match ("報告內容已被修改，無法復原": edited, or saved again by a spreadsheet
// application) and one of another database ("此報告屬於另一個資料庫": by the
// database's creation stamp; another name for the same database is only noted).
// Then it deletes in one transaction exactly the PRODUCT rows the write inserted
// that nobody touched since (their record version is the write's, and every
// value written is still there); a row sold, restocked or edited since, in any
// column, or one the database refuses to delete, is kept.
//
// Standard error: one line per kept row (its 列 and code, a TAB, the reason),
// the undo's notes, or the message of the failure that ended the run (for a
// failed connect the window's start-up failure text: what is wrong and what to
// do, a blank line, the "Application Error" text). Standard output, last:
//     undone U, kept K
// Exit status: 0 done (kept rows included), 1 a failure ended it (no connection,
// a report that cannot be read or is refused), 2 wrong use, 130 (143) when Ctrl+C
// (SIGTERM) stopped it: the undo is rolled back ("已停止，未刪除任何商品").
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/cli/Commands.h"
#include "app/cli/ConsolePrompts.h"
#include "app/workbench/ReportFile.h"
#include "app/workbench/Workbench.h"
#include "core/Cp950.h"
#include "core/Error.h"
#include "core/StopSignals.h"
#include "db/StartupHint.h"

namespace cli {

namespace {

constexpr const char* kUsage =
    "usage: itemfeed-cli undo REPORT\n"
    "  Deletes, in one transaction, the products that the write of REPORT (a report\n"
    "  or journal of 'itemfeed-cli import' or of the window, .csv or .xlsx)\n"
    "  inserted, each only while nobody changed it since. An edited report or one\n"
    "  of another database is refused. Rows kept are listed on standard error.\n"
    "  The last line on standard output is\n"
    "    undone U, kept K\n"
    "  Exit status: 0 done, 1 a failure ended the run, 2 wrong use, 130 (143)\n"
    "  stopped by Ctrl+C (SIGTERM): nothing deleted.\n";

int Run(const std::string& reportFile, int& undone, int& kept) {
    ConsolePrompts::Options options;
    options.showInformation = false;
    ConsolePrompts prompts(options);
    const std::filesystem::path programFile = ProgramFile();
    workbench::Workbench bench;
    try {
        bench.connect(programFile, prompts);
    } catch (const core::Error& e) {
        prompts.clearProgress();
        PrintError(db::StartupFailureText(e, programFile));
        return 1;
    } catch (const std::exception& e) {
        prompts.clearProgress();
        PrintError(db::StartupFailureText(core::Error(core::ErrorKind::Exception, e.what()), programFile));
        return 1;
    }
    try {
        const core::Report written = workbench::LoadReport(reportFile);
        bench.productWriting().undoWrite(written, prompts);
    } catch (const workbench::ReportRefusal& e) {
        prompts.errorBox(workbench::ReportRefusalText(e));
        return 1;
    } catch (const core::Error& e) {
        prompts.errorBox(e.message());
        return core::StopSignals::stopRequested() ? 128 + core::StopSignals::received() : 1;
    } catch (const std::exception& e) {
        prompts.errorBox(e.what());
        return 1;
    }
    for (const core::ReportLine& line : bench.report().lines) {
        if (line.outcome == core::Outcome::Note) prompts.writeLine(core::cp950::ToUtf8(line.explanation));
        if (line.outcome == core::Outcome::Undone) ++undone;
        if (line.outcome != core::Outcome::Kept) continue;
        ++kept;
        prompts.writeLine(ReportLineText(line));
    }
    return 0;
}

}  // namespace

int UndoCommand(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (const std::string& a : args) {
        if (!optionsEnded && a == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
            files.clear();
            files.resize(2);  // wrong use
            break;
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 1 || files[0].empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Ctrl+C or SIGTERM stops the undo before its next block; it is rolled back.
    core::StopSignals::install();
    int undone = 0, kept = 0;
    const int status = Run(files[0], undone, kept);
    std::fflush(stderr);
    const std::string summary = "undone " + std::to_string(undone) + ", kept " + std::to_string(kept) + "\n";
    if (std::fputs(summary.c_str(), stdout) < 0 || std::fflush(stdout) != 0) return 1;
    return status;
}

}  // namespace cli
