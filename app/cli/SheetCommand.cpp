// itemfeed-cli sheet FILE: the grid the window would show, one line per grid row
// from row 0, each line ColCount cells separated by TAB, in UTF-8, with backslash,
// TAB, CR and LF inside a cell written as \\, \t, \r and \n. Acceptance checks
// compare this output byte for byte: keep it exact.
//
// A used range larger than kMaxPrintedCells is not printed: a small file with one
// cell at A1 and one at XFD1048576 is read as a grid of 17 billion cells, which
// would print as gigabytes of TABs. The window and `import` still read such sheets.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "app/cli/Commands.h"
#include "core/Cp950.h"
#include "sheet/ReadSheet.h"

namespace cli {

namespace {

// Far above any supplier sheet (300,000 rows of 60 columns are 18 million cells),
// far below what a stray cell at the sheet's last column and row makes.
constexpr std::uint64_t kMaxPrintedCells = 20'000'000;

// Standard output failed (a full disk, a closed pipe): say so, else the run
// would end with status 1 and no word why.
int CannotWrite() {
    const int err = errno;
    std::fprintf(stderr, "itemfeed-cli: cannot write the sheet to standard output: %s\n",
                 err ? std::strerror(err) : "write error");
    return 1;
}

void AppendEscaped(std::string& out, std::string_view utf8) {
    for (const char c : utf8) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default: out += c;
        }
    }
}

bool IsAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

int SheetCommand(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        std::fputs("usage: itemfeed-cli sheet FILE\n", stderr);
        return 2;
    }
    sheet::SourceGrid grid;
    sheet::ReadSheet(args[0], grid);
    for (const std::string& w : grid.Warnings()) PrintError(w);
    const std::uint64_t cells =
        static_cast<std::uint64_t>(grid.ColCount()) * static_cast<std::uint64_t>(grid.RowCount());
    if (cells > kMaxPrintedCells) {
        std::fprintf(stderr,
                     "itemfeed-cli: \"%s\" has a used range of %d columns x %d rows (%llu cells), which is larger "
                     "than %llu cells; itemfeed-cli sheet does not print it\n",
                     args[0].c_str(), grid.ColCount(), grid.RowCount(), static_cast<unsigned long long>(cells),
                     static_cast<unsigned long long>(kMaxPrintedCells));
        return 1;
    }

    // Escaping comes after the conversion to UTF-8: in CP950 a trail byte can be
    // 0x5C, the backslash (許 is B3 5C), which is no backslash at all.
    std::string out;
    out.reserve(1 << 20);
    for (int row = 0; row < grid.RowCount(); ++row) {
        for (int col = 0; col < grid.ColCount(); ++col) {
            if (col > 0) out += '\t';
            const std::string_view cell = grid.Cell(col, row);
            if (IsAscii(cell))
                AppendEscaped(out, cell);
            else
                AppendEscaped(out, core::cp950::ToUtf8(cell));
        }
        out += '\n';
        if (out.size() >= (1 << 20)) {
            errno = 0;
            if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) return CannotWrite();
            out.clear();
        }
    }
    errno = 0;
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) return CannotWrite();
    return 0;
}

}  // namespace cli
