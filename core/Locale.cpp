#include "core/Locale.h"

#include <langinfo.h>
#include <clocale>

#include <string>
#include <string_view>

namespace core {
namespace {

LocaleSettings g_settings;

// A setting is one printable ASCII punctuation byte; anything else (empty text,
// several bytes, a byte of a multi-byte character) leaves the default.
char SingleByteSetting(std::string_view text, char fallback) {
    if (text.size() != 1) return fallback;
    const auto c = static_cast<unsigned char>(text[0]);
    const bool punctuation =
        (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
    return punctuation ? static_cast<char>(c) : fallback;
}

// The composite conversions that stand for several fields.
std::string ExpandComposites(std::string_view format) {
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            const char c = format[i + 1];
            const char* expansion = nullptr;
            switch (c) {
                case 'D': expansion = "%m/%d/%y"; break;
                case 'F': expansion = "%Y-%m-%d"; break;
                case 'T': expansion = "%H:%M:%S"; break;
                case 'R': expansion = "%H:%M"; break;
                case 'r': expansion = "%I:%M:%S %p"; break;
                default: break;
            }
            if (expansion != nullptr) {
                out += expansion;
            } else {
                out += format[i];
                out += c;
            }
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

// Skips one conversion "%[flags][width][E|O]x" starting at format[i] == '%'.
std::size_t SkipConversion(std::string_view format, std::size_t i) {
    ++i;
    while (i < format.size() &&
           (format[i] == '-' || format[i] == '_' || format[i] == '0' || format[i] == '^' || format[i] == '#'))
        ++i;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
    if (i < format.size() && (format[i] == 'E' || format[i] == 'O')) ++i;
    if (i < format.size()) ++i;
    return i;
}

}  // namespace

std::string FirstFieldSeparator(std::string_view format) {
    const std::string expanded = ExpandComposites(format);
    const std::string_view f = expanded;
    std::size_t i = f.find('%');
    while (i != std::string_view::npos && i + 1 < f.size() && f[i + 1] == '%')
        i = f.find('%', i + 2);  // "%%" is a literal percent sign, not a field
    if (i == std::string_view::npos) return {};
    const std::size_t begin = SkipConversion(f, i);
    const std::size_t end = f.find('%', begin);
    if (end == std::string_view::npos) return {};  // one field only: no separator
    return std::string(f.substr(begin, end - begin));
}

LocaleSettings SettingsFromLocaleTexts(std::string_view decimalPoint, std::string_view thousandsSeparator,
                                       std::string_view dateFormat, std::string_view timeFormat) {
    LocaleSettings s;
    s.decimalSeparator = SingleByteSetting(decimalPoint, '.');
    // Without a usable grouping byte, the default must not be the decimal separator.
    s.thousandsSeparator = SingleByteSetting(thousandsSeparator, s.decimalSeparator == ',' ? '.' : ',');
    if (s.thousandsSeparator == s.decimalSeparator) s.thousandsSeparator = s.decimalSeparator == ',' ? '.' : ',';
    s.dateSeparator = SingleByteSetting(FirstFieldSeparator(dateFormat), '/');
    s.timeSeparator = SingleByteSetting(FirstFieldSeparator(timeFormat), ':');
    return s;
}

const LocaleSettings& Locale() { return g_settings; }

void SetLocaleSettings(const LocaleSettings& settings) { g_settings = settings; }

void ReadLocaleSettings() {
    std::setlocale(LC_ALL, "");
    const std::lconv* conv = std::localeconv();
    const std::string decimalPoint = conv != nullptr && conv->decimal_point ? conv->decimal_point : "";
    const std::string thousands = conv != nullptr && conv->thousands_sep ? conv->thousands_sep : "";
    const std::string dateFormat = nl_langinfo(D_FMT);
    const std::string timeFormat = nl_langinfo(T_FMT);
    // The program reads and writes numbers by these settings alone; the C library's
    // own number functions stay on the "C" form, so that no library below us
    // (printf, strtod) starts writing decimal commas.
    std::setlocale(LC_NUMERIC, "C");
    g_settings = SettingsFromLocaleTexts(decimalPoint, thousands, dateFormat, timeFormat);
}

}  // namespace core
