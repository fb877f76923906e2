// libFuzzer target: the xlsx reader with its zip and XML layers. Any input must
// give a grid or a core::Error; a crash, hang, sanitizer report or runaway
// allocation is a fault. Inputs starting with '#' are the parts of a workbook
// (sheet, shared strings, styles, workbook; see zip_parts.h), zipped here.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/read_grid.h"
#include "sheet/Readers.h"
#include "zip_parts.h"

namespace {

constexpr std::string_view kRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
    "Target=\"sharedStrings.xml\"/>"
    "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/>"
    "</Relationships>";
constexpr std::string_view kWorkbook =
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string zipped;
    std::string_view bytes = input;
    if (!input.empty() && input.front() == '#') {
        const auto parts = fuzz::SplitParts(input);
        zipped = fuzz::Zip({{"xl/worksheets/sheet1.xml", parts[0]},
                            {"xl/sharedStrings.xml", parts.size() > 1 ? parts[1] : std::string_view()},
                            {"xl/styles.xml", parts.size() > 2 ? parts[2] : std::string_view()},
                            {"xl/workbook.xml", parts.size() > 3 ? parts[3] : kWorkbook},
                            {"xl/_rels/workbook.xml.rels", kRels}});
        bytes = zipped;
    }
    fuzz::ReadIntoGrid(sheet::ReadXlsx, bytes);
    fuzz::ReadBookIntoGrid(sheet::ReadXlsxBook, bytes);
    return 0;
}
