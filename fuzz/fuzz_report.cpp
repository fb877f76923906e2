// The report reader (what an undo reads): any bytes, as CSV or as a workbook,
// must give a report or a clear error; a sealed report read back is either
// intact or an edit, and every written line holds one value per written column.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/workbench/ReportFile.h"
#include "core/Error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/itemfeed-fuzz-report-" + std::to_string(::getpid()) + ".csv";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    try {
        const core::Report r = workbench::LoadReport(path);
        for (const core::ReportLine& line : r.lines)
            if (!line.written.empty() && line.written.size() != r.writtenColumns.size()) __builtin_trap();
        if (r.versioned && r.seal == core::Report::Seal::Unsealed) __builtin_trap();
    } catch (const core::Error&) {}
    std::remove(path.c_str());
    return 0;
}
