#pragma once
// Failures of the program are exceptions that carry one message text and a kind.
//
// The message is 8-bit text in code page 950 (Big5), like every text inside the
// program; the window converts it for display. The kind says which class of
// failure it is; ErrorKindName() gives the class name that the user's error boxes
// and the "Application Error" text show ("EDatabaseError", "EConvertError", ...).
// Code decides on kinds by value (`e.kind() == ErrorKind::AdvGridError`), never by
// comparing names.
#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace core {

// Every kind of failure the layers raise. The names are those of the classes the
// users' original tool raised, because its messages show them.
enum class ErrorKind : unsigned char {
    Exception,             // a failure of no more specific class
    DatabaseError,         // tables, fields, settings, the connection, statements
    ConvertError,          // a text that is not a valid number
    Overflow,              // a number too large for its type
    VariantTypeCastError,  // a value that cannot become the type asked for
    FCreateError,          // a file that cannot be created (saving a template)
    FOpenError,            // a file that cannot be opened or read (reading a template)
    DBClient,              // a template file whose content is not a data packet
    OleException,          // the sheet readers, and the provider's own failures
    AdvGridError,          // no reader at all for the file (no LibreOffice)
};

namespace detail {
inline constexpr std::array<std::string_view, 10> kErrorKindNames = {
    "Exception",     "EDatabaseError", "EConvertError", "EOverflow",     "EVariantTypeCastError",
    "EFCreateError", "EFOpenError",    "EDBClient",     "EOleException", "EAdvGridError",
};
}  // namespace detail

// The class name shown for `kind`.
constexpr std::string_view ErrorKindName(ErrorKind kind) {
    return detail::kErrorKindNames[static_cast<std::size_t>(kind)];
}

class Error : public std::runtime_error {
public:
    Error(ErrorKind kind, const std::string& message, const void* address = nullptr)
        : std::runtime_error(message), kind_(kind), address_(address) {}

    ErrorKind kind() const noexcept { return kind_; }
    std::string_view kindName() const noexcept { return ErrorKindName(kind_); }
    std::string message() const { return what(); }
    // Code address at which the failure was raised, or null where none is known.
    const void* address() const noexcept { return address_; }

private:
    ErrorKind kind_;
    const void* address_;
};

}  // namespace core
