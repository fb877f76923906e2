#include "app/workbench/ReportFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "core/Cp950.h"
#include "core/Error.h"
#include "core/RegularFile.h"
#include "core/Text.h"
#include "sheet/CsvDecoding.h"
#include "sheet/ReadSheet.h"
#include "sheet/SourceGrid.h"

namespace workbench {

namespace {

namespace fs = std::filesystem;

// The report as a table of CP950 texts, its header first.
using Rows = std::vector<std::vector<std::string>>;

// The columns every report starts with, and the one a write report adds after them.
constexpr const char* kColumns[] = {"列", "商品編號", "商品條碼", "商品名稱", "結果", "說明"};
constexpr std::size_t kColumnCount = std::size(kColumns);
constexpr std::size_t kResultColumn = 4;
constexpr const char* kDatabaseColumn = "資料庫";

enum class Format { Csv, Xlsx, Other };

Format FormatOf(const fs::path& path) {
    const std::string extension = path.extension().string();
    if (core::EqualsIgnoringAsciiCase(extension, ".csv")) return Format::Csv;
    if (core::EqualsIgnoringAsciiCase(extension, ".xlsx")) return Format::Xlsx;
    return Format::Other;
}

std::string SystemReason(int err) { return core::cp950::FromUtf8(std::generic_category().message(err)); }

[[noreturn]] void CannotCreate(const fs::path& path, const std::string& reason) {
    throw core::Error(core::ErrorKind::FCreateError,
                      "Cannot create file \"" + core::cp950::FromPath(path) + "\". " + reason);
}

[[noreturn]] void CannotOpen(const fs::path& path, const std::string& reason) {
    throw core::Error(core::ErrorKind::FOpenError,
                      "Cannot open file \"" + core::cp950::FromPath(path) + "\". " + reason);
}

[[noreturn]] void NotAReport(const fs::path& path, const std::string& why) {
    throw core::Error(core::ErrorKind::FOpenError,
                      "\"" + core::cp950::FromPath(path) + "\" is not an itemfeed report: " + why);
}

bool IsWriteReport(const core::Report& report) { return report.kind == core::Report::Kind::Write; }

Rows ReportRows(const core::Report& report) {
    const bool write = IsWriteReport(report);
    Rows rows;
    rows.reserve(report.lines.size() + 1);
    std::vector<std::string>& header = rows.emplace_back();
    for (const char* column : kColumns) header.push_back(core::Big5(column));
    if (write) {
        header.push_back(core::Big5(kDatabaseColumn));
        header.insert(header.end(), report.writtenColumns.begin(), report.writtenColumns.end());
    }
    for (const core::ReportLine& line : report.lines) {
        std::vector<std::string>& row = rows.emplace_back();
        row.reserve(header.size());
        row.push_back(line.sheetRow == 0 ? std::string() : std::to_string(line.sheetRow));
        row.push_back(line.code);
        row.push_back(line.barcode);
        row.push_back(line.name);
        row.push_back(core::OutcomeText(line.outcome));
        row.push_back(line.explanation);
        if (!write) continue;
        row.push_back(line.written.empty() ? std::string() : report.database);
        // Values beyond the written columns have no column to go to.
        for (std::size_t i = 0; i < report.writtenColumns.size(); ++i)
            row.push_back(i < line.written.size() ? line.written[i] : std::string());
    }
    return rows;
}

// ---- writing -----------------------------------------------------------------

// Makes the file through `fill`, given the open descriptor and the name of a new
// empty temporary file beside the target; `fill` returns the reason of a failure,
// or empty text. The temporary file is renamed over the target only when all went
// well, and removed otherwise, so a failed save leaves the target as it was.
void ReplaceFile(const fs::path& path, const std::function<std::string(int fd, const std::string& name)>& fill) {
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string temporary = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) CannotCreate(path, SystemReason(errno));
    auto fail = [&](const std::string& reason) {
        ::close(fd);
        ::unlink(temporary.c_str());
        CannotCreate(path, reason);
    };
    const std::string reason = fill(fd, temporary);
    if (!reason.empty()) fail(reason);
    ::fchmod(fd, 0644);
    if (::fsync(fd) != 0) fail(SystemReason(errno));
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temporary.c_str());
        CannotCreate(path, SystemReason(err));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temporary.c_str());
        CannotCreate(path, SystemReason(err));
    }
}

std::string WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return SystemReason(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void AppendCsvField(std::string& out, std::string_view utf8) {
    if (utf8.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += utf8;
        return;
    }
    out += '"';
    for (char c : utf8) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// UTF-8 with a byte-order mark, by which the spreadsheet application knows the
// encoding; fields quoted as RFC 4180 has it, CRLF after every record.
std::string CsvText(const Rows& rows) {
    std::string out = "\xEF\xBB\xBF";
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) out += ',';
            AppendCsvField(out, core::cp950::ToUtf8(row[i]));
        }
        out += "\r\n";
    }
    return out;
}

// The fill of a 結果 cell: green for what was (or would be) written or undone, grey
// for what was left out as known, red for what failed, amber for a record written
// with warnings and for a row the undo kept; none for the rest.
enum class Shade { None, Green, Grey, Red, Amber };

Shade ShadeOf(const core::ReportLine& line) {
    switch (line.outcome) {
        case core::Outcome::Written:
        case core::Outcome::WouldWrite: return line.explanation.empty() ? Shade::Green : Shade::Amber;
        case core::Outcome::Undone: return Shade::Green;
        case core::Outcome::Known:
        case core::Outcome::Duplicate: return Shade::Grey;
        case core::Outcome::Refused:
        case core::Outcome::ConversionFailed: return Shade::Red;
        case core::Outcome::Kept: return Shade::Amber;
        case core::Outcome::None:
        case core::Outcome::NotReached:
        case core::Outcome::Note: return Shade::None;
    }
    return Shade::None;
}

// A column's width in characters: its longest line of text, a CP950 double-byte
// character counting as two (as wide as it shows), within bounds that keep a long
// explanation from pushing everything else off the screen.
double ColumnWidth(const Rows& rows, std::size_t col) {
    std::size_t widest = 0;
    for (const auto& row : rows) {
        if (col >= row.size()) continue;
        std::string_view text = row[col];
        while (true) {
            const std::size_t end = text.find('\n');
            widest = std::max(widest, std::min(end, text.size()));
            if (end == std::string_view::npos) break;
            text.remove_prefix(end + 1);
        }
    }
    return static_cast<double>(std::clamp<std::size_t>(widest + 2, 6, 60));
}

// The text as the workbook holds it: an underscore that starts what reads as an
// _xHHHH_ escape (the form for characters XML cannot hold, which the library
// writes for control characters) is itself escaped, as _x005F_, so that a text
// such as "_x0041_" reads back as it was and not as "A".
std::string EscapeUnderscores(std::string_view utf8) {
    auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '_' && i + 7 <= utf8.size() && utf8[i + 1] == 'x' && utf8[i + 6] == '_' &&
            std::all_of(utf8.begin() + static_cast<std::ptrdiff_t>(i) + 2,
                        utf8.begin() + static_cast<std::ptrdiff_t>(i) + 6, isHex)) {
            out += "_x005F_";
            continue;
        }
        out += utf8[i];
    }
    return out;
}

// Every cell a string, so that a code such as "00123" or "1E5" stays the text it
// is; the header bold and frozen, the 結果 cells shaded by outcome.
std::string WriteWorkbook(const Rows& rows, const core::Report& report, const std::string& name) {
    lxw_workbook* book = workbook_new(name.c_str());
    if (book == nullptr) return "The workbook could not be made";
    lxw_worksheet* sheet = workbook_add_worksheet(book, "報告");
    lxw_format* bold = workbook_add_format(book);
    format_set_bold(bold);
    auto filled = [&](lxw_color_t colour) {
        lxw_format* f = workbook_add_format(book);
        format_set_bg_color(f, colour);
        return f;
    };
    lxw_format* green = filled(0xC6EFCE);
    lxw_format* grey = filled(0xD9D9D9);
    lxw_format* red = filled(0xFFC7CE);
    lxw_format* amber = filled(0xFFE699);
    auto formatOf = [&](Shade shade) -> lxw_format* {
        switch (shade) {
            case Shade::Green: return green;
            case Shade::Grey: return grey;
            case Shade::Red: return red;
            case Shade::Amber: return amber;
            case Shade::None: return nullptr;
        }
        return nullptr;
    };

    lxw_error error = LXW_NO_ERROR;
    if (sheet == nullptr) error = LXW_ERROR_MEMORY_MALLOC_FAILED;
    for (std::size_t r = 0; r < rows.size() && error == LXW_NO_ERROR; ++r) {
        const auto row = static_cast<lxw_row_t>(r);
        for (std::size_t c = 0; c < rows[r].size() && error == LXW_NO_ERROR; ++c) {
            lxw_format* format = nullptr;
            if (r == 0) {
                format = bold;
            } else if (c == kResultColumn) {
                format = formatOf(ShadeOf(report.lines[r - 1]));
            }
            const std::string utf8 = EscapeUnderscores(core::cp950::ToUtf8(rows[r][c]));
            error = worksheet_write_string(sheet, row, static_cast<lxw_col_t>(c), utf8.c_str(), format);
        }
    }
    if (error == LXW_NO_ERROR) {
        const std::size_t cols = rows.front().size();
        for (std::size_t c = 0; c < cols && error == LXW_NO_ERROR; ++c) {
            const auto col = static_cast<lxw_col_t>(c);
            error = worksheet_set_column(sheet, col, col, ColumnWidth(rows, c), nullptr);
        }
        worksheet_freeze_panes(sheet, 1, 0);
        if (error == LXW_NO_ERROR)
            error = worksheet_autofilter(sheet, 0, 0, static_cast<lxw_row_t>(rows.size() - 1),
                                         static_cast<lxw_col_t>(cols - 1));
    }
    // Closing writes the file and frees the workbook, also after a failure.
    const lxw_error closed = workbook_close(book);
    if (error == LXW_NO_ERROR) error = closed;
    if (error != LXW_NO_ERROR) return core::cp950::FromUtf8(lxw_strerror(error));
    return {};
}

// ---- reading -----------------------------------------------------------------

// Reports are read as sheets are: never blocking on a named pipe or a device, and
// bounded by their size before they are read.
constexpr std::uintmax_t kMaxReportBytes = std::uintmax_t{512} << 20;

std::string ReadBytes(const fs::path& path) {
    using Kind = core::FileReadFailure::Kind;
    auto read = core::ReadRegularFile(path, kMaxReportBytes);
    if (auto* bytes = std::get_if<std::string>(&read)) return std::move(*bytes);
    const core::FileReadFailure& f = std::get<core::FileReadFailure>(read);
    switch (f.kind) {
        case Kind::OpenFailed: CannotOpen(path, SystemReason(f.error));
        case Kind::Folder: CannotOpen(path, SystemReason(EISDIR));
        case Kind::NotRegular: CannotOpen(path, std::string("It is not a regular file (") + f.what + ")");
        case Kind::TooLarge: CannotOpen(path, "It is larger than 512 MB, too large for a report");
        case Kind::ReadFailed:
            throw core::Error(core::ErrorKind::FOpenError,
                              "Cannot read file \"" + core::cp950::FromPath(path) + "\". " + SystemReason(f.error));
        case Kind::OutOfMemory: break;
    }
    CannotOpen(path, "It is too large to read as a report");
}

// RFC 4180 records of CP950 text. Quotes, separators and line ends are all below
// 0x40, where no CP950 trail byte lies, so the bytes can be scanned one by one. A
// record ends at CRLF, and also at a lone LF or CR (a file saved again elsewhere);
// the last one needs no line end.
Rows ParseCsv(std::string_view text, char separator, const fs::path& path) {
    Rows rows;
    std::vector<std::string> record;
    std::string field;
    bool pending = false;  // something of a record read since the last line end
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"' && field.empty()) {
            // A quoted field: up to the quote not doubled; text after it joins the field.
            ++i;
            while (true) {
                const std::size_t quote = text.find('"', i);
                if (quote == std::string_view::npos)
                    throw core::Error(core::ErrorKind::FOpenError, "Cannot read file \"" + core::cp950::FromPath(path) +
                                                                       "\". A quoted field is not closed");
                field.append(text.substr(i, quote - i));
                i = quote + 1;
                if (i < text.size() && text[i] == '"') {
                    field += '"';
                    ++i;
                    continue;
                }
                break;
            }
            pending = true;
        } else if (c == separator) {
            record.push_back(std::move(field));
            field.clear();
            pending = true;
            ++i;
        } else if (c == '\r' || c == '\n') {
            record.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(record));
            record.clear();
            pending = false;
            i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        } else {
            field += c;
            pending = true;
            ++i;
        }
    }
    if (pending) {
        record.push_back(std::move(field));
        rows.push_back(std::move(record));
    }
    return rows;
}

Rows ReadCsv(const fs::path& path, std::string_view bytes) {
    const sheet::DecodedText decoded = sheet::DecodeToCp950(bytes);
    // What the spreadsheet application saves as Unicode text is separated by TABs.
    return ParseCsv(decoded.cp950, decoded.utf16 ? '\t' : ',', path);
}

Rows ReadWorkbook(const fs::path& path) {
    sheet::SourceGrid grid;
    try {
        sheet::ReadSheet(path, grid);
    } catch (const core::Error& e) {
        // The reader's message names the file and what is wrong with it.
        throw core::Error(core::ErrorKind::FOpenError, e.message());
    }
    Rows rows(static_cast<std::size_t>(grid.RowCount()));
    for (int r = 0; r < grid.RowCount(); ++r)
        for (int c = 0; c < grid.ColCount(); ++c) rows[r].emplace_back(grid.Cell(c, r));
    return rows;
}

bool IsBlank(const std::vector<std::string>& row) {
    return std::all_of(row.begin(), row.end(), [](const std::string& cell) { return cell.empty(); });
}

std::string CellOf(const std::vector<std::string>& row, std::size_t col) {
    return col < row.size() ? row[col] : std::string();
}

core::Report::Kind GuessKind(const core::Report& report, bool hasDatabaseColumn) {
    using core::Outcome;
    auto any = [&](std::initializer_list<Outcome> outcomes) {
        return std::any_of(report.lines.begin(), report.lines.end(), [&](const core::ReportLine& line) {
            return std::find(outcomes.begin(), outcomes.end(), line.outcome) != outcomes.end();
        });
    };
    if (hasDatabaseColumn) return core::Report::Kind::Write;
    if (any({Outcome::Undone, Outcome::Kept})) return core::Report::Kind::Undo;
    if (any({Outcome::WouldWrite, Outcome::Known, Outcome::Duplicate})) return core::Report::Kind::Check;
    if (!report.lines.empty()) return core::Report::Kind::Conversion;
    return core::Report::Kind::None;
}

core::Report ReportOf(Rows rows, const fs::path& path) {
    rows.erase(std::remove_if(rows.begin(), rows.end(), IsBlank), rows.end());
    std::string expected;
    for (const char* column : kColumns) expected += (expected.empty() ? "" : ", ") + core::Big5(column);
    if (rows.empty() || rows.front().size() < kColumnCount) NotAReport(path, "its first row is not " + expected);
    std::vector<std::string> header = std::move(rows.front());
    for (std::size_t i = 0; i < kColumnCount; ++i)
        if (header[i] != core::Big5(kColumns[i])) NotAReport(path, "its first row is not " + expected);
    // Empty header cells at the end are no columns (a grid wider than its header).
    while (header.size() > kColumnCount && header.back().empty()) header.pop_back();

    core::Report report;
    const bool hasDatabase = header.size() > kColumnCount && header[kColumnCount] == core::Big5(kDatabaseColumn);
    if (hasDatabase) report.writtenColumns.assign(header.begin() + kColumnCount + 1, header.end());
    const std::size_t firstWritten = kColumnCount + 1;

    for (std::size_t r = 1; r < rows.size(); ++r) {
        const std::vector<std::string>& row = rows[r];
        core::ReportLine line;
        const std::string sheetRow = CellOf(row, 0);
        if (!sheetRow.empty()) {
            const char* end = sheetRow.data() + sheetRow.size();
            const auto [stop, ec] = std::from_chars(sheetRow.data(), end, line.sheetRow);
            if (ec != std::errc() || stop != end || line.sheetRow < 0)
                NotAReport(path, core::Big5(kColumns[0]) + " \"" + sheetRow + "\" in row " + std::to_string(r + 1) +
                                     " is not a row number");
        }
        line.code = CellOf(row, 1);
        line.barcode = CellOf(row, 2);
        line.name = CellOf(row, 3);
        line.outcome = core::OutcomeFromText(CellOf(row, kResultColumn));
        line.explanation = CellOf(row, 5);
        if (hasDatabase) {
            const std::string database = CellOf(row, kColumnCount);
            if (report.database.empty()) report.database = database;
            std::vector<std::string> written;
            written.reserve(report.writtenColumns.size());
            for (std::size_t i = 0; i < report.writtenColumns.size(); ++i)
                written.push_back(CellOf(row, firstWritten + i));
            if (!IsBlank(written)) line.written = std::move(written);
        }
        report.lines.push_back(std::move(line));
    }
    report.kind = GuessKind(report, hasDatabase);
    return report;
}

}  // namespace

bool IsReportFileName(const std::filesystem::path& path) { return FormatOf(path) != Format::Other; }

void SaveReport(const core::Report& report, const std::filesystem::path& path) {
    const Format format = FormatOf(path);
    if (format == Format::Other) CannotCreate(path, "A report is saved as .csv or .xlsx");
    const Rows rows = ReportRows(report);
    if (format == Format::Csv) {
        const std::string bytes = CsvText(rows);
        ReplaceFile(path, [&](int fd, const std::string&) { return WriteAll(fd, bytes); });
    } else {
        // The library opens the file by its name and writes it afresh; the open
        // descriptor of the temporary file serves to flush it to the disk.
        ReplaceFile(path, [&](int, const std::string& name) { return WriteWorkbook(rows, report, name); });
    }
}

core::Report LoadReport(const std::filesystem::path& path) {
    const std::string bytes = ReadBytes(path);
    if (bytes.starts_with("PK\x03\x04")) return ReportOf(ReadWorkbook(path), path);
    return ReportOf(ReadCsv(path, bytes), path);
}

}  // namespace workbench
