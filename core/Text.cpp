#include "core/Text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <system_error>

#include "core/Cp950.h"
#include "core/Error.h"
#include "core/Locale.h"

namespace core {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The CP950 double-byte codes of the full-width ASCII forms (U+FF01..U+FF5E)
// and of the ideographic space, each with its one-byte ASCII form; 0 for every
// other code. Built once from the converter's own table: a form counts when it
// has a two-byte code that decodes back to it.
const std::array<unsigned char, 0x10000>& HalfWidthTable() {
    static const std::array<unsigned char, 0x10000> table = [] {
        std::array<unsigned char, 0x10000> t{};
        auto add = [&t](char16_t wide, unsigned char ascii) {
            const std::string code = cp950::FromUtf16(std::u16string_view(&wide, 1));
            if (code.size() != 2 || cp950::ToUtf16(code) != std::u16string_view(&wide, 1)) return;
            t[static_cast<unsigned char>(code[0]) << 8 | static_cast<unsigned char>(code[1])] = ascii;
        };
        for (char16_t c = 0xFF01; c <= 0xFF5E; ++c) add(c, static_cast<unsigned char>(c - 0xFEE0));
        add(0x3000, 0x20);
        return t;
    }();
    return table;
}

void AppendTwoDigits(std::string& out, int v) {
    out.push_back(static_cast<char>('0' + (v / 10) % 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

}  // namespace

std::string TrimEnds(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size() && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
    if (begin == text.size()) return {};
    std::size_t end = text.size();
    while (static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
    return std::string(text.substr(begin, end - begin));
}

std::string Cut(std::string_view text, int n) {
    if (n <= 0) return {};
    const auto count = static_cast<std::size_t>(n);
    if (count >= text.size()) return std::string(text);
    return std::string(text.substr(0, cp950::CharBoundary(text, count)));
}

std::string DropLeadingApostrophe(std::string_view text) {
    if (!text.empty() && text.front() == '\'') text.remove_prefix(1);
    return std::string(text);
}

std::string ToLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = LowerAscii(c);
    return out;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && EqualsIgnoringAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

int FindBytes(std::string_view pattern, std::string_view text) {
    if (pattern.empty() || text.empty() || pattern.size() > text.size()) return 0;
    const std::size_t at = text.find(pattern);
    return at == std::string_view::npos ? 0 : static_cast<int>(at + 1);
}

std::int32_t ToInteger(std::string_view text, std::int32_t fallback) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= n) return fallback;

    bool hex = false;
    if (text[i] == '$' || text[i] == 'x' || text[i] == 'X') {
        hex = true;
        ++i;
    } else if (text[i] == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i >= n) return fallback;  // a sign or a prefix without digits

    std::uint64_t value = 0;
    if (hex) {
        for (; i < n; ++i) {
            const int d = HexDigit(text[i]);
            if (d < 0) return fallback;
            value = value * 16 + static_cast<std::uint64_t>(d);
            if (value > 0xFFFFFFFFu) return fallback;
        }
        // A 32-bit pattern: FFFFFFFF is -1; a minus sign negates within 32 bits.
        std::uint32_t bits = static_cast<std::uint32_t>(value);
        if (negative) bits = 0u - bits;
        return static_cast<std::int32_t>(bits);
    }
    for (; i < n; ++i) {
        if (!IsDigit(text[i])) return fallback;
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (value > 2147483648u) return fallback;
    }
    if (negative) return static_cast<std::int32_t>(-static_cast<std::int64_t>(value));
    if (value > 2147483647u) return fallback;
    return static_cast<std::int32_t>(value);
}

std::optional<double> ReadNumber(std::string_view text) {
    const std::string t = TrimEnds(ToHalfWidth(text));
    if (t.empty()) return 0.0;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double plain = ToNumber(t, nan);
    if (!std::isnan(plain)) return plain;

    const char group = Locale().thousandsSeparator;
    const char decimal = Locale().decimalSeparator;
    if (group == '\0' || t.find(group) == std::string::npos) return std::nullopt;
    std::size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
    const std::size_t end = decimal != '\0' ? std::min(t.find(decimal, i), t.size()) : t.size();
    // The integer part: 1 to 3 digits, then groups of a separator and 3 digits.
    std::size_t lead = 0;
    while (i + lead < end && IsDigit(t[i + lead])) ++lead;
    if (lead < 1 || lead > 3) return std::nullopt;
    for (std::size_t k = i + lead; k < end; k += 4) {
        if (k + 4 > end || t[k] != group || !IsDigit(t[k + 1]) || !IsDigit(t[k + 2]) || !IsDigit(t[k + 3]))
            return std::nullopt;
    }
    if (t.find(group, end) != std::string::npos) return std::nullopt;
    std::string plainText;
    for (char c : t)
        if (c != group) plainText += c;
    const double grouped = ToNumber(plainText, nan);
    if (std::isnan(grouped)) return std::nullopt;
    return grouped;
}

double ToNumber(std::string_view text, double fallback) {
    const char decimal = Locale().decimalSeparator;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

    // The digits are copied into the C form ("digits.digits e exponent") and read
    // with from_chars, which rounds correctly: the nearest double, never one off
    // as an extended-precision sum and scaling could be.
    std::string c;
    c.reserve(n - i + 8);
    bool taken = false;
    std::size_t significant = 0;  // digits from the first that is not 0
    auto digit = [&](char d) {
        if (significant > 0 || d != '0') ++significant;
        c += d;
    };
    while (i < n && IsDigit(text[i])) {
        digit(text[i++]);
        taken = true;
    }
    // A zero-byte separator setting means the locale has none: no fraction part.
    std::size_t integerDigits = significant;
    if (decimal != '\0' && i < n && text[i] == decimal) {
        taken = true;
        ++i;
        if (c.empty()) c += '0';
        c += '.';
        while (i < n && IsDigit(text[i])) digit(text[i++]);
    }
    if (!taken) return fallback;
    if (c == ".") c = "0";

    long long exponent = 0;
    if (i < n && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        bool negativeExponent = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
        // Reading stops right after the digit that brings the exponent to 500:
        // "1E5000" leaves a digit behind and so is not a number.
        while (i < n && IsDigit(text[i]) && exponent < 500) exponent = exponent * 10 + (text[i++] - '0');
        if (negativeExponent) exponent = -exponent;
    }
    while (i < n && text[i] == ' ') ++i;
    if (i != n) return fallback;
    // More whole digits than an extended-precision number holds were never a number.
    if (integerDigits > 4932) return fallback;

    c += 'e';
    c += std::to_string(exponent);
    double value = 0;
    const auto r = std::from_chars(c.data(), c.data() + c.size(), value);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large for a double overflows; too small is 0. The first digit that is
        // not 0 tells which: its place is the integer digits plus the exponent.
        const std::size_t lead = c.find_first_not_of("0.");
        const std::size_t point = c.find('.');
        const long long wholeDigits = static_cast<long long>(point == std::string::npos ? c.find('e') : point);
        const long long place = lead < point ? wholeDigits - static_cast<long long>(lead) + exponent
                                             : -static_cast<long long>(lead - point) + 1 + exponent;
        if (place > 0) throw Error(ErrorKind::Overflow, "Floating point overflow");
        value = 0;
    } else if (r.ec != std::errc() || !std::isfinite(value)) {
        return fallback;
    }
    return negative ? -value : value;
}

std::string ToDecimalText(std::int32_t n) { return std::to_string(n); }

std::int32_t ValueToInteger(const Value& value) {
    if (const auto* i = std::get_if<std::int32_t>(&value)) return *i;
    const char* type = "Null";
    if (const auto* d = std::get_if<double>(&value)) {
        // An integer field never holds one, but a whole double in range is its number.
        if (std::isfinite(*d) && *d == std::nearbyint(*d) && *d >= -2147483648.0 && *d <= 2147483647.0)
            return static_cast<std::int32_t>(*d);
        type = "Double";
    } else if (const auto* s = std::get_if<std::string>(&value)) {
        // Integer text converts; two different fallbacks tell "0" from no number.
        const std::int32_t a = ToInteger(*s, 0);
        if (a == ToInteger(*s, 1)) return a;
        type = "String";
    }
    throw Error(ErrorKind::VariantTypeCastError,
                std::string("Could not convert variant of type (") + type + ") into type (Integer)");
}

std::string ToHalfWidth(std::string_view text) {
    // The mapped text ends at its first zero byte, as a C string would.
    const std::size_t zero = text.find('\0');
    if (zero != std::string_view::npos) text = text.substr(0, zero);

    const auto& table = HalfWidthTable();
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (cp950::IsLeadByte(b) && i + 1 < text.size() &&
            cp950::IsTrailByte(static_cast<unsigned char>(text[i + 1]))) {
            const auto t = static_cast<unsigned char>(text[i + 1]);
            if (const unsigned char ascii = table[static_cast<unsigned>(b) << 8 | t])
                out.push_back(static_cast<char>(ascii));
            else
                out.append(text.substr(i, 2));
            i += 2;
        } else {
            out.push_back(static_cast<char>(b));
            ++i;
        }
    }
    // The mapping has room for 255 bytes; longer results are cut at a character.
    if (out.size() > 255) out.resize(cp950::CharBoundary(out, 255));
    return out;
}

Moment CurrentLocalTime() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % std::chrono::seconds(1);
    std::tm local{};
    localtime_r(&seconds, &local);
    Moment m;
    m.year = local.tm_year + 1900;
    m.month = local.tm_mon + 1;
    m.day = local.tm_mday;
    m.hour = local.tm_hour;
    m.minute = local.tm_min;
    m.second = local.tm_sec;
    // to_time_t truncates towards zero; before 1970 the remainder would be negative.
    m.millisecond = static_cast<int>(ms.count() < 0 ? ms.count() + 1000 : ms.count());
    return m;
}

std::string DateStamp(const Moment& m) {
    const char separator = Locale().dateSeparator;
    char year[16];
    std::snprintf(year, sizeof year, "%04d", m.year);
    std::string out(year);
    if (separator != '\0') out.push_back(separator);
    AppendTwoDigits(out, m.month);
    if (separator != '\0') out.push_back(separator);
    AppendTwoDigits(out, m.day);
    return out;
}

std::string TimeOfDayStamp(const Moment& m) {
    const char separator = Locale().timeSeparator;
    std::string out;
    AppendTwoDigits(out, m.hour);
    if (separator != '\0') out.push_back(separator);
    AppendTwoDigits(out, m.minute);
    if (separator != '\0') out.push_back(separator);
    AppendTwoDigits(out, m.second);
    return out;
}

bool FileIsPresent(std::string_view path) {
    if (path.empty()) return false;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path p{std::string(path)};
    // The entry itself counts (a link whose target is gone is still an entry);
    // a link to a folder is a folder.
    if (!fs::exists(fs::symlink_status(p, ec))) return false;
    return !fs::is_directory(fs::status(p, ec));
}

std::string FloatText(double value) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    if (value == 0.0) return "0";

    char buf[48];
    // Whole numbers below 1E15 are their digits: the common case of sheet cells.
    if (std::trunc(value) == value && std::fabs(value) < 1e15) {
        const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(value));
        return std::string(buf, r.ptr);
    }

    // 15 significant digits, correctly rounded and independent of the C locale. When
    // the shortest text that reads back as the same double has at most 15 digits it
    // is that rounding too (a normal double is closer to it than half the spacing
    // of 15-digit decimals), and it is much cheaper to get. Subnormals have too few
    // bits for that argument and always take the rounded path.
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    const bool negative = sci.front() == '-';
    std::size_t e = sci.find('e');
    const std::size_t shortestDigits = e - (negative ? 1 : 0) - (e > (negative ? 2u : 1u) ? 1 : 0);
    if (shortestDigits > 15 || std::fabs(value) < std::numeric_limits<double>::min()) {
        r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
        sci = std::string_view(buf, static_cast<std::size_t>(r.ptr - buf));
        e = sci.find('e');
    }
    char digits[20];
    std::size_t nd = 0;
    for (std::size_t i = negative ? 1 : 0; i < e; ++i)
        if (IsDigit(sci[i])) digits[nd++] = sci[i];
    while (nd > 1 && digits[nd - 1] == '0') --nd;
    int exponent = 0;
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);

    const char decimal = Locale().decimalSeparator != '\0' ? Locale().decimalSeparator : '.';
    char out[48];
    std::size_t n = 0;
    auto put = [&](char c) { out[n++] = c; };
    if (negative) put('-');
    if (exponent >= 15 || exponent < -4) {
        put(digits[0]);
        if (nd > 1) {
            put(decimal);
            for (std::size_t i = 1; i < nd; ++i) put(digits[i]);
        }
        put('E');
        n = static_cast<std::size_t>(std::to_chars(out + n, out + sizeof out, exponent).ptr - out);
    } else if (exponent >= 0) {
        const auto intDigits = static_cast<std::size_t>(exponent) + 1;
        for (std::size_t i = 0; i < intDigits; ++i) put(i < nd ? digits[i] : '0');
        if (nd > intDigits) {
            put(decimal);
            for (std::size_t i = intDigits; i < nd; ++i) put(digits[i]);
        }
    } else {
        put('0');
        put(decimal);
        for (int i = 0; i < -exponent - 1; ++i) put('0');
        for (std::size_t i = 0; i < nd; ++i) put(digits[i]);
    }
    return std::string(out, n);
}

}  // namespace core
