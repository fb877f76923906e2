// itemfeed-cli sheet FILE: the grid the window would show, one line per grid row
// from row 0, each line ColCount cells separated by TAB, in UTF-8, with backslash,
// TAB, CR and LF inside a cell written as \\, \t, \r and \n. Acceptance checks
// compare this output byte for byte: keep it exact.
#include <cstdio>
#include <string>
#include <string_view>

#include "app/cli/Commands.h"
#include "core/Cp950.h"
#include "sheet/ReadSheet.h"

namespace cli {

namespace {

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
            if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) return 1;
            out.clear();
        }
    }
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) return 1;
    return 0;
}

}  // namespace cli
