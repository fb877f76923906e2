#pragma once
// The source grid: the loaded sheet as text cells, numbered by column and row from
// 0. Row 0 holds the sheet's first used row (its titles). Cell texts are CP950;
// beside them, for the first rows only, the texts that lost characters to CP950
// as the file held them (OriginalText).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sheet {

class SourceGrid {
public:
    // 5 columns x 10 rows, every cell empty.
    SourceGrid();

    int ColCount() const { return cols_; }
    int RowCount() const { return rows_; }
    // Sets the size; cells inside the new size keep their text.
    void SetSize(int cols, int rows);
    // The stored text; empty when never written or outside the size.
    std::string_view Cell(int col, int row) const;
    // Writes one cell inside the size (outside: ignored); drops the cell's original
    // text.
    void SetCell(int col, int row, std::string_view text);
    // Every cell empty, the size kept; no original texts.
    void Clear();

    // The rows whose cells keep an original text: the rows the title row is looked
    // for in (workbench::kTitleRowsSearched, which checks that it is the same number).
    static constexpr int kOriginalTextRows = 20;
    // The text a cell among the first kOriginalTextRows rows had in the file (UTF-8),
    // when its CP950 text lost characters on the way: a Simplified Chinese title read
    // from a Unicode file ("条码" whose cell is "??"). Nothing for every other cell,
    // whose Cell() converted to UTF-8 is all there is.
    std::optional<std::string_view> OriginalText(int col, int row) const;
    // Keeps `utf8` (valid UTF-8) as the original text of a cell that holds text,
    // inside the size and among the first kOriginalTextRows rows (else: ignored).
    void SetOriginalText(int col, int row, std::string_view utf8);
    // The text a cell had in the file (UTF-8) when its text here still holds "?"
    // for characters CP950 cannot hold, even after the Simplified-to-Traditional
    // conversion; in any row. Nothing for every other cell. Writing the cell drops it.
    std::optional<std::string_view> LostText(int col, int row) const;
    // The row of the sheet (from 0, as the file numbers it) that grid row 0 holds:
    // the used range's first row. Reports name rows as the spreadsheet application
    // shows them: FirstRow() + grid row + 1.
    int FirstRow() const { return firstRow_; }
    void SetFirstRow(int row) { firstRow_ = row; }
    // What the reader noticed without stopping the read (invalid bytes replaced, an
    // unbalanced quote, ...), CP950, one text each; the window shows them in a box
    // after the read, itemfeed-cli on standard error.
    const std::vector<std::string>& Warnings() const { return warnings_; }
    void AddWarning(std::string cp950) { warnings_.push_back(std::move(cp950)); }
    // The separator a text file's fields were cut at, as the window's status line
    // and itemfeed-cli name it (CP950: "逗號 ,", "TAB", ...); empty for the other
    // formats.
    const std::string& Separator() const { return separator_; }
    void SetSeparator(std::string cp950) { separator_ = std::move(cp950); }
    // Whether any cell holds text (an empty file, or a sheet of formatting alone,
    // holds none).
    bool HasText() const { return !cells_.empty(); }
    void swap(SourceGrid& other) noexcept;

private:
    friend class SheetBuilder;  // hands its sorted cells and text arena over without copying

    // Only written cells are stored: entries sorted by (row, col), their texts in one
    // arena, so a large sheet costs no heap allocation per cell and a wide used range
    // with few values (a formatted cell far out) costs nothing for its empty cells.
    // Writing in row-major order (as the sheet readers do) appends; other writes
    // insert in place.
    struct Entry {
        std::int32_t row;
        std::int32_t col;
        std::uint32_t offset;  // into arena_
        std::uint32_t length;
    };
    const Entry* find(int col, int row) const;
    void compact();
    void buildRowIndex();

    int cols_;
    int rows_;
    int firstRow_ = 0;
    std::vector<std::string> warnings_;
    std::string separator_;
    std::vector<Entry> cells_;
    std::string arena_;
    std::size_t deadBytes_ = 0;  // arena bytes of overwritten texts
    // Where each row's entries start (rows_ + 1 offsets into cells_), so that a
    // look-up searches one row only; empty when not built. Built for a sheet that
    // was read; a write that adds or removes an entry drops it.
    std::vector<std::uint32_t> rowStart_;
    // Original texts, sorted by (row, col); few (lossy cells of the first rows only).
    struct Original {
        std::int32_t row;
        std::int32_t col;
        std::string text;
    };
    std::vector<Original> originals_;
    std::vector<Original> lostTexts_;  // sorted by (row, col); few
};

}  // namespace sheet
