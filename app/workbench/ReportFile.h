#pragma once
// Import reports saved as files and read back: a table with one row per report
// line, as CSV (UTF-8 with a byte-order mark) or as an xlsx workbook, the format
// chosen by the file name's extension. A saved write report is what an undo reads
// back, so every cell is text and reads back unchanged.
//
// Columns: 列, 商品編號, 商品條碼, 商品名稱, 結果, 說明; a write report adds 資料庫
// (the Database setting, on the lines that carry written values), then, when it
// kept record versions, 記錄版本, and one column per entry of
// Report::writtenColumns, named as the column is. Such a report is sealed: its
// second row (結果 "資料庫識別") holds the database's identity in 說明, and rows
// with 結果 "校驗" hold the digest of the rows before them (ReportSeal) at least
// every 256 lines and after the last one.
//
// No cell runs as a formula when the file is opened in a spreadsheet
// application: a cell that starts with = + - @, a TAB, a CR or an apostrophe
// gets an apostrophe in front, by which it shows as text (in xlsx, where every
// cell is a string already, it stays text when edited or saved as CSV); the
// reader takes it off again.
//
// A workbook holds 1,048,575 lines a sheet and 32,767 characters a cell: past
// them the lines go on in further sheets, and a cell is cut with the mark
// "…〔已截斷〕". Such a workbook is no whole copy of the report: LoadReport
// refuses it, naming the CSV journal as what to undo from.
#include <nettle/sha2.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/Error.h"
#include "core/ImportReport.h"
#include "db/Writer.h"

namespace workbench {

// The digests that seal a write report, chained run of rows by run of rows: each
// covers the digest before it, the database's identity and every cell of the
// rows since (as many cells per row as the header has, each by its length and
// bytes), so that a report cut short verifies up to its last seal and any edited
// cell, row or order fails. The 結果 cell of a line that carries a record version
// is left out: the journal settles it in place after the seal.
class ReportSeal {
public:
    ReportSeal(std::string identity, std::size_t width);
    void add(const std::vector<std::string>& row, bool settledInPlace);
    // The digest of the rows added since the last seal, in lower-case hexadecimal;
    // the next run of rows starts.
    std::string seal();

private:
    void begin();
    void addText(std::string_view text);
    std::string identity_;
    std::size_t width_;
    std::array<std::uint8_t, SHA256_DIGEST_SIZE> previous_{};
    sha256_ctx block_{};
};

// A write's journal: its report written as the write goes, in the CSV form of
// SaveReport, so that no committed row is without a line an undo can act on.
// Before a batch is committed, its lines (those of records it inserted saying
// "寫入中") and a seal are appended and made durable (fdatasync; the folder is
// synced when the file is made); after the commit each such 結果 is settled in
// place, "已寫入" or, for a batch known not to be committed, "未執行" (the three
// texts are equally long, and the seal leaves that cell out). finish() appends
// the lines no batch carried (records not reached, notes), a row "結束", and the
// last seal. A journal cut short by a crash reads back up to its last seal: every
// committed row has its line there, settled or pending. The file is made at the
// first lines handed over (or by finish), replacing one of the same name.
class ReportJournal : public db::WriteJournal {
public:
    // `mode`: the new file's permissions. `compact`: a line's written values are
    // dropped from the report once settled (the journal holds them).
    ReportJournal(std::filesystem::path path, unsigned mode, bool compact);
    ~ReportJournal() override;
    ReportJournal(const ReportJournal&) = delete;
    ReportJournal& operator=(const ReportJournal&) = delete;

    // Called on each line before it is written (the warnings that come from
    // outside the write).
    void setAnnotate(std::function<void(core::ReportLine&)> annotate) { annotate_ = std::move(annotate); }

    void pending(core::Report& report, std::size_t first, std::size_t count) override;
    void settled(bool committed) override;
    // Throws core::Error(FCreateError) when the file cannot be made or written.
    void finish(core::Report& report);
    const std::filesystem::path& path() const { return path_; }
    // Whether the file was made.
    bool made() const { return fd_ >= 0 || finished_; }

private:
    void open(const core::Report& report);
    void append(const std::string& bytes, bool durable);
    void addLines(core::Report& report, std::size_t from, std::size_t to);
    void addLine(core::Report& report, std::size_t i);
    void addHeldLines(core::Report& report);

    std::filesystem::path path_;
    unsigned mode_;
    bool compact_;
    std::function<void(core::ReportLine&)> annotate_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::size_t width_ = 0;
    std::size_t next_ = 0;  // the first report line not yet in the file
    std::unique_ptr<ReportSeal> seal_;
    std::string pendingBytes_;
    // The bytes last appended by pending(), and where they start in the file.
    std::string block_;
    std::uint64_t blockAt_ = 0;
    // The offsets of the 結果 cells of the last lines handed over that said "寫入中",
    // and their lines.
    std::vector<std::uint64_t> unsettled_;
    std::vector<std::size_t> unsettledLines_;
    core::Report* report_ = nullptr;
    bool finished_ = false;
    // The lines about sheet rows that became no record, held until their place
    // in 列 order comes; the first not yet in the file; the lines looked at.
    std::vector<std::size_t> held_;
    std::size_t heldNext_ = 0;
    std::size_t heldSeen_ = 0;
    // The write's database and columns, as each line's row is made with them.
    core::Report head_;
};

// The folder of the journals of writes made without a report file:
// $XDG_DATA_HOME/itemfeed/journal (default ~/.local/share/itemfeed/journal),
// made 0700 when it is not there.
std::filesystem::path JournalFolder();
// A new journal's name in JournalFolder() for a write of `sheet`: the date, the
// time and the sheet's name ("20261231-024011-items.csv"); journals older than 30
// days are removed from the folder first.
std::filesystem::path NewJournalPath(const std::filesystem::path& sheet);
// The journal kept beside an xlsx report: "R.xlsx" -> "R.xlsx.journal.csv".
std::filesystem::path JournalBeside(const std::filesystem::path& report);

// The workbook's limits, for tests: rows per sheet and characters per cell (0:
// the spreadsheet application's, 1,048,576 and 32,767).
void SetWorkbookLimits(std::size_t rows, std::size_t characters);

// Yes for a name that SaveReport can save under: extension .csv or .xlsx, letter
// case aside.
bool IsReportFileName(const std::filesystem::path& path);

// Writes the report to `path`, replacing an existing file atomically (a temporary
// file beside it, renamed over it): a failed save leaves the old file as it was
// and no temporary file behind. Throws core::Error(FCreateError) "Cannot create
// file "<path>". <reason>", also for a name IsReportFileName refuses.
void SaveReport(const core::Report& report, const std::filesystem::path& path);
// The same, telling `progress` how far it is (done of total steps, a step a line
// made and a line written) every 1,024 steps and once saved. A false answer before
// the file is complete stops the save with SaveStopped: nothing is left under the name (an existing file
// stays as it was) and no temporary file either.
using SaveProgress = std::function<bool(std::size_t done, std::size_t total)>;
void SaveReport(const core::Report& report, const std::filesystem::path& path, const SaveProgress& progress);
// A save its progress stopped: "已取消：報告沒有儲存".
class SaveStopped : public core::Error {
public:
    SaveStopped();
};

// Reads a file SaveReport wrote, every field as the text it holds. The format is
// taken from the content, not the name: a zip archive is read as a workbook
// (sheet::ReadSheet), anything else as CSV (RFC 4180; UTF-8 with or without a
// byte-order mark, or CP950 or UTF-16 as a spreadsheet application may save it
// again). Blank rows are skipped.
//
// What the file does not hold is guessed back: `kind` is Write when the header
// has 資料庫 after the six columns; else Undo when a line is 已復原 or 保留; else
// Check when a line is 將寫入, 已存在 or 檔內重複 (outcomes only a check gives
// outside a write); else Conversion when there is any line; else None. `database`
// is the first 資料庫 cell that is not empty; a line's `written` is filled (one
// value per written column) only when one of its values is not empty. `record` and
// `gridRow` are -1. An outcome text the program does not know reads as None.
//
// A sealed report reads back its identity, record versions and Report::seal:
// Intact when every seal matches, Edited when one does not, when a cell lies
// beyond the header, or when a line after the last seal says "已寫入". Lines after
// the last seal (a journal cut before its batch was sealed) are left out.
//
// Throws core::Error(FOpenError): "Cannot open file "<path>". <reason>" for a file
// that cannot be read; "<path>" is not an itemfeed report ... for one whose first
// row does not start with the six columns, or whose 列 holds no row number.
// The failures are ReportRefusal, which says which of the two it is.
core::Report LoadReport(const std::filesystem::path& path);

// A report file LoadReport refuses: one it cannot read, one that is no report, or
// a workbook cut to fit (its lines split over sheets or a cell cut).
class ReportRefusal : public core::Error {
public:
    enum class Reason { CannotRead, NotAReport, CutWorkbook };
    ReportRefusal(Reason reason, const std::string& message)
        : core::Error(core::ErrorKind::FOpenError, message), reason_(reason) {}
    Reason reason() const noexcept { return reason_; }

private:
    Reason reason_;
};

// The refusal as the clerk reads it: one Chinese line (CP950) saying what is wrong
// and what to do, chosen by the reason, a blank line, then the technical text.
std::string ReportRefusalText(const ReportRefusal& refusal);

}  // namespace workbench
