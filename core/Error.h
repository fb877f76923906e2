#pragma once
// Failures of the program are exceptions that carry one message text and a kind.
//
// The message is 8-bit text in code page 950 (Big5), like every text inside the
// program; the window converts it for display. The kind says which class of
// failure it is; ErrorKindName() gives the class name that the user's error boxes
// and the "Application Error" text show ("EDatabaseError", "EConvertError", ...).
// Code decides on kinds by value (`e.kind() == ErrorKind::AdvGridError`), never by
// comparing names.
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

// The class name shown for `kind`. A switch, not a table, so that a kind added
// without its name fails the build (-Wswitch).
constexpr std::string_view ErrorKindName(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Exception: return "Exception";
        case ErrorKind::DatabaseError: return "EDatabaseError";
        case ErrorKind::ConvertError: return "EConvertError";
        case ErrorKind::Overflow: return "EOverflow";
        case ErrorKind::VariantTypeCastError: return "EVariantTypeCastError";
        case ErrorKind::FCreateError: return "EFCreateError";
        case ErrorKind::FOpenError: return "EFOpenError";
        case ErrorKind::DBClient: return "EDBClient";
        case ErrorKind::OleException: return "EOleException";
        case ErrorKind::AdvGridError: return "EAdvGridError";
    }
    return "Exception";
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
