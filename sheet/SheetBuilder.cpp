#include "sheet/SheetBuilder.h"

#include "core/Cp950.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>

#include "core/Error.h"
#include "core/Locale.h"
#include "core/Text.h"
#include "sheet/CellValues.h"
#include "sheet/Refusal.h"

namespace sheet {

namespace {

bool Before(const auto& a, const auto& b) { return a.row < b.row || (a.row == b.row && a.col < b.col); }

// Days from 1899-12-30 to 0001-01-01 and to 9999-12-31.
constexpr double kFirstSerial = -693593;
constexpr double kLastSerial = 2958465;

// core::DateStamp of the day, remembered for the days last met: a column of dates
// mostly repeats days, and the stamp is the costly part of a date's text. Each
// thread keeps its own; the locale's separator is part of the key.
std::string DayText(const core::Moment& m) {
    struct Slot {
        int key = -1;
        char separator = 0;
        std::string text;
    };
    constexpr int kSlots = 1024;
    thread_local std::array<Slot, kSlots> slots;
    const int key = (m.year * 13 + m.month) * 32 + m.day;
    const char separator = core::Locale().dateSeparator;
    Slot& slot = slots[static_cast<std::size_t>(key % kSlots)];
    if (slot.key != key || slot.separator != separator) {
        slot.text = core::DateStamp(m);
        slot.key = key;
        slot.separator = separator;
    }
    return slot.text;
}

}  // namespace

std::string DateText(double serial, bool date1904) {
    if (!std::isfinite(serial)) return core::FloatText(serial);
    double s = date1904 ? serial + 1462 : serial;
    if (s < kFirstSerial || s >= kLastSerial + 1) return core::FloatText(serial);

    // Count in milliseconds so that 0.5 is 12:00:00 exactly and a value a hair
    // below midnight does not show 23:59:59 for a whole second.
    auto ms = static_cast<long long>(std::llround(s * 86400000.0));
    long long day = ms / 86400000;
    long long rest = ms % 86400000;
    if (rest < 0) {  // before the epoch: the day counts down, the time of day still up
        rest += 86400000;
        day -= 1;
    }

    core::Moment m;
    // The 1900 system counts 1900-02-29, a day that did not exist: serial 60 is
    // that day, serials below it sit one day earlier than the plain day count.
    if (!date1904 && day == 60) {
        m.year = 1900;
        m.month = 2;
        m.day = 29;
    } else {
        if (!date1904 && day >= 1 && day < 60) day += 1;
        using namespace std::chrono;
        const year_month_day ymd{sys_days{year{1899} / December / 30} + days{day}};
        m.year = static_cast<int>(ymd.year());
        m.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
        m.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    }
    m.hour = static_cast<int>(rest / 3600000);
    m.minute = static_cast<int>(rest / 60000 % 60);
    m.second = static_cast<int>(rest / 1000 % 60);
    m.millisecond = static_cast<int>(rest % 1000);

    std::string out = DayText(m);
    if (rest >= 1000) {  // whole seconds only, as the time of day is shown
        out += ' ';
        out += core::TimeOfDayStamp(m);
    }
    return out;
}

void SheetBuilder::check(int row, int col) const {
    if (row < 0 || col < 0 || row >= kMaxRows || col >= kMaxCols)
        throw SheetRefusal(Refusal::TooLarge, "a cell lies outside the " + std::to_string(kMaxRows) + " rows and " +
                                                  std::to_string(kMaxCols) + " columns a sheet can hold (row " +
                                                  std::to_string(static_cast<long long>(row) + 1) + ", column " +
                                                  std::to_string(static_cast<long long>(col) + 1) + ")");
}

void SheetBuilder::extend(int row, int col) {
    ++collected_;
    if (!anyCell_) {
        anyCell_ = true;
        top_ = bottom_ = row;
        left_ = right_ = col;
        return;
    }
    top_ = std::min(top_, row);
    bottom_ = std::max(bottom_, row);
    left_ = std::min(left_, col);
    right_ = std::max(right_, col);
}

void SheetBuilder::add(int row, int col, std::string_view text) {
    check(row, col);
    extend(row, col);
    // An empty text writes nothing; it is kept only where it may replace an earlier
    // value of the same cell (a cell given out of row-major order).
    const Cell cell{row, col, static_cast<std::uint32_t>(arena_.size()), static_cast<std::uint32_t>(text.size())};
    const bool follows = cells_.empty() || (ordered_ && Before(cells_.back(), cell));
    if (text.empty() && follows) return;
    if (cells_.size() >= kMaxValueCells)
        throw SheetRefusal(Refusal::TooLarge, "the sheet has more than " + std::to_string(kMaxValueCells) + " cells");
    if (arena_.size() + text.size() > std::numeric_limits<std::uint32_t>::max())
        throw SheetRefusal(Refusal::TooLarge, "the sheet's texts exceed 4 GB");
    if (!follows) ordered_ = false;
    arena_.append(text);
    cells_.push_back(cell);
}

void SheetBuilder::lossyText(int row, int col, std::string_view cp950, std::string_view original, TextLoss loss) {
    const bool first = keepsOriginalAt(row);
    text(row, col, cp950);
    if (loss == TextLoss::Converted) ++converted_;
    if (loss == TextLoss::Lost) ++lost_;
    if ((!first && loss != TextLoss::Lost) || cells_.empty()) return;
    const Cell& cell = cells_.back();
    if (cell.row != row || cell.col != col || cell.length == 0) return;  // no cell written
    std::string mended;
    AppendMendedUtf8(mended, original);
    originals_.push_back({row, col, cell.offset, std::move(mended), loss == TextLoss::Lost});
}

void SheetBuilder::moveOriginals(SourceGrid& grid) {
    // grid holds the cells at their grid positions, their offsets not yet moved by
    // a compaction: an original stays with the value its cell kept, in the first rows.
    std::vector<SourceGrid::Original> kept, lost;
    for (Original& o : originals_) {
        const int row = o.row - top_, col = o.col - left_;
        if (row >= SourceGrid::kOriginalTextRows && !o.lost) continue;
        const SourceGrid::Entry* e = grid.find(col, row);
        if (e == nullptr || e->offset != o.offset || e->length == 0) continue;
        if (o.lost) lost.push_back({row, col, o.text});
        if (row < SourceGrid::kOriginalTextRows) kept.push_back({row, col, std::move(o.text)});
    }
    // Given in any order; one value per cell survives, so one original per cell.
    const auto before = [](const SourceGrid::Original& a, const SourceGrid::Original& b) {
        return a.row < b.row || (a.row == b.row && a.col < b.col);
    };
    std::sort(kept.begin(), kept.end(), before);
    std::sort(lost.begin(), lost.end(), before);
    grid.originals_ = std::move(kept);
    grid.lostTexts_ = std::move(lost);
}

void SheetBuilder::reserve(std::size_t cells, std::size_t textBytes) {
    cells = std::min(cells, kMaxValueCells);
    textBytes = std::min<std::size_t>(textBytes, std::numeric_limits<std::uint32_t>::max());
    try {
        // Reserved room that is never written costs address space, not memory.
        if (cells > cells_.capacity()) cells_.reserve(cells);
        if (textBytes > arena_.capacity()) arena_.reserve(textBytes);
    } catch (const std::bad_alloc&) {
        // The cells grow as they come instead.
    }
}

void SheetBuilder::number(int row, int col, double value) {
    if (!std::isfinite(value)) {
        error(row, col);
        return;
    }
    add(row, col, core::FloatText(value));
}

void SheetBuilder::boolean(int row, int col, bool value) { add(row, col, value ? "True" : "False"); }

void SheetBuilder::date(int row, int col, double serial, bool date1904) {
    if (!std::isfinite(serial)) {
        error(row, col);
        return;
    }
    add(row, col, DateText(serial, date1904));
}

void SheetBuilder::error(int row, int col) {
    // An error value replaces an earlier value of the same cell, as an empty one does.
    add(row, col, {});
}

void SheetBuilder::formatted(int row, int col) {
    check(row, col);
    extend(row, col);
}

void SheetBuilder::formattedBlock(int firstRow, int firstCol, int lastRow, int lastCol) {
    if (lastRow < firstRow || lastCol < firstCol) return;
    check(firstRow, firstCol);
    check(lastRow, lastCol);
    extend(firstRow, firstCol);
    extend(lastRow, lastCol);
    --collected_;
}

void SheetBuilder::finish(SourceGrid& grid) const {
    SheetBuilder copy(*this);
    copy.finishInto(grid);
}

void SheetBuilder::finishInto(SourceGrid& grid) {
    SourceGrid out;
    for (std::string& w : warnings_) out.AddWarning(std::move(w));
    if (converted_ > 0)
        out.AddWarning(core::Big5("有 " + std::to_string(converted_) +
                                  " 格含有簡體字（Big5 沒有的字或簡體中文檔案的字），已整格轉為繁體字"));
    if (lost_ > 0) out.AddWarning(core::Big5("有 " + std::to_string(lost_) + " 格含有 Big5 無法表示的字，已改為「?」"));
    out.SetSeparator(std::move(separator_));
    if (!anyCell_) {
        out.SetSize(1, 1);
        *this = SheetBuilder();
        grid.swap(out);
        return;
    }
    out.SetSize(right_ - left_ + 1, bottom_ - top_ + 1);
    out.SetFirstRow(top_);

    if (ordered_ && top_ == 0 && left_ == 0) {
        // Cells given in row-major order were each appended once, none empty, and
        // the used range starts at A1: they are the grid's cells as they are.
        out.cells_.swap(cells_);
        out.arena_.swap(arena_);
        out.buildRowIndex();
        if (!originals_.empty()) moveOriginals(out);
        *this = SheetBuilder();
        grid.swap(out);
        return;
    }
    if (!ordered_) {
        // Row-major; among several values of one cell the last given comes last.
        std::stable_sort(cells_.begin(), cells_.end(), [](const Cell& a, const Cell& b) { return Before(a, b); });
    }
    // In place: keep the last value of each cell, drop empty ones, and move the
    // positions to the used range's origin.
    std::size_t kept = 0, live = 0;
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const Cell c = cells_[i];
        if (i + 1 < cells_.size() && cells_[i + 1].row == c.row && cells_[i + 1].col == c.col)
            continue;  // a later value of the same cell wins
        if (c.length == 0) continue;
        cells_[kept++] = {c.row - top_, c.col - left_, c.offset, c.length};
        live += c.length;
    }
    cells_.resize(kept);
    out.cells_.swap(cells_);
    out.arena_.swap(arena_);
    if (!originals_.empty()) moveOriginals(out);
    // Texts of replaced cells are dead bytes of the arena now.
    out.deadBytes_ = out.arena_.size() - live;
    if (out.deadBytes_ > out.arena_.size() / 2) out.compact();
    out.buildRowIndex();

    *this = SheetBuilder();
    grid.swap(out);
}

}  // namespace sheet
