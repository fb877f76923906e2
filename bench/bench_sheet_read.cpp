// Speed and memory of the sheet readers, side by side with LibreOffice and the
// Python readers on the same files. Run by hand:
//
//   bench/make_sheets.py /tmp/sheets   (once: bench.xlsx, .xls, .csv, -big5.csv)
//   build/bench/bench_sheet_read /tmp/sheets
//
// Each reading runs in a process of its own, so that its peak memory is its own.
// Goals: 20x faster than LibreOffice, 5x faster than openpyxl (read-only) / xlrd,
// 2x faster than Python's csv module on either encoding, the .xlsx read in under
// 0.5 s and in at most 1.5x the time unzip takes to inflate its sheet part alone,
// peak memory at most 3x the cell texts + 50 MB. "B/cell" is what the read holds
// beyond the program and the file's own bytes: (peak - before the read - file
// size) / cells; goal at most 28.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/Error.h"
#include "core/Locale.h"
#include "sheet/ReadSheet.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Measure {
    double seconds = -1;
    long peakKb = 0;
    bool ok = false;
};

// Runs a program, its output thrown away (or into `out`); wall time and peak memory.
Measure Spawn(const std::vector<std::string>& args, const char* out = "/dev/null") {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Measure m;
    pid_t pid;
    const auto start = Clock::now();
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return m;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    m.peakKb = usage.ru_maxrss;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

Measure Best(int runs, const std::vector<std::string>& args, const char* out = "/dev/null") {
    Measure best;
    for (int i = 0; i < runs; ++i) {
        const Measure m = Spawn(args, out);
        if (!m.ok) return m;
        if (best.seconds < 0 || m.seconds < best.seconds) best.seconds = m.seconds;
        best.peakKb = std::max(best.peakKb, m.peakKb);
        best.ok = true;
    }
    return best;
}

// One reading in this process: prints seconds, cells, text bytes, peak KB, the peak
// before the read (the program itself) in KB, the grid's size.
int ReadOnce(const char* file) {
    core::ReadLocaleSettings();
    sheet::SourceGrid grid;
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    try {
        sheet::ReadSheet(file, grid);
    } catch (const core::Error& e) {
        std::fprintf(stderr, "%s\n", e.message().c_str());
        return 1;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    long long cells = 0, bytes = 0;
    for (int r = 0; r < grid.RowCount(); ++r)
        for (int c = 0; c < grid.ColCount(); ++c) {
            const auto t = grid.Cell(c, r);
            if (!t.empty()) ++cells, bytes += static_cast<long long>(t.size());
        }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%.4f %lld %lld %ld %ld %dx%d\n", seconds, cells, bytes, usage.ru_maxrss, before.ru_maxrss,
                grid.ColCount(), grid.RowCount());
    return 0;
}

std::string PythonProgram() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--one") return ReadOnce(argv[2]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_sheet_read FOLDER   (see bench/make_sheets.py)\n");
        return 2;
    }
    const fs::path dir = argv[1];
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const fs::path tmp = fs::temp_directory_path() / ("bench-sheet-" + std::to_string(::getpid()));
    fs::create_directories(tmp);

    // Each file with the Python reader it is compared with, and for a zip format the
    // part whose inflating alone is the floor of the read.
    struct Case {
        const char* file;
        const char* name;
        const char* code;
        const char* sheetPart;
    };
    const Case cases[] = {
        {"bench.xlsx", "openpyxl read-only",
         "import sys,openpyxl\nwb=openpyxl.load_workbook(sys.argv[1],read_only=True,data_only=True)\n"
         "n=0\nfor row in wb.active.iter_rows(values_only=True): n+=len(row)\nprint(n)",
         "xl/worksheets/sheet1.xml"},
        {"bench.xls", "xlrd",
         "import sys,xlrd\nb=xlrd.open_workbook(sys.argv[1])\ns=b.sheet_by_index(0)\n"
         "n=0\nfor r in range(s.nrows): n+=len(s.row_values(r))\nprint(n)",
         nullptr},
        {"bench.csv", "python csv module (utf-8)",
         "import sys,csv\nn=0\nfor row in csv.reader(open(sys.argv[1],encoding='utf-8',newline='')): "
         "n+=len(row)\nprint(n)",
         nullptr},
        {"bench-big5.csv", "python csv module (cp950)",
         "import sys,csv\nn=0\nfor row in csv.reader(open(sys.argv[1],encoding='cp950',newline='')): "
         "n+=len(row)\nprint(n)",
         nullptr},
    };

    std::printf("%-15s %8s %8s %8s %7s %9s %8s %9s %8s\n", "file", "ours s", "peak MB", "limit MB", "B/cell",
                "soffice s", "ratio", "python s", "ratio");
    for (const Case& c : cases) {
        const fs::path file = dir / c.file;
        if (!fs::exists(file)) {
            std::printf("%-15s missing\n", c.file);
            continue;
        }
        // Ours: best of 3, each in its own process.
        const fs::path oneOut = tmp / "one.txt";
        const Measure ours = Best(3, {self, "--one", file.string()}, oneOut.c_str());
        double inner = 0;
        long long cells = 0, bytes = 0;
        long peakKb = 0, beforeKb = 0;
        char size[64] = "";
        if (FILE* f = std::fopen(oneOut.c_str(), "r")) {
            if (std::fscanf(f, "%lf %lld %lld %ld %ld %63s", &inner, &cells, &bytes, &peakKb, &beforeKb, size) != 6)
                inner = -1;
            std::fclose(f);
        }
        if (!ours.ok) {
            std::printf("%-15s our reader failed\n", c.file);
            continue;
        }
        const double limitMb = 3.0 * static_cast<double>(bytes) / 1e6 + 50;
        const double held = static_cast<double>(peakKb - beforeKb) * 1024 - static_cast<double>(fs::file_size(file));
        const double perCell = cells > 0 ? held / static_cast<double>(cells) : 0;

        const Measure lo = Best(
            1, {"soffice", "--headless", "--norestore", "-env:UserInstallation=file://" + (tmp / "profile").string(),
                "--convert-to", "csv", "--outdir", (tmp / "lo").string(), file.string()});
        const Measure pyRun = Best(1, {PythonProgram(), "-c", c.code, file.string()});

        std::printf("%-15s %8.3f %8.1f %8.1f %7.1f %9.2f %7.1fx %9.2f %7.1fx\n", c.file, ours.seconds,
                    static_cast<double>(ours.peakKb) / 1024, limitMb, perCell, lo.ok ? lo.seconds : -1,
                    lo.ok ? lo.seconds / ours.seconds : 0, pyRun.ok ? pyRun.seconds : -1,
                    pyRun.ok ? pyRun.seconds / ours.seconds : 0);
        std::printf("                grid %s, %lld cells, %lld text bytes; read %.3f s inside the process; %s\n", size,
                    cells, bytes, inner, c.name);
        if (c.sheetPart != nullptr) {
            const Measure unzip = Best(3, {"unzip", "-p", file.string(), c.sheetPart});
            if (unzip.ok)
                std::printf("                unzip -p %s alone: %.3f s; the read takes %.2fx that\n", c.sheetPart,
                            unzip.seconds, ours.seconds / unzip.seconds);
        }
    }
    std::error_code ec;
    fs::remove_all(tmp, ec);
    return 0;
}
