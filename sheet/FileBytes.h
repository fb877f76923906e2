#pragma once
// A sheet file's bytes, and the way failures name the file. Shared by the driver
// (ReadSheet.cpp) and the LibreOffice fallback, which reads the file LibreOffice
// wrote.
#include <filesystem>
#include <string>

namespace sheet {

// The start of a failure message about the file at `path`, its path in CP950:
// `Cannot read "<path>": `, the rest saying what is wrong.
std::string CannotRead(const std::filesystem::path& path);

// The whole file. The file is opened without blocking and judged on what was
// opened, so a named pipe, a socket or a device never hangs the read nor feeds it
// without end. Throws core::Error(kSheetError):
//   "Cannot open file "<path>". ..." when it is missing, cannot be opened, is a
//   folder or is not a regular file;
//   CannotRead(path) + what is wrong when it is larger than 512 MB (refused by its
//   size before anything is read), memory runs out, or it cannot be read to its end.
std::string ReadFileBytes(const std::filesystem::path& path);

}  // namespace sheet
