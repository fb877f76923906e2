/*
 * Stores a sparse grid as entries sorted by row, then column, each pointing at its text in one
 * shared arena. Lookups search the entries, narrowed by a row index while one is built; writes
 * that add an entry drop that index. Replaced texts stay in the arena as counted dead bytes until
 * a compaction packs it. Original and lost texts lie in sorted lists of their own, which resizing
 * and cell writes keep in step with the cells.
 */
#include "sheet/SourceGrid.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace sheet {

namespace {

// Entries hold offset and length in 32 bits, so the arena may not outgrow 4294967295 bytes.
constexpr std::size_t kMaxArena = std::numeric_limits<std::uint32_t>::max();

bool Before(std::int32_t row1, std::int32_t col1, std::int32_t row2, std::int32_t col2) {
    return row1 < row2 || (row1 == row2 && col1 < col2);
}

// The first of the (row, col)-sorted entries that is not before (row, col).
template <class Vector>
auto FirstAt(Vector& entries, int col, int row) {
    return std::lower_bound(entries.begin(), entries.end(), std::pair{row, col},
                            [](const auto& e, const auto& key) { return Before(e.row, e.col, key.first, key.second); });
}

}  // namespace

SourceGrid::SourceGrid() : cols_(5), rows_(10) {}

void SourceGrid::SetSize(int cols, int rows) {
    cols_ = std::max(cols, 0);
    rows_ = std::max(rows, 0);
    const auto outside = [this](const Entry& e) { return e.col >= cols_ || e.row >= rows_; };
    // The erased cells' texts are not counted in deadBytes_; packing the arena drops them and sets
    // the count right.
    if (std::any_of(cells_.begin(), cells_.end(), outside)) {
        std::erase_if(cells_, outside);
        compact();
    }
    std::erase_if(originals_, [this](const Original& o) { return o.col >= cols_ || o.row >= rows_; });
    std::erase_if(lostTexts_, [this](const Original& o) { return o.col >= cols_ || o.row >= rows_; });
    // The index has one slot per row plus one, so even a change that drops no cell needs it
    // rebuilt. An empty index means none is in use and stays so.
    if (!rowStart_.empty()) buildRowIndex();
}

// Slot r gets the position of the first entry at row r or below it, so row r spans slots r to r +
// 1 and the extra slot closes the last row. Entries in rows 0, 0 and 2 of a three-row grid give 0,
// 2, 2, 3.
void SourceGrid::buildRowIndex() {
    rowStart_.assign(static_cast<std::size_t>(rows_) + 1, 0);
    std::size_t i = 0;
    for (int r = 0; r <= rows_; ++r) {
        while (i < cells_.size() && cells_[i].row < r) ++i;
        rowStart_[static_cast<std::size_t>(r)] = static_cast<std::uint32_t>(i);
    }
}

const SourceGrid::Entry* SourceGrid::find(int col, int row) const {
    auto first = cells_.begin(), last = cells_.end();
    if (!rowStart_.empty()) {
        // Reads slots row and row + 1 unchecked: with an index in place the caller must pass a row
        // inside the grid.
        first = cells_.begin() + rowStart_[static_cast<std::size_t>(row)];
        last = cells_.begin() + rowStart_[static_cast<std::size_t>(row) + 1];
        // In a row with every cell up to `col` written, the cell is found by its
        // place, without a search.
        if (last - first > col && first[col].col == col) return &first[col];
    }
    const auto it = std::lower_bound(
        first, last, std::pair{row, col},
        [](const Entry& e, const std::pair<int, int>& key) { return Before(e.row, e.col, key.first, key.second); });
    if (it == last || it->row != row || it->col != col) return nullptr;
    return &*it;
}

std::string_view SourceGrid::Cell(int col, int row) const {
    if (col < 0 || row < 0 || col >= cols_ || row >= rows_) return {};
    const Entry* e = find(col, row);
    // A cell blanked by SetCell keeps an entry of length 0 until a compaction, and reads like one
    // never written.
    if (!e || e->length == 0) return {};
    // The view points into arena_, so a later write to the grid can invalidate it.
    return std::string_view(arena_).substr(e->offset, e->length);
}

std::optional<std::string_view> SourceGrid::OriginalText(int col, int row) const {
    if (originals_.empty() || row >= kOriginalTextRows) return std::nullopt;
    const auto it = FirstAt(originals_, col, row);
    if (it == originals_.end() || it->row != row || it->col != col) return std::nullopt;
    return std::string_view(it->text);
}

std::optional<std::string_view> SourceGrid::LostText(int col, int row) const {
    if (lostTexts_.empty()) return std::nullopt;
    const auto it = FirstAt(lostTexts_, col, row);
    if (it == lostTexts_.end() || it->row != row || it->col != col) return std::nullopt;
    return std::string_view(it->text);
}

void SourceGrid::SetOriginalText(int col, int row, std::string_view utf8) {
    if (col < 0 || row < 0 || col >= cols_ || row >= rows_ || row >= kOriginalTextRows) return;
    // An original is kept only beside a non-empty cell, so the cell has to be written first.
    if (Cell(col, row).empty()) return;
    const auto it = FirstAt(originals_, col, row);
    if (it != originals_.end() && it->row == row && it->col == col)
        it->text.assign(utf8);
    else
        originals_.insert(it, {row, col, std::string(utf8)});
}

void SourceGrid::SetCell(int col, int row, std::string_view text) {
    if (col < 0 || row < 0 || col >= cols_ || row >= rows_) return;
    // The kept texts belong to the value being replaced; left here, they would be reported for the
    // new one.
    if (!originals_.empty() && row < kOriginalTextRows) {
        const auto it = FirstAt(originals_, col, row);
        if (it != originals_.end() && it->row == row && it->col == col) originals_.erase(it);
    }
    if (!lostTexts_.empty()) {
        const auto it = FirstAt(lostTexts_, col, row);
        if (it != lostTexts_.end() && it->row == row && it->col == col) lostTexts_.erase(it);
    }

    // Row-major writes (every reader's order) append without a search.
    const bool appends = cells_.empty() || Before(cells_.back().row, cells_.back().col, row, col);
    Entry* e = appends ? nullptr : const_cast<Entry*>(find(col, row));
    if (!e && text.empty()) return;

    if (e && text.size() <= e->length) {  // fits where the old text was
        // Only the unused tail dies: "xy" over "abcde" adds 3 dead bytes and leaves length 2. A
        // later 4-byte text no longer fits and goes to the arena's end, adding the other 2.
        deadBytes_ += e->length - text.size();
        std::copy(text.begin(), text.end(), arena_.begin() + e->offset);
        e->length = static_cast<std::uint32_t>(text.size());
        return;
    }
    if (arena_.size() + text.size() > kMaxArena) {
        compact();
        if (arena_.size() + text.size() > kMaxArena) throw std::length_error("source grid: cell texts exceed 4 GB");
    }
    const auto offset = static_cast<std::uint32_t>(arena_.size());
    arena_.append(text);
    const auto length = static_cast<std::uint32_t>(text.size());
    if (e) {
        deadBytes_ += e->length;
        e->offset = offset;
        e->length = length;
    } else if (appends) {
        cells_.push_back({row, col, offset, length});
        rowStart_.clear();
    } else {
        // An insertion shifts the entries after it, which makes the index stale; find then
        // searches the whole list until the index is built again.
        rowStart_.clear();
        const auto it = std::lower_bound(
            cells_.begin(), cells_.end(), std::pair{row, col},
            [](const Entry& x, const std::pair<int, int>& key) { return Before(x.row, x.col, key.first, key.second); });
        cells_.insert(it, {row, col, offset, length});
    }
    // Packing copies the whole live text, so it waits until more than 1 MiB is dead and that is
    // over half the arena.
    if (deadBytes_ > (1u << 20) && deadBytes_ > arena_.size() / 2) compact();
}

void SourceGrid::compact() {
    std::string packed;
    packed.reserve(arena_.size() - std::min(deadBytes_, arena_.size()));
    std::size_t kept = 0;
    for (Entry& e : cells_) {
        // Blanked entries are dropped here. Moving the others forward in place works because kept
        // never passes the entry being read.
        if (e.length == 0) continue;
        const auto offset = static_cast<std::uint32_t>(packed.size());
        packed.append(arena_, e.offset, e.length);
        e.offset = offset;
        cells_[kept++] = e;
    }
    const bool removed = kept != cells_.size();
    cells_.resize(kept);
    arena_.swap(packed);
    deadBytes_ = 0;
    // The index holds positions, not offsets, so it goes stale only when entries were removed.
    if (removed && !rowStart_.empty()) buildRowIndex();
}

// Size, first row, warnings and separator stay as they are; only the cells and their kept texts
// go.
void SourceGrid::Clear() {
    cells_.clear();
    cells_.shrink_to_fit();
    arena_.clear();
    arena_.shrink_to_fit();
    deadBytes_ = 0;
    rowStart_.clear();
    rowStart_.shrink_to_fit();
    originals_.clear();
    originals_.shrink_to_fit();
    lostTexts_.clear();
}

// SheetBuilder::finishInto calls this last, so a step that throws earlier leaves the caller's grid
// untouched.
void SourceGrid::swap(SourceGrid& other) noexcept {
    std::swap(cols_, other.cols_);
    std::swap(rows_, other.rows_);
    std::swap(firstRow_, other.firstRow_);
    warnings_.swap(other.warnings_);
    separator_.swap(other.separator_);
    cells_.swap(other.cells_);
    arena_.swap(other.arena_);
    std::swap(deadBytes_, other.deadBytes_);
    rowStart_.swap(other.rowStart_);
    originals_.swap(other.originals_);
    lostTexts_.swap(other.lostTexts_);
}

}  // namespace sheet
