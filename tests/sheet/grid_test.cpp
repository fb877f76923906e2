// The source grid and the sheet builder: placement, count and text rules that
// every reader shares.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "core/Error.h"
#include "core/Locale.h"
#include "sheet/SheetBuilder.h"
#include "sheet/SourceGrid.h"

// Counts heap allocations while a test asks for it, to show that a large sheet
// costs no allocation per cell.
namespace {
// Both are atomic because operator new may be called on any thread, and they are initialised with
// constants, so they are ready for allocations made while other globals are still being
// constructed.
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
}  // namespace

// Replaces the allocator for the whole test program, not just this file, so it does nothing but
// count and call malloc. Allocating in here would recurse.
[[gnu::noinline]] void* operator new(std::size_t size) {
    // Relaxed order is enough, as the counter guards no other data and is read after the counted
    // work is done.
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a lack of memory, while operator new must
    // give a valid pointer for size zero; hence at least one byte is asked for.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Reports failure by returning null instead of throwing, and counts like the throwing form, so
// library code that allocates this way is not missed.
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
// Every form is replaced, so nothing allocated by the library's own operator new
// (the nothrow and array forms included) reaches this free, and the reverse.
void* operator new[](std::size_t size) { return ::operator new(size); }
// Handing over to the single-object form counts an array once; counting here as well would count
// it twice.
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
// The size is not needed, since free finds it by itself, but the sized form must be replaced with
// the others to keep malloc and free paired.
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using sheet::SheetBuilder;
using sheet::SourceGrid;

// The locale settings are global and DateSerials changes them. Resetting them on both sides keeps
// the tests independent of their order, even when one stops at a failed assertion.
class GridTest : public ::testing::Test {
protected:
    void SetUp() override { core::SetLocaleSettings({}); }
    void TearDown() override { core::SetLocaleSettings({}); }
};

// Cells are parted by '|' and each row ends in a line break, the last one included. The size
// therefore shows in the text: a grid of one empty cell gives "\n", and "a|b\nc|\n" is two rows of
// two.
std::string Dump(const SourceGrid& g) {
    std::string out;
    for (int r = 0; r < g.RowCount(); ++r) {
        for (int c = 0; c < g.ColCount(); ++c) {
            if (c) out += '|';
            out += g.Cell(c, r);
        }
        out += '\n';
    }
    return out;
}

TEST_F(GridTest, StartsFiveByTenEmptyAndReadsOutsideAsEmpty) {
    SourceGrid g;
    EXPECT_EQ(g.ColCount(), 5);
    EXPECT_EQ(g.RowCount(), 10);
    // The grid takes the column first and then the row, so this is the last cell of 5 columns by
    // 10 rows. SheetBuilder takes the row first, which is easily mixed up.
    g.SetCell(4, 9, "last");
    // A write does not enlarge the grid; a larger one has to be asked for with SetSize.
    g.SetCell(5, 0, "outside");  // ignored
    EXPECT_EQ(g.Cell(4, 9), "last");
    EXPECT_EQ(g.Cell(5, 0), "");
    EXPECT_EQ(g.Cell(-1, 0), "");
    EXPECT_EQ(g.Cell(0, 1000000), "");
}

TEST_F(GridTest, WritesInAnyOrderAndOverwrites) {
    // The cells of row 2 are written both before and after row 0, then replaced by a longer, a
    // shorter and an empty text, so neither the order nor the length of the old text may matter.
    SourceGrid g;
    g.SetCell(3, 2, "c");
    g.SetCell(0, 0, "a");
    g.SetCell(1, 2, "b");
    g.SetCell(3, 2, "longer than before");
    g.SetCell(0, 0, "x");
    g.SetCell(1, 2, "");
    EXPECT_EQ(g.Cell(0, 0), "x");
    EXPECT_EQ(g.Cell(1, 2), "");
    EXPECT_EQ(g.Cell(3, 2), "longer than before");
    // Many rewrites of one cell do not keep the old texts around for ever.
    for (int i = 0; i < 100000; ++i) g.SetCell(2, 2, std::string(40, static_cast<char>('a' + i % 26)));
    // The last round is i = 99999, and 99999 % 26 is 3, so the cell must hold forty times 'd'. The
    // neighbour in the same row is checked next, as it must survive whatever tidying the rewrites
    // cause.
    EXPECT_EQ(g.Cell(2, 2), std::string(40, static_cast<char>('a' + 99999 % 26)));
    EXPECT_EQ(g.Cell(3, 2), "longer than before");
}

TEST_F(GridTest, NewSizeKeepsCellsInsideAndDropsTheRest) {
    SourceGrid g;
    g.SetCell(1, 1, "in");
    g.SetCell(4, 9, "out");
    g.SetSize(2, 2);
    EXPECT_EQ(g.Cell(1, 1), "in");
    // Growing back brings position (4, 9) inside again, so a text that had merely been hidden by
    // the smaller size would show up here.
    g.SetSize(5, 10);
    EXPECT_EQ(g.Cell(4, 9), "") << "a cell outside a smaller size must not come back";
    g.Clear();
    EXPECT_EQ(g.ColCount(), 5);
    EXPECT_EQ(g.Cell(1, 1), "");
}

TEST_F(GridTest, UsedRangeIsTheBoundingBoxOfValuesErrorsAndFormattedCells) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing; what they
        // need comes in as the builder.
        void (*fill)(SheetBuilder&);
        const char* grid;
    };
    const Case cases[] = {
        {"not at A1",
         [](SheetBuilder& b) {
             // The builder takes row, then column. The box is rows 2 to 4 and columns 3 to 5, so
             // it gives a grid of 3 by 3 with "a" moved to its top left.
             b.text(2, 3, "a");
             b.text(4, 5, "b");
         },
         "a||\n||\n||b\n"},
        {"error at the edge counts, not written",
         [](SheetBuilder& b) {
             // The text is in column 1 and the error in column 3, so the row is three cells wide
             // and the last two are empty.
             b.text(1, 1, "a");
             b.error(1, 3);
         },
         "a||\n"},
        {"a value after a formatted block keeps the block's bottom",
         [](SheetBuilder& b) {
             b.reserve(16, 16);
             b.text(0, 0, "a");
             // The arguments are the first row and column, then the last row and column, both
             // inclusive: rows 0 to 2 and columns 0 to 1. The text written afterwards in row 1
             // must not shrink that range to two rows.
             b.formattedBlock(0, 0, 2, 1);
             b.text(1, 0, "b");
         },
         "a|\nb|\n|\n"},
        {"formatted blank at the edge counts",
         [](SheetBuilder& b) {
             b.formatted(0, 0);
             b.text(1, 1, "a");
         },
         "|\n|a\n"},
        {"formatted block",
         [](SheetBuilder& b) {
             b.text(0, 0, "a");
             b.formattedBlock(1, 0, 2, 1);
         },
         "a|\n|\n|\n"},
        {"cells given in any order",
         [](SheetBuilder& b) {
             b.text(1, 0, "c");
             b.text(0, 1, "b");
             b.text(0, 0, "a");
         },
         "a|b\nc|\n"},
        {"the last value of a cell wins",
         [](SheetBuilder& b) {
             // The later error removes the text "b" but its column still counts, so the result is
             // "z" and an empty cell. Position (0, 0) simply takes its second text.
             b.text(0, 0, "a");
             b.text(0, 1, "b");
             b.text(0, 0, "z");
             b.error(0, 1);
         },
         "z|\n"},
        {"only errors: the range without text",
         [](SheetBuilder& b) {
             // Errors in rows 0 and 6 span seven rows of one column, which print as seven line
             // breaks.
             b.error(0, 0);
             b.error(6, 0);
         },
         "\n\n\n\n\n\n\n"},
        {"empty sheet", [](SheetBuilder&) {}, "\n"},
        {"one cell", [](SheetBuilder& b) { b.text(7, 30, "only"); }, "only\n"},
    };
    for (const Case& c : cases) {
        SheetBuilder b;
        c.fill(b);
        SourceGrid g;
        // The target is not empty beforehand, so finish has to replace the old content; in the
        // cases without text a leftover would show in the first cell.
        g.SetCell(0, 0, "stale");
        b.finish(g);
        EXPECT_EQ(Dump(g), c.grid) << c.name;
    }
}

TEST_F(GridTest, ValuesBecomeTextByTheGridRules) {
    // The values form one row of seven cells. A million must not turn into exponent form, and 0.1
    // + 0.2, which is stored as slightly more than 0.3, must not show its rounding error. NaN
    // leaves the empty cell between two bars.
    SheetBuilder b;
    b.number(0, 0, 1000000);
    b.number(0, 1, 0.1 + 0.2);
    b.number(0, 2, 123);
    b.boolean(0, 3, true);
    b.boolean(0, 4, false);
    b.number(0, 5, std::numeric_limits<double>::quiet_NaN());  // an error, not written
    b.text(0, 6, "\xB3\x5C");                                  // 許, kept byte for byte
    SourceGrid g;
    b.finish(g);
    EXPECT_EQ(Dump(g), "1000000|0.3|123|True|False||\xB3\x5C\n");
}

TEST_F(GridTest, DateSerials) {
    struct Case {
        double serial;
        bool date1904;
        const char* text;
    };
    // The whole part counts days and the fraction is the part of a day: 0.75 is 18:00, and 1/86400
    // adds one second. Time is rounded to seconds, so 45000.9999999999, some 9 microseconds before
    // midnight, moves on to the next day. The two systems lie 1462 days apart: 43538 in the 1904
    // system is 45000 in the other.
    const Case cases[] = {
        {45000, false, "2023/03/15"},
        {45000.5, false, "2023/03/15 12:00:00"},
        {45000.75 + 1.0 / 86400, false, "2023/03/15 18:00:01"},
        {45000.9999999999, false, "2023/03/16"},  // a hair below midnight is midnight
        {1, false, "1900/01/01"},
        {59, false, "1900/02/28"},
        {60, false, "1900/02/29"},  // the day the 1900 system counts that never was
        {61, false, "1900/03/01"},
        {0.25, false, "1899/12/30 06:00:00"},
        {0, true, "1904/01/01"},
        {43538, true, "2023/03/15"},
        {2958465, false, "9999/12/31"},
        {2958466, false, "2958466"},  // beyond the calendar: the number
    };
    for (const Case& c : cases)
        EXPECT_EQ(sheet::DateText(c.serial, c.date1904), c.text) << c.serial << " 1904=" << c.date1904;

    // Both separators come from the global settings at the time of the call; TearDown puts the
    // defaults back.
    core::LocaleSettings loc;
    loc.dateSeparator = '-';
    loc.timeSeparator = '.';
    core::SetLocaleSettings(loc);
    EXPECT_EQ(sheet::DateText(45000.5), "2023-03-15 12.00.00");
}

TEST_F(GridTest, RefusesPositionsBeyondASheetsSize) {
    SheetBuilder b;
    // Positions count from 0, so the limit itself is the first position that is refused.
    EXPECT_THROW(b.text(SheetBuilder::kMaxRows, 0, "x"), core::Error);
    EXPECT_THROW(b.number(0, SheetBuilder::kMaxCols, 1), core::Error);
    EXPECT_THROW(b.formatted(-1, 0), core::Error);
    // EXPECT_THROW checks only the type, so this one is caught by hand to see its kind and that
    // the message names the limit of 16384 columns.
    try {
        b.text(0, 20000, "x");
        FAIL();
    } catch (const core::Error& e) {
        EXPECT_EQ(e.kind(), sheet::kSheetError);
        EXPECT_NE(e.message().find("16384"), std::string::npos) << e.message();
    }
}

TEST_F(GridTest, AFullSizeFormattedRangeCostsNoMemory) {
    SheetBuilder b;
    b.text(0, 0, "a");
    // Covers the largest sheet, 1048576 rows by 16384 columns or about 17 thousand million cells.
    // Storage for each would exhaust memory, so the range may be kept only as bounds.
    b.formattedBlock(0, 0, SheetBuilder::kMaxRows - 1, SheetBuilder::kMaxCols - 1);
    SourceGrid g;
    // Counting is on for finishInto alone. It is switched off before the checks, because gtest's
    // own code may allocate as well.
    gAllocations = 0;
    gCounting = true;
    b.finishInto(g);
    gCounting = false;
    EXPECT_EQ(g.ColCount(), 16384);
    EXPECT_EQ(g.RowCount(), 1048576);
    EXPECT_EQ(g.Cell(0, 0), "a");
    // The last valid position, read where nothing was stored, must give empty text like a cell
    // that was set to nothing.
    EXPECT_EQ(g.Cell(16383, 1048575), "");
    EXPECT_LT(gAllocations.load(), 10);
}

TEST_F(GridTest, AMillionCellsCostNoAllocationPerCell) {
    SheetBuilder b;
    // The empty builder was made before this point and is not counted, while filling it and
    // building the grid are.
    gAllocations = 0;
    gCounting = true;
    for (int r = 0; r < 1000; ++r)
        for (int c = 0; c < 1000; ++c) b.text(r, c, "cell text");
    SourceGrid g;
    b.finishInto(g);
    gCounting = false;
    EXPECT_EQ(g.ColCount(), 1000);
    EXPECT_EQ(g.Cell(999, 999), "cell text");
    // A buffer that doubles reaches a million entries in about 20 steps, so 200 leaves room for
    // several growing buffers but not for one allocation per row.
    EXPECT_LT(gAllocations.load(), 200) << "allocations grow with the number of cells";
}

}  // namespace
