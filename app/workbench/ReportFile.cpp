#include "app/workbench/ReportFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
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

// The columns every report starts with, and the ones a write report adds after them.
constexpr const char* kColumns[] = {"列", "商品編號", "商品條碼", "商品名稱", "結果", "說明"};
constexpr std::size_t kColumnCount = std::size(kColumns);
constexpr std::size_t kResultColumn = 4;
constexpr std::size_t kExplanationColumn = 5;
constexpr const char* kDatabaseColumn = "資料庫";
constexpr const char* kVersionColumn = "記錄版本";
// The rows of a sealed report that are no lines: the database's identity (its
// 說明, with the setting under 資料庫), and the digest of the rows since the last
// one (its 說明, in hexadecimal).
constexpr const char* kIdentityRow = "資料庫識別";
constexpr const char* kSealRow = "校驗";
// The last row but the seal of a journal whose write ended (not cut short).
constexpr const char* kEndRow = "結束";
// The row right after the line of a known product the write updated: the
// columns it changed with the values they held before (the line itself holds
// the values written). An empty cell there is a column that was null (or empty).
constexpr const char* kBeforeRow = "更新前";
// A sealed report is sealed at least every so many lines.
constexpr std::size_t kSealEvery = 256;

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
    throw ReportRefusal(ReportRefusal::Reason::CannotRead,
                        "Cannot open file \"" + core::cp950::FromPath(path) + "\". " + reason);
}

[[noreturn]] void NotAReport(const fs::path& path, const std::string& why) {
    throw ReportRefusal(ReportRefusal::Reason::NotAReport,
                        "\"" + core::cp950::FromPath(path) + "\" is not an itemfeed report: " + why);
}

bool IsWriteReport(const core::Report& report) { return report.kind == core::Report::Kind::Write; }

}  // namespace

// ---- the seal ------------------------------------------------------------------

ReportSeal::ReportSeal(std::string identity, std::size_t width) : identity_(std::move(identity)), width_(width) {
    sha256_ctx start;
    sha256_init(&start);
    static constexpr char kStart[] = "itemfeed write report seal 1";
    sha256_update(&start, sizeof kStart - 1, reinterpret_cast<const std::uint8_t*>(kStart));
    sha256_digest(&start, sizeof previous_, previous_.data());
    begin();
}

void ReportSeal::begin() {
    sha256_init(&block_);
    sha256_update(&block_, previous_.size(), previous_.data());
    addText(identity_);
}

void ReportSeal::addText(std::string_view text) {
    const auto n = static_cast<std::uint32_t>(text.size());
    const std::uint8_t length[4] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                    static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
    sha256_update(&block_, sizeof length, length);
    sha256_update(&block_, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()));
}

void ReportSeal::add(const std::vector<std::string>& row, bool settledInPlace) {
    for (std::size_t c = 0; c < width_; ++c) {
        // A line's 結果 may be settled in the file after it was sealed.
        if (settledInPlace && c == kResultColumn) {
            addText({});
            continue;
        }
        addText(c < row.size() ? std::string_view(row[c]) : std::string_view());
    }
}

std::string ReportSeal::seal() {
    sha256_digest(&block_, previous_.size(), previous_.data());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t b : previous_) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    begin();
    return hex;
}

namespace {

// The text a cell reads back as (CP950 through UTF-8 and back: a byte sequence
// CP950 does not hold reads back as "?"), which is what the seal covers.
std::string AsReadBack(const std::string& cell) {
    const bool ascii =
        std::all_of(cell.begin(), cell.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? cell : core::cp950::FromUtf8(core::cp950::ToUtf8(cell));
}

// The fill of a 結果 cell: green for what was (or would be) written or undone, grey
// for what was left out as known, red for what failed, amber for a record written
// with warnings and for a row the undo kept; none for the rest.
enum class Shade { None, Green, Grey, Red, Amber };

Shade ShadeOf(const core::ReportLine& line) {
    switch (line.outcome) {
        case core::Outcome::Written:
        case core::Outcome::WouldWrite:
        case core::Outcome::Updated:
        case core::Outcome::WouldUpdate: return line.explanation.empty() ? Shade::Green : Shade::Amber;
        case core::Outcome::Undone: return Shade::Green;
        case core::Outcome::Known:
        case core::Outcome::Unchanged:
        case core::Outcome::Duplicate: return Shade::Grey;
        case core::Outcome::Refused:
        case core::Outcome::CannotUpdate:
        case core::Outcome::ConversionFailed: return Shade::Red;
        case core::Outcome::Kept:
        case core::Outcome::Pending: return Shade::Amber;
        case core::Outcome::None:
        case core::Outcome::NotReached:
        case core::Outcome::Note: return Shade::None;
    }
    return Shade::None;
}

// The report's rows with the shade of each one's 結果 cell.
struct Table {
    Rows rows;
    std::vector<Shade> shades;
    void add(std::vector<std::string> row, Shade shade = Shade::None) {
        rows.push_back(std::move(row));
        shades.push_back(shade);
    }
};

// A save's progress: the lines made into rows, then the rows written, each a
// step; told every 1,024 steps, a false answer stops the save (SaveStopped).
class SaveSteps {
public:
    SaveSteps(const SaveProgress* progress, std::size_t lines) : progress_(progress), total_(2 * lines) {}
    // A line made into its row (or rows).
    void made() { at(++made_); }
    // Written: `row` of `rows` rows.
    void written(std::size_t row, std::size_t rows) {
        if (rows > 0) at(total_ / 2 + row * (total_ - total_ / 2) / rows);
    }
    // Saved: told once more, when the file is there (too late to stop).
    void end() const {
        if (progress_ && *progress_) (*progress_)(total_, total_);
    }

private:
    void at(std::size_t done) {
        if (!progress_ || !*progress_ || done < next_) return;
        next_ = done + 1024;
        if (!(*progress_)(std::min(done, total_), total_)) throw SaveStopped();
    }
    const SaveProgress* progress_;
    std::size_t total_;
    std::size_t made_ = 0;
    std::size_t next_ = 0;
};

// A sealed report (a write that kept record versions): the header has 記錄版本
// after 資料庫, the identity row follows it, and seal rows close each run of
// lines, so that an edited cell, row or order fails its seal.
bool IsSealed(const core::Report& report) { return IsWriteReport(report) && report.versioned; }

std::vector<std::string> HeaderOf(const core::Report& report) {
    std::vector<std::string> header;
    for (const char* column : kColumns) header.push_back(core::Big5(column));
    if (IsWriteReport(report)) {
        header.push_back(core::Big5(kDatabaseColumn));
        if (IsSealed(report)) header.push_back(core::Big5(kVersionColumn));
        header.insert(header.end(), report.writtenColumns.begin(), report.writtenColumns.end());
    }
    return header;
}

std::vector<std::string> LineRow(const core::Report& report, const core::ReportLine& line, std::size_t width) {
    std::vector<std::string> row;
    row.reserve(width);
    row.push_back(line.sheetRow == 0 ? std::string() : std::to_string(line.sheetRow));
    row.push_back(line.code);
    row.push_back(line.barcode);
    row.push_back(line.name);
    row.push_back(core::OutcomeText(line.outcome));
    row.push_back(line.explanation);
    if (!IsWriteReport(report)) return row;
    row.push_back(line.written.empty() && line.changes.empty() ? std::string() : report.database);
    if (IsSealed(report)) row.push_back(line.recordVersion);
    // Values beyond the written columns have no column to go to.
    for (std::size_t i = 0; i < report.writtenColumns.size(); ++i)
        row.push_back(i < line.written.size() ? std::string(line.written[i]) : std::string());
    // An update: the values written in the columns it changed.
    for (const core::ReportLine::Change& c : line.changes)
        for (std::size_t i = 0; i < report.writtenColumns.size(); ++i)
            if (report.writtenColumns[i] == c.column) row[row.size() - report.writtenColumns.size() + i] = c.after;
    return row;
}

// The 更新前 row of a line that updated a product (kBeforeRow).
std::vector<std::string> BeforeRow(const core::Report& report, const core::ReportLine& line, std::size_t width) {
    std::vector<std::string> row(width);
    row[0] = line.sheetRow == 0 ? std::string() : std::to_string(line.sheetRow);
    row[1] = line.code;
    row[kResultColumn] = core::Big5(kBeforeRow);
    const std::size_t first = width - report.writtenColumns.size();
    for (const core::ReportLine::Change& c : line.changes)
        for (std::size_t i = 0; i < report.writtenColumns.size(); ++i)
            if (report.writtenColumns[i] == c.column) row[first + i] = c.beforeNull ? std::string() : c.before;
    return row;
}

std::vector<std::string> MarkRow(const char* kind, const std::string& explanation, const std::string& database = {}) {
    std::vector<std::string> row(kColumnCount);
    row[kResultColumn] = core::Big5(kind);
    row[kExplanationColumn] = explanation;
    if (!database.empty()) row.push_back(database);
    return row;
}

std::vector<std::string> SealRow(ReportSeal& seal) { return MarkRow(kSealRow, seal.seal()); }

std::vector<std::string> IdentityRow(const core::Report& report) {
    return MarkRow(kIdentityRow, report.databaseIdentity, report.database);
}

// Whether a sealed report's row is a line whose 結果 the journal settles in
// place: one that carries a record version.
bool SettledInPlace(const std::vector<std::string>& row, std::size_t versionColumn) {
    return versionColumn < row.size() && !row[versionColumn].empty();
}

Table ReportTable(const core::Report& report, SaveSteps& steps) {
    Table table;
    table.rows.reserve(report.lines.size() + 2);
    std::vector<std::string> header = HeaderOf(report);
    const std::size_t width = header.size();
    table.add(std::move(header));
    if (!IsSealed(report)) {
        for (const core::ReportLine& line : report.lines) {
            table.add(LineRow(report, line, width), ShadeOf(line));
            if (!line.changes.empty() && IsWriteReport(report)) table.add(BeforeRow(report, line, width));
            steps.made();
        }
        return table;
    }
    ReportSeal seal(report.databaseIdentity, width);
    auto add = [&](std::vector<std::string> row, Shade shade, bool settled) {
        std::vector<std::string> readBack;
        readBack.reserve(row.size());
        for (const std::string& cell : row) readBack.push_back(AsReadBack(cell));
        seal.add(readBack, settled);
        table.add(std::move(row), shade);
    };
    add(table.rows.front(), Shade::None, false);
    table.rows.pop_back();
    table.shades.pop_back();
    add(IdentityRow(report), Shade::None, false);
    std::size_t sinceSeal = 0;
    for (const core::ReportLine& line : report.lines) {
        add(LineRow(report, line, width), ShadeOf(line), !line.recordVersion.empty());
        if (!line.changes.empty()) add(BeforeRow(report, line, width), Shade::None, false);
        if (++sinceSeal == kSealEvery) {
            table.add(SealRow(seal));
            sinceSeal = 0;
        }
        steps.made();
    }
    table.add(SealRow(seal));
    return table;
}

// Cells a spreadsheet application would take for a formula (or for the start of
// one, after a TAB or CR) start with one of these; a leading apostrophe is among
// them so that the escape below reads back unambiguously.
bool RunsAsFormula(std::string_view cell) {
    return !cell.empty() && std::string_view("=+-@\t\r'").find(cell.front()) != std::string_view::npos;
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
    std::string reason;
    try {
        reason = fill(fd, temporary);
    } catch (...) {
        // Stopped: the temporary file goes, the target stays as it was.
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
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

// One record: fields quoted as RFC 4180 has it, CRLF after it. A field that a
// spreadsheet application would run as a formula gets an apostrophe in front, by
// which it shows as text; the reader takes it off again.
void AppendCsvRecord(std::string& out, const std::vector<std::string>& row) {
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) out += ',';
        const std::string utf8 = core::cp950::ToUtf8(row[i]);
        AppendCsvField(out, RunsAsFormula(utf8) ? "'" + utf8 : utf8);
    }
    out += "\r\n";
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// UTF-8 with a byte-order mark, by which the spreadsheet application knows the
// encoding.
std::string CsvText(const Rows& rows, SaveSteps& steps) {
    std::string out(kByteOrderMark);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        AppendCsvRecord(out, rows[r]);
        steps.written(r + 1, rows.size());
    }
    return out;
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

// What a workbook holds at most (the spreadsheet application's limits): rows per
// sheet (the header and 1,048,575 lines) and characters per cell.
std::size_t sheetRowLimit = 1048576;
std::size_t cellCharacterLimit = 32767;
// A cell cut to the limit ends with this; a sheet followed by another ends with
// a row whose 結果 is kContinuedRow.
constexpr const char* kCutMark = "…〔已截斷〕";
constexpr const char* kContinuedRow = "續見下一個工作表";

std::size_t Utf8Characters(std::string_view utf8) {
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The cell cut to the character limit, the mark at its end.
void CutToCellLimit(std::string& utf8) {
    if (Utf8Characters(utf8) <= cellCharacterLimit) return;
    const std::size_t keep = cellCharacterLimit - Utf8Characters(kCutMark);
    std::size_t chars = 0, at = 0;
    for (; at < utf8.size(); ++at) {
        if ((static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80) continue;
        if (chars++ == keep) break;
    }
    utf8.resize(at);
    utf8 += kCutMark;
}

// Every cell a string, so that a code such as "00123" or "1E5" stays the text it
// is; the header bold and frozen, the 結果 cells shaded by outcome. Past a
// sheet's rows the lines go on in another sheet ("報告 2", ...) under the header
// again; a cell past the characters a cell holds is cut with a mark. A workbook
// so made is no whole copy of the report: its reader refuses it for an undo.
std::string WriteWorkbook(const Table& table, const std::string& name, SaveSteps& steps) {
    const Rows& rows = table.rows;
    lxw_workbook* book = workbook_new(name.c_str());
    if (book == nullptr) return "The workbook could not be made";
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
    const std::size_t cols = rows.front().size();
    auto writeRow = [&](lxw_worksheet* sheet, lxw_row_t at, const std::vector<std::string>& cells, lxw_format* first,
                        lxw_format* result) {
        for (std::size_t c = 0; c < cells.size() && error == LXW_NO_ERROR; ++c) {
            std::string utf8 = EscapeUnderscores(core::cp950::ToUtf8(cells[c]));
            // A string cell is no formula, but it becomes one when it is edited (or
            // saved as CSV): the apostrophe keeps it text, as in a CSV report.
            if (RunsAsFormula(utf8)) utf8.insert(0, 1, '\'');
            CutToCellLimit(utf8);
            error = worksheet_write_string(sheet, at, static_cast<lxw_col_t>(c), utf8.c_str(),
                                           first                ? first
                                           : c == kResultColumn ? result
                                                                : nullptr);
        }
    };
    auto finishSheet = [&](lxw_worksheet* sheet, std::size_t used) {
        for (std::size_t c = 0; c < cols && error == LXW_NO_ERROR; ++c) {
            const auto col = static_cast<lxw_col_t>(c);
            error = worksheet_set_column(sheet, col, col, ColumnWidth(rows, c), nullptr);
        }
        worksheet_freeze_panes(sheet, 1, 0);
        if (error == LXW_NO_ERROR)
            error =
                worksheet_autofilter(sheet, 0, 0, static_cast<lxw_row_t>(used - 1), static_cast<lxw_col_t>(cols - 1));
    };
    // Lines per sheet: all but the header and, when more follow, the mark row.
    const std::size_t perSheet = std::max<std::size_t>(sheetRowLimit, 3) - 2;
    std::size_t r = 1;
    for (int number = 1; error == LXW_NO_ERROR; ++number) {
        const std::string title =
            core::cp950::ToUtf8(core::Big5("報告")) + (number > 1 ? " " + std::to_string(number) : "");
        lxw_worksheet* sheet = workbook_add_worksheet(book, title.c_str());
        if (sheet == nullptr) {
            error = LXW_ERROR_MEMORY_MALLOC_FAILED;
            break;
        }
        writeRow(sheet, 0, rows.front(), bold, nullptr);
        const std::size_t left = rows.size() - r;
        const bool more = left > perSheet + 1;
        const std::size_t here = more ? perSheet : left;
        lxw_row_t at = 1;
        for (std::size_t i = 0; i < here && error == LXW_NO_ERROR; ++i, ++r, ++at) {
            writeRow(sheet, at, rows[r], nullptr, formatOf(table.shades[r]));
            try {
                steps.written(r + 1, rows.size());
            } catch (const SaveStopped&) {
                // Stopped: the workbook goes without writing its file.
                lxw_workbook_free(book);
                throw;
            }
        }
        if (more) writeRow(sheet, at++, MarkRow(kContinuedRow, {}), nullptr, nullptr);
        finishSheet(sheet, at);
        if (!more) break;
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
            throw ReportRefusal(ReportRefusal::Reason::CannotRead,
                                "Cannot read file \"" + core::cp950::FromPath(path) + "\". " + SystemReason(f.error));
        case Kind::OutOfMemory: break;
    }
    CannotOpen(path, "It is too large to read as a report");
}

// RFC 4180 records of CP950 text. Quotes, separators and line ends are all below
// 0x40, where no CP950 trail byte lies, so the bytes can be scanned one by one. A
// record ends at CRLF, and also at a lone LF or CR (a file saved again elsewhere);
// the last one needs no line end, and one cut off inside a quoted field is left out.
Rows ParseCsv(std::string_view text, char separator) {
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
                // The file ends inside the field: a journal whose write was
                // killed while it wrote this record. The record is left out.
                if (quote == std::string_view::npos) return rows;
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

Rows ReadCsv(std::string_view bytes) {
    const sheet::DecodedText decoded = sheet::DecodeToCp950(bytes);
    // What the spreadsheet application saves as Unicode text is separated by TABs.
    return ParseCsv(decoded.cp950, decoded.utf16 ? '\t' : ',');
}

// The apostrophe that kept a cell from running as a formula goes again.
Rows WithoutFormulaEscapes(Rows rows) {
    for (auto& row : rows)
        for (std::string& cell : row)
            if (cell.size() > 1 && cell.front() == '\'' && RunsAsFormula(std::string_view(cell).substr(1)))
                cell.erase(0, 1);
    return rows;
}

Rows ReadWorkbook(const fs::path& path) {
    sheet::SourceGrid grid;
    try {
        sheet::ReadSheet(path, grid);
    } catch (const core::Error& e) {
        // The reader's message names the file and what is wrong with it.
        throw ReportRefusal(ReportRefusal::Reason::CannotRead, e.message());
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

core::ReportLine LineOf(const std::vector<std::string>& row, std::size_t r, const fs::path& path) {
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
    line.explanation = CellOf(row, kExplanationColumn);
    return line;
}

core::Report ReportOf(Rows rows, const fs::path& path) {
    rows.erase(std::remove_if(rows.begin(), rows.end(), IsBlank), rows.end());
    std::string expected;
    for (const char* column : kColumns) expected += (expected.empty() ? "" : ", ") + core::Big5(column);
    if (rows.empty() || rows.front().size() < kColumnCount) NotAReport(path, "its first row is not " + expected);
    std::vector<std::string> header = rows.front();
    for (std::size_t i = 0; i < kColumnCount; ++i)
        if (header[i] != core::Big5(kColumns[i])) NotAReport(path, "its first row is not " + expected);
    // Empty header cells at the end are no columns (a grid wider than its header).
    while (header.size() > kColumnCount && header.back().empty()) header.pop_back();

    core::Report report;
    const bool hasDatabase = header.size() > kColumnCount && header[kColumnCount] == core::Big5(kDatabaseColumn);
    const std::size_t versionColumn = kColumnCount + 1;
    const bool sealed =
        hasDatabase && header.size() > versionColumn && header[versionColumn] == core::Big5(kVersionColumn);
    const std::size_t firstWritten = sealed ? versionColumn + 1 : kColumnCount + 1;
    if (hasDatabase)
        report.writtenColumns.assign(header.begin() + static_cast<std::ptrdiff_t>(firstWritten), header.end());
    report.versioned = sealed;

    // A sealed report: the lines count once a seal row after them matches the
    // digest of the rows since the seal before it. Lines after the last seal are
    // those of a journal cut short before their batch was sealed (and so before
    // it was committed): left out. Any seal that does not match, any cell beyond
    // the header, or a line left out that says it was written, is an edit.
    std::optional<ReportSeal> seal;
    std::vector<core::ReportLine> unsealed;
    bool edited = false, identitySeen = false;
    if (sealed) {
        seal.emplace(std::string(), header.size());
        // The identity is part of every digest: it is read first.
        for (std::size_t r = 1; r < rows.size(); ++r)
            if (CellOf(rows[r], kResultColumn) == core::Big5(kIdentityRow)) {
                seal.emplace(CellOf(rows[r], kExplanationColumn), header.size());
                break;
            }
        seal->add(rows.front(), false);
    }

    for (std::size_t r = 1; r < rows.size(); ++r) {
        const std::vector<std::string>& row = rows[r];
        const std::string result = CellOf(row, kResultColumn);
        if (sealed) {
            for (std::size_t c = header.size(); c < row.size(); ++c) edited = edited || !row[c].empty();
            if (result == core::Big5(kSealRow)) {
                if (seal->seal() != CellOf(row, kExplanationColumn)) edited = true;
                for (core::ReportLine& line : unsealed) report.lines.push_back(std::move(line));
                unsealed.clear();
                continue;
            }
            seal->add(row, SettledInPlace(row, versionColumn));
            if (result == core::Big5(kIdentityRow)) {
                if (identitySeen || r != 1) edited = true;
                identitySeen = true;
                report.databaseIdentity = CellOf(row, kExplanationColumn);
                report.database = CellOf(row, kColumnCount);
                continue;
            }
            if (result == core::Big5(kEndRow)) {
                report.ended = true;
                continue;
            }
        }
        if (hasDatabase && result == core::Big5(kBeforeRow)) {
            // The old values of the line before it: the columns that line wrote
            // are those the update changed.
            std::vector<core::ReportLine>& to = sealed ? unsealed : report.lines;
            if (to.empty() || to.back().written.empty() || !to.back().changes.empty()) {
                edited = true;
                continue;
            }
            core::ReportLine& line = to.back();
            for (std::size_t i = 0; i < report.writtenColumns.size(); ++i) {
                const std::string after(line.written[i]);
                if (after.empty()) continue;
                const std::string before = CellOf(row, firstWritten + i);
                line.changes.push_back({report.writtenColumns[i], before, before.empty(), after});
            }
            line.written.clear();
            continue;
        }
        core::ReportLine line = LineOf(row, r, path);
        if (hasDatabase) {
            const std::string database = CellOf(row, kColumnCount);
            if (report.database.empty()) report.database = database;
            if (sealed) line.recordVersion = CellOf(row, versionColumn);
            std::vector<std::string> written;
            written.reserve(report.writtenColumns.size());
            for (std::size_t i = 0; i < report.writtenColumns.size(); ++i)
                written.push_back(CellOf(row, firstWritten + i));
            if (!IsBlank(written)) line.written = written;
        }
        (sealed ? unsealed : report.lines).push_back(std::move(line));
    }
    if (sealed) {
        for (const core::ReportLine& line : unsealed) edited = edited || line.outcome == core::Outcome::Written;
        if (!identitySeen) edited = true;
        report.seal = edited ? core::Report::Seal::Edited : core::Report::Seal::Intact;
    }
    report.kind = GuessKind(report, hasDatabase);
    return report;
}

}  // namespace

// ---- the journal -----------------------------------------------------------------

namespace {

[[noreturn]] void JournalFailed(const fs::path& path, const std::string& reason) {
    throw core::Error(core::ErrorKind::FCreateError,
                      "Cannot write the journal \"" + core::cp950::FromPath(path) + "\". " + reason);
}

void SyncFolder(const fs::path& file) {
    const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// A CSV record of the row, and the offset within it of its 結果 field.
std::pair<std::string, std::size_t> CsvRecord(const std::vector<std::string>& row) {
    std::string head;
    const std::size_t split = std::min(row.size(), kResultColumn);
    AppendCsvRecord(head, std::vector<std::string>(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(split)));
    // AppendCsvRecord ends the record; the fields after it follow a separator.
    head.resize(head.size() - 2);
    if (split > 0) head += ',';
    const std::size_t at = head.size();
    std::string tail;
    AppendCsvRecord(tail, std::vector<std::string>(row.begin() + static_cast<std::ptrdiff_t>(split), row.end()));
    return {head + tail, at};
}

}  // namespace

ReportJournal::ReportJournal(std::filesystem::path path, unsigned mode, bool compact)
    : path_(std::move(path)), mode_(mode), compact_(compact) {}

ReportJournal::~ReportJournal() {
    if (fd_ >= 0) ::close(fd_);
}

void ReportJournal::open(const core::Report& report) {
    if (fd_ >= 0) return;
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode_));
    if (fd_ < 0) JournalFailed(path_, SystemReason(errno));
    ::fchmod(fd_, static_cast<mode_t>(mode_));
    SyncFolder(path_);
    core::Report head;
    head.kind = core::Report::Kind::Write;
    head.versioned = true;
    head.database = report.database;
    head.databaseIdentity = report.databaseIdentity;
    head.writtenColumns = report.writtenColumns;
    const std::vector<std::string> header = HeaderOf(head);
    width_ = header.size();
    seal_ = std::make_unique<ReportSeal>(report.databaseIdentity, width_);
    std::string bytes(kByteOrderMark);
    for (const auto& row : {header, IdentityRow(head)}) {
        std::vector<std::string> readBack;
        readBack.reserve(row.size());
        for (const std::string& cell : row) readBack.push_back(AsReadBack(cell));
        seal_->add(readBack, false);
        AppendCsvRecord(bytes, row);
    }
    append(bytes, true);
}

void ReportJournal::append(const std::string& bytes, bool durable) {
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd_, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : ENOSPC;
            // What was written of it goes again: the file ends where it ended.
            if (::ftruncate(fd_, static_cast<off_t>(size_)) == 0) ::lseek(fd_, static_cast<off_t>(size_), SEEK_SET);
            JournalFailed(path_, SystemReason(err));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (durable && ::fdatasync(fd_) != 0) {
        const int err = errno;
        if (::ftruncate(fd_, static_cast<off_t>(size_)) == 0) ::lseek(fd_, static_cast<off_t>(size_), SEEK_SET);
        JournalFailed(path_, SystemReason(err));
    }
    size_ += bytes.size();
}

void ReportJournal::addLines(core::Report& report, std::size_t from, std::size_t to) {
    // What each line's row is made with: the write's database and columns.
    head_.kind = core::Report::Kind::Write;
    head_.versioned = true;
    head_.database = report.database;
    if (head_.writtenColumns != report.writtenColumns) head_.writtenColumns = report.writtenColumns;
    // The lines about sheet rows that became no record wait for the first
    // record's line of a later row, so that the journal reads in 列 order as the
    // report in memory does (core::PlaceByRow).
    for (std::size_t i = from; i < to; ++i) {
        core::ReportLine& line = report.lines[i];
        if (core::StandsByItsRow(line)) {
            if (i >= heldSeen_) held_.push_back(i);
            heldSeen_ = std::max(heldSeen_, i + 1);
            continue;
        }
        heldSeen_ = std::max(heldSeen_, i + 1);
        if (line.record >= 0)
            while (heldNext_ < held_.size() && core::GoesBefore(report.lines[held_[heldNext_]], line))
                addLine(report, held_[heldNext_++]);
        addLine(report, i);
    }
}

void ReportJournal::addHeldLines(core::Report& report) {
    // What is still held stands after every record's line.
    while (heldNext_ < held_.size()) addLine(report, held_[heldNext_++]);
}

void ReportJournal::addLine(core::Report& report, std::size_t i) {
    const core::Report& head = head_;
    core::ReportLine& line = report.lines[i];
    if (annotate_) annotate_(line);
    const bool inserted = (line.outcome == core::Outcome::Written || line.outcome == core::Outcome::Updated) &&
                          !line.recordVersion.empty();
    std::vector<std::string> row = LineRow(head, line, width_);
    if (inserted) row[kResultColumn] = core::OutcomeText(core::Outcome::Pending);
    std::vector<std::string> readBack;
    readBack.reserve(row.size());
    for (const std::string& cell : row) readBack.push_back(AsReadBack(cell));
    seal_->add(readBack, !line.recordVersion.empty());
    auto [bytes, at] = CsvRecord(row);
    if (inserted) {
        unsettled_.push_back(size_ + pendingBytes_.size() + at);
        unsettledLines_.push_back(i);
    }
    pendingBytes_ += bytes;
    if (!line.changes.empty()) {
        std::vector<std::string> before = BeforeRow(head, line, width_);
        readBack.clear();
        for (const std::string& cell : before) readBack.push_back(AsReadBack(cell));
        seal_->add(readBack, false);
        AppendCsvRecord(pendingBytes_, before);
    }
}

void ReportJournal::pending(core::Report& report, std::size_t first, std::size_t count) {
    open(report);
    unsettled_.clear();
    unsettledLines_.clear();
    pendingBytes_.clear();
    report_ = &report;
    // Lines before the batch that no batch carried (the conversion's failures);
    // lines of a batch written again record by record come again.
    addLines(report, std::min(next_, first), first + count);
    next_ = std::max(next_, first + count);
    std::vector<std::string> sealRow = SealRow(*seal_);
    AppendCsvRecord(pendingBytes_, sealRow);
    blockAt_ = size_;
    block_.clear();
    block_.swap(pendingBytes_);
    append(block_, true);
}

void ReportJournal::settled(bool committed) {
    const std::string text =
        core::cp950::ToUtf8(core::OutcomeText(committed ? core::Outcome::Written : core::Outcome::NotReached));
    const std::string pendingText = core::cp950::ToUtf8(core::OutcomeText(core::Outcome::Pending));
    if (text.size() == pendingText.size() && !unsettled_.empty() && unsettled_.front() >= blockAt_ &&
        unsettled_.back() + text.size() <= blockAt_ + block_.size()) {
        // The block as it was appended, each 寫入中 settled, written over itself
        // at once from the first to the last. Not synced: a settle lost to a
        // crash is found again by the undo, which looks the rows up.
        // A line of an update settles as 已更新 (as long as the other texts).
        const std::string updated = core::cp950::ToUtf8(core::OutcomeText(core::Outcome::Updated));
        for (std::size_t k = 0; k < unsettled_.size(); ++k) {
            const bool update = committed && report_ && unsettledLines_[k] < report_->lines.size() &&
                                report_->lines[unsettledLines_[k]].outcome == core::Outcome::Updated;
            block_.replace(unsettled_[k] - blockAt_, text.size(), update ? updated : text);
        }
        const std::size_t from = unsettled_.front() - blockAt_;
        const std::size_t to = unsettled_.back() - blockAt_ + text.size();
        ::pwrite(fd_, block_.data() + from, to - from, static_cast<off_t>(blockAt_ + from));
    }
    if (compact_ && committed && report_)
        for (const std::size_t i : unsettledLines_) {
            report_->lines[i].written.clear();
        }
    unsettled_.clear();
    unsettledLines_.clear();
}

void ReportJournal::finish(core::Report& report) {
    if (finished_) return;
    open(report);
    unsettled_.clear();
    pendingBytes_.clear();
    addLines(report, next_, report.lines.size());
    next_ = report.lines.size();
    addHeldLines(report);
    std::vector<std::string> end = MarkRow(kEndRow, {});
    seal_->add(end, false);
    AppendCsvRecord(pendingBytes_, end);
    AppendCsvRecord(pendingBytes_, SealRow(*seal_));
    std::string bytes;
    bytes.swap(pendingBytes_);
    append(bytes, true);
    ::close(fd_);
    fd_ = -1;
    finished_ = true;
}

std::filesystem::path JournalFolder() {
    fs::path base;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
        base = data;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = fs::path(home) / ".local" / "share";
    } else {
        base = fs::temp_directory_path();
    }
    fs::path folder = base / "itemfeed" / "journal";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        ::chmod((base / "itemfeed").c_str(), 0700);
        ::chmod(folder.c_str(), 0700);
    }
    return folder;
}

std::filesystem::path NewJournalPath(const std::filesystem::path& sheet) {
    const fs::path folder = JournalFolder();
    // Journals older than 30 days go.
    std::error_code ec;
    const auto oldest = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        if (it->is_regular_file(e) && it->path().extension() == ".csv" && it->last_write_time(e) < oldest)
            fs::remove(it->path(), e);
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string stem = sheet.stem().string();
    if (stem.empty()) stem = "itemfeed";
    if (stem.size() > 100) stem.resize(100);
    for (char& c : stem)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20) c = '_';
    fs::path path = folder / (std::string(stamp) + "-" + stem + ".csv");
    for (int n = 2; fs::exists(path, ec); ++n)
        path = folder / (std::string(stamp) + "-" + stem + "-" + std::to_string(n) + ".csv");
    return path;
}

std::filesystem::path JournalBeside(const std::filesystem::path& report) {
    fs::path p = report;
    p += ".journal.csv";
    return p;
}

bool IsReportFileName(const std::filesystem::path& path) { return FormatOf(path) != Format::Other; }

void SetWorkbookLimits(std::size_t rows, std::size_t characters) {
    sheetRowLimit = rows ? rows : 1048576;
    cellCharacterLimit = characters ? characters : 32767;
}

SaveStopped::SaveStopped() : core::Error(core::ErrorKind::FCreateError, core::Big5("已取消：報告沒有儲存")) {}

void SaveReport(const core::Report& report, const std::filesystem::path& path) { SaveReport(report, path, {}); }

void SaveReport(const core::Report& report, const std::filesystem::path& path, const SaveProgress& progress) {
    const Format format = FormatOf(path);
    if (format == Format::Other) CannotCreate(path, "A report is saved as .csv or .xlsx");
    SaveSteps steps(&progress, report.lines.size());
    const Table table = ReportTable(report, steps);
    if (format == Format::Csv) {
        const std::string bytes = CsvText(table.rows, steps);
        ReplaceFile(path, [&](int fd, const std::string&) { return WriteAll(fd, bytes); });
    } else {
        // The library opens the file by its name and writes it afresh; the open
        // descriptor of the temporary file serves to flush it to the disk.
        ReplaceFile(path, [&](int, const std::string& name) { return WriteWorkbook(table, name, steps); });
    }
    steps.end();
}

core::Report LoadReport(const std::filesystem::path& path) {
    const std::string bytes = ReadBytes(path);
    if (bytes.starts_with("PK\x03\x04")) {
        Rows rows = WithoutFormulaEscapes(ReadWorkbook(path));
        const std::string cut = core::Big5(kCutMark), continued = core::Big5(kContinuedRow);
        for (const auto& row : rows)
            for (std::size_t c = 0; c < row.size(); ++c)
                if ((c == kResultColumn && row[c] == continued) || row[c].ends_with(cut))
                    throw ReportRefusal(ReportRefusal::Reason::CutWorkbook,
                                        "\"" + core::cp950::FromPath(path) +
                                            "\" is cut to fit a workbook (lines on several sheets, or a cell cut at " +
                                            std::to_string(cellCharacterLimit) +
                                            " characters): take the CSV journal beside it");
        return ReportOf(std::move(rows), path);
    }
    return ReportOf(WithoutFormulaEscapes(ReadCsv(bytes)), path);
}

std::string ReportRefusalText(const ReportRefusal& refusal) {
    const char* line = "無法讀取這個報告檔：請確認它存在且是一般檔案，再重新選擇";
    switch (refusal.reason()) {
        case ReportRefusal::Reason::CannotRead: break;
        case ReportRefusal::Reason::NotAReport: line = "這不是本程式的報告檔：請選擇寫入時存下的報告或記錄檔"; break;
        case ReportRefusal::Reason::CutWorkbook: line = "這份報告存成活頁簿時被截斷：請改用它旁邊的 CSV 記錄檔"; break;
    }
    return core::Big5(line) + "\n\n" + refusal.message();
}

}  // namespace workbench
