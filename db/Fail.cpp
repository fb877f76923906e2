/*
 * Throws the database layer's failures, as a plain core::Error or as a DatabaseFailure that adds a
 * cause and status codes. Each throwing function reads its own return address, so none of them may
 * forward to another: the recorded address would then lie in this code and not in the function
 * that raised the failure.
 */
#include "db/Fail.h"

#include <algorithm>

#include "core/Error.h"

namespace db {

// Searches the whole list, so a code also matches behind the main one; an empty list gives false.
bool DatabaseFailure::hasCode(std::intptr_t code) const {
    return std::find(status_.errors.begin(), status_.errors.end(), code) != status_.errors.end();
}

// noinline keeps __builtin_return_address(0) pointing into the raising function.
[[noreturn, gnu::noinline]] void Fail(core::ErrorKind kind, const std::string& message) {
    throw core::Error(kind, message, __builtin_return_address(0));
}

[[noreturn, gnu::noinline]] void FailDatabase(const std::string& message) {
    throw core::Error(core::ErrorKind::DatabaseError, message, __builtin_return_address(0));
}

[[noreturn, gnu::noinline]] void FailDatabase(Cause cause, const std::string& message) {
    throw DatabaseFailure(cause, message, __builtin_return_address(0));
}

namespace {

// Only builds the text and leaves the throw to the FailNamed overloads, since a return address
// taken here would point into them.
std::string Named(std::string_view object, const std::string& message) {
    std::string text(object);
    text += ": ";
    text += message;
    return text;
}

}  // namespace

[[noreturn, gnu::noinline]] void FailNamed(std::string_view object, const std::string& message) {
    throw core::Error(core::ErrorKind::DatabaseError, Named(object, message), __builtin_return_address(0));
}

[[noreturn, gnu::noinline]] void FailNamed(std::string_view object, Cause cause, const std::string& message) {
    throw DatabaseFailure(cause, Named(object, message), __builtin_return_address(0));
}

[[noreturn, gnu::noinline]] void FailRefused(const std::string& message, StatusCodes status) {
    throw DatabaseFailure(Cause::Refused, message, __builtin_return_address(0), std::move(status));
}

}  // namespace db
