// libFuzzer target: the fast XML scanner against expat. For any document both
// engines must report the same elements, attributes and text, or the same error
// (the fast scanner hands what it does not read itself over to expat).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/Error.h"
#include "sheet/Xml.h"
#include "tests/sheet/XmlEventLog.h"

namespace {

using xml_events::Recorder;

std::string Parse(std::string_view doc, sheet::xml::Engine engine) {
    Recorder r;
    try {
        sheet::xml::ParseDocument(doc, r, "doc", engine);
    } catch (const core::Error& e) {
        return std::string("error: ") + e.what();
    }
    return r.done();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view doc(reinterpret_cast<const char*>(data), size);
    const std::string fast = Parse(doc, sheet::xml::Engine::Fast);
    const std::string expat = Parse(doc, sheet::xml::Engine::Expat);
    if (fast != expat) {
        std::fprintf(stderr, "fast scanner:\n%s\nexpat:\n%s\n", fast.c_str(), expat.c_str());
        std::abort();
    }
    return 0;
}
