// A whole import through the workbench as itemfeed-cli import drives it, into an
// embedded database: a CSV of `rows` data rows (default 1,000,000) and 15
// columns read, all 15 staging fields paired, the confirmed conversion, the
// check, the write with its journal as the report (R.csv), and, with --xlsx, the
// workbook made from the journal. After each step: its time, the process's peak
// memory so far (VmHWM, the peak resident set), its resident memory now, and of
// that the C library's heap in use now (mallinfo2: what the program and the
// client library allocate; the rest is the engine's own pools, its page cache
// and the program's code).
//
//   bench_app_import [rows] [--xlsx] [--keep DIR]
//
// The database is made by scripts/create-database with forced writes on (the
// Firebird default) and holds no products, so every record is new.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "ImportBench.h"
#include "app/workbench/ReportFile.h"
#include "app/workbench/Workbench.h"
#include "core/Cp950.h"
#include "core/Error.h"
#include "core/ImportReport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using import_bench::StatusMegabytes;

}  // namespace

int main(int argc, char** argv) {
    int rows = 1000000;
    bool xlsx = false;
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--xlsx") {
            xlsx = true;
        } else if (a == "--keep" && i + 1 < argc) {
            keep = argv[++i];
        } else if (!a.empty() && a[0] != '-') {
            rows = std::max(1, std::atoi(a.c_str()));
        } else {
            std::fprintf(stderr, "usage: %s [rows] [--xlsx] [--keep DIR]\n", argv[0]);
            return 2;
        }
    }
    const fs::path dir = keep.empty()
                             ? fs::temp_directory_path() / ("itemfeed-bench-import-" + std::to_string(::getpid()))
                             : fs::path(keep);
    fs::create_directories(dir);
    const fs::path sheet = dir / "sheet.csv";
    const fs::path report = dir / "report.csv";
    fs::remove(report);
    if (!import_bench::MakeDatabase(dir)) return 1;
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    import_bench::WriteSheet(sheet, rows);
    std::printf("%d rows x 15 columns, CSV %.0f MB, into an empty embedded database (forced writes on)\n", rows,
                static_cast<double>(fs::file_size(sheet)) / 1e6);
    std::printf("%-22s %9s %10s %10s %10s %11s\n", "step", "seconds", "peak MB", "now MB", "heap MB", "peak B/row");

    import_bench::SilentPrompts prompts;
    workbench::Workbench wb;
    const auto started = Clock::now();
    bool failed = false;
    const auto step = [&](const char* name, const std::function<void()>& body) {
        if (failed) return;
        const auto t0 = Clock::now();
        try {
            body();
        } catch (const core::Error& e) {
            std::fprintf(stderr, "%s: %s\n", name, core::cp950::ToUtf8(e.message()).c_str());
            failed = true;
        }
        const double peak = StatusMegabytes("VmHWM");
        std::printf("%-22s %9.2f %10.0f %10.0f %10.0f %11.0f\n", name,
                    std::chrono::duration<double>(Clock::now() - t0).count(), peak, StatusMegabytes("VmRSS"),
                    import_bench::HeapMegabytes(), peak * 1024 * 1024 / rows);
        std::fflush(stdout);
        if (prompts.errors) failed = true;
    };
    step("connect and bind", [&] { wb.connect(dir / "itemfeed", prompts); });
    step("read sheet", [&] {
        wb.setUpWorkingTables(prompts);
        if (!wb.sheetLoading().loadSourceFile(sheet.string(), prompts))
            throw core::Error(core::ErrorKind::Exception, "sheet not read");
        for (int p = 0; p < core::kStagingFieldCount; ++p) {
            wb.tables().gridCol.moveTo(p);
            wb.sheetLoading().selectSourceColumn(p % wb.grid().ColCount());
            wb.columnMapping().pairCurrentColumns(prompts);
        }
    });
    step("confirmed conversion", [&] { wb.rowConversion().confirmConversion(prompts, false); });
    step("check", [&] { wb.productWriting().checkProducts(prompts); });
    int written = 0;
    step("write and its report", [&] {
        wb.productWriting().setJournalPath(report);
        wb.productWriting().writeProducts(prompts);
        written = wb.report().count(core::Outcome::Written);
    });
    if (xlsx)
        step("report as xlsx", [&] {
            workbench::SaveReport(workbench::LoadReport(wb.productWriting().lastJournal()), dir / "report.xlsx");
        });
    std::printf("whole import: %.1f s, peak %.0f MB (%.0f bytes a row), %d products written\n",
                std::chrono::duration<double>(Clock::now() - started).count(), StatusMegabytes("VmHWM"),
                StatusMegabytes("VmHWM") * 1024 * 1024 / rows, written);
    if (keep.empty()) fs::remove_all(dir);
    return failed || written != rows ? 1 : 0;
}
