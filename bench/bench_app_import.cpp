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
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/workbench/ReportFile.h"
#include "app/workbench/Workbench.h"
#include "core/Cp950.h"
#include "core/Error.h"
#include "core/ImportReport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Answers Yes, and says on standard error what a user would have read in an error box.
class SilentPrompts : public core::Prompts {
public:
    int errors = 0;
    std::optional<std::string> openFileName(const core::FileDialogOptions&) override { return std::nullopt; }
    std::optional<std::string> saveFileName(const core::FileDialogOptions&) override { return std::nullopt; }
    void warning(const std::string&) override {}
    bool confirm(const std::string&) override { return true; }
    Choice confirmOrCancel(const std::string&) override { return Choice::No; }
    void information(const std::string&) override {}
    void errorBox(const std::string& m) override {
        ++errors;
        std::fprintf(stderr, "error: %s\n", core::cp950::ToUtf8(m).c_str());
    }
    void setProgressMaximum(int) override {}
    void setProgressPosition(int) override {}
    void stepProgress() override {}
    void setBusy(bool) override {}
};

// The sheet of bench_app_conversion: codes, 13-digit barcodes, Chinese names,
// prices, 500 suppliers and 40 categories that the database does not know.
void WriteSheet(const fs::path& path, int rows) {
    std::ofstream out(path, std::ios::binary);
    out << "PROD_ID,PROD_BARCODE,PROD_NAME,PROD_SCALE,SALE_PRICE,PSALE_PRICE,VIP_PRICE,PROVIDER_ID,"
           "UNITNAME,FIRST_COST,PD_ITEMID,PUBLISHER,AUTHOR,RENDER,PROD_ID2\n";
    for (int r = 1; r <= rows; ++r) {
        char line[512];
        std::snprintf(line, sizeof line,
                      "A%07d,4710%09d,原子筆 %d 號 藍色,12x%d cm,%d.5,%d,%d.9,P%03d,支,%d.25,C%02d,"
                      "文具出版社,王小明,李大同,B%07d\n",
                      r, r, r % 1000, r % 50, 100 + r % 900, 90 + r % 800, 80 + r % 700, r % 500, 50 + r % 400, r % 40,
                      r);
        out << line;
    }
}

void WriteSettings(const fs::path& dir, const fs::path& database) {
    std::ofstream(dir / "dbxconnections.ini")
        << "[Ledgra]\nDriverName=Interbase\nDatabase=" << database.string()
        << "\nUser_Name=SYSDBA\nPassword=x\nRoleName=RoleName\nServerCharSet=\nSQLDialect=3\nBlobSize=-1\n"
           "CommitRetain=False\nWaitOnLocks=True\nErrorResourceFile=\nLocaleCode=0000\n"
           "Interbase TransIsolation=ReadCommited\nTrim Char=False\n";
    std::ofstream(dir / "dbxdrivers.ini")
        << "[Interbase]\nGetDriverFunc=getSQLDriverINTERBASE\nLibraryName=libsqlib.so\nVendorLib=libfbclient.so.2\n";
}

// A line of /proc/self/status in megabytes ("VmHWM", "VmRSS"), or -1.
double StatusMegabytes(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::strtod(line.c_str() + prefix.size(), nullptr) / 1024;
    return -1;
}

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
    const fs::path script = fs::path(__FILE__).parent_path().parent_path() / "scripts" / "create-database";
    const fs::path database = dir / "shop.fdb";
    const fs::path sheet = dir / "sheet.csv";
    const fs::path report = dir / "report.csv";
    fs::remove(database);
    fs::remove(report);
    if (std::system(("'" + script.string() + "' '" + database.string() + "' >/dev/null").c_str()) != 0) {
        std::fprintf(stderr, "cannot create %s\n", database.c_str());
        return 1;
    }
    WriteSettings(dir, database);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    WriteSheet(sheet, rows);
    std::printf("%d rows x 15 columns, CSV %.0f MB, into an empty embedded database (forced writes on)\n", rows,
                static_cast<double>(fs::file_size(sheet)) / 1e6);
    std::printf("%-22s %9s %10s %10s %10s %11s\n", "step", "seconds", "peak MB", "now MB", "heap MB", "peak B/row");

    SilentPrompts prompts;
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
        const struct mallinfo2 heap = mallinfo2();
        std::printf("%-22s %9.2f %10.0f %10.0f %10.0f %11.0f\n", name,
                    std::chrono::duration<double>(Clock::now() - t0).count(), peak, StatusMegabytes("VmRSS"),
                    static_cast<double>(heap.uordblks + heap.hblkhd) / (1024 * 1024), peak * 1024 * 1024 / rows);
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
