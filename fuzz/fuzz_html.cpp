// libFuzzer target: the HTML table reader (web exports). Any input must give a
// grid or a core::Error; a crash, hang, sanitizer report or runaway allocation is
// a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/read_grid.h"
#include "sheet/Readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    fuzz::ReadIntoGrid(sheet::ReadHtml, bytes);
    return 0;
}
