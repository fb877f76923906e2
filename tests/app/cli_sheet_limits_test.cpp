// `itemfeed-cli sheet FILE` where the grid cannot or should not be printed: a used
// range too large to print, and standard output that cannot take it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "DbTestSupport.h"
#include "ProgramRun.h"

namespace {

namespace fs = std::filesystem;

// A SpreadsheetML workbook with a cell at A1 and one at the given row and column
// (from 1).
std::string TwoCorners(int row, int col) {
    return "<?xml version=\"1.0\"?><Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
           "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"><Worksheet ss:Name=\"S\"><Table>"
           "<Row><Cell><Data ss:Type=\"String\">first</Data></Cell></Row><Row ss:Index=\"" +
           std::to_string(row) + "\"><Cell ss:Index=\"" + std::to_string(col) +
           "\"><Data ss:Type=\"String\">last</Data></Cell></Row></Table></Worksheet></Workbook>\n";
}

class CliSheetLimits : public ::testing::Test {
protected:
    fs::path Write(const std::string& name, std::string_view bytes) {
        fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    // Runs `itemfeed-cli sheet file` with standard output on /dev/full.
    testing_support::ProgramRun SheetToFullDisk(const fs::path& file) {
        const fs::path err = dir_ / "stderr.txt";
        std::string program = ITEMFEED_CLI_PATH, command = "sheet", path = file.string();
        char* argv[] = {program.data(), command.data(), path.data(), nullptr};
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            if (!freopen("/dev/full", "wb", stdout) || !freopen(err.c_str(), "wb", stderr)) _exit(127);
            execv(argv[0], argv);
            _exit(127);
        }
        testing_support::ProgramRun r;
        int wstatus = 0;
        if (pid < 0 || waitpid(pid, &wstatus, 0) != pid) return r;
        r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        r.err = testing_support::ReadAll(err);
        return r;
    }
    dbtest::TempDir dir_;
};

TEST_F(CliSheetLimits, AUsedRangeTooLargeToPrintIsRefusedNamingItsSize) {
    const struct {
        int row, col;
        const char* says;  // empty: printed
    } cases[] = {
        {1048576, 16384,
         "has a used range of 16384 columns x 1048576 rows (17179869184 cells), which is larger than "
         "20000000 cells; itemfeed-cli sheet does not print it\n"},
        {200001, 101, "(20200101 cells)"},
        {200000, 100, ""},  // 20,000,000 cells: printed
    };
    for (const auto& c : cases) {
        const fs::path file = Write("corners.xml", TwoCorners(c.row, c.col));
        const auto r = testing_support::RunProgram(ITEMFEED_CLI_PATH, {"sheet", file.string()}, dir_.path());
        if (*c.says == '\0') {
            EXPECT_EQ(r.status, 0) << r.err;
            // Rows of 99 TABs and a newline, and the two cells "first" and "last".
            EXPECT_EQ(r.out.size(), std::size_t{200000} * 100 + 5 + 4);
            continue;
        }
        EXPECT_EQ(r.status, 1) << c.row;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(file.string()), std::string::npos) << r.err;
    }
}

TEST_F(CliSheetLimits, AFullDiskIsSaidOnStandardError) {
    // Output that fits the stdio buffer and output that does not.
    for (const fs::path& file : {Write("small.csv", "a,b\n1,2\n"), Write("large.xml", TwoCorners(20000, 100))}) {
        const auto r = SheetToFullDisk(file);
        EXPECT_EQ(r.status, 1) << file;
        EXPECT_EQ(r.err, "itemfeed-cli: cannot write the sheet to standard output: No space left on device\n") << file;
    }
}

}  // namespace
