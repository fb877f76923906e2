// itemfeed-cli import FILE (--template T.cds | --auto | --templates DIR alone) [--templates DIR]
//                          [--title-row N | --title-sheet-row N] [--follow-titles | --keep-columns]
//                          [--dry-run] [--report R.csv|R.xlsx] [--sheet NAME | --sheet-number N]
//                          [--update FIELD[,FIELD...]]:
// the window's whole road in one run. Connects with the window's settings files
// and binds the staging table, reads FILE into the source grid, reads the mapping
// template, runs the confirmed conversion without its question, then the database
// write (or, with --dry-run, its check).
//
// Standard error gets what the window would show, in UTF-8: one line for every
// row that failed to convert ("第 7 列 A001": the sheet row as the spreadsheet
// application numbers it and the row's code, a TAB, then the reason), the
// remarks about the whole run, in a dry run every record the
// database would refuse ("第 7 列 A001：" and the reason in Chinese, chosen by
// the database's status codes, then the database's own message on the next
// lines; a reason of this program's own, such as 新商品沒有門市售價, as its 列
// and code, a TAB, the reason), the
// error box text of a failure that ended the run, or, when the connect fails, the
// window's start-up failure text: the line saying what is wrong and what to do, a
// blank line, then the "Application Error" text. The completion notices
// ("階段作業完成!") are left out: the summary says the same. A template whose
// titles are not those of the sheet at their columns (moved, in two columns, or
// not to be compared) is named title by title (the window's titles check) and
// ends the run before converting, unless --follow-titles (each moved title's
// pairs follow it, as Yes in the window; a title it cannot follow, in two
// columns or gone, still ends the run) or --keep-columns (the pairs as read).
//
// Standard output gets one line, last, also when a failure ended the run (with
// the counts so far; the write's counts include the rows written before the
// failure, which stay written):
//     staged N, failed F, written W, skipped S
//   N  records the conversion staged;
//   F  rows the conversion reported as failed;
//   W  products the write inserted (dry run: would insert);
//   S  staged products the write skipped because their code is already known as
//      a product code or a barcode, in the database or earlier in this run.
// With --update FIELD[,FIELD...] (PSALE_PRICE, VIP_PRICE, SALE_PRICE, FIRST_COST,
// PROD_NAME, PROD_ID2, AUTHOR, RENDER, PUBLISHER, PROVIDER_ID, PD_ITEMID) known
// products get those fields' columns updated, and the line is
//     staged N, failed F, written W, updated U, skipped K
//   U  known products updated (dry run: would be);
//   K  known products left as they are: 無變更, 無法更新 and 檔內重複.
// A name that is no such field exits 2; one the template does not pair (VIP_PRICE:
// with a column of its own) exits 2 before connecting (with --auto, once paired).
// Rows whose first three cells are empty are skipped by the conversion before
// they are staged: they are in none of the four counts.
//
// The title row is chosen as the window chooses it on reading (a banner or an empty
// line above the titles is passed over) and named on standard error as
// "title row: N" when it is not the first row read (N: the grid row from 0, as
// `suggest` prints it); --title-row N makes grid row N the title row instead (0:
// the first row read), --title-sheet-row N the sheet's row N as the spreadsheet
// application numbers it (from 1). With --template the title row moves up to a
// row above it that holds all the template's titles. --auto pairs by the titles
// (the window's "自動關聯") instead of reading a template, and ends the run with
// status 1 before converting when PROD_ID or PSALE_PRICE is left unpaired;
// --templates DIR names the folder whose templates teach further titles (for the
// title row and --auto).
//
// --dry-run runs the whole write inside one transaction and rolls it back: the
// database decides as in a real run (constraints, widths) and is left as it was.
// Records it would refuse count in neither W nor S.
//
// --report FILE saves the run's report (every record's outcome; a write's report
// also holds what `itemfeed-cli undo` needs) as .csv or .xlsx, in a dry run too,
// also when a failure ended the run after the conversion. A write's report is
// its journal, written as the write goes (a batch's lines are on the disk before
// the batch is committed), so that a run killed or cut off leaves a report that
// `itemfeed-cli undo` takes: R.csv is the journal itself; with R.xlsx the journal
// is R.xlsx.journal.csv beside it, from which the workbook is made at the end
// (when it cannot be made, the journal is the report, and the message says so).
// Without --report a write keeps its journal in $XDG_DATA_HOME/itemfeed/journal/,
// named by date, time and sheet. Memory: lines go to the
// journal as they are decided; the run keeps none of their written values.
//
// Exit status: 0 when the run completed (rows that failed to convert do not end
// it), 1 when a failure ended it (no connection, a sheet or template that cannot
// be read, a template without pairs, a database failure, a report that cannot be
// saved), when rows failed to convert and none was staged (nothing is written),
// and after a dry run that found records the database would refuse, 2 on
// wrong use (also a --report name that is neither .csv nor .xlsx), 128 + the
// signal (130, 143) when Ctrl+C or SIGTERM stopped it at a row or batch (what
// was written until then stays; the summary line counts it).
// Acceptance checks read this output: keep it exact.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/cli/Commands.h"
#include "app/cli/ConsolePrompts.h"
#include "app/workbench/ReportFile.h"
#include "app/workbench/Texts.h"
#include "app/workbench/UpdateChoice.h"
#include "app/workbench/Workbench.h"
#include "core/Cp950.h"
#include "core/Error.h"
#include "core/StopSignals.h"
#include "core/Text.h"
#include "db/StartupHint.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: itemfeed-cli import FILE (--template T.cds | --auto) [--templates DIR]\n"
    "                           [--title-row N | --title-sheet-row N]\n"
    "                           [--follow-titles | --keep-columns]\n"
    "                           [--dry-run] [--report R.csv|R.xlsx]\n"
    "                           [--sheet NAME | --sheet-number N] [--update FIELD[,FIELD...]]\n"
    "       itemfeed-cli import FILE --templates DIR [the options above]\n"
    "  Converts the sheet FILE with the mapping template T.cds and writes the new\n"
    "  products into the database of the window's settings files. Rows that fail\n"
    "  to convert go to standard error as '第 N 列 CODE<TAB>reason' (N: the sheet\n"
    "  row as the spreadsheet numbers it), as does a failure that ends the run.\n"
    "  The last line on standard output is\n"
    "    staged N, failed F, written W, skipped S\n"
    "  N records staged, F rows that failed to convert, W products written, S\n"
    "  products skipped because their code is already known (blank rows count in\n"
    "  none).\n"
    "  --auto          pairs the columns by their titles instead of a template\n"
    "                  (status 1 when PROD_ID or PSALE_PRICE stays unpaired)\n"
    "  --templates DIR the templates whose titles teach further names; without\n"
    "                  --template and --auto, the one whose titles all appear in\n"
    "                  the title row is used ('template: NAME'); none that fits,\n"
    "                  or two that fit equally: status 1, the candidates named\n"
    "  --sheet NAME    reads the workbook's sheet of that exact name (default: the\n"
    "                  sheet the workbook opens with)\n"
    "  --sheet-number N\n"
    "                  reads the workbook's sheet N (from 1, as 'itemfeed-cli sheet\n"
    "                  --sheets' lists them); a sheet not there: status 2\n"
    "  --title-row N   grid row N holds the titles (0-based: 0 is the first row\n"
    "                  read, as in 'title row: N'; without it the row is chosen\n"
    "                  as the window chooses it)\n"
    "  --title-sheet-row N\n"
    "                  the sheet's row N holds the titles, counted from 1 as the\n"
    "                  spreadsheet shows it\n"
    "  --follow-titles with --template: titles that moved since the template was\n"
    "                  made take their pairs along (as Yes in the window); a\n"
    "                  title in two columns or gone still ends the run\n"
    "  --keep-columns  with --template: the pairs keep the template's columns\n"
    "                  (without either, differing titles end the run, status 1)\n"
    "  --update FIELDS known products get the columns of these staged fields\n"
    "                  updated (PSALE_PRICE, VIP_PRICE, SALE_PRICE, FIRST_COST,\n"
    "                  PROD_NAME, PROD_ID2, AUTHOR, RENDER, PUBLISHER, PROVIDER_ID,\n"
    "                  PD_ITEMID); the line then reads\n"
    "                  staged N, failed F, written W, updated U, skipped K\n"
    "  --dry-run       runs the write in a transaction that is rolled back: what\n"
    "                  the database would refuse is listed, nothing is written;\n"
    "                  each refusal reads '第 N 列 CODE：' and the reason, the\n"
    "                  database's own message on the next line\n"
    "  --report FILE   saves every record's outcome (.csv or .xlsx); a write's\n"
    "                  report is written as the write goes and is what\n"
    "                  'itemfeed-cli undo' reads, also after a crash (without it\n"
    "                  the write's journal goes to $XDG_DATA_HOME/itemfeed/journal)\n"
    "  Ctrl+C or SIGTERM stops the run at its next row or batch; what was written\n"
    "  stays, and the summary line counts it.\n"
    "  Exit status: 0 completed, 1 a failure ended the run, no row was staged\n"
    "  while rows failed, or the dry run found refused records, 2 wrong use,\n"
    "  130 (143) stopped by Ctrl+C (SIGTERM).\n";

struct Arguments {
    std::string file;
    std::string templateFile;
    std::string reportFile;
    std::string templatesFolder;
    std::optional<int> titleRow;
    std::optional<int> titleSheetRow;
    bool automatic = false;
    bool dryRun = false;
    bool followTitles = false;
    bool keepColumns = false;
    sheet::SheetChoice sheet;
    // --update: the staged fields whose columns known products get updated.
    std::vector<std::string> update;
    bool updating = false;
};

// A grid row number as typed: decimal digits only, within int.
std::optional<int> RowNumber(const std::string& text) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoi(text);
}

// "--name VALUE" or "--name=VALUE" at args[i]; false when args[i] is not it.
// A missing or empty value, or the option twice, makes `bad`.
bool TakeValue(const std::vector<std::string>& args, std::size_t& i, const std::string& name, std::string& value,
               bool& bad) {
    const std::string& arg = args[i];
    if (arg != name && arg.rfind(name + "=", 0) != 0) return false;
    if (!value.empty()) bad = true;
    if (arg == name) {
        if (i + 1 >= args.size()) {
            bad = true;
            return true;
        }
        value = args[++i];
    } else {
        value = arg.substr(name.size() + 1);
    }
    if (value.empty()) bad = true;
    return true;
}

std::optional<Arguments> Parse(const std::vector<std::string>& args) {
    Arguments a;
    bool haveFile = false, haveTemplate = false, optionsEnded = false, bad = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg == "--dry-run") {
            a.dryRun = true;
        } else if (!optionsEnded && arg == "--follow-titles") {
            a.followTitles = true;
        } else if (!optionsEnded && arg == "--keep-columns") {
            a.keepColumns = true;
        } else if (!optionsEnded && arg == "--auto") {
            if (a.automatic) bad = true;
            a.automatic = true;
        } else if (std::string row; !optionsEnded && TakeValue(args, i, "--title-row", row, bad)) {
            if (a.titleRow) bad = true;
            a.titleRow = RowNumber(row);
            if (!a.titleRow) bad = true;
        } else if (std::string sheetRow; !optionsEnded && TakeValue(args, i, "--title-sheet-row", sheetRow, bad)) {
            if (a.titleSheetRow) bad = true;
            a.titleSheetRow = RowNumber(sheetRow);
            if (!a.titleSheetRow || *a.titleSheetRow == 0) bad = true;
        } else if (std::string fields; !optionsEnded && TakeValue(args, i, "--update", fields, bad)) {
            std::string unknown;
            if (a.updating || !workbench::ParseUpdateFields(fields, a.update, unknown)) bad = true;
            a.updating = true;
        } else if (!optionsEnded && TakeValue(args, i, "--template", a.templateFile, bad)) {
            haveTemplate = true;
        } else if (!optionsEnded && (TakeValue(args, i, "--report", a.reportFile, bad) ||
                                     TakeValue(args, i, "--templates", a.templatesFolder, bad) ||
                                     TakeSheetChoice(args, i, a.sheet, bad))) {
            // the value is taken
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            return std::nullopt;
        } else {
            if (haveFile || arg.empty()) return std::nullopt;
            a.file = arg;
            haveFile = true;
        }
    }
    // Neither a template nor --auto: the template of --templates that fits the titles.
    if (bad || !haveFile || (haveTemplate && a.automatic) ||
        (!haveTemplate && !a.automatic && a.templatesFolder.empty()))
        return std::nullopt;
    // The two answers to moved titles exclude each other, and only a template has titles.
    if ((a.followTitles && a.keepColumns) || ((a.followTitles || a.keepColumns) && !haveTemplate)) return std::nullopt;
    if (a.titleRow && a.titleSheetRow) return std::nullopt;
    if (!a.reportFile.empty() && !workbench::IsReportFileName(a.reportFile)) return std::nullopt;
    return a;
}

bool IsTemplateNote(const core::ReportLine& line) {
    return line.record < 0 && line.sheetRow == 0 && line.explanation.rfind(workbench::texts::TemplateUsed(""), 0) == 0;
}

// The status of a run stopped by a signal: what the shell gives a program the
// signal ended (130 for Ctrl+C).
int StoppedStatus() { return 128 + core::StopSignals::received(); }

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
        // --update names only fields the template pairs: known before connecting.
        if (args_.updating && !args_.automatic) {
            core::Table mapping("DataMaping");
            try {
                mapping.loadFromFile(fs::path(args_.templateFile));
            } catch (const std::exception&) {
                mapping.close();  // the run reads it again and says what is wrong
            }
            if (mapping.active() && !updatePaired(mapping)) {
                wrongUse_ = true;
                return 2;
            }
        }
        try {
            bench_.connect(programFile, prompts_);
        } catch (const core::Error& e) {
            return connectFailed(db::StartupFailureText(e, programFile));
        } catch (const std::exception& e) {
            return connectFailed(
                db::StartupFailureText(core::Error(core::ErrorKind::Exception, e.what()), programFile));
        }
        int status = 1;
        try {
            status = convertAndWrite();
        } catch (const sheet::NoSuchSheet& e) {
            prompts_.errorBox(e.message());
            status = 2;  // a sheet the workbook does not have: wrong use
        } catch (const core::Error& e) {
            prompts_.errorBox(e.message());
        } catch (const std::exception& e) {
            prompts_.errorBox(e.what());
        }
        // A statement ended by the stop (Ctrl+C while it waited) fails: the run
        // was stopped, not refused.
        if (status != 0 && core::StopSignals::stopRequested()) status = StoppedStatus();
        if (converted_) {
            printConversionFailures();
            if (!saveReport()) status = 1;
        }
        return status;
    }

    std::string summary() const {
        using core::Outcome;
        // Wrong use, as a usage error: no counts.
        if (wrongUse_) return {};
        const core::Report& r = bench_.report();
        const bool wrote = r.kind == core::Report::Kind::Write || r.kind == core::Report::Kind::Check;
        const int written = wrote ? r.count(args_.dryRun ? Outcome::WouldWrite : Outcome::Written) : 0;
        const int skipped = wrote ? r.count(Outcome::Known) + r.count(Outcome::Duplicate) : 0;
        if (args_.updating) {
            const int updated = wrote ? r.count(args_.dryRun ? Outcome::WouldUpdate : Outcome::Updated) : 0;
            const int kept =
                wrote ? r.count(Outcome::Unchanged) + r.count(Outcome::CannotUpdate) + r.count(Outcome::Duplicate) : 0;
            return "staged " + std::to_string(conversion_.staged) + ", failed " + std::to_string(conversion_.failed) +
                   ", written " + std::to_string(written) + ", updated " + std::to_string(updated) + ", skipped " +
                   std::to_string(kept) + "\n";
        }
        return "staged " + std::to_string(conversion_.staged) + ", failed " + std::to_string(conversion_.failed) +
               ", written " + std::to_string(written) + ", skipped " + std::to_string(skipped) + "\n";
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

    // --update: every field named is paired (VIP_PRICE with a column of its own);
    // those that are not are named.
    bool updatePaired(const core::Table& mapping) {
        const std::vector<std::string> paired = workbench::PairedUpdateFields(mapping);
        bool ok = true;
        for (const std::string& f : args_.update) {
            if (std::find(paired.begin(), paired.end(), f) != paired.end()) continue;
            prompts_.writeLine("--update " + f + ": the field is not paired with a column of its own; nothing done");
            ok = false;
        }
        return ok;
    }

    // --auto: the fields a conversion cannot do without have their pairs.
    bool requiredPaired() {
        const core::Table& mapping = bench_.tables().dataMaping;
        const core::Field& name = mapping.fieldByName("Tar_FiledName");
        bool ok = true;
        for (const char* field : {"PROD_ID", "PSALE_PRICE"}) {
            bool found = false;
            for (int r = 0; r < mapping.recordCount() && !found; ++r) found = mapping.textAt(r, name.index()) == field;
            if (found) continue;
            prompts_.writeLine(std::string(field) + ": no column's title names it; pair it with a template");
            ok = false;
        }
        return ok;
    }

    // --templates without --template or --auto: the folder's template whose titles
    // all appear in the title row, re-paired by its titles. None that fits, or two
    // that fit equally, end the run naming the candidates.
    bool takeFittingTemplate() {
        const workbench::TemplateSearch search = bench_.templates().findTemplates();
        for (const std::string& w : search.warnings) prompts_.writeLine(core::cp950::ToUtf8(w));
        if (search.fitting.empty()) {
            prompts_.writeLine("no template of " + args_.templatesFolder +
                               " has all its titles in the sheet's title row: nothing converted");
            for (const workbench::TemplateFit& f : search.almost) {
                std::string lacks;
                for (const std::string& t : f.missing)
                    lacks += (lacks.empty() ? "「" : "、「") + core::cp950::ToUtf8(t) + "」";
                prompts_.writeLine(f.file.filename().string() + ": " + std::to_string(f.matched) + " of " +
                                   std::to_string(f.matched + static_cast<int>(f.missing.size())) +
                                   " titles found; the sheet lacks " + lacks);
            }
            return false;
        }
        if (search.tied()) {
            prompts_.writeLine("templates that fit equally: " + search.fitting[0].file.filename().string() + ", " +
                               search.fitting[1].file.filename().string() +
                               ": nothing converted; give --template to choose one");
            return false;
        }
        const workbench::TemplateFit& best = search.fitting.front();
        prompts_.writeLine("template: " + best.file.filename().string());
        const auto left = bench_.templates().takeFittingTemplate(best.file);
        if (left.empty()) return true;
        prompts_.writeLine(core::cp950::ToUtf8(workbench::texts::NotRepaired()));
        for (const auto& m : left) prompts_.writeLine(core::cp950::ToUtf8(m.text));
        prompts_.writeLine("titles that cannot be followed: nothing converted; give --template and --keep-columns");
        return false;
    }

    // --template: titles that moved, a title in two columns or one that cannot be
    // compared end the run before converting, unless --follow-titles (the pairs
    // follow their titles, as Yes in the window) or --keep-columns (the pairs
    // stay as read) says what to do. Either way they are named.
    bool titlesAccepted() {
        using workbench::texts::TitlesDiffer;
        workbench::Templates& templates = bench_.templates();
        const auto mismatches = templates.titleMismatches();
        if (mismatches.empty()) return true;
        prompts_.writeLine(core::cp950::ToUtf8(TitlesDiffer()));
        for (const auto& m : mismatches) prompts_.writeLine(core::cp950::ToUtf8(m.text));
        if (args_.keepColumns) return true;
        if (!args_.followTitles) {
            prompts_.writeLine(
                "titles differ from the template: nothing converted; give --follow-titles to pair each moved title "
                "with its column, or --keep-columns to keep the template's columns");
            return false;
        }
        const auto left = templates.repairByTitle(mismatches);
        if (left.empty()) return true;
        // A title in two columns, one gone or one that cannot be compared has no
        // column to follow: keeping the template's column would be a guess.
        prompts_.writeLine(core::cp950::ToUtf8(workbench::texts::NotRepaired()));
        for (const auto& m : left) prompts_.writeLine(core::cp950::ToUtf8(m.text));
        prompts_.writeLine(
            "titles that cannot be followed: nothing converted; give --keep-columns to keep the "
            "template's columns");
        return false;
    }

    int convertAndWrite() {
        bench_.setUpWorkingTables(prompts_);
        if (!args_.templatesFolder.empty()) bench_.templates().setFolder(args_.templatesFolder);
        bench_.setSheetChoice(args_.sheet);
        if (!bench_.sheetLoading().loadSourceFile(args_.file, prompts_)) {
            // The window stops here without a word; on the console the user needs one.
            prompts_.writeLine(args_.file + ": no such file");
            return 1;
        }
        if (args_.titleRow) bench_.sheetLoading().setTitleRow(*args_.titleRow);
        if (args_.titleSheetRow) {
            // The sheet's row as the spreadsheet application numbers it: the grid's
            // first row is the used range's first row.
            const int first = bench_.grid().FirstRow() + 1;
            const int row = *args_.titleSheetRow - first;
            if (row < 0 || row >= bench_.grid().RowCount()) {
                prompts_.writeLine("--title-sheet-row " + std::to_string(*args_.titleSheetRow) +
                                   ": the rows read are " + std::to_string(first) + " to " +
                                   std::to_string(first + bench_.grid().RowCount() - 1));
                return 1;
            }
            bench_.sheetLoading().setTitleRow(row);
        }
        const auto sayTitleRow = [&] {
            if (bench_.titleRow() != 0) prompts_.writeLine("title row: " + std::to_string(bench_.titleRow()));
        };
        if (args_.automatic) {
            sayTitleRow();
            std::vector<workbench::LeftColumn> left;
            bench_.columnMapping().suggestPairs(prompts_, false, &left);
            // Columns the titles name that stay unpaired (an old price, a second
            // cost): named, never guessed.
            for (const workbench::LeftColumn& l : left)
                prompts_.writeLine("第 " + std::to_string(l.column + 1) + " 欄「" + l.title + "」：" +
                                   core::cp950::ToUtf8(l.why));
            if (!requiredPaired()) return 1;
            if (args_.updating && !updatePaired(bench_.tables().dataMaping)) {
                wrongUse_ = true;
                return 2;
            }
        } else if (args_.templateFile.empty()) {
            if (!takeFittingTemplate()) return 1;
            if (args_.updating && !updatePaired(bench_.tables().dataMaping)) {
                wrongUse_ = true;
                return 2;
            }
            sayTitleRow();
        } else {
            bench_.templates().readTemplateFile(args_.templateFile);
            if (const auto unknown = bench_.templates().unknownTargetFields(); !unknown.empty())
                prompts_.writeLine(core::cp950::ToUtf8(workbench::texts::UnknownTargetFields(unknown)));
            if (!args_.titleRow && !args_.titleSheetRow) {
                // A row of titles the vocabulary does not know is no banner: the
                // template's titles decide.
                const int row = bench_.templates().rowOfTemplateTitles(bench_.titleRow());
                if (row != bench_.titleRow()) bench_.sheetLoading().setTitleRow(row);
            }
            sayTitleRow();
            if (!titlesAccepted()) return 1;
        }
        // A template without pairs: the conversion warns "樣本檔未設定!" and stages
        // nothing, so there is nothing to write; the run did not do its job.
        const bool noPairs = bench_.tables().dataMaping.recordCount() == 0;
        conversion_ = bench_.rowConversion().confirmConversion(prompts_, false);
        converted_ = !noPairs;
        if (noPairs) return 1;
        printConversionFailures();
        // Stopped (Ctrl+C, SIGTERM) during the conversion: nothing is written.
        if (core::StopSignals::stopRequested()) return StoppedStatus();
        // Every row failed: there is nothing to write, and the run did not do its job.
        if (conversion_.staged == 0 && conversion_.failed > 0) return 1;
        bench_.productWriting().setShowFigures(false);
        bench_.setUpdateFields(args_.update);
        if (!args_.dryRun) {
            if (!args_.reportFile.empty()) {
                const fs::path report(args_.reportFile);
                const bool csv = core::EqualsIgnoringAsciiCase(report.extension().string(), ".csv");
                bench_.productWriting().setJournalPath(csv ? report : workbench::JournalBeside(report),
                                                       csv ? 0644 : 0600);
            }
            bench_.productWriting().writeProducts(prompts_);
            printNotes();
            return core::StopSignals::stopRequested() ? StoppedStatus() : 0;
        }
        bench_.productWriting().checkProducts(prompts_);
        printNotes();
        if (core::StopSignals::stopRequested()) return StoppedStatus();
        int refused = 0;
        for (const core::ReportLine& line : bench_.report().lines) {
            if (line.outcome != core::Outcome::Refused) continue;
            ++refused;
            // A database refusal names its row and code itself, its reason first.
            if (line.explanation.rfind(core::RowAndCode(line), 0) == 0)
                prompts_.writeLine(core::cp950::ToUtf8(line.explanation));
            else
                prompts_.writeLine(ReportLineText(line));
        }
        return refused > 0 ? 1 : 0;
    }

    // One line per row the conversion failed: "第 %d 列 <code>" (the report's 列,
    // the row's code), a TAB, then the reason. Once per run.
    void printConversionFailures() {
        if (failuresPrinted_) return;
        failuresPrinted_ = true;
        for (const core::ReportLine& line : bench_.report().lines) {
            if (line.outcome != core::Outcome::ConversionFailed || line.gridRow < 0) continue;
            prompts_.writeLine(ReportLineText(line));
        }
    }

    void printNotes() {
        for (const core::ReportLine& line : bench_.report().lines)
            // The template is the console's own choice or argument: not repeated.
            if (line.outcome == core::Outcome::Note && !IsTemplateNote(line))
                prompts_.writeLine(core::cp950::ToUtf8(line.explanation));
    }

    bool saveReport() {
        const fs::path journal = bench_.productWriting().lastJournal();
        const bool wrote = !args_.dryRun && bench_.report().kind == core::Report::Kind::Write;
        if (args_.reportFile.empty()) return true;
        // The journal is the report (CSV), or what the workbook is made from.
        if (wrote && !journal.empty() && fs::path(args_.reportFile) == journal) return true;
        try {
            if (wrote && !journal.empty())
                workbench::SaveReport(workbench::LoadReport(journal), args_.reportFile);
            else
                workbench::SaveReport(bench_.report(), args_.reportFile);
            return true;
        } catch (const core::Error& e) {
            prompts_.errorBox(e.message() + (wrote && !journal.empty() ? "\n" + core::Big5("報告已存為 CSV：") +
                                                                             core::cp950::FromPath(journal)
                                                                       : std::string()));
        } catch (const std::exception& e) {
            prompts_.errorBox(e.what());
        }
        return false;
    }

    const Arguments& args_;
    ConsolePrompts prompts_;
    workbench::Workbench bench_;
    workbench::ConversionCounts conversion_;
    bool converted_ = false;
    bool failuresPrinted_ = false;
    bool wrongUse_ = false;
};

}  // namespace

int ImportCommand(const std::vector<std::string>& args) {
    const std::optional<Arguments> parsed = Parse(args);
    if (!parsed) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Ctrl+C or SIGTERM stops the run at its next row or batch; what was done
    // until then is kept and the summary line says it.
    core::StopSignals::install();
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
