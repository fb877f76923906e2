#pragma once
// Conversion between the program's 8-bit text (code page 950, Big5, Microsoft's
// table "windows-950-2000") and Unicode.
//
// To CP950: a character without a CP950 code becomes "?" (0x3F).
// From CP950: a byte sequence that is not a CP950 character (a lone lead byte at
// the end, an unassigned pair) becomes U+FFFD; never a failure.
#include <filesystem>
#include <string>
#include <string_view>

namespace core::cp950 {

std::string FromUtf8(std::string_view utf8);
// A file path as messages show it: its file-system text (UTF-8) as CP950.
inline std::string FromPath(const std::filesystem::path& path) { return FromUtf8(path.native()); }
std::string ToUtf8(std::string_view bytes);
// The UTF-8 text as CP950 for a message that must show it as the file had it: each
// character CP950 cannot hold written as its code, "[U+7B14]", instead of "?".
std::string FromUtf8Marked(std::string_view utf8);
std::string FromUtf16(std::u16string_view utf16);
std::u16string ToUtf16(std::string_view bytes);

// True when byte b can start a double-byte CP950 character (0x81..0xFE).
constexpr bool IsLeadByte(unsigned char b) { return b >= 0x81 && b <= 0xFE; }
// True when byte b can end a double-byte CP950 character (0x40..0x7E, 0xA1..0xFE).
// A lead byte followed by any other byte is a broken character of one byte.
constexpr bool IsTrailByte(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE); }

// The largest length <= n at which `text` can be cut without leaving the lead
// byte of a double-byte character at the end. Boundaries are found by scanning
// from the start, because a trail byte can equal an ASCII byte (許 is B3 5C).
// n at or above the size gives the size; a lead byte without a trail byte is not
// left at the end of a shorter cut either.
std::size_t CharBoundary(std::string_view text, std::size_t n);

}  // namespace core::cp950

namespace core {
// Shorthand for the program's own Chinese texts, written in UTF-8 in the source.
inline std::string Big5(std::string_view utf8) { return cp950::FromUtf8(utf8); }
}  // namespace core
