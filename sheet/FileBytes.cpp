/*
 * Loads a whole sheet file into memory and turns a failed read into a SheetRefusal whose message
 * names the path in CP950. The read yields either the bytes, which are passed on, or a failure
 * record. The record's kind then selects the refusal code and the wording.
 */
#include "sheet/FileBytes.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <variant>

#include "core/Cp950.h"
#include "core/Error.h"
#include "core/RegularFile.h"
#include "sheet/Refusal.h"
#include "sheet/SheetBuilder.h"

namespace sheet {

namespace {

// Larger files are refused before they are read: the readers keep the whole file
// in memory, and no supplier sheet comes near this.
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{512} << 20;

// Being noreturn, it lets the cases below end without a break; if it returned, OpenFailed would
// run on into Folder.
[[noreturn]] void CannotOpen(const std::filesystem::path& path, const std::string& why) {
    throw SheetRefusal(Refusal::NotAFile, "Cannot open file \"" + core::cp950::FromPath(path) + "\". " + why);
}

}  // namespace

std::string CannotRead(const std::filesystem::path& path) {
    return "Cannot read \"" + core::cp950::FromPath(path) + "\": ";
}

std::string ReadFileBytes(const std::filesystem::path& path) {
    using Kind = core::FileReadFailure::Kind;
    auto read = core::ReadRegularFile(path, kMaxFileBytes);
    // The move spares a copy of up to 512 MB.
    if (auto* bytes = std::get_if<std::string>(&read)) return std::move(*bytes);
    const core::FileReadFailure& f = std::get<core::FileReadFailure>(read);
    switch (f.kind) {
        case Kind::OpenFailed:
            // A non-empty what takes precedence over the errno text.
            if (*f.what) CannotOpen(path, std::string("It is not a regular file (") + f.what + ")");
            CannotOpen(path, std::strerror(f.error));
        case Kind::Folder: CannotOpen(path, "It is a folder, not a regular file");
        case Kind::NotRegular: CannotOpen(path, std::string("It is not a regular file (") + f.what + ")");
        // The figure repeats kMaxFileBytes (512 << 20 bytes), so change both together.
        case Kind::TooLarge: throw SheetRefusal(Refusal::TooLarge, CannotRead(path) + "the file is larger than 512 MB");
        case Kind::ReadFailed:
            throw SheetRefusal(Refusal::NotAFile,
                               CannotRead(path) + "the file could not be read to its end: " + std::strerror(f.error));
        // Leaves the switch for the final throw, where a kind without a case would land too.
        case Kind::OutOfMemory: break;
    }
    throw SheetRefusal(Refusal::Memory, CannotRead(path) + "not enough memory to read the file");
}

}  // namespace sheet
