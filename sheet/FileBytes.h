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

// The whole file. Throws core::Error(kSheetError): "Cannot open file "<path>". ..."
// when it is missing, a folder or cannot be opened; CannotRead(path) + what is
// wrong when it is larger than 512 MB or cannot be read to its end.
std::string ReadFileBytes(const std::filesystem::path& path);

}  // namespace sheet
