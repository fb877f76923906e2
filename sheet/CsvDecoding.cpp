// UTF-8 and UTF-16 text files to CP950, for the text reader: valid UTF-8 through
// the table taken from the converter (AppendCp950), anything else through the
// converter itself, piece by piece.
#include "sheet/CsvDecoding.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/Cp950.h"
#include "sheet/CellValues.h"

namespace sheet {

namespace {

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

// Valid UTF-8 to CP950, through the look-up table the XML readers use.
std::string ValidUtf8ToCp950(std::string_view utf8) {
    std::string out;
    AppendCp950(out, utf8);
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

}  // namespace

DecodedText DecodeToCp950(std::string_view bytes) {
    DecodedText decoded;
    std::string& text = decoded.cp950;
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        text = Utf8ToCp950(bytes.substr(3));
    } else if (bytes.starts_with("\xFF\xFE")) {
        text = Utf16ToCp950(bytes.substr(2), false);
        decoded.utf16 = true;
    } else if (bytes.starts_with("\xFE\xFF")) {
        text = Utf16ToCp950(bytes.substr(2), true);
        decoded.utf16 = true;
    } else {
        bool nonAscii = false;
        if (IsUtf8(bytes, nonAscii) && nonAscii)
            text = ValidUtf8ToCp950(bytes);
        else
            text.assign(bytes);
    }
    return decoded;
}

}  // namespace sheet
