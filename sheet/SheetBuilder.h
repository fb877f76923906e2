#pragma once
// Collects the cells of one sheet as a reader meets them (any order), and puts the
// sheet's used range into a SourceGrid: the bounding box of the cells that hold a
// value (error values included) or carry formatting of their own, its first row
// and column at grid 0, 0. Empty and error cells are not written. An empty sheet
// gives a 1 x 1 grid with an empty cell. A cell given twice keeps its last value.
//
// Values become text by the grid's rules: text unchanged (CP950), numbers as
// core::FloatText, booleans "True"/"False", dates as core::DateStamp followed by a
// blank and core::TimeOfDayStamp when the time of day is not 0.
//
// Positions beyond what a spreadsheet can hold (kMaxRows x kMaxCols) and more than
// kMaxValueCells values throw core::Error(kSheetError, ...) instead of allocating.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Error.h"
#include "sheet/CellValues.h"
#include "sheet/SourceGrid.h"

namespace sheet {

// Kind of the failures of the sheet readers (the spreadsheet application's own
// failures reach the caller under this class name).
inline constexpr core::ErrorKind kSheetError = core::ErrorKind::OleException;

class SheetBuilder {
public:
    static constexpr int kMaxRows = 1048576;
    static constexpr int kMaxCols = 16384;
    static constexpr std::size_t kMaxValueCells = std::size_t{1} << 26;

    // Rows and columns from 0 as the file numbers them.
    void text(int row, int col, std::string_view cp950) {
        if (!appendsInPlace(row, col, cp950.size()))
            add(row, col, cp950);
        else
            append(row, col, cp950);
    }
    // A text whose conversion to CP950 lost characters (Cp950Loses): the cell as
    // text() gives it, and `original`, the text as the file held it, kept beside the
    // grid (SourceGrid::OriginalText, malformed UTF-8 mended to U+FFFD) when the cell
    // keeps this value and lands among the grid's first SourceGrid::kOriginalTextRows
    // rows.
    //
    // With `loss` (how the text came through, AppendHeldCp950): a Converted cell
    // counts for the sheet's one warning about Simplified characters made
    // Traditional; a Lost cell ("?" remains) counts for its warning and keeps its
    // original in any row (SourceGrid::LostText), so that the conversion can name it.
    void lossyText(int row, int col, std::string_view cp950, std::string_view original, TextLoss loss = TextLoss::Lost);
    // Whether a cell at `row` can still land among those rows, by the cells given so
    // far (the used range's top only moves up, so false stays false): readers ask
    // before they look at a text's loss, so that the bulk of a sheet costs nothing.
    bool keepsOriginalAt(int row) const { return !anyCell_ || row - top_ < SourceGrid::kOriginalTextRows; }
    // Whether any text given so far came through with TextLoss::Converted or Lost.
    std::size_t convertedCells() const { return converted_; }
    std::size_t lostCells() const { return lost_; }
    void number(int row, int col, double value);  // NaN and infinities count as errors
    void boolean(int row, int col, bool value);
    // A spreadsheet date serial (days since 1899-12-30, or 1904-01-01 when date1904).
    void date(int row, int col, double serial, bool date1904 = false);
    // An error value: counts for the used range, not written.
    void error(int row, int col);
    // A cell with formatting of its own and no value: counts for the used range.
    void formatted(int row, int col);
    // A block of such cells, first to last inclusive (repeated ods cells, MULBLANK),
    // at the cost of one cell.
    void formattedBlock(int firstRow, int firstCol, int lastRow, int lastCol);

    // Room for `cells` value cells and `textBytes` bytes of their texts, when a
    // reader can tell from its file how many there will be at most: the cells then
    // land in place instead of in a growing copy. Only a hint: beyond it the room
    // grows, and room that cannot be had is not asked for.
    void reserve(std::size_t cells, std::size_t textBytes);

    // A warning about the input that does not stop the read (SourceGrid::Warnings).
    void warning(std::string cp950) { warnings_.push_back(std::move(cp950)); }
    // The separator the text reader chose (SourceGrid::Separator).
    void separator(std::string cp950) { separator_ = std::move(cp950); }

    // Number of cells collected so far, values and range-only cells alike (readers
    // use it to bound their work).
    std::size_t cellCount() const { return collected_; }

    // Fills `grid` (size and cells, every other cell empty) with the used range.
    void finish(SourceGrid& grid) const;
    // The same, moving the collected texts into the grid; the builder is left empty.
    void finishInto(SourceGrid& grid);

private:
    // The grid's own entry (row, col, offset and length into arena_), so that
    // finishInto hands the cells over in place.
    using Cell = SourceGrid::Entry;
    void add(int row, int col, std::string_view text);
    // Whether a text of `size` bytes at (row, col) is the common case that add()
    // handles by appending: non-empty, inside the sheet, after the last cell in
    // row-major order, within the limits. The readers' cells in row-major order
    // take this way, inline.
    bool appendsInPlace(int row, int col, std::size_t size) const {
        return size != 0 && ordered_ && !cells_.empty() && row < kMaxRows && col < kMaxCols && col >= 0 &&
               (row > cells_.back().row || (row == cells_.back().row && col > cells_.back().col)) &&
               cells_.size() < kMaxValueCells && arena_.size() + size <= kMaxArena;
    }
    void append(int row, int col, std::string_view text) {
        ++collected_;
        // Row-major after a value cell: the row is not above the used range's top.
        bottom_ = std::max(bottom_, row);
        left_ = std::min(left_, col);
        right_ = std::max(right_, col);
        cells_.push_back(
            {row, col, static_cast<std::uint32_t>(arena_.size()), static_cast<std::uint32_t>(text.size())});
        arena_.append(text);
    }
    static constexpr std::size_t kMaxArena = 0xFFFFFFFFu;
    void extend(int row, int col);
    void check(int row, int col) const;

    // The original text of the value cell at (row, col) whose text starts at
    // `offset` in arena_: unique among the non-empty texts, so that a later value
    // of the same cell (which replaces this one) does not inherit it.
    struct Original {
        std::int32_t row;
        std::int32_t col;
        std::uint32_t offset;
        std::string text;
        bool lost = false;  // its cell still holds "?"
    };
    void moveOriginals(SourceGrid& grid);

    std::vector<Cell> cells_;  // value cells with non-empty text
    std::vector<Original> originals_;
    std::vector<std::string> warnings_;
    std::string separator_;
    std::size_t converted_ = 0, lost_ = 0;
    std::string arena_;
    bool ordered_ = true;  // cells_ strictly row-major so far
    std::size_t collected_ = 0;
    bool anyCell_ = false;  // bounding box of every cell, values and range-only
    std::int32_t top_ = 0, left_ = 0, bottom_ = 0, right_ = 0;
};

// Text of a date serial by the rules above.
// A serial outside 0001-01-01..9999-12-31 gives the serial's number text.
std::string DateText(double serial, bool date1904 = false);

}  // namespace sheet
