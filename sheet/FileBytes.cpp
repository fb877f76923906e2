#include "sheet/FileBytes.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <system_error>

#include "core/Cp950.h"
#include "core/Error.h"
#include "sheet/SheetBuilder.h"

namespace sheet {

namespace {

// Larger files are refused before they are read: the readers keep the whole file
// in memory, and no supplier sheet comes near this.
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{512} << 20;

}  // namespace

std::string CannotRead(const std::filesystem::path& path) {
    return "Cannot read \"" + core::cp950::FromPath(path) + "\": ";
}

std::string ReadFileBytes(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status))
        throw core::Error(kSheetError,
                          "Cannot open file \"" + core::cp950::FromPath(path) + "\". No such file or directory");
    if (std::filesystem::is_directory(status))
        throw core::Error(kSheetError, "Cannot open file \"" + core::cp950::FromPath(path) + "\". It is a folder");
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int err = errno;
        throw core::Error(kSheetError, "Cannot open file \"" + core::cp950::FromPath(path) + "\". " +
                                           (err ? std::strerror(err) : "Access denied"));
    }
    // Read in blocks and check the size as we go: the size reported beforehand
    // need not be the size read (a file that grows, a special file).
    std::string bytes;
    if (const auto size = std::filesystem::file_size(path, ec); !ec && size <= kMaxFileBytes)
        bytes.reserve(static_cast<std::size_t>(size));
    char block[1 << 16];
    while (in) {
        in.read(block, sizeof block);
        bytes.append(block, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > kMaxFileBytes)
            throw core::Error(kSheetError, CannotRead(path) + "the file is larger than 512 MB");
    }
    if (in.bad()) throw core::Error(kSheetError, CannotRead(path) + "the file could not be read to its end");
    return bytes;
}

}  // namespace sheet
