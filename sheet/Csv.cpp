// The text-file reader: CSV, TSV and other delimited text, in UTF-8, UTF-16 or
// CP950, read the way the spreadsheet application reads them, with one fault
// mended: digit codes with a leading zero or more than 15 digits stay text.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Cp950.h"
#include "core/Text.h"
#include "core/Locale.h"
#include "sheet/Readers.h"

namespace sheet {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsTrailByte(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE); }

// Length of the CP950 character at text[i]: 2 for a lead byte with its trail
// byte, else 1. Separators and quotes are matched only at character starts,
// because a trail byte can equal an ASCII byte (許 is B3 5C, a separator "|" is 7C).
std::size_t CharLength(std::string_view text, std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (core::cp950::IsLeadByte(b) && i + 1 < text.size() &&
        IsTrailByte(static_cast<unsigned char>(text[i + 1])))
        return 2;
    return 1;
}

// Strict UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool IsUtf8(std::string_view s, bool& nonAscii) {
    nonAscii = false;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        nonAscii = true;
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (i + len > n) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
        i += len;
    }
    return true;
}

// The conversions go piece by piece: converting a whole file at once would hold
// a UTF-16 copy of it and an output buffer of twice its size besides.
constexpr std::size_t kPiece = 1 << 20;

constexpr std::uint16_t kNoBytes = 0xFFFF;

// The CP950 bytes of every character of the Basic Multilingual Plane, one or two
// bytes in a 16-bit value (below 0x100: one byte; kNoBytes: none), taken from the converter in
// one call: each character followed by a line end, which no CP950 byte of a
// character above U+007F can be.
const std::vector<std::uint16_t>& Cp950Table() {
    static const std::vector<std::uint16_t> table = [] {
        std::u16string all;
        all.reserve(2 * 0x10000);
        for (unsigned u = 0x80; u < 0x10000; ++u) {
            if (u >= 0xD800 && u <= 0xDFFF) continue;
            all += static_cast<char16_t>(u);
            all += u'\n';
        }
        const std::string bytes = core::cp950::FromUtf16(all);
        std::vector<std::uint16_t> t(0x10000, '?');
        for (unsigned u = 0; u < 0x80; ++u) t[u] = static_cast<std::uint16_t>(u);
        std::size_t i = 0;
        for (unsigned u = 0x80; u < 0x10000 && i < bytes.size(); ++u) {
            if (u >= 0xD800 && u <= 0xDFFF) continue;
            const std::size_t nl = bytes.find('\n', i);
            if (nl == std::string::npos) break;
            const auto b0 = static_cast<unsigned char>(bytes[i]);
            if (nl == i) t[u] = kNoBytes;  // left out (default-ignorable characters)
            else if (nl - i == 1) t[u] = b0;
            else if (nl - i == 2) t[u] = static_cast<std::uint16_t>(b0 << 8 | static_cast<unsigned char>(bytes[i + 1]));
            i = nl + 1;
        }
        return t;
    }();
    return table;
}

// Valid UTF-8 to CP950 through the table; the result is never longer than the input.
std::string ValidUtf8ToCp950(std::string_view utf8) {
    const std::vector<std::uint16_t>& table = Cp950Table();
    std::string out;
    out.resize(utf8.size());
    char* o = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    while (p < end) {
        const unsigned c = *p;
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
            ++p;
            continue;
        }
        unsigned u;
        if (c < 0xE0) {
            u = (c & 0x1F) << 6 | (p[1] & 0x3F);
            p += 2;
        } else if (c < 0xF0) {
            u = (c & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
            p += 3;
        } else {  // beyond the BMP: CP950 has none of these
            *o++ = '?';
            p += 4;
            continue;
        }
        const std::uint16_t v = table[u];
        if (v == kNoBytes) continue;
        if (v >= 0x100) *o++ = static_cast<char>(v >> 8);
        *o++ = static_cast<char>(v & 0xFF);
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

// UTF-8 to CP950; malformed UTF-8 goes through the converter, piece by piece.
std::string Utf8ToCp950(std::string_view utf8) {
    bool nonAscii = false;
    if (IsUtf8(utf8, nonAscii)) return nonAscii ? ValidUtf8ToCp950(utf8) : std::string(utf8);
    std::string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        std::size_t cut = std::min(kPiece, utf8.size());
        if (cut < utf8.size()) {
            // At a line end, else before a character's first byte.
            const std::size_t nl = utf8.rfind('\n', cut - 1);
            if (nl != std::string_view::npos && nl > cut / 2) {
                cut = nl + 1;
            } else {
                while (cut > 1 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
            }
        }
        out += core::cp950::FromUtf8(utf8.substr(0, cut));
        utf8.remove_prefix(cut);
    }
    return out;
}

std::string Utf16ToCp950(std::string_view bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size());
    std::u16string units;
    std::size_t i = 0;
    const std::size_t count = bytes.size() / 2;  // an odd last byte is dropped
    while (i < count) {
        std::size_t end = std::min(count, i + kPiece / 2);
        units.clear();
        for (std::size_t k = i; k < end; ++k) {
            const auto b0 = static_cast<unsigned char>(bytes[2 * k]);
            const auto b1 = static_cast<unsigned char>(bytes[2 * k + 1]);
            units += static_cast<char16_t>(bigEndian ? (b0 << 8 | b1) : (b1 << 8 | b0));
        }
        // Never between the two halves of a surrogate pair.
        if (end < count && units.size() > 1 && units.back() >= 0xD800 && units.back() <= 0xDBFF) {
            units.pop_back();
            --end;
        }
        out += core::cp950::FromUtf16(units);
        i = end;
    }
    return out;
}

std::string_view TrimSpaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// A field of digits alone that starts with 0 (and has more than one digit) or has
// more than 15 digits is a code: the spreadsheet application would drop its
// leading zeros or its last digits.
bool CsvFieldIsCode(std::string_view field) {
    const std::string_view t = TrimSpaces(field);
    if (t.empty() || !std::all_of(t.begin(), t.end(), IsDigit)) return false;
    return (t.size() > 1 && t[0] == '0') || t.size() > 15;
}

// True when the field (spaces around aside) is a number already written as the
// grid writes numbers (core::FloatText): an optional minus, no leading zeros, no
// trailing zeros after the decimal separator, at most 15 significant digits, and
// neither large nor small enough for exponent form. Such a field is its own
// number text, without the trip through a double.
bool IsNumberText(std::string_view t, char decimal) {
    std::size_t i = 0;
    if (i < t.size() && t[i] == '-') ++i;
    const std::size_t intStart = i;
    while (i < t.size() && IsDigit(t[i])) ++i;
    const std::size_t intDigits = i - intStart;
    if (intDigits == 0 || (intDigits > 1 && t[intStart] == '0')) return false;
    std::size_t significant = t[intStart] == '0' ? 0 : intDigits;
    if (i < t.size()) {
        if (t[i] != decimal) return false;
        const std::size_t fracStart = ++i;
        while (i < t.size() && IsDigit(t[i])) ++i;
        if (i != t.size() || i == fracStart || t[i - 1] == '0') return false;
        if (significant == 0) {
            std::size_t zeros = 0;
            while (t[fracStart + zeros] == '0') ++zeros;
            if (zeros >= 4) return false;  // below 0.0001: exponent form
            significant = i - fracStart - zeros;
        } else {
            significant += i - fracStart;
        }
    } else if (significant == 0) {
        return intStart == 0;  // "0", but not "-0"
    }
    return significant <= 15;
}

// The number a spreadsheet application reads from a typed field: spaces around,
// a sign, digits with the locale's thousands grouping (groups of three), a decimal
// part with the locale's decimal separator, an exponent, a trailing percent.
bool CsvFieldNumber(std::string_view field, double& value) {
    const core::LocaleSettings& loc = core::Locale();
    std::string_view t = TrimSpaces(field);
    if (t.empty() || t.size() > 400) return false;

    // The number in C form for from_chars: at most every byte of t, plus "0".
    char plainBuf[416];
    std::size_t plainLen = 0;
    const auto put = [&](char c) { plainBuf[plainLen++] = c; };
    std::size_t i = 0;
    bool negative = false;
    if (t[i] == '+' || t[i] == '-') {
        negative = t[i] == '-';
        ++i;
    }
    std::size_t intDigits = 0, groupDigits = 0;
    bool grouped = false;
    while (i < t.size()) {
        if (IsDigit(t[i])) {
            put(t[i]);
            ++intDigits;
            ++groupDigits;
            ++i;
        } else if (t[i] == loc.thousandsSeparator && loc.thousandsSeparator != loc.decimalSeparator) {
            // 1,234,567: the first group 1 to 3 digits, every further group 3.
            if (groupDigits == 0 || (grouped ? groupDigits != 3 : groupDigits > 3)) return false;
            grouped = true;
            groupDigits = 0;
            ++i;
        } else {
            break;
        }
    }
    if (grouped && groupDigits != 3) return false;
    std::size_t fracDigits = 0;
    if (i < t.size() && t[i] == loc.decimalSeparator) {
        put('.');
        ++i;
        while (i < t.size() && IsDigit(t[i])) {
            put(t[i]);
            ++fracDigits;
            ++i;
        }
    }
    if (intDigits + fracDigits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        put('e');
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) put(t[i++]);
        std::size_t expDigits = 0;
        while (i < t.size() && IsDigit(t[i])) {
            put(t[i++]);
            ++expDigits;
        }
        if (expDigits == 0) return false;
    }
    bool percent = false;
    if (i < t.size() && t[i] == '%') {
        percent = true;
        ++i;
    }
    if (i != t.size()) return false;

    double v = 0;
    const auto [end, ec] = std::from_chars(plainBuf, plainBuf + plainLen, v);
    // Beyond the range of a double (1E400, 1E-400) the field stays text.
    if (ec != std::errc() || end != plainBuf + plainLen) return false;
    if (percent) v /= 100;
    if (!std::isfinite(v)) return false;
    if (negative) v = -v;
    if (v == 0) v = 0;  // no negative zero
    value = v;
    return true;
}

}  // namespace

void ReadCsv(std::string_view bytes, std::string_view fileName, SheetBuilder& out) {
    // The encoding: a byte-order mark, else valid UTF-8 with non-ASCII bytes, else CP950.
    std::string text;
    bool utf16 = false;
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        text = Utf8ToCp950(bytes.substr(3));
    } else if (bytes.starts_with("\xFF\xFE")) {
        text = Utf16ToCp950(bytes.substr(2), false);
        utf16 = true;
    } else if (bytes.starts_with("\xFE\xFF")) {
        text = Utf16ToCp950(bytes.substr(2), true);
        utf16 = true;
    } else {
        bool nonAscii = false;
        if (IsUtf8(bytes, nonAscii) && nonAscii)
            text = ValidUtf8ToCp950(bytes);
        else
            text.assign(bytes);
    }
    const std::string_view s = text;

    // The separator: a first line "sep=X" (not a row), else TAB for UTF-16 and
    // .txt/.tsv files, else comma.
    std::string sep = (utf16 || core::EndsWithIgnoringAsciiCase(fileName, ".txt") || core::EndsWithIgnoringAsciiCase(fileName, ".tsv"))
                          ? "\t" : ",";
    std::size_t i = 0;
    if (s.size() >= 5 && (s.substr(0, 4) == "sep=" || s.substr(0, 4) == "SEP=")) {
        const std::size_t len = CharLength(s, 4);
        const std::size_t after = 4 + len;
        const char c = s[4];
        if (c != '\r' && c != '\n' && c != '"' &&
            (after == s.size() || s[after] == '\r' || s[after] == '\n')) {
            sep.assign(s.substr(4, len));
            i = after;
            if (i < s.size() && s[i] == '\r') ++i;
            if (i < s.size() && s[i] == '\n') ++i;
        }
    }

    const std::size_t n = s.size();
    const bool oneByteSeparator = sep.size() == 1;
    const char sepByte = sep[0];
    const auto atSeparator = [&](std::size_t k) {
        return oneByteSeparator ? s[k] == sepByte : s.compare(k, sep.size(), sep) == 0;
    };
    // The end of the field text from k: the next separator or line end at a
    // character start. `stops` marks the bytes that need a closer look.
    bool stops[256] = {};
    stops[static_cast<unsigned char>('\r')] = stops[static_cast<unsigned char>('\n')] = true;
    stops[static_cast<unsigned char>(sepByte)] = true;
    for (int b = 0x81; b < 256; ++b) stops[b] = true;
    const auto fieldEnd = [&](std::size_t k) {
        while (k < n) {
            const auto b = static_cast<unsigned char>(s[k]);
            if (!stops[b]) {
                ++k;
                continue;
            }
            if (b >= 0x81) {
                const std::size_t len = CharLength(s, k);
                if (len == 1 && atSeparator(k)) break;  // a lone high byte as separator
                k += len;
                continue;
            }
            if (b == '\r' || b == '\n' || atSeparator(k)) break;
            ++k;
        }
        return k;
    };

    const char decimal = core::Locale().decimalSeparator;
    std::string quoted;  // the text of a quoted field, its doubled quotes undone
    int row = 0, col = 0;
    const auto emit = [&](std::string_view field) {
        if (field.empty()) return;
        if (row >= SheetBuilder::kMaxRows || col >= SheetBuilder::kMaxCols) {
            out.text(row, col, field);  // refused there with the sheet's limits
            return;
        }
        if (CsvFieldIsCode(field)) {
            out.text(row, col, field);
            return;
        }
        const std::string_view trimmed = TrimSpaces(field);
        if (IsNumberText(trimmed, decimal)) {
            out.text(row, col, trimmed);
            return;
        }
        double v;
        if (CsvFieldNumber(field, v))
            out.number(row, col, v);
        else
            out.text(row, col, field);
    };

    while (i < n) {
        std::string_view field;
        if (s[i] == '"') {
            // RFC 4180: doubled quotes are one quote, separators and line breaks are
            // text; what follows the closing quote up to the separator is kept too.
            quoted.clear();
            ++i;
            std::size_t run = i;  // start of the text not yet copied
            bool closed = false;
            while (i < n) {
                const auto b = static_cast<unsigned char>(s[i]);
                if (b == '"') {
                    quoted.append(s, run, i - run);
                    if (i + 1 < n && s[i + 1] == '"') {
                        quoted += '"';
                        i += 2;
                        run = i;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                i += b >= 0x81 ? CharLength(s, i) : 1;
            }
            if (!closed) quoted.append(s, run, n - run);
            const std::size_t start = i;
            i = fieldEnd(i);
            quoted.append(s, start, i - start);
            field = quoted;
        } else {
            const std::size_t start = i;
            i = fieldEnd(i);
            field = s.substr(start, i - start);
        }
        emit(field);
        if (i >= n) break;
        if (atSeparator(i)) {
            i += sep.size();
            ++col;
        } else {  // CR LF, LF or a lone CR ends the row
            if (s[i] == '\r' && i + 1 < n && s[i + 1] == '\n') ++i;
            ++i;
            ++row;
            col = 0;
        }
    }
}

}  // namespace sheet
