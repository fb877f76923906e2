// The cell-value helpers that the xlsx, ods and SpreadsheetML readers share.
#include "sheet/CellValues.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include "core/Cp950.h"
#include "core/Error.h"
#include "sheet/Refusal.h"
#include "sheet/SheetBuilder.h"
#include "sheet/Xml.h"

namespace sheet {

namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && xml::IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && xml::IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Reads exactly `width` digits (or, with width 0, one or more) as a number.
bool Digits(std::string_view& text, int width, int& value) {
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9' && (width == 0 || n < static_cast<std::size_t>(width)))
        ++n;
    if (n == 0 || (width != 0 && n != static_cast<std::size_t>(width)) || n > 9) return false;
    value = 0;
    for (std::size_t i = 0; i < n; ++i) value = value * 10 + (text[i] - '0');
    text.remove_prefix(n);
    return true;
}

bool Take(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

// "hh:mm[:ss[.fff]]" as a fraction of a day.
bool ParseTime(std::string_view& text, double& fraction) {
    int hour = 0, minute = 0, second = 0;
    if (!Digits(text, 2, hour) || !Take(text, ':') || !Digits(text, 2, minute)) return false;
    double fractionOfSecond = 0;
    if (Take(text, ':')) {
        if (!Digits(text, 2, second)) return false;
        if (!text.empty() && (text.front() == '.' || text.front() == ',')) {
            text.remove_prefix(1);
            double scale = 0.1;
            std::size_t n = 0;
            while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
                fractionOfSecond += (text[n] - '0') * scale;
                scale /= 10;
                ++n;
            }
            if (n == 0) return false;
            text.remove_prefix(n);
        }
    }
    if (hour > 24 || minute > 59 || second > 60) return false;
    fraction = (hour * 3600.0 + minute * 60.0 + second + fractionOfSecond) / 86400.0;
    return true;
}

// A time zone suffix ("Z", "+08:00", "-0500") or nothing.
bool ZoneOrEnd(std::string_view text) {
    if (text.empty()) return true;
    if (text == "Z" || text == "z") return true;
    if (text.front() != '+' && text.front() != '-') return false;
    text.remove_prefix(1);
    int h = 0, m = 0;
    if (!Digits(text, 2, h)) return false;
    Take(text, ':');
    if (!text.empty() && !Digits(text, 2, m)) return false;
    return text.empty();
}

}  // namespace

void TextBudget::exceeded() {
    throw SheetRefusal(Refusal::TooLarge, "the sheet's cell texts exceed " + std::to_string(kMaxBytes >> 20) + " MB");
}

namespace {

// The CP950 bytes of every BMP character, taken from the converter itself at first
// use, so that cells of Chinese text are converted by look-up instead of by a
// converter call each. An entry is (length << 16 | first byte << 8 | second byte);
// a few characters have no bytes at all (the converter drops U+00AD). kLost marks
// the characters whose bytes do not read back as the character: those CP950 lacks
// ("?"), those dropped, and those written with another character's code.
constexpr std::uint32_t kLost = 1u << 24;
constexpr std::uint32_t kLengthMask = 0xFFu;

struct Cp950Table {
    std::array<std::uint32_t, 0x10000> bytes{};
    bool usable = false;
};

bool IsSurrogate(std::uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

const Cp950Table& TheCp950Table() {
    static const std::unique_ptr<Cp950Table> table = [] {
        auto t = std::make_unique<Cp950Table>();
        for (std::uint32_t cp = 0; cp < 0x80; ++cp) t->bytes[cp] = 1u << 16 | cp;
        for (std::uint32_t cp = 0xD800; cp <= 0xDFFF; ++cp) t->bytes[cp] = kLost | 1u << 16 | '?';
        // One converter call for all the others: each character followed by a line
        // end, which no CP950 byte of a character above U+007F can be, so the
        // bytes between two line ends are that character's.
        std::u16string all;
        all.reserve(std::size_t{2} * 0x10000);
        for (std::uint32_t cp = 0x80; cp < 0x10000; ++cp) {
            if (IsSurrogate(cp)) continue;
            all += static_cast<char16_t>(cp);
            all += u'\n';
        }
        const std::string bytes = core::cp950::FromUtf16(all);
        bool usable = true;
        std::size_t i = 0;
        for (std::uint32_t cp = 0x80; cp < 0x10000; ++cp) {
            if (IsSurrogate(cp)) continue;
            const std::size_t nl = bytes.find('\n', i);
            if (nl == std::string::npos || nl - i > 2) {
                usable = false;
                break;
            }
            const std::size_t length = nl - i;
            std::uint32_t entry = static_cast<std::uint32_t>(length) << 16;
            if (length == 1) entry |= static_cast<unsigned char>(bytes[i]);
            if (length == 2)
                entry |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 8 |
                         static_cast<unsigned char>(bytes[i + 1]);
            t->bytes[cp] = entry;
            i = nl + 1;
        }
        t->usable = usable && i == bytes.size();
        if (!t->usable) return t;
        // The bytes read back the same way, character by character (a line end
        // never continues a double-byte character): what does not come back as its
        // own character is lost.
        const std::u16string back = core::cp950::ToUtf16(bytes);
        std::size_t k = 0;
        for (std::uint32_t cp = 0x80; cp < 0x10000; ++cp) {
            if (IsSurrogate(cp)) continue;
            const std::size_t nl = back.find(u'\n', k);
            if (nl == std::u16string::npos) {
                t->usable = false;
                break;
            }
            if (nl - k != 1 || back[k] != static_cast<char16_t>(cp)) t->bytes[cp] |= kLost;
            k = nl + 1;
        }
        return t;
    }();
    return *table;
}

}  // namespace

bool Cp950TableInUse() { return TheCp950Table().usable; }

namespace {

// Eight bytes at p, all ASCII.
bool AsciiWord(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return (word & 0x8080808080808080u) == 0;
}

// The table's conversion of [p, end) at o (o <= p); stops at the first malformed
// sequence, where it leaves p. Returns the end of what was written; the entries of
// the characters met are or-ed into `met` (kLost tells a loss).
char* TableCp950(const Cp950Table& table, char* o, const unsigned char*& p, const unsigned char* end,
                 std::uint32_t& met) {
    while (p < end) {
        const unsigned c = *p;
        if (c < 0x80) {
            // ASCII goes over a word at a time where it can.
            if (end - p >= 8 && AsciiWord(p)) {
                std::memmove(o, p, 8);
                o += 8;
                p += 8;
            } else {
                *o++ = static_cast<char>(c);
                ++p;
            }
            continue;
        }
        std::uint32_t cp = 0;
        std::size_t n = 0;
        // Three bytes first: Chinese text is made of them.
        if (c >= 0xE0 && c <= 0xEF && end - p >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
            cp = (c & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
            n = (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) ? 3 : 0;
        } else if (c >= 0xC2 && c <= 0xDF && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
            cp = (c & 0x1F) << 6 | (p[1] & 0x3F);
            n = 2;
        } else if (c >= 0xF0 && c <= 0xF4 && end - p >= 4 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80 &&
                   (p[3] & 0xC0) == 0x80) {
            cp = (c & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F);
            n = (cp >= 0x10000 && cp <= 0x10FFFF) ? 4 : 0;
        }
        if (n == 0) return o;  // malformed: the caller decides
        p += n;
        if (cp >= 0x10000) {
            *o++ = '?';  // CP950 has nothing beyond the BMP
            met |= kLost;
            continue;
        }
        const std::uint32_t entry = table.bytes[cp];
        met |= entry;
        const std::uint32_t length = entry >> 16 & kLengthMask;
        if (length == 2) *o++ = static_cast<char>(entry >> 8 & 0xFF);
        if (length >= 1) *o++ = static_cast<char>(entry & 0xFF);
    }
    return o;
}

}  // namespace

namespace {

// The converter's CP950 for `utf8` appended to `out`; whether it lost characters,
// by reading it back.
bool ConverterCp950(std::string& out, std::string_view utf8) {
    const std::string cp950 = core::cp950::FromUtf8(utf8);
    out += cp950;
    return core::cp950::ToUtf8(cp950) != utf8;
}

}  // namespace

bool AppendCp950(std::string& out, std::string_view utf8) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    const auto* ascii = p;
    while (ascii < end && *ascii < 0x80) ++ascii;
    if (ascii == end) {
        out.append(utf8);
        return false;
    }
    const Cp950Table& table = TheCp950Table();
    if (!table.usable) return ConverterCp950(out, utf8);
    // CP950 never takes more bytes than UTF-8 for the same text: the bytes are
    // written in place and the text cut to its length at the end.
    const std::size_t start = out.size();
    out.resize(start + utf8.size());
    char* o = out.data() + start;
    const std::size_t asciiRun = static_cast<std::size_t>(ascii - p);
    std::memcpy(o, utf8.data(), asciiRun);
    o += asciiRun;
    p = ascii;
    std::uint32_t met = 0;
    o = TableCp950(table, o, p, end, met);
    if (p != end) {
        // Malformed UTF-8: the converter's own handling, for the whole text.
        out.resize(start);
        out += core::cp950::FromUtf8(utf8);
        return true;
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return (met & kLost) != 0;
}

char* WriteCp950(char* out, std::string_view utf8) {
    bool lost = false;
    return WriteCp950(out, utf8, lost);
}

char* WriteCp950(char* out, std::string_view utf8, bool& lost) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    const Cp950Table& table = TheCp950Table();
    std::uint32_t met = 0;
    if (table.usable) out = TableCp950(table, out, p, end, met);
    lost = (met & kLost) != 0;
    if (p == end) return out;
    lost = lost || Cp950Loses(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)));
    // The converter takes the rest (from a malformed sequence on, or all of it
    // without the table); it converts character by character, so the part the
    // table did is what it would have given. Its result is a copy, so it may land
    // on its own source.
    const std::string rest =
        core::cp950::FromUtf8(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)));
    return std::copy(rest.begin(), rest.end(), out);
}

namespace {

struct TransliteratorDeleter {
    void operator()(icu::Transliterator* t) const { delete t; }
};

// ICU's Simplified-to-Traditional transliteration, one per thread (creating it
// reads its rules, which costs far more than a text).
icu::Transliterator* HansToHant() {
    thread_local const std::unique_ptr<icu::Transliterator, TransliteratorDeleter> t = [] {
        UErrorCode err = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator, TransliteratorDeleter> made(
            icu::Transliterator::createInstance("Hans-Hant", UTRANS_FORWARD, err));
        if (U_FAILURE(err)) made.reset();
        return made;
    }();
    return t.get();
}

bool HasNonAscii(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace

std::string ToTraditional(std::string_view utf8) {
    icu::Transliterator* t = HansToHant();
    if (t == nullptr || !HasNonAscii(utf8)) return std::string(utf8);
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    t->transliterate(text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Whether the UTF-8 text may hold a Chinese character (a lead byte of U+3000 to
// U+9FFF, of the compatibility ideographs or beyond the BMP): only those have
// Traditional forms to give. A look at lead bytes, so that a sheet of other text
// CP950 lacks (Latin-1 read as UTF-8 by some program) costs no transliteration.
bool MayHoldHan(std::string_view utf8) {
    return std::any_of(utf8.begin(), utf8.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b >= 0xE3 && b <= 0xE9) || b == 0xEF || b >= 0xF0;
    });
}

TextLoss AppendHeldCp950(std::string& out, std::string_view utf8, bool simplified) {
    const std::size_t start = out.size();
    const bool lost = AppendCp950(out, utf8);
    if (!lost && !(simplified && HasNonAscii(utf8))) return TextLoss::None;
    if (!MayHoldHan(utf8)) return lost ? TextLoss::Lost : TextLoss::None;
    const std::string traditional = ToTraditional(utf8);
    if (!lost && traditional == utf8) return TextLoss::None;
    out.resize(start);
    return AppendCp950(out, traditional) ? TextLoss::Lost : TextLoss::Converted;
}

namespace {

// The UTF-8 sequence at p (p[0] >= 0x80, `left` bytes from p on): its length and
// code point when valid (strict: no overlong forms, no surrogates, at most
// U+10FFFF), else 0 with `bad` the length of the malformed piece there, at least 1.
std::size_t Utf8Sequence(const unsigned char* p, std::size_t left, std::uint32_t& cp, std::size_t& bad) {
    const unsigned char c = p[0];
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0Fu;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07u;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    std::size_t k = 1;
    for (; k < len && k < left; ++k) {
        if (p[k] < lo || p[k] > hi) break;
        cp = cp << 6 | (p[k] & 0x3Fu);
        lo = 0x80;
        hi = 0xBF;
    }
    if (k == len) return len;
    bad = k;
    return 0;
}

void PutUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr std::uint32_t kReplacement = 0xFFFD;

}  // namespace

bool Cp950Loses(std::string_view utf8) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    while (p < end && *p < 0x80) ++p;
    if (p == end) return false;
    const Cp950Table& table = TheCp950Table();
    if (!table.usable) {
        std::string ignored;
        return ConverterCp950(ignored, utf8);
    }
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        std::uint32_t cp = 0;
        std::size_t bad = 0;
        const std::size_t n = Utf8Sequence(p, static_cast<std::size_t>(end - p), cp, bad);
        if (n == 0 || cp >= 0x10000 || (table.bytes[cp] & kLost) != 0) return true;
        p += n;
    }
    return false;
}

bool Cp950Loses(std::u16string_view utf16) {
    std::size_t i = 0;
    while (i < utf16.size() && utf16[i] < 0x80) ++i;
    if (i == utf16.size()) return false;
    const Cp950Table& table = TheCp950Table();
    if (!table.usable) return core::cp950::ToUtf16(core::cp950::FromUtf16(utf16)) != utf16;
    for (; i < utf16.size(); ++i) {
        // Surrogates, paired (beyond the BMP) or not, are lost as well.
        if ((table.bytes[utf16[i]] & kLost) != 0) return true;
    }
    return false;
}

void AppendUtf8(std::string& out, std::u16string_view utf16) {
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        std::uint32_t cp = utf16[i];
        if (IsSurrogate(cp)) {
            if (cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10 | (utf16[i + 1] - 0xDC00u));
                ++i;
            } else {
                cp = kReplacement;
            }
        }
        PutUtf8(out, cp);
    }
}

void AppendMendedUtf8(std::string& out, std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    const auto* run = p;  // start of the valid bytes not yet copied
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        std::uint32_t cp = 0;
        std::size_t bad = 0;
        const std::size_t n = Utf8Sequence(p, static_cast<std::size_t>(end - p), cp, bad);
        if (n != 0) {
            p += n;
            continue;
        }
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        PutUtf8(out, kReplacement);
        p += bad;
        run = p;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
}

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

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

std::optional<double> ParseNumber(std::string_view text) {
    text = Trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // Decimal syntax only: [-]digits[.digits][(e|E)[+|-]digits], a digit on either
    // side of the point. from_chars would take "inf", "nan" and "infinity" too.
    // On the way, the decimal exponent of the first nonzero digit: it tells a
    // number too small for a double from one too large.
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (i < n && text[i] == '-') ++i;
    long long magnitude = 0;  // the first nonzero digit stands for 10^magnitude
    bool nonzero = false, anyDigit = false;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        anyDigit = true;
        if (nonzero)
            ++magnitude;
        else
            nonzero = text[i] != '0';
    }
    if (i < n && text[i] == '.') {
        for (++i; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
            anyDigit = true;
            if (!nonzero) {
                --magnitude;
                nonzero = text[i] != '0';
            }
        }
    }
    if (!anyDigit) return std::nullopt;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const bool negative = i < n && text[i] == '-';
        if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
        if (i == n) return std::nullopt;
        long long exponent = 0;
        for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
            if (exponent < 1000000) exponent = exponent * 10 + (text[i] - '0');
        magnitude += negative ? -exponent : exponent;
    }
    if (i != n) return std::nullopt;

    // from_chars is correctly rounded: the nearest double, ties to even.
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + n, value);
    if (ec == std::errc::result_out_of_range && end == text.data() + n) {
        // Too small underflows to 0, as a spreadsheet reads it; too large is no number.
        if (magnitude < 0) return 0.0;
        return std::nullopt;
    }
    if (ec != std::errc() || end != text.data() + n) return std::nullopt;
    return value;
}

double DaySerial(int year, int month, int day) {
    using namespace std::chrono;
    const auto days =
        (sys_days{std::chrono::year{year} / month / day} - sys_days{std::chrono::year{1899} / December / 30}).count();
    // The 1900 system counts a 1900-02-29 that never was: days before it sit one
    // serial lower than the plain count, down to 1899-12-31, its day 0.
    if (days >= 1 && days <= 60) return static_cast<double>(days - 1);
    return static_cast<double>(days);
}

std::optional<double> ParseIsoDate(std::string_view text) {
    text = Trim(text);
    double fraction = 0;
    if (Take(text, 'T') || (text.size() > 2 && text[2] == ':')) {
        if (!ParseTime(text, fraction) || !ZoneOrEnd(text)) return std::nullopt;
        return fraction;
    }
    int year = 0, month = 0, day = 0;
    const bool negative = Take(text, '-');
    if (!Digits(text, 0, year) || !Take(text, '-') || !Digits(text, 2, month) || !Take(text, '-') ||
        !Digits(text, 2, day))
        return std::nullopt;
    if (negative || year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return std::nullopt;
    using namespace std::chrono;
    const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                             std::chrono::day{static_cast<unsigned>(day)}};
    if (!ymd.ok()) return std::nullopt;
    if (!text.empty() && (text.front() == 'T' || text.front() == ' ')) {
        text.remove_prefix(1);
        if (!ParseTime(text, fraction)) return std::nullopt;
    }
    if (!ZoneOrEnd(text)) return std::nullopt;
    return DaySerial(year, month, day) + fraction;
}

}  // namespace sheet
