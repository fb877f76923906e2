// libFuzzer target: the .xls reader with its OLE2 container. Any input must give
// a grid or a core::Error; a crash, hang, sanitizer report or runaway allocation
// is a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/Error.h"
#include "sheet/Readers.h"
#include "sheet/SheetBuilder.h"
#include "sheet/SourceGrid.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        sheet::SheetBuilder builder;
        sheet::ReadXls(bytes, builder);
        sheet::SourceGrid grid;
        builder.finishInto(grid);
    } catch (const core::Error&) {
    }
    return 0;
}
