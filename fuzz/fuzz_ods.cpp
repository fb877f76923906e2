// libFuzzer target: the ods reader with its zip and XML layers. Any input must give
// a grid or a core::Error; a crash, hang, sanitizer report or runaway allocation
// is a fault. Inputs starting with '#' are the parts of a document (content.xml,
// settings.xml; see zip_parts.h), zipped here.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/read_grid.h"
#include "sheet/Readers.h"
#include "zip_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string zipped;
    std::string_view bytes = input;
    if (!input.empty() && input.front() == '#') {
        const auto parts = fuzz::SplitParts(input);
        std::vector<std::pair<std::string, std::string_view>> entries = {
            {"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", parts[0]}};
        if (parts.size() > 1) entries.emplace_back("settings.xml", parts[1]);
        zipped = fuzz::Zip(entries);
        bytes = zipped;
    }
    fuzz::ReadIntoGrid(sheet::ReadOds, bytes);
    fuzz::ReadBookIntoGrid(sheet::ReadOdsBook, bytes);
    return 0;
}
