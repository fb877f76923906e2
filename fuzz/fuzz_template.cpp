// Template loader: any byte sequence must give a table or a clear error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/Error.h"
#include "core/TemplateFile.h"
#include "core/WorkingTables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        core::Table t(core::kMappingTableName);
        t.restore(core::ParseTablePacket(bytes));
        // Whatever was read must survive a write and a second read unchanged.
        const std::string again = core::WriteTablePacket(t.snapshot());
        core::Table u(core::kMappingTableName);
        u.restore(core::ParseTablePacket(again));
        if (core::WriteTablePacket(u.snapshot()) != again) __builtin_trap();
    } catch (const core::PacketError&) {
    } catch (const core::Error&) {}
    return 0;
}
