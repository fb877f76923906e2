#include "db/Fail.h"

#include "core/Error.h"

namespace db {

// noinline keeps __builtin_return_address(0) pointing into the raising function.
[[noreturn, gnu::noinline]] void Fail(core::ErrorKind kind, const std::string& message) {
    throw core::Error(kind, message, __builtin_return_address(0));
}

[[noreturn, gnu::noinline]] void FailDatabase(const std::string& message) {
    throw core::Error(core::ErrorKind::DatabaseError, message, __builtin_return_address(0));
}

[[noreturn, gnu::noinline]] void FailNamed(std::string_view object, const std::string& message) {
    std::string text(object);
    text += ": ";
    text += message;
    throw core::Error(core::ErrorKind::DatabaseError, text, __builtin_return_address(0));
}

}  // namespace db
