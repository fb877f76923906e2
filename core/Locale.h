#pragma once
// The locale settings that the text and number rules use: one byte each, held
// program-wide, read at start-up and again when the user's locale changes.
//
// Read from the user's C library locale (setlocale(LC_ALL, "") is called by
// ReadLocaleSettings): localeconv() for the decimal point and thousands separator,
// the first separator between the fields of nl_langinfo(D_FMT) and T_FMT for the
// date and time separators. A setting is taken only when it is one printable ASCII
// punctuation byte; otherwise the default applies (glibc's zh_TW date format is
// "%Y年%m月%d日", whose first byte would be half a character).
#include <string>
#include <string_view>

namespace core {

struct LocaleSettings {
    char decimalSeparator = '.';
    char dateSeparator = '/';  // '\0': no separator is written
    char timeSeparator = ':';  // '\0': no separator is written
    char thousandsSeparator = ',';
};

const LocaleSettings& Locale();
void SetLocaleSettings(const LocaleSettings& settings);  // tests and the reader below
// Reads the user's locale anew and replaces the settings; may be called again at
// any time (the window does so when the user's locale changes). Afterwards the C
// library's LC_NUMERIC is "C" again, so printf/strtod stay locale-independent.
void ReadLocaleSettings();

// The pieces of ReadLocaleSettings, for tests: the text between the first two
// fields of a strftime format ("%d.%m.%Y" gives ".", "%D" gives "/"; empty when
// there are fewer than two fields), and the settings made from the C library's
// texts (localeconv's decimal_point and thousands_sep, D_FMT, T_FMT).
std::string FirstFieldSeparator(std::string_view format);
LocaleSettings SettingsFromLocaleTexts(std::string_view decimalPoint, std::string_view thousandsSeparator,
                                       std::string_view dateFormat, std::string_view timeFormat);

}  // namespace core
