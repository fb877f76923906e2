#pragma once
// The cell values that the xlsx, ods and SpreadsheetML readers share: the bound on
// a sheet's cell text, cell text from UTF-8 to CP950 (also the text reader's), and
// numbers and ISO dates from the text the documents hold.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sheet {

// Bounds the cell text a reader hands on for one sheet. A few bytes of a file can
// stand for much text (a long shared string used by a million cells, a repeated
// ods cell, <text:s text:c="65535"/>): such a sheet fails instead of filling the
// memory.
class TextBudget {
public:
    static constexpr std::uint64_t kMaxBytes = std::uint64_t{512} << 20;
    // Counts `n` more bytes; throws core::Error(kSheetError) past the limit.
    void spend(std::uint64_t n) {
        spent_ += n;
        if (spent_ > kMaxBytes) exceeded();
    }

private:
    [[noreturn]] static void exceeded();
    std::uint64_t spent_ = 0;
};

// Appends the UTF-8 text as CP950 ("?" for a character CP950 lacks), exactly as
// core::cp950::FromUtf8 gives it; ASCII is copied as it is, other characters are
// looked up in a table taken from the converter. Returns whether the text lost
// characters on the way (Cp950Loses), known from the same look-ups.
bool AppendCp950(std::string& out, std::string_view utf8);
// How a text came through the conversion to the CP950 the program holds.
enum class TextLoss {
    None,       // as the file held it
    Converted,  // its Simplified characters became Traditional ones, all of which CP950 holds
    Lost,       // still holds "?" for characters CP950 cannot hold
};
// The cell text as the program holds it, appended to `out`: the UTF-8 text as
// CP950, or, when CP950 lacks some of its characters (or `simplified`: the file
// is Simplified Chinese throughout), the whole text converted from Simplified to
// Traditional first (ICU's Hans-Hant transliteration: whole texts, because some
// Simplified characters such as 价 are in CP950 and the transliteration has
// context rules, 头发 gives 頭髮), then as CP950.
TextLoss AppendHeldCp950(std::string& out, std::string_view utf8, bool simplified = false);
// The UTF-8 text with its Simplified characters made Traditional.
std::string ToTraditional(std::string_view utf8);

// The same conversion written at `out`, which may be utf8.data() itself or lie
// before it: CP950 never takes more bytes than UTF-8 and each character is read
// before its bytes are written, so a text can be converted where it lies. Returns
// the end of what was written.
char* WriteCp950(char* out, std::string_view utf8);
// The same, telling whether characters were lost (Cp950Loses).
char* WriteCp950(char* out, std::string_view utf8, bool& lost);
// Whether that table is in use (else every text goes through the converter).
bool Cp950TableInUse();

// Whether the text's CP950 form, read back, is not the text: a character CP950
// lacks (it becomes "?"), one the converter drops (U+00AD) or one written with the
// code of another character; malformed UTF-8 counts too (each piece becomes "?").
// Such a text cannot be matched by its CP950 cell (Simplified Chinese titles: 条码
// gives "??"), so the readers keep the text as the file held it beside the cell
// (SheetBuilder::lossyText). By table look-up, without converting.
bool Cp950Loses(std::string_view utf8);
bool Cp950Loses(std::u16string_view utf16);

// Appends UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
void AppendUtf8(std::string& out, std::u16string_view utf16);
// Appends `bytes` as UTF-8: valid sequences as they are, each malformed piece (the
// bytes that begin a sequence without completing it) as U+FFFD.
void AppendMendedUtf8(std::string& out, std::string_view bytes);

// True when `t` is a number already written as the grid writes numbers
// (core::FloatText with `decimal` as its decimal separator): an optional minus, no
// leading zeros, no trailing zeros after the decimal separator, at most 15
// significant digits, and neither large nor small enough for exponent form. Such
// a text is its own number text, without the trip through a double.
bool IsNumberText(std::string_view t, char decimal);

// A decimal number (white space around it allowed: space, tab, CR, LF), or nothing:
// the nearest double to the decimal text (correctly rounded, ties to even). Too
// small a magnitude for a double reads as 0; too large a one, "inf", "nan" and
// hexadecimal texts read as nothing.
std::optional<double> ParseNumber(std::string_view text);

// A spreadsheet date serial (1900 system: days since 1899-12-30, the days before
// 1900-03-01 one lower, as Excel counts them with its 1900-02-29 that never was)
// from ISO 8601 date or date-time text ("2024-03-01", "2024-03-01T12:30:00.5",
// "2024-03-01 12:30"; a time zone suffix is ignored), or a time of day alone
// ("T12:30:00", "12:30:00"). Nothing when the text is not such a date.
std::optional<double> ParseIsoDate(std::string_view text);

// Serial of a calendar day in the 1900 system.
double DaySerial(int year, int month, int day);

}  // namespace sheet
