#pragma once
// Why a sheet file is refused, in the clerk's words: every refusal of a sheet
// leads with one Traditional Chinese line saying what is wrong and what to do,
// chosen by the refusal's reason (never by its message text), then a blank line
// and the technical text.
#include <string>
#include <string_view>

#include "core/Error.h"

namespace sheet {

enum class Refusal {
    Damaged,    // the readers' default: a structure that cannot be read
    NotASheet,  // a file of another kind (PDF, XML data, a picture, ...) or of none
    Encrypted,  // password-protected
    TooLarge,   // larger than the readers take
    NotAFile,   // missing, a folder, a pipe or a device
    Empty,      // no cell holds anything
    Memory,     // memory ran out
    Fallback,   // LibreOffice could not convert it
};

// A failure of a sheet file with its reason; the readers' other core::Error
// failures count as Damaged. `what` names the kind of a NotASheet file (UTF-8,
// "PDF"), empty when unknown.
class SheetRefusal : public core::Error {
public:
    SheetRefusal(Refusal reason, const std::string& message, std::string_view what = {});
    Refusal reason() const noexcept { return reason_; }
    const std::string& kindOfFile() const noexcept { return what_; }

private:
    Refusal reason_;
    std::string what_;
};

// The Chinese line (CP950, no line break) for a refusal.
std::string RefusalLine(Refusal reason, std::string_view what = {});

}  // namespace sheet
