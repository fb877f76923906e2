#pragma once
// Raising the database layer's failures as core::Error.
//
// Every failure carries the code address at which it was raised (the caller of
// these functions), which the "Application Error" box shows.
#include <string>
#include <string_view>

#include "core/Error.h"

namespace db {

// Raises core::Error(kind, message) with the caller's code address.
[[noreturn]] void Fail(core::ErrorKind kind, const std::string& message);
// EDatabaseError without a name in front.
[[noreturn]] void FailDatabase(const std::string& message);
// EDatabaseError with the object's name, a colon and a blank in front.
[[noreturn]] void FailNamed(std::string_view object, const std::string& message);

}  // namespace db
