// Confirmed conversion of a 100,000-row sheet with all 15 staging fields paired,
// and the time to load that sheet, through the workbench as the window drives it.
//
//   bench_app_conversion [rows] [sheet-file]
// Without a sheet file a CSV of `rows` data rows (default 100000) is written to a
// temporary folder: codes, 13-digit barcodes, Chinese names, prices. With one, that
// file is loaded instead (its columns are paired 0..14, wrapping on narrower sheets).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ImportBench.h"
#include "app/workbench/Workbench.h"
#include "core/Cp950.h"
#include "core/Error.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Answers nothing and counts what a user would have seen.
class SilentPrompts : public core::Prompts {
public:
    int warnings = 0, errors = 0, steps = 0;
    std::optional<std::string> openFileName(const core::FileDialogOptions&) override { return std::nullopt; }
    std::optional<std::string> saveFileName(const core::FileDialogOptions&) override { return std::nullopt; }
    void warning(const std::string&) override { ++warnings; }
    bool confirm(const std::string&) override { return true; }
    Choice confirmOrCancel(const std::string&) override { return Choice::No; }
    void information(const std::string&) override {}
    void errorBox(const std::string& m) override {
        ++errors;
        std::fprintf(stderr, "error: %s\n", m.c_str());
    }
    void setProgressMaximum(int) override {}
    void setProgressPosition(int) override {}
    void stepProgress() override { ++steps; }
    void setBusy(bool) override {}
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const fs::path dir = fs::temp_directory_path() / ("itemfeed-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string sheet = argc > 2 ? std::string(argv[2]) : std::string();
    if (sheet.empty()) {
        sheet = (dir / "bench.csv").string();
        import_bench::WriteSheet(sheet, rows);
    }

    constexpr int kRuns = 5;
    std::vector<double> loads, conversions, tests;
    workbench::ConversionCounts counts;
    int sheetRows = 0, sheetCols = 0;
    bool testStopped = false;
    for (int run = 0; run < kRuns; ++run) {
        SilentPrompts prompts;
        workbench::Workbench wb;
        wb.createStagingTable();
        wb.setUpWorkingTables(prompts);

        auto t0 = Clock::now();
        if (!wb.sheetLoading().loadSourceFile(sheet, prompts)) {
            std::fprintf(stderr, "no such file: %s\n", sheet.c_str());
            return 1;
        }
        loads.push_back(Seconds(Clock::now() - t0));
        sheetRows = wb.grid().RowCount();
        sheetCols = wb.grid().ColCount();

        for (int p = 0; p < core::kStagingFieldCount; ++p) {
            wb.tables().gridCol.moveTo(p);
            wb.sheetLoading().selectSourceColumn(p % sheetCols);
            wb.columnMapping().pairCurrentColumns(prompts);
        }

        t0 = Clock::now();
        counts = wb.rowConversion().confirmConversion(prompts, false);
        conversions.push_back(Seconds(Clock::now() - t0));
        if (prompts.errors) return 1;

        // The test conversion of the same sheet, on an emptied staging table. It
        // stops at the first row that fails (a real sheet's column that is no
        // number, say): that row is reported and the time up to it counted.
        wb.tables().product.close();
        wb.createStagingTable();
        t0 = Clock::now();
        try {
            wb.rowConversion().testConversion(prompts);
        } catch (const core::Error& e) {
            if (run == 0)
                std::fprintf(stderr, "test conversion stopped: %s\n", core::cp950::ToUtf8(e.message()).c_str());
            testStopped = true;
        }
        tests.push_back(Seconds(Clock::now() - t0));
    }
    fs::remove_all(dir);

    std::sort(loads.begin(), loads.end());
    std::sort(conversions.begin(), conversions.end());
    std::sort(tests.begin(), tests.end());
    std::printf("sheet: %s (%d rows incl. titles x %d columns)\n", sheet.c_str(), sheetRows, sheetCols);
    std::printf("load sheet           best %.3f s  median %.3f s\n", loads.front(), loads[kRuns / 2]);
    std::printf("confirmed conversion best %.3f s  median %.3f s  (staged %d, failed %d, skipped %d; goal < 1 s)\n",
                conversions.front(), conversions[kRuns / 2], counts.staged, counts.failed, counts.skipped);
    std::printf("test conversion      best %.3f s  median %.3f s%s\n", tests.front(), tests[kRuns / 2],
                testStopped ? "  (stopped at a failing row)" : "");
    return 0;
}
