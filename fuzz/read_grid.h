#pragma once
// The shared end of the reader fuzz targets: read the bytes with one reader, put
// the used range into a grid, and accept the reader's clear error as an answer.
// The workbook readers are also driven through their sheet list and a chosen sheet.
#include <string_view>

#include "core/Error.h"
#include "sheet/Readers.h"
#include "sheet/SheetBuilder.h"
#include "sheet/SourceGrid.h"

namespace fuzz {

inline void ReadIntoGrid(void (*read)(std::string_view, sheet::SheetBuilder&), std::string_view bytes) {
    try {
        sheet::SheetBuilder builder;
        read(bytes, builder);
        sheet::SourceGrid grid;
        builder.finishInto(grid);
    } catch (const core::Error&) {}
}

// A workbook reader: its sheet list, then its last sheet chosen by number.
inline void ReadBookIntoGrid(void (*read)(std::string_view, sheet::SheetBuilder&, sheet::SheetPick&),
                             std::string_view bytes) {
    try {
        sheet::SheetPick list;
        list.listOnly = true;
        sheet::SheetBuilder unused;
        read(bytes, unused, list);
        if (list.offered.empty()) return;
        sheet::SheetPick pick;
        pick.wanted = static_cast<int>(list.offered.size()) - 1;
        sheet::SheetBuilder builder;
        read(bytes, builder, pick);
        sheet::SourceGrid grid;
        builder.finishInto(grid);
    } catch (const core::Error&) {}
}

}  // namespace fuzz
