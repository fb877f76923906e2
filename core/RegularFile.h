#pragma once
// Reading a file the user picked (a sheet, a template, a report) whole, without
// ever blocking on it: it is opened with O_NONBLOCK and judged on the descriptor
// (never by a second look at the path, which another process could swap), only a
// regular file is read, and its size is bounded before and while it is read. The
// callers word the failures in their own messages.
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

namespace core {

struct FileReadFailure {
    enum class Kind {
        OpenFailed,   // open or fstat failed: `error` says why
        Folder,       // a folder
        NotRegular,   // a named pipe, socket or device: `what` names it
        TooLarge,     // larger than the limit, by its size or by what was read
        ReadFailed,   // a read failed: `error` says why
        OutOfMemory,  // no memory for its bytes
    };
    Kind kind;
    int error = 0;
    // What the file is instead of a regular file ("a named pipe", "a socket", "a
    // device"); also set for OpenFailed when the path names a socket (ENXIO).
    const char* what = "";
};

std::variant<std::string, FileReadFailure> ReadRegularFile(const std::filesystem::path& path, std::uintmax_t maxBytes);

}  // namespace core
