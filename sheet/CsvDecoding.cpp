// Text files to CP950, for the text reader: the encoding's choice, UTF-8 through
// the table taken from the converter (WriteCp950, where the bytes lie), UTF-16
// through the converter itself, piece by piece; and the warnings about what was
// mended.
#include "sheet/CsvDecoding.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Cp950.h"
#include "sheet/CellValues.h"
#include "sheet/ChineseEncoding.h"

namespace sheet {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// The UTF-8 sequence at p (p[0] >= 0x80, `left` bytes from p on): its length when
// it is valid, else 0 with `bad` set to the length of the invalid piece there:
// the bytes that begin a sequence without completing it, at least one. These are
// the pieces the converter (ICU) replaces with one U+FFFD each. Strict: no
// overlong forms, no surrogates, at most U+10FFFF.
std::size_t SequenceAt(const unsigned char* p, std::size_t left, std::size_t& bad) {
    const unsigned char c = p[0];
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
        bad = 1;
        return 0;
    }
    std::size_t k = 1;
    for (; k < len && k < left; ++k) {
        if (p[k] < lo || p[k] > hi) break;
        lo = 0x80;
        hi = 0xBF;
    }
    if (k == len) return len;
    bad = k;
    return 0;
}

// What a look at the bytes as UTF-8 found.
struct Utf8Scan {
    std::size_t valid = 0;     // valid multi-byte sequences
    std::size_t invalid = 0;   // invalid pieces (each becomes one "?")
    std::size_t badBytes = 0;  // the bytes in them
    std::size_t firstInvalid = kNone;
    // Where each invalid piece starts and how many bytes it has, for the
    // conversion (a few, when the text reads as UTF-8).
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
};

// The bytes are UTF-8 when at least 99 of every 100 sequences that start with a
// byte >= 0x80 are valid. CP950 text read as UTF-8 is far from that: the lead
// bytes of the common characters (A4-C6) are mostly UTF-8 continuation bytes,
// which cannot start a sequence, and half the trail bytes (40-7E) cannot continue
// one, so that Chinese text in CP950 gives about one valid sequence in ten. A
// UTF-8 file damaged by a stray byte or a cut character gives one invalid among
// hundreds or thousands. A short file with no invalid sequence is UTF-8 with a
// single valid one (a CP950 text of a few characters that all happen to be valid
// UTF-8 is read as UTF-8, as ever); with one invalid sequence it needs 99 valid,
// so that a short CP950 text is never taken for damaged UTF-8.
constexpr std::size_t kValidPerInvalid = 99;

//
// A short UTF-8 file with a single bad byte (a stray byte, few Chinese
// characters) is UTF-8 too when at least two valid sequences stand beside it: a
// CP950 text gives an invalid piece at nearly every character, so that it almost
// never has two valid sequences and only one invalid byte.
constexpr std::size_t kValidBesideOneBadByte = 2;

bool ReadsAsUtf8(const Utf8Scan& scan) {
    if (scan.invalid == 1 && scan.badBytes == 1 && scan.valid >= kValidBesideOneBadByte) return true;
    return scan.invalid == 0 ? scan.valid > 0 : scan.valid >= kValidPerInvalid * scan.invalid;
}

// Counts the valid and invalid sequences. With `deciding`, gives up (false) once
// the text can no longer read as UTF-8, even if every sequence still to come were
// valid: a CP950 file is not scanned to its end.
bool ScanUtf8(std::string_view s, bool deciding, Utf8Scan& scan) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        if (p[i] < 0x80) {
            ++i;
            // ASCII, the bulk of most files, a word at a time.
            while (n - i >= 8) {
                std::uint64_t word;
                std::memcpy(&word, p + i, sizeof word);
                if ((word & 0x8080808080808080u) != 0) break;
                i += 8;
            }
            continue;
        }
        // The common case, a three-byte character (CJK): a lead byte without the
        // narrower ranges of E0 and ED, and two continuation bytes.
        if (n - i >= 3 && p[i] >= 0xE1 && p[i] != 0xED && p[i] <= 0xEF && (p[i + 1] & 0xC0) == 0x80 &&
            (p[i + 2] & 0xC0) == 0x80) {
            ++scan.valid;
            i += 3;
            continue;
        }
        std::size_t bad = 0;
        const std::size_t len = SequenceAt(p + i, n - i, bad);
        if (len != 0) {
            ++scan.valid;
            i += len;
            continue;
        }
        if (scan.invalid == 0) scan.firstInvalid = i;
        ++scan.invalid;
        scan.badBytes += bad;
        scan.pieces.emplace_back(i, bad);
        i += bad;
        if (deciding && scan.invalid > 1 && scan.valid + (n - i) / 2 < kValidPerInvalid * scan.invalid) return false;
    }
    return true;
}

// The UTF-8 text at text[from..] to CP950 at text[0..], through the look-up table
// the XML readers use; each invalid piece the scan found becomes "?", as the
// converter gives it (U+FFFD, which CP950 lacks). CP950 is never longer than
// UTF-8, and "?" never longer than its piece, so the writing never overtakes the
// reading.
//
// A text that holds a character CP950 lacks is not converted: its fields are
// converted whole, each on its own (AppendHeldCp950). The conversion goes piece
// by piece through a small buffer, so that the piece where the first such
// character stands is still intact; what was converted before it lost nothing
// and reads back as it was. Such a text is left as UTF-8 (from text[0] on, its
// invalid pieces "?" as well), and the result says so.
struct InPlace {
    bool utf8 = false;                // left as UTF-8
    std::size_t firstMended = kNone;  // where the first "?" of an invalid piece stands
};

constexpr std::size_t kScratch = std::size_t{64} * 1024;

InPlace Utf8ToCp950InPlace(std::string& text, std::size_t from, const Utf8Scan& scan) {
    char* const base = text.data() + from;
    const std::size_t size = text.size() - from;
    char* o = text.data();
    InPlace result;
    std::string scratch(kScratch, '\0');
    // Converts base[a, b) (valid UTF-8) at o; false, with `a` where it stopped,
    // at the first piece that loses characters.
    const auto convert = [&](std::size_t& a, std::size_t b) {
        while (a < b) {
            std::size_t end = std::min(b, a + kScratch);
            while (end < b && end > a && (static_cast<unsigned char>(base[end]) & 0xC0) == 0x80) --end;
            bool lost = false;
            const char* e = WriteCp950(scratch.data(), std::string_view(base + a, end - a), lost);
            if (lost) return false;
            const auto n = static_cast<std::size_t>(e - scratch.data());
            std::memcpy(o, scratch.data(), n);
            o += n;
            a = end;
        }
        return true;
    };
    std::size_t run = 0;  // start of the valid text not yet converted, from base
    std::size_t piece = 0;
    bool lost = false;
    for (; piece < scan.pieces.size(); ++piece) {
        const auto& [at, bad] = scan.pieces[piece];
        if (!convert(run, at)) {
            lost = true;
            break;
        }
        if (result.firstMended == kNone) result.firstMended = static_cast<std::size_t>(o - text.data());
        *o++ = '?';
        run = at + bad;
    }
    if (!lost) lost = !convert(run, size);
    if (!lost) {
        text.resize(static_cast<std::size_t>(o - text.data()));
        return result;
    }
    // The converted part back to UTF-8, then the rest as it is, its invalid
    // pieces "?".
    const std::size_t done = static_cast<std::size_t>(o - text.data());
    std::string utf8 = core::cp950::ToUtf8(std::string_view(text.data(), done));
    if (result.firstMended != kNone)
        result.firstMended = core::cp950::ToUtf8(std::string_view(text.data(), result.firstMended)).size();
    utf8.reserve(utf8.size() + (size - run));
    for (; piece < scan.pieces.size(); ++piece) {
        const auto& [at, bad] = scan.pieces[piece];
        utf8.append(base + run, at - run);
        if (result.firstMended == kNone) result.firstMended = utf8.size();
        utf8 += '?';
        run = at + bad;
    }
    utf8.append(base + run, size - run);
    text.swap(utf8);
    result.utf8 = true;
    return result;
}

// The UTF-16 conversion goes piece by piece: converting a whole file at once would
// hold a UTF-16 copy of it and an output buffer of twice its size besides.
constexpr std::size_t kPiece = 1 << 20;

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

// The UTF-16 text as UTF-8 for `look`: its first characters, more each time the
// look asks for more.
void LookAtUtf16(std::string_view bytes, bool bigEndian, const UnicodeLook& look) {
    const std::size_t count = bytes.size() / 2;  // an odd last byte is dropped
    std::size_t units = std::min<std::size_t>(count, 1 << 15);
    std::u16string text;
    std::string utf8;
    for (;;) {
        text.clear();
        for (std::size_t k = 0; k < units; ++k) {
            const auto b0 = static_cast<unsigned char>(bytes[2 * k]);
            const auto b1 = static_cast<unsigned char>(bytes[2 * k + 1]);
            text += static_cast<char16_t>(bigEndian ? (b0 << 8 | b1) : (b1 << 8 | b0));
        }
        utf8.clear();
        AppendUtf8(utf8, text);
        const bool whole = units == count;
        if (!look(utf8, true, whole) || whole) return;
        units = std::min(count, units * 2);
    }
}

void Warn(DecodedText& decoded, const std::string& utf8) { decoded.warnings.push_back(core::Big5(utf8)); }

void WarnOfInvalidUtf8(DecodedText& decoded, std::string_view utf8, const Utf8Scan& scan) {
    if (scan.invalid == 0) return;
    decoded.invalidUtf8.line = LineAt(utf8, scan.firstInvalid);
    decoded.invalidUtf8.bytes = scan.badBytes;
    decoded.invalidUtf8.warning = decoded.warnings.size();
    Warn(decoded, "第 " + std::to_string(decoded.invalidUtf8.line) + " 行有無效的 UTF-8 位元組，已改為「?」（全檔共 " +
                      std::to_string(scan.badBytes) + " 個位元組）");
}

// A UTF-8 text (after its byte-order mark, if any) converted where it lies, with
// the warning about its invalid pieces.
void Utf8InPlace(DecodedText& decoded, std::string& text, std::size_t from, const Utf8Scan& scan,
                 const UnicodeLook& look) {
    const std::string_view utf8 = std::string_view(text).substr(from);
    WarnOfInvalidUtf8(decoded, utf8, scan);  // its line, before the bytes change
    if (look) look(utf8, false, true);
    const InPlace converted = Utf8ToCp950InPlace(text, from, scan);
    decoded.invalidUtf8.offset = converted.firstMended;
    decoded.utf8 = converted.utf8;
}

// Whether the UTF-16 text holds characters CP950 lacks.
bool Utf16Loses(std::string_view bytes, bool bigEndian) {
    std::u16string units;
    const std::size_t count = bytes.size() / 2;
    for (std::size_t i = 0; i < count; i += kPiece / 2) {
        units.clear();
        for (std::size_t k = i; k < std::min(count, i + kPiece / 2); ++k) {
            const auto b0 = static_cast<unsigned char>(bytes[2 * k]);
            const auto b1 = static_cast<unsigned char>(bytes[2 * k + 1]);
            units += static_cast<char16_t>(bigEndian ? (b0 << 8 | b1) : (b1 << 8 | b0));
        }
        // A surrogate pair cut at the piece's end is a character CP950 lacks
        // anyway: either way the text loses one.
        if (Cp950Loses(units)) return true;
    }
    return false;
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    std::u16string units;
    const std::size_t count = bytes.size() / 2;
    units.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const auto b0 = static_cast<unsigned char>(bytes[2 * k]);
        const auto b1 = static_cast<unsigned char>(bytes[2 * k + 1]);
        units += static_cast<char16_t>(bigEndian ? (b0 << 8 | b1) : (b1 << 8 | b0));
    }
    std::string out;
    AppendUtf8(out, units);
    return out;
}

}  // namespace

// UTF-16 without a byte-order mark, told by its NUL bytes: the high byte of every
// ASCII character is NUL, and every row has ASCII (its separators and line end),
// so NULs stand at every other byte, all at odd offsets (little-endian) or all at
// even ones (big-endian), at least one in 32 characters. (A Chinese character
// whose low byte is 00, 一 U+4E00, puts one at the other offset now and then.)
// CP950 and UTF-8 text have no NUL but stray ones, a few among many bytes.
Utf16Order Utf16WithoutBom(std::string_view bytes) {
    const void* nul = std::memchr(bytes.data(), 0, bytes.size());
    if (nul == nullptr) return Utf16Order::None;
    const std::size_t firstNul = static_cast<std::size_t>(static_cast<const char*>(nul) - bytes.data());
    std::size_t atEven = 0, atOdd = 0;
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    for (const char* q = begin + firstNul; q != nullptr && q < end;
         q = static_cast<const char*>(std::memchr(q + 1, 0, static_cast<std::size_t>(end - q - 1)))) {
        ++((q - begin) % 2 == 0 ? atEven : atOdd);
    }
    const std::size_t more = std::max(atEven, atOdd), fewer = std::min(atEven, atOdd);
    if (more < 2 || more * 32 < bytes.size() / 2 || fewer * 4 > more) return Utf16Order::None;
    return atOdd > atEven ? Utf16Order::LittleEndian : Utf16Order::BigEndian;
}

int LineAt(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++line;
    }
    return line > INT_MAX ? INT_MAX : static_cast<int>(line);
}

DecodedText DecodeToCp950(std::string_view bytes) {
    std::string text(bytes);
    DecodedText decoded = DecodeToCp950InPlace(text);
    if (decoded.utf8) {
        std::string held;
        AppendHeldCp950(held, text, decoded.gb18030);
        text.swap(held);
        decoded.utf8 = false;
    }
    decoded.cp950.swap(text);
    return decoded;
}

DecodedText DecodeToCp950InPlace(std::string& text, const UnicodeLook& look) {
    DecodedText decoded;
    const std::string_view bytes = text;
    Utf16Order utf16 = Utf16Order::None;
    std::size_t utf16Start = 0;
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        Utf8Scan scan;
        ScanUtf8(bytes.substr(3), false, scan);
        Utf8InPlace(decoded, text, 3, scan, look);
    } else if (bytes.starts_with("\xFF\xFE")) {
        utf16 = Utf16Order::LittleEndian;
        utf16Start = 2;
    } else if (bytes.starts_with("\xFE\xFF")) {
        utf16 = Utf16Order::BigEndian;
        utf16Start = 2;
    } else {
        utf16 = Utf16WithoutBom(bytes);
        if (utf16 != Utf16Order::None) {
            Warn(decoded, utf16 == Utf16Order::LittleEndian
                              ? "這個檔案是沒有位元組順序標記的 UTF-16（little-endian），已依此讀取"
                              : "這個檔案是沒有位元組順序標記的 UTF-16（big-endian），已依此讀取");
        } else {
            Utf8Scan scan;
            if (ScanUtf8(bytes, true, scan) && ReadsAsUtf8(scan)) {
                Utf8InPlace(decoded, text, 0, scan, look);
            } else if (GuessChineseEncoding(bytes) == ChineseEncoding::Gb18030) {
                // Every field is made Traditional (AppendHeldCp950), so the text stays
                // UTF-8.
                decoded.gb18030 = true;
                decoded.utf8 = true;
                Warn(decoded, "這個檔案看來是簡體中文的 GB18030（GBK）編碼，已依此讀取");
                std::string utf8 = Gb18030ToUtf8(bytes);
                text.swap(utf8);
            }
            // else CP950 as it is
        }
    }
    if (utf16 != Utf16Order::None) {
        decoded.utf16 = true;
        const std::string_view utf16Bytes = bytes.substr(utf16Start);
        const bool oddByte = utf16Bytes.size() % 2 != 0;
        const bool big = utf16 == Utf16Order::BigEndian;
        std::string converted;
        if (Utf16Loses(utf16Bytes, big)) {
            decoded.utf8 = true;
            converted = Utf16ToUtf8(utf16Bytes, big);
        } else {
            if (look) LookAtUtf16(utf16Bytes, big, look);
            converted = Utf16ToCp950(utf16Bytes, big);
        }
        text.swap(converted);
        if (oddByte) Warn(decoded, "UTF-16 檔案的最後一個位元組湊不成字元，已略去");
    }

    // NUL is no character of a text file: stray ones (U+0000 too, in UTF-16) are
    // dropped.
    if (const std::size_t nul = text.find('\0'); nul != kNone) {
        const int line = LineAt(text, nul);
        const std::size_t count = std::erase(text, '\0');
        decoded.droppedNul = true;
        Warn(decoded, "第 " + std::to_string(line) + " 行有 NUL 位元組（空字元），已刪除（全檔共 " +
                          std::to_string(count) + " 個）");
    }
    return decoded;
}

}  // namespace sheet
