#pragma once
// The text and number primitives that every value passes through on its way from
// a sheet cell into the staging table and from there into the database.
//
// Text is 8-bit CP950 bytes; lengths and positions are in bytes, positions from 1.
// Apart from ToHalfWidth and the character-boundary rule of Cut, every operation
// works byte by byte. Numbers use the locale settings of Locale.h current at the
// time of the call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/Value.h"

namespace core {

// Without the bytes <= 0x20 at either end (space and every control byte).
std::string TrimEnds(std::string_view text);
// The first n bytes; n <= 0 gives empty text. Never ends in half a double-byte
// character: where the n-th byte is a lead byte, that lone byte is dropped too.
std::string Cut(std::string_view text, int n);
// Without one leading apostrophe.
std::string DropLeadingApostrophe(std::string_view text);
// ASCII case folding, for comparing names and keywords: A to Z lowered, every
// other byte as it is. Byte by byte, so a CP950 trail byte that equals a letter is
// folded too; use these for comparison only, never to change a text kept or shown.
constexpr char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
std::string ToLowerAscii(std::string_view text);
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix);
bool EndsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix);
// 1-based position of the first occurrence of pattern in text, 0 when none.
int FindBytes(std::string_view pattern, std::string_view text);
// Decimal or hexadecimal ($, x, X, 0x) 32-bit integer text; anything else: fallback.
std::int32_t ToInteger(std::string_view text, std::int32_t fallback);
// Decimal number text with the locale's decimal separator; anything else: fallback.
// A value beyond the double range throws Error(ErrorKind::Overflow, "Floating point overflow").
double ToNumber(std::string_view text, double fallback);
// A number as a sheet cell or a clerk writes it: what ToNumber reads, after
// ToHalfWidth (full-width digits and signs), and also an integer part grouped by
// threes with the locale's thousands separator ("1,200", "-12,345.5"; not
// "1,2,0"). Blank text reads as 0; anything else that is no number as nothing.
std::optional<double> ReadNumber(std::string_view text);
std::string ToDecimalText(std::int32_t n);
// An integer value gives that integer; no value throws Error(ErrorKind::VariantTypeCastError,
// "Could not convert variant of type (Null) into type (Integer)").
std::int32_t ValueToInteger(const Value& value);
// Full-width ASCII forms (U+FF01..U+FF5E) and the ideographic space to ASCII,
// over CP950 bytes; at most 255 bytes of result.
std::string ToHalfWidth(std::string_view text);

struct Moment {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};
Moment CurrentLocalTime();
// "YYYY/MM/DD" with the locale's date separator in place of "/".
std::string DateStamp(const Moment& m);
// "HH:NN:SS" with the locale's time separator in place of ":".
std::string TimeOfDayStamp(const Moment& m);
// Yes when an entry exists under the path (file-system text, UTF-8) and it is not a folder.
bool FileIsPresent(std::string_view path);

// A double as the tables show it: the nearest value of at most 15 significant
// digits (rounded from the double's exact binary value, an exact tie to the even
// digit, as printf's "%.15g"), no trailing zeros, exponent form ("1.5E-5", "1E15")
// from 1E15 up and below 0.0001, the locale's decimal separator. Every sheet
// reader writes its number cells with it (through SheetBuilder).
std::string FloatText(double value);

}  // namespace core
