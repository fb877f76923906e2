#pragma once
// The value of one field of one record: no value, 8-bit text (CP950 bytes), a
// 32-bit integer or a double.
#include <cstdint>
#include <string>
#include <variant>

namespace core {

using Value = std::variant<std::monostate, std::string, std::int32_t, double>;

inline bool IsNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }

}  // namespace core
