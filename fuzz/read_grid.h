#pragma once
// The shared end of the reader fuzz targets: read the bytes with one reader, put
// the used range into a grid, and accept the reader's clear error as an answer.
#include <string_view>

#include "core/Error.h"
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

}  // namespace fuzz
