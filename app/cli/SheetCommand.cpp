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
#include <future>
#include <string>
#include <string_view>
#include <vector>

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

void AppendEscaped(std::string& out, char c) {
    switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out += c;
    }
}

// The UTF-8 of every double-byte CP950 character, taken from the converter itself
// at first use, so that a sheet of Chinese text prints by look-up instead of by a
// converter call per cell. An entry is (length << 24 | the UTF-8 bytes, first
// byte highest); length 0 marks a pair the converter does not give as one
// character (unassigned pairs), which leaves its cell to the converter.
class Utf8Table {
public:
    Utf8Table() {
        std::string all;
        all.reserve(std::size_t{3} * 126 * 191);
        for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
            for (unsigned trail = 0; trail < 256; ++trail) {
                if (!core::cp950::IsTrailByte(static_cast<unsigned char>(trail))) continue;
                all += static_cast<char>(lead);
                all += static_cast<char>(trail);
                all += '\n';  // no trail byte: it ends each character's bytes
            }
        const std::string utf8 = core::cp950::ToUtf8(all);
        std::size_t i = 0;
        for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
            for (unsigned trail = 0; trail < 256; ++trail) {
                if (!core::cp950::IsTrailByte(static_cast<unsigned char>(trail))) continue;
                const std::size_t nl = utf8.find('\n', i);
                if (nl == std::string::npos) return;  // not as expected: no table
                const std::string_view piece(utf8.data() + i, nl - i);
                i = nl + 1;
                // One character of two or three bytes (CP950 has no other), and
                // not the replacement character.
                if (piece.size() < 2 || piece.size() > 3 || piece == "\xEF\xBF\xBD") continue;
                if (piece.size() == 2 && (static_cast<unsigned char>(piece[0]) & 0xE0) != 0xC0) continue;
                if (piece.size() == 3 && (static_cast<unsigned char>(piece[0]) & 0xF0) != 0xE0) continue;
                std::uint32_t entry = static_cast<std::uint32_t>(piece.size()) << 24;
                for (std::size_t k = 0; k < piece.size(); ++k)
                    entry |= static_cast<std::uint32_t>(static_cast<unsigned char>(piece[k]))
                             << (8 * (piece.size() - 1 - k));
                entries_[(lead - 0x81) * 256 + trail] = entry;
            }
        usable_ = i == utf8.size();
    }

    // Appends the cell's text as UTF-8, escaped; false (nothing appended) when a
    // byte of it is not a character of the table (a lone lead byte, an unassigned
    // pair, 0x80, 0xFF), which the converter then takes.
    bool appendEscaped(std::string& out, std::string_view cp950) const {
        if (!usable_) return false;
        const std::size_t start = out.size();
        const auto* p = reinterpret_cast<const unsigned char*>(cp950.data());
        const auto* end = p + cp950.size();
        while (p < end) {
            if (*p < 0x80) {
                AppendEscaped(out, static_cast<char>(*p++));
                continue;
            }
            const std::uint32_t entry =
                end - p >= 2 && core::cp950::IsLeadByte(p[0]) ? entries_[(p[0] - 0x81) * 256u + p[1]] : 0;
            const std::uint32_t length = entry >> 24;
            if (length == 0) {
                out.resize(start);
                return false;
            }
            const char bytes[3] = {static_cast<char>(entry >> 16), static_cast<char>(entry >> 8),
                                   static_cast<char>(entry)};
            // A two-byte character sits in the entry's lower bytes.
            out.append(bytes + (3 - length), length);
            p += 2;
        }
        return true;
    }

private:
    std::vector<std::uint32_t> entries_ = std::vector<std::uint32_t>(std::size_t{126} * 256);
    bool usable_ = false;
};

}  // namespace

void AppendEscapedCell(std::string& out, std::string_view utf8) {
    for (const char c : utf8) AppendEscaped(out, c);
}

int SheetCommand(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        std::fputs("usage: itemfeed-cli sheet FILE\n", stderr);
        return 2;
    }
    // The table is taken from the converter while the sheet is read (here, when
    // no thread is to be had).
    std::future<Utf8Table> tableBuilt =
        std::async(std::launch::async | std::launch::deferred, [] { return Utf8Table(); });
    sheet::SourceGrid grid;
    sheet::ReadSheet(args[0], grid);
    // A text file cut at another separator than the comma says so: its cells are
    // not the comma-separated ones the name may promise.
    if (!grid.Separator().empty() && grid.Separator() != core::Big5("逗號 ,"))
        PrintError(core::Big5("分隔字元：") + grid.Separator());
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
    const Utf8Table table = tableBuilt.get();
    std::string out;
    out.reserve(1 << 20);
    for (int row = 0; row < grid.RowCount(); ++row) {
        for (int col = 0; col < grid.ColCount(); ++col) {
            if (col > 0) out += '\t';
            const std::string_view cell = grid.Cell(col, row);
            if (!table.appendEscaped(out, cell)) AppendEscapedCell(out, core::cp950::ToUtf8(cell));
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
