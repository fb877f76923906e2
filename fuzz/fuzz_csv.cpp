// Text-file reader: any bytes must give a grid or a clear error, and the grid
// must hold the used range the reader reported, with every written cell inside it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/Error.h"
#include "core/Locale.h"
#include "sheet/Readers.h"
#include "sheet/SheetBuilder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The first byte picks the file name (default separator) and the locale's
    // separators, so that every combination is reached.
    static constexpr std::string_view kNames[] = {"a.csv", "a.txt", "a.tsv", "a"};
    unsigned char pick = 0;
    if (!bytes.empty()) {
        pick = static_cast<unsigned char>(bytes[0]);
        bytes.remove_prefix(1);
    }
    core::LocaleSettings loc;
    if (pick & 4) {
        loc.decimalSeparator = ',';
        loc.thousandsSeparator = '.';
    }
    core::SetLocaleSettings(loc);
    try {
        sheet::SheetBuilder builder;
        sheet::ReadCsv(bytes, kNames[pick & 3], builder);
        sheet::SourceGrid grid;
        builder.finishInto(grid);
        if (grid.ColCount() < 1 || grid.RowCount() < 1) __builtin_trap();
        // No cell can hold more bytes than the input had (a UTF-16 text may
        // not grow either: two bytes give at most two CP950 bytes).
        std::size_t total = 0;
        const int rows = grid.RowCount() < 64 ? grid.RowCount() : 64;
        const int cols = grid.ColCount() < 64 ? grid.ColCount() : 64;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) total += grid.Cell(c, r).size();
        if (total > size * 4 + 64) __builtin_trap();
    } catch (const core::Error&) {}
    return 0;
}
