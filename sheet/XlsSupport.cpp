#include "sheet/XlsSupport.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <limits>

#include "core/Cp950.h"
#include "core/Error.h"
#include "sheet/SheetBuilder.h"

namespace sheet::xls {
namespace {

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view word) {
    if (text.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (Lower(text[i]) != Lower(word[i])) return false;
    return true;
}

// An undecodable byte becomes U+FFFD (and so "?" in CP950). ICU's own substitute
// for single-byte tables is U+001A, a control character.
void ToUReplacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                    UErrorCode* err) {
    if (reason > UCNV_IRREGULAR) return;
    *err = U_ZERO_ERROR;
    const UChar replacement = 0xFFFD;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, err);
}

bool IsAscii(std::string_view bytes) {
    for (const unsigned char c : bytes)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

bool IsDateFormatCode(std::u16string_view code) {
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char16_t c = code[i];
        switch (c) {
            case u'"': {  // quoted literal text
                const std::size_t end = code.find(u'"', i + 1);
                if (end == std::u16string_view::npos) return false;
                i = end;
                continue;
            }
            case u'[': {  // colour, condition, locale or elapsed-time section
                const std::size_t end = code.find(u']', i + 1);
                if (end == std::u16string_view::npos) return false;
                i = end;
                continue;
            }
            case u'\\':  // the next character is literal
            case u'_':   // the next character gives the width of a blank
            case u'*':   // the next character fills the cell
                ++i;
                continue;
            default: break;
        }
        if ((c == u'G' || c == u'g') && StartsWithIgnoringCase(code.substr(i), u"general")) {
            i += 6;
            continue;
        }
        switch (Lower(c)) {
            case u'd':
            case u'm':
            case u'y':
            case u'h':
            case u's': return true;
            default: break;
        }
    }
    return false;
}

std::string IcuNameOfCodePage(int codePage) {
    switch (codePage) {
        case 950: return {};
        case 367: return "US-ASCII";
        case 874: return "windows-874-2000";
        case 932: return "windows-31j";
        case 936: return "windows-936-2000";
        case 949: return "windows-949-2000";
        case 10000:
        case 32768:  // Apple Roman as the BIFF documentation numbers it
            return "macintosh";
        case 10006: return "x-mac-greek";
        case 10007: return "x-mac-cyrillic";
        case 10029: return "x-mac-centraleurroman";
        case 10081: return "x-mac-turkish";
        case 32769:  // Windows Latin 1 in the BIFF documentation's own numbering
            return "windows-1252";
        default: break;
    }
    if (codePage >= 1250 && codePage <= 1258) return "windows-" + std::to_string(codePage);
    switch (codePage) {  // DOS code pages
        case 437:
        case 720:
        case 737:
        case 775:
        case 850:
        case 852:
        case 855:
        case 857:
        case 858:
        case 860:
        case 861:
        case 862:
        case 863:
        case 864:
        case 865:
        case 866:
        case 869: return "ibm-" + std::to_string(codePage);
        default: return {};
    }
}

CodePageText::CodePageText(int codePage) {
    const std::string name = IcuNameOfCodePage(codePage);
    if (name.empty()) return;
    UErrorCode err = U_ZERO_ERROR;
    converter_ = ucnv_open(name.c_str(), &err);
    if (U_FAILURE(err) || converter_ == nullptr) {
        // No table for it here: the text is read as the system's code page.
        if (converter_ != nullptr) ucnv_close(converter_);
        converter_ = nullptr;
        return;
    }
    ucnv_setToUCallBack(converter_, ToUReplacement, nullptr, nullptr, nullptr, &err);
}

CodePageText::~CodePageText() {
    if (converter_ != nullptr) ucnv_close(converter_);
}

std::u16string CodePageText::ToUtf16(std::string_view bytes) {
    if (bytes.empty()) return {};
    if (converter_ == nullptr) return core::cp950::ToUtf16(bytes);
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4))
        throw core::Error(kSheetError, "damaged xls file: a text is too long");
    // Every code page here gives at most one UTF-16 unit per byte, plus surrogates
    // for none of them; twice the bytes is room enough.
    std::u16string out(bytes.size() * 2 + 1, u'\0');
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(converter_, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                                    static_cast<int32_t>(bytes.size()), &err);
    if (U_FAILURE(err)) throw core::Error(kSheetError, std::string("text conversion failed: ") + u_errorName(err));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string CodePageText::ToCp950(std::string_view bytes) {
    // ASCII reads the same in every code page offered here.
    if (converter_ == nullptr || IsAscii(bytes)) return std::string(bytes);
    return core::cp950::FromUtf16(ToUtf16(bytes));
}

}  // namespace sheet::xls
