#pragma once
// Parts of the .xls reader that stand on their own: which number format codes show
// a date (the built-in format numbers are in BuiltinFormats.h), and the 8-bit text of a BIFF5 workbook's code page
// turned into CP950.
#include <string>
#include <string_view>

struct UConverter;

namespace sheet::xls {

// True when a number format code shows a date or a time: it has one of the letters
// d, m, y, h, s (either case) outside quoted text, [...] sections (colours,
// conditions, locale tags) and the characters taken literally after \, _ and *.
// "General" and the number formats ("0.00", "#,##0", "0%", "0.00E+00") give false.
bool IsDateFormatCode(std::u16string_view code);

// Text in a Windows or Macintosh code page, as BIFF5 workbooks keep it (the
// workbook's CODEPAGE record names it), converted to CP950. Code page 950 text is
// kept byte for byte; every other code page goes through ICU to Unicode and then to
// CP950, where a character CP950 lacks becomes "?". A code page ICU does not know
// is taken as the system's code page, 950.
class CodePageText {
public:
    explicit CodePageText(int codePage);
    ~CodePageText();
    CodePageText(const CodePageText&) = delete;
    CodePageText& operator=(const CodePageText&) = delete;

    std::string ToCp950(std::string_view bytes);
    // Whether the text goes through a conversion (a code page other than 950),
    // where characters CP950 lacks can be lost.
    bool Converts() const { return converter_ != nullptr; }
    // The same text as UTF-16 (used to read number format codes, where a trail
    // byte of a double-byte character must not be taken for a letter).
    std::u16string ToUtf16(std::string_view bytes);

private:
    UConverter* converter_ = nullptr;  // null: code page 950, bytes kept
};

// The ICU converter name for a code page number of a CODEPAGE record; empty for
// 950 (bytes kept) and for numbers without a known table.
std::string IcuNameOfCodePage(int codePage);

}  // namespace sheet::xls
