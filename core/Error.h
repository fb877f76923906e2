#pragma once
// Failures of the program are exceptions that carry one message text.
//
// The message is 8-bit text in code page 950 (Big5), like every text inside the
// program; the window converts it for display. `kind` is the name of the failure's
// class as the user's error boxes name it ("EDatabaseError", "EConvertError", ...).
#include <stdexcept>
#include <string>

namespace core {

class Error : public std::runtime_error {
public:
    Error(std::string kind, const std::string& message, const void* address = nullptr)
        : std::runtime_error(message), kind_(std::move(kind)), address_(address) {}

    const std::string& kind() const noexcept { return kind_; }
    std::string message() const { return what(); }
    // Code address at which the failure was raised, or null where none is known.
    const void* address() const noexcept { return address_; }

private:
    std::string kind_;
    const void* address_;
};

// Failure kinds used across the layers.
inline constexpr const char* kDatabaseError = "EDatabaseError";
inline constexpr const char* kConvertError = "EConvertError";
inline constexpr const char* kOverflow = "EOverflow";
inline constexpr const char* kVariantTypeCastError = "EVariantTypeCastError";

}  // namespace core
