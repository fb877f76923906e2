#include "sheet/ChineseEncoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucsdet.h>

#include <bitset>
#include <memory>
#include <string>

#include "sheet/CellValues.h"

namespace sheet {

namespace {

constexpr std::size_t kSampleBytes = std::size_t{64} * 1024;

// Counts the sequences a conversion could not decode (illegal, unassigned or cut
// off at the end) and writes U+FFFD for each.
void CountingReplacement(const void* context, UConverterToUnicodeArgs* args, const char*, int32_t,
                         UConverterCallbackReason reason, UErrorCode* err) {
    if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
    ++*static_cast<std::size_t*>(const_cast<void*>(context));
    *err = U_ZERO_ERROR;
    const UChar replacement = 0xFFFD;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, err);
}

struct Reading {
    std::u16string text;
    std::size_t bad = 0;  // undecodable sequences
};

struct CloseConverter {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

// `whole`: the bytes end the text (a sequence cut off at their end is bad).
Reading Decode(const char* encoding, std::string_view bytes, bool whole = true) {
    Reading r;
    UErrorCode err = U_ZERO_ERROR;
    const std::unique_ptr<UConverter, CloseConverter> cnv(ucnv_open(encoding, &err));
    if (U_FAILURE(err)) {
        r.bad = bytes.size() + 1;  // no converter: no reading
        return r;
    }
    ucnv_setToUCallBack(cnv.get(), CountingReplacement, &r.bad, nullptr, nullptr, &err);
    r.text.resize(bytes.size() + 1);
    const char* source = bytes.data();
    UChar* target = r.text.data();
    ucnv_toUnicode(cnv.get(), &target, r.text.data() + r.text.size(), &source, bytes.data() + bytes.size(), nullptr,
                   whole, &err);
    if (U_FAILURE(err)) r.bad = bytes.size() + 1;
    r.text.resize(static_cast<std::size_t>(target - r.text.data()));
    return r;
}

// The common characters: those of Big5's first level (A440-C67E, the
// frequently used characters) and of GB2312's first level (B0A1-D7F9).
const std::bitset<0x10000>& CommonCharacters() {
    static const std::unique_ptr<std::bitset<0x10000>> common = [] {
        auto set = std::make_unique<std::bitset<0x10000>>();
        std::string big5, gb;
        for (unsigned lead = 0xA4; lead <= 0xC6; ++lead)
            for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
                if (trail > 0x7E && trail < 0xA1) continue;
                if (lead == 0xC6 && trail > 0x7E) break;
                big5 += static_cast<char>(lead);
                big5 += static_cast<char>(trail);
            }
        for (unsigned lead = 0xB0; lead <= 0xD7; ++lead)
            for (unsigned trail = 0xA1; trail <= 0xFE; ++trail) {
                if (lead == 0xD7 && trail > 0xF9) break;
                gb += static_cast<char>(lead);
                gb += static_cast<char>(trail);
            }
        for (const char16_t c : Decode("windows-950-2000", big5).text) set->set(c);
        for (const char16_t c : Decode("gb18030", gb).text) set->set(c);
        set->reset(0xFFFD);
        return set;
    }();
    return *common;
}

bool IsPrivateUse(char16_t c) { return c >= 0xE000 && c <= 0xF8FF; }

// Common characters count for a reading, characters of private use (what the
// tables give for a user-defined area) against it.
long Score(const std::u16string& text) {
    const std::bitset<0x10000>& common = CommonCharacters();
    long score = 0;
    for (const char16_t c : text) {
        if (c < 0x80) continue;
        if (common.test(c)) ++score;
        if (IsPrivateUse(c)) --score;
    }
    return score;
}

struct CloseDetector {
    void operator()(UCharsetDetector* d) const { ucsdet_close(d); }
};

// ICU's detector, asked only which of the two it finds likelier.
bool IcuPrefersGb(std::string_view sample) {
    UErrorCode err = U_ZERO_ERROR;
    const std::unique_ptr<UCharsetDetector, CloseDetector> detector(ucsdet_open(&err));
    if (U_FAILURE(err)) return false;
    ucsdet_setText(detector.get(), sample.data(), static_cast<int32_t>(sample.size()), &err);
    int32_t found = 0;
    const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &found, &err);
    if (U_FAILURE(err)) return false;
    int32_t big5 = 0, gb = 0;
    for (int32_t i = 0; i < found; ++i) {
        UErrorCode e = U_ZERO_ERROR;
        const std::string_view name = ucsdet_getName(matches[i], &e);
        const int32_t confidence = ucsdet_getConfidence(matches[i], &e);
        if (U_FAILURE(e)) continue;
        if (name == "Big5" && big5 == 0) big5 = confidence;
        if (name == "GB18030" && gb == 0) gb = confidence;
    }
    return gb > big5;
}

}  // namespace

ChineseEncoding GuessChineseEncoding(std::string_view bytes) {
    std::string_view sample = bytes.substr(0, kSampleBytes);
    if (sample.size() < bytes.size()) {
        // Whole lines, so that no character is cut at the sample's end.
        const std::size_t end = sample.find_last_of('\n');
        if (end != std::string_view::npos) sample = sample.substr(0, end + 1);
    }
    bool high = false;
    for (const char c : sample) high = high || static_cast<unsigned char>(c) >= 0x80;
    if (!high) return ChineseEncoding::Big5;
    const bool whole = sample.size() == bytes.size();
    const Reading big5 = Decode("windows-950-2000", sample, whole);
    const Reading gb = Decode("gb18030", sample, whole);
    if (gb.bad > 0) return ChineseEncoding::Big5;
    if (big5.bad > 0) return ChineseEncoding::Gb18030;
    const long big5Score = Score(big5.text), gbScore = Score(gb.text);
    if (gbScore != big5Score) return gbScore > big5Score ? ChineseEncoding::Gb18030 : ChineseEncoding::Big5;
    return IcuPrefersGb(sample) ? ChineseEncoding::Gb18030 : ChineseEncoding::Big5;
}

std::string Gb18030ToUtf8(std::string_view bytes) {
    std::string out;
    // Piece by piece at line ends, so that no copy of the whole text in UTF-16 is
    // held; GB18030 never continues a character across a line end.
    constexpr std::size_t kPiece = 1 << 20;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = at + kPiece >= bytes.size() ? bytes.size() : bytes.rfind('\n', at + kPiece);
        end = end == std::string_view::npos || end < at ? std::min(bytes.size(), at + kPiece) : end + 1;
        AppendUtf8(out, Decode("gb18030", bytes.substr(at, end - at)).text);
        at = end;
    }
    return out;
}

}  // namespace sheet
