// CP950 <-> Unicode through ICU's "windows-950-2000" table (Microsoft's code page
// 950). The name matters: ICU's "cp950" is IBM's table, which lacks the euro sign.
#include "core/Cp950.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <limits>
#include <stdexcept>

namespace core::cp950 {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// Every undecodable byte sequence (unassigned pair, illegal byte, a lead byte cut
// off at the end) becomes one U+FFFD. ICU's own substitute would give U+001A for
// a single unassigned byte.
void ToUReplacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                    UErrorCode* err) {
    if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
    *err = U_ZERO_ERROR;
    const UChar replacement = kReplacement;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, err);
}

// One converter per thread: the sheet readers convert cell by cell, and opening
// a converter costs far more than a conversion. ucnv_fromUChars / ucnv_toUChars
// reset it at each call, so no state leaks from one text to the next.
class Converter {
public:
    Converter() {
        UErrorCode err = U_ZERO_ERROR;
        cnv_ = ucnv_open("windows-950-2000", &err);
        if (U_FAILURE(err) || cnv_ == nullptr)
            throw std::runtime_error(std::string("ICU converter windows-950-2000 unavailable: ") + u_errorName(err));
        ucnv_setSubstChars(cnv_, "?", 1, &err);
        ucnv_setToUCallBack(cnv_, ToUReplacement, nullptr, nullptr, nullptr, &err);
        if (U_FAILURE(err)) {
            ucnv_close(cnv_);
            throw std::runtime_error(std::string("ICU converter set-up failed: ") + u_errorName(err));
        }
    }
    ~Converter() { ucnv_close(cnv_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    UConverter* get() const { return cnv_; }

private:
    UConverter* cnv_ = nullptr;
};

UConverter* ThreadConverter() {
    thread_local Converter converter;
    return converter.get();
}

int32_t CheckedLength(std::size_t n) {
    if (n > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 2))
        throw std::length_error("text too long for conversion");
    return static_cast<int32_t>(n);
}

std::string EncodeUtf16(std::u16string_view utf16) {
    if (utf16.empty()) return {};
    UConverter* cnv = ThreadConverter();
    const int32_t length = CheckedLength(utf16.size());
    // CP950 needs at most two bytes per UTF-16 unit.
    std::string out(static_cast<std::size_t>(length) * 2, '\0');
    UErrorCode err = U_ZERO_ERROR;
    const int32_t written =
        ucnv_fromUChars(cnv, out.data(), static_cast<int32_t>(out.size()), utf16.data(), length, &err);
    if (err == U_STRING_NOT_TERMINATED_WARNING) err = U_ZERO_ERROR;
    if (U_FAILURE(err)) throw std::runtime_error(std::string("CP950 encoding failed: ") + u_errorName(err));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::u16string DecodeToUtf16(std::string_view bytes) {
    if (bytes.empty()) return {};
    UConverter* cnv = ThreadConverter();
    const int32_t length = CheckedLength(bytes.size());
    // Each byte yields at most one UTF-16 unit (pairs yield one, bad bytes one U+FFFD).
    std::u16string out(static_cast<std::size_t>(length), u'\0');
    UErrorCode err = U_ZERO_ERROR;
    const int32_t written = ucnv_toUChars(cnv, out.data(), length, bytes.data(), length, &err);
    if (err == U_STRING_NOT_TERMINATED_WARNING) err = U_ZERO_ERROR;
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(written), u'\0');
        err = U_ZERO_ERROR;
        ucnv_toUChars(cnv, out.data(), written, bytes.data(), length, &err);
        if (err == U_STRING_NOT_TERMINATED_WARNING) err = U_ZERO_ERROR;
    }
    if (U_FAILURE(err)) throw std::runtime_error(std::string("CP950 decoding failed: ") + u_errorName(err));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

}  // namespace

std::string FromUtf16(std::u16string_view utf16) { return EncodeUtf16(utf16); }

std::u16string ToUtf16(std::string_view bytes) {
    if (IsAscii(bytes)) return std::u16string(bytes.begin(), bytes.end());
    return DecodeToUtf16(bytes);
}

std::string FromUtf8Marked(std::string_view utf8) {
    if (IsAscii(utf8)) return std::string(utf8);
    std::string out;
    int32_t i = 0;
    const auto n = CheckedLength(utf8.size());
    while (i < n) {
        UChar32 c = 0;
        const int32_t start = i;
        U8_NEXT(utf8.data(), i, n, c);
        const std::string_view one = utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        const std::string bytes = FromUtf8(one);
        if (c >= 0 && ToUtf8(bytes) == one) {
            out += bytes;
            continue;
        }
        char code[16];
        std::snprintf(code, sizeof code, "[U+%04X]", c < 0 ? 0xFFFD : static_cast<unsigned>(c));
        out += code;
    }
    return out;
}

std::string FromUtf8(std::string_view utf8) {
    if (IsAscii(utf8)) return std::string(utf8);
    const int32_t length = CheckedLength(utf8.size());
    std::u16string utf16(static_cast<std::size_t>(length), u'\0');
    int32_t units = 0;
    UErrorCode err = U_ZERO_ERROR;
    // Malformed UTF-8 becomes U+FFFD, which CP950 lacks: it ends up as "?".
    u_strFromUTF8WithSub(utf16.data(), length, &units, utf8.data(), length, kReplacement, nullptr, &err);
    if (err == U_STRING_NOT_TERMINATED_WARNING) err = U_ZERO_ERROR;
    if (U_FAILURE(err)) throw std::runtime_error(std::string("UTF-8 decoding failed: ") + u_errorName(err));
    utf16.resize(static_cast<std::size_t>(units));
    return EncodeUtf16(utf16);
}

std::string ToUtf8(std::string_view bytes) {
    if (IsAscii(bytes)) return std::string(bytes);
    const std::u16string utf16 = DecodeToUtf16(bytes);
    const int32_t units = CheckedLength(utf16.size());
    // A BMP unit takes at most three UTF-8 bytes; CP950 decodes to BMP only.
    std::string out(static_cast<std::size_t>(units) * 3, '\0');
    int32_t written = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &written, utf16.data(), units, kReplacement,
                       nullptr, &err);
    if (err == U_STRING_NOT_TERMINATED_WARNING) err = U_ZERO_ERROR;
    if (U_FAILURE(err)) throw std::runtime_error(std::string("UTF-8 encoding failed: ") + u_errorName(err));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::size_t CharBoundary(std::string_view text, std::size_t n) {
    if (n >= text.size()) return text.size();
    std::size_t i = 0;
    bool lastWasLoneLead = false;
    while (i < n) {
        const auto b = static_cast<unsigned char>(text[i]);
        const std::size_t step =
            IsLeadByte(b) && i + 1 < text.size() && IsTrailByte(static_cast<unsigned char>(text[i + 1])) ? 2 : 1;
        if (i + step > n) break;
        lastWasLoneLead = step == 1 && IsLeadByte(b);
        i += step;
    }
    // A lead byte without its trail (an already broken text) is not kept at the
    // end of a cut either: the result must not end in half a character.
    if (lastWasLoneLead) --i;
    return i;
}

}  // namespace core::cp950
