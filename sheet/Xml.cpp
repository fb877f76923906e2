/*
 * Reads XML from a zip entry or from memory, reports elements and text to a Handler, and turns
 * cell text into numbers, date serials and CP950 bytes. With Engine::Fast a scanner for plain
 * UTF-8 goes first; on input it does not take on it throws HandOver, the handler is restarted and
 * expat reads the document again from its beginning. Both engines register themselves in
 * handler.parser while they live, so that a callback can switch text collection or stop the parse.
 * The value functions work apart from the engines and signal unusable numbers and dates with
 * nullopt.
 */
#include "sheet/Xml.h"

#include <expat.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "core/Cp950.h"
#include "core/Text.h"
#include "core/Error.h"
#include "sheet/SheetBuilder.h"
#include "sheet/Zip.h"

namespace sheet::xml {

namespace {

// Used as a length for XML_Parse, XML_GetBuffer and XML_ParseBuffer, which take an int, so it has
// to stay within int's range.
constexpr int kChunk = 256 * 1024;

// ---- documents in encodings expat does not know itself -------------------

// One ICU converter behind expat's XML_Encoding: single bytes through a table,
// double-byte characters through a table filled as the pairs are met.
struct IcuEncoding {
    // Owned by the struct from the moment UnknownEncoding hands it over; ReleaseEncoding closes it
    // and then deletes the struct.
    UConverter* cnv = nullptr;
    std::vector<std::int32_t> pairs;  // lead << 8 | trail -> code point; -2: not yet known
};

// Called by expat for a byte whose map entry is -2, with s at that byte and its trail. The two
// bytes form the index, so 0xA4 0x40 looks up slot 0xA440, and the converter runs just the first
// time a pair is met. The vector must hold all 65536 slots, as no bound is checked here.
int ConvertPair(void* data, const char* s) {
    auto* enc = static_cast<IcuEncoding*>(data);
    const unsigned key = static_cast<unsigned char>(s[0]) << 8 | static_cast<unsigned char>(s[1]);
    std::int32_t& slot = enc->pairs[key];
    if (slot == -2) {
        UChar units[4];
        UErrorCode err = U_ZERO_ERROR;
        ucnv_reset(enc->cnv);
        const int32_t n = ucnv_toUChars(enc->cnv, units, 4, s, 2, &err);
        if (U_FAILURE(err) || n < 1) {
            // A pair the converter rejects becomes the replacement character. Returning -1 instead
            // would make expat treat the input as malformed and end the parse. The slot no longer
            // holds -2 afterwards, so the failed conversion is not tried again.
            slot = 0xFFFD;
        } else if (n >= 2 && U16_IS_LEAD(units[0]) && U16_IS_TRAIL(units[1])) {
            slot = static_cast<std::int32_t>(U16_GET_SUPPLEMENTARY(units[0], units[1]));
        } else {
            slot = n == 1 ? units[0] : 0xFFFD;
        }
    }
    return slot;
}

void ReleaseEncoding(void* data) {
    auto* enc = static_cast<IcuEncoding*>(data);
    if (enc->cnv != nullptr) ucnv_close(enc->cnv);
    delete enc;
}

// Fills expat's table of 256 byte meanings from an ICU converter: a value of 0 or more is the
// character itself, -1 is a byte that may not occur, -2 starts a two-byte character.
// XML_STATUS_ERROR makes expat report the encoding as unknown. That happens for names ICU cannot
// open and for converters needing more than two bytes a character.
int XMLCALL UnknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(name, &err);
    if (U_FAILURE(err) || cnv == nullptr) return XML_STATUS_ERROR;
    const int maxBytes = ucnv_getMaxCharSize(cnv);
    err = U_ZERO_ERROR;
    // ICU substitutes a character for bad bytes by default. With the STOP callback they come back
    // as errors, which the loop below needs to mark them -1 and ConvertPair needs to notice an
    // undefined pair.
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    if (maxBytes > 2 || U_FAILURE(err)) {
        ucnv_close(cnv);
        return XML_STATUS_ERROR;
    }
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        const char* source = &byte;
        UChar unit = 0;
        UChar* target = &unit;
        err = U_ZERO_ERROR;
        // A lead byte from the previous round leaves the converter waiting for its trail; without
        // the reset the next byte would be read as that trail.
        ucnv_reset(cnv);
        // One byte goes in with flush off, so a lone lead byte is no error: the call succeeds but
        // leaves target where it was. That is how the last branch below tells it from a complete
        // character.
        ucnv_toUnicode(cnv, &target, &unit + 1, &source, &byte + 1, nullptr, false, &err);
        if (U_FAILURE(err))
            info->map[b] = -1;
        else if (target != &unit)
            info->map[b] = U16_IS_SURROGATE(unit) ? -1 : unit;
        else
            info->map[b] = maxBytes == 2 ? -2 : -1;  // a lead byte waiting for its trail
    }
    // expat reads markup byte by byte: every ASCII character that markup uses must be
    // itself (EBCDIC and the like are refused).
    for (int b = 0x20; b < 0x7F; ++b) {
        // These eight characters are exempt because XML markup does not use them. Encodings that
        // put another sign on, say, the backslash byte are therefore still accepted.
        if (std::string_view("$@\\^`{}~").find(static_cast<char>(b)) != std::string_view::npos)
            continue;
        if (info->map[b] != b) {
            ucnv_close(cnv);
            return XML_STATUS_ERROR;
        }
    }
    // Up to this point the converter is closed by hand on each refusal. From here the struct owns
    // it, and expat gives the struct back through info->release when it is done with the encoding.
    auto* enc = new IcuEncoding;
    enc->cnv = cnv;
    if (maxBytes == 2) enc->pairs.assign(65536, -2);
    info->data = enc;
    info->convert = maxBytes == 2 ? ConvertPair : nullptr;
    info->release = ReleaseEncoding;
    return XML_STATUS_OK;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Reads exactly `width` digits (or, with width 0, one or more) as a number.
bool Digits(std::string_view& text, int width, int& value) {
    // With width 2, "123" yields 12 and leaves "3" in text. When the match fails, neither text nor
    // value is changed.
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9' && (width == 0 || n < static_cast<std::size_t>(width)))
        ++n;
    // Nine digits at most keep the sum below within int: 999999999 fits, while ten digits might
    // not.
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
    // The parsed part is taken off the front of text and what follows is left for the caller,
    // which looks for a zone there. On failure text may already be partly consumed, so the caller
    // has to give up rather than try another form.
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
    // Hour 24 and second 60 are let through, so "24:00" gives 1.0, the end of the day.
    if (hour > 24 || minute > 59 || second > 60) return false;
    // For example "18:00" is 64800 seconds of 86400, which gives 0.75.
    fraction = (hour * 3600.0 + minute * 60.0 + second + fractionOfSecond) / 86400.0;
    return true;
}

// A time zone suffix ("Z", "+08:00", "-0500") or nothing.
bool ZoneOrEnd(std::string_view text) {
    // The offset is checked for its form and then dropped. A time with "+08:00" keeps the clock
    // time as written and is not moved to UTC.
    if (text.empty()) return true;
    if (text == "Z" || text == "z") return true;
    if (text.front() != '+' && text.front() != '-') return false;
    text.remove_prefix(1);
    int h = 0, m = 0;
    if (!Digits(text, 2, h)) return false;
    // The colon is optional and so are the minutes, which lets "+08", "+0800" and "+08:00" all
    // pass.
    Take(text, ':');
    if (!text.empty() && !Digits(text, 2, m)) return false;
    return text.empty();
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// ---- expat ---------------------------------------------------------------

class ExpatEngine final : public Control {
public:
    // expat holds the address of this object as its user data, and the handler holds it in parser.
    // The engine must therefore stay where it was built, which is why copying is deleted. The
    // string behind what is kept by reference and has to outlive the engine.
    ExpatEngine(Handler& handler, const std::string& what) : handler_(handler), what_(what) {
        parser_ = XML_ParserCreate(nullptr);
        if (parser_ == nullptr) throw std::bad_alloc();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, OnStart, OnEnd);
        XML_SetUnknownEncodingHandler(parser_, UnknownEncoding, nullptr);
        XML_SetEntityDeclHandler(parser_, OnEntityDecl);
        handler_.parser = this;
    }
    // The handler's pointer is cleared first, so it does not go on pointing at an engine that is
    // gone.
    ~ExpatEngine() {
        handler_.parser = nullptr;
        XML_ParserFree(parser_);
    }
    ExpatEngine(const ExpatEngine&) = delete;
    ExpatEngine& operator=(const ExpatEngine&) = delete;

    // With no character handler set, expat makes no text callback at all, so text nobody wants
    // costs no call. The early return skips calls that would change nothing.
    void collectText(bool on) override {
        if (on == collecting_) return;
        collecting_ = on;
        XML_SetCharacterDataHandler(parser_, on ? OnText : nullptr);
    }
    // May be called from inside a callback. XML_FALSE makes the stop final, so the parse cannot be
    // resumed; stopped_ lets check() tell this wanted abort from a real error and keeps the parse
    // loops from feeding expat again.
    void stop() override {
        if (stopped_) return;
        stopped_ = true;
        XML_StopParser(parser_, XML_FALSE);
    }

    // With chunks of 256 KB a document of 600 KB goes in as 256, 256 and 88 KB. The last piece is
    // passed with XML_TRUE, even when the document is empty, because only then does expat report a
    // missing root or unclosed elements.
    void parse(std::string_view document) {
        // expat takes an int length: very large documents go in pieces.
        while (!stopped_ && document.size() > static_cast<std::size_t>(kChunk)) {
            check(XML_Parse(parser_, document.data(), kChunk, XML_FALSE));
            document.remove_prefix(kChunk);
        }
        if (!stopped_)
            check(XML_Parse(parser_, document.data(), static_cast<int>(document.size()), XML_TRUE));
    }

    // The entry is inflated straight into expat's own buffer, which saves a copy. A read of 0
    // bytes marks the end and is still passed on as the final, empty piece, so that expat can
    // check that the document is complete.
    void parse(zip::Entry& entry) {
        while (!stopped_) {
            void* buffer = XML_GetBuffer(parser_, kChunk);
            if (buffer == nullptr) throw std::bad_alloc();
            const std::size_t n = entry.read(static_cast<char*>(buffer), kChunk);
            check(XML_ParseBuffer(parser_, static_cast<int>(n), n == 0 ? XML_TRUE : XML_FALSE));
            if (n == 0) break;
        }
    }

private:
    void check(int status) {
        // The kept exception has to be looked at first. Guard stops the parser after storing it,
        // so expat's status would show just an abort and the real cause would be lost.
        if (failure_) std::rethrow_exception(failure_);
        if (status != XML_STATUS_ERROR) return;
        const XML_Error code = XML_GetErrorCode(parser_);
        if (stopped_ && code == XML_ERROR_ABORTED) return;
        throw core::Error(kSheetError, what_ + " is not well-formed XML (line " +
                                           std::to_string(XML_GetCurrentLineNumber(parser_)) +
                                           ": " + XML_ErrorString(code) + ")");
    }

    // Exceptions must not unwind through expat's C frames: they are kept, the
    // parse is stopped, and check() throws them again.
    template <class F>
    static void Guard(void* self, F&& f) {
        auto* e = static_cast<ExpatEngine*>(self);
        try {
            f(e);
        } catch (...) {
            // The first exception wins: expat may still make a callback after the stop, and a
            // later failure must not hide the one that ended the parse.
            if (!e->failure_) e->failure_ = std::current_exception();
            XML_StopParser(e->parser_, XML_FALSE);
        }
    }
    static void XMLCALL OnStart(void* self, const char* name, const char** atts) {
        Guard(self, [&](ExpatEngine* e) { e->handler_.startElement(LocalName(name), atts); });
    }
    static void XMLCALL OnEnd(void* self, const char* name) {
        Guard(self, [&](ExpatEngine* e) { e->handler_.endElement(LocalName(name)); });
    }
    static void XMLCALL OnText(void* self, const char* text, int length) {
        Guard(self, [&](ExpatEngine* e) {
            e->handler_.characters(std::string_view(text, static_cast<std::size_t>(length)));
        });
    }
    // The first entity declaration ends the parse with an error, before any reference to it can be
    // expanded. Predefined references such as &amp; and numeric ones need no declaration and are
    // not affected.
    static void XMLCALL OnEntityDecl(void* self, const XML_Char*, int, const XML_Char*, int,
                                     const XML_Char*, const XML_Char*, const XML_Char*,
                                     const XML_Char*) {
        Guard(self, [](ExpatEngine* e) {
            throw core::Error(kSheetError, e->what_ + " declares XML entities, which a "
                                                      "spreadsheet document never does");
        });
    }

    // Created in the constructor and freed in the destructor; the engine is its sole owner.
    XML_Parser parser_ = nullptr;
    Handler& handler_;
    const std::string& what_;
    bool collecting_ = false;
    bool stopped_ = false;
    // Set by Guard and thrown again by check(), which runs after each call that feeds expat.
    std::exception_ptr failure_;
};

// ---- the fast scanner ------------------------------------------------------

// Thrown inside the fast scanner when it hands the document over to expat.
struct HandOver {};

// The starting size of the stream buffer. It doubles when one token does not fit, so eight
// doublings bring it from 256 KB to the 64 MB of kMaxToken.
constexpr std::size_t kFastBuffer = 256 * 1024;
// A single token (tag or text) larger than this goes to expat, which streams it.
constexpr std::size_t kMaxToken = std::size_t{64} << 20;

// Duplicates are found by comparing each name with the ones before it, which grows with the square
// of the count. At 128 attributes that is at most 8128 comparisons for a tag.
constexpr std::size_t kMaxFastAttributes = 128;

inline bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Byte classes of the scanner, looked up rather than compared.
enum : unsigned char { kNameByte = 1, kTextNeedsDecode = 2, kValueNeedsDecode = 4 };

constexpr std::array<unsigned char, 256> MakeClasses() {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c) {
        // Names are taken in ASCII only: a name with other characters goes to
        // expat, which knows the Unicode classes of name characters.
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
            c == ':' || c == '-' || c == '.')
            t[c] |= kNameByte;
        // Controls (CR included), references, ']' (of "]]>") and every non-ASCII
        // byte make a piece of text go through Decode; in values, also TAB, LF and
        // '<'.
        const bool special = c < 0x20 || c >= 0x80 || c == '&' || c == ']';
        // LF and TAB pass through unchanged in text, but in an attribute value they have to become
        // spaces, so they carry the decode flag just for values.
        if (special && c != '\n' && c != '\t') t[c] |= kTextNeedsDecode;
        if (special || c == '<') t[c] |= kValueNeedsDecode;
    }
    return t;
}
constexpr std::array<unsigned char, 256> kClasses = MakeClasses();

inline bool IsNameByte(char c) { return (kClasses[static_cast<unsigned char>(c)] & kNameByte) != 0; }

// [a, b) holds name bytes only; a name must not be empty nor start with a digit,
// '-' or '.'.
void CheckNameStart(const char* a, const char* b) {
    // A name that began with a byte outside kNameByte was cut to nothing by the caller's scan, so
    // non-ASCII names arrive here as empty ones and go to expat.
    if (a == b) throw HandOver{};
    const char c = *a;
    if (c == '-' || c == '.' || (c >= '0' && c <= '9')) throw HandOver{};
}

// Needed where the name was cut at blanks instead of by IsNameByte, as for the target of a
// processing instruction, so its bytes are still unchecked.
void CheckName(const char* a, const char* b) {
    CheckNameStart(a, b);
    for (const char* p = a; p < b; ++p)
        if (!IsNameByte(*p)) throw HandOver{};
}

// The code point must already be known to be valid, as no surrogate or upper limit is checked
// here. U+20AC, for instance, takes the third branch and gives E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t cp) {
    char bytes[4];
    std::size_t n;
    if (cp < 0x80) {
        bytes[0] = static_cast<char>(cp);
        n = 1;
    } else if (cp < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
        bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
        bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
        bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 4;
    }
    out.append(bytes, n);
}

// The characters XML 1.0 permits: of the controls just TAB, LF and CR, no surrogates, and neither
// U+FFFE nor U+FFFF.
bool IsXmlChar(std::uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Length of the well-formed UTF-8 sequence at p (< end) of an XML character, or 0.
std::size_t Utf8Length(const unsigned char* p, const unsigned char* end) {
    // C0 and C1 could only begin overlong forms and bytes from F5 up would pass U+10FFFF, so
    // neither range has a branch. E4 B8 80 starts with 4 and grows to 0x138 and then to 0x4E00, a
    // sequence of length 3.
    const unsigned c = p[0];
    std::size_t n;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(end - p) < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (p[i] & 0x3F);
    }
    // Overlong three- and four-byte forms such as E0 80 80 are caught by the value they encode.
    // Surrogates such as ED A0 80 fail in IsXmlChar.
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || !IsXmlChar(cp)) return 0;
    return n;
}

// Hands over unless [a, b) is well-formed UTF-8 of XML characters.
void ValidChars(const char* a, const char* b) {
    // Checks content that is not reported, namely comments and processing instructions, so that
    // bad bytes there still send the document to expat for a proper error.
    const auto* p = reinterpret_cast<const unsigned char*>(a);
    const auto* end = reinterpret_cast<const unsigned char*>(b);
    while (p < end) {
        if (*p >= 0x80) {
            const std::size_t n = Utf8Length(p, end);
            if (n == 0) throw HandOver{};
            p += n;
        } else {
            if (*p < 0x20 && *p != '\t' && *p != '\n' && *p != '\r') throw HandOver{};
            ++p;
        }
    }
}

// Decodes character data or an attribute value [a, b) into `out`: references,
// line ends (CR LF and CR become LF), and in attribute values the normalisation of
// blanks; hands over on anything that is not well-formed.
void Decode(const char* a, const char* b, std::string& out, bool attribute) {
    const auto* p = reinterpret_cast<const unsigned char*>(a);
    const auto* end = reinterpret_cast<const unsigned char*>(b);
    const unsigned char mask = attribute ? kValueNeedsDecode : kTextNeedsDecode;
    // Everything decoded is at most as long as its source: "&lt;" shrinks from four bytes to one
    // and CR LF from two to one. startTag relies on this when it writes a value back in place.
    out.reserve(out.size() + static_cast<std::size_t>(b - a));
    while (p < end) {
        // Runs of bytes that need nothing go over at once.
        const unsigned char* run = p;
        while (p < end && (kClasses[*p] & mask) == 0) ++p;
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        if (p == end) break;
        const unsigned char c = *p;
        if (c >= 0x80) {
            const std::size_t n = Utf8Length(p, end);
            if (n == 0) throw HandOver{};
            out.append(reinterpret_cast<const char*>(p), n);
            p += n;
            continue;
        }
        if (c == '&') {
            // The search for ';' stops after a few bytes, so a stray '&' in a long text is not
            // followed to the end. The longest reference accepted here is well within that reach.
            const unsigned char* semi = p + 1;
            while (semi < end && semi - p <= 12 && *semi != ';') ++semi;
            if (semi >= end || *semi != ';') throw HandOver{};
            const std::string_view ref(reinterpret_cast<const char*>(p + 1),
                                       static_cast<std::size_t>(semi - p - 1));
            if (ref == "lt") out.push_back('<');
            else if (ref == "gt") out.push_back('>');
            else if (ref == "amp") out.push_back('&');
            else if (ref == "quot") out.push_back('"');
            else if (ref == "apos") out.push_back('\'');
            else if (ref.size() >= 2 && ref[0] == '#') {
                std::uint32_t cp = 0;
                const bool hex = ref[1] == 'x';
                const std::string_view digits = ref.substr(hex ? 2 : 1);
                // Eight digits cannot overflow 32 bits: hexadecimal reaches at most 0xFFFFFFFF,
                // which IsXmlChar then refuses. References padded with more zeros are left to
                // expat.
                if (digits.empty() || digits.size() > 8) throw HandOver{};
                for (const char d : digits) {
                    const int v = hex ? HexValue(d) : (d >= '0' && d <= '9' ? d - '0' : -1);
                    if (v < 0) throw HandOver{};
                    cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
                }
                if (!IsXmlChar(cp)) throw HandOver{};
                // A referenced character goes in as it is, without the blank handling below.
                // "&#10;" in an attribute value therefore stays a line feed, while a literal line
                // feed there becomes a space.
                AppendUtf8(out, cp);
            } else {
                throw HandOver{};  // an entity the document would have to declare
            }
            p = semi + 1;
            continue;
        }
        if (c == '\r') {
            out.push_back(attribute ? ' ' : '\n');
            ++p;
            // A following LF belongs to the same line end, so CR LF gives one character and not
            // two.
            if (p < end && *p == '\n') ++p;
            continue;
        }
        if (c < 0x20) {
            if (c != '\t' && c != '\n') throw HandOver{};
            out.push_back(attribute ? ' ' : static_cast<char>(c));
            ++p;
            continue;
        }
        if (attribute && c == '<') throw HandOver{};
        // "]]>" may not stand in character data. A single ']' is ordinary and is copied, which is
        // why Decode has to look at it at all.
        if (!attribute && c == ']' && end - p >= 3 && p[1] == ']' && p[2] == '>') throw HandOver{};
        out.push_back(static_cast<char>(c));
        ++p;
    }
}

// Whether [a, b) can be handed on as it is, without Decode.
bool Plain(const char* a, const char* b, bool attribute) {
    const unsigned char mask = attribute ? kValueNeedsDecode : kTextNeedsDecode;
    for (const char* p = a; p < b; ++p)
        if ((kClasses[static_cast<unsigned char>(*p)] & mask) != 0) return false;
    return true;
}

// Scans the document in one buffer, one token at a time. Views and attribute pointers given to the
// handler point into that buffer or into text_ and stack_, so they hold only during the callback.
// Nothing is reported as an error here: whatever the scanner will not accept is thrown as
// HandOver. Exceptions from the handler pass straight through, as no C frames lie between.
class FastEngine final : public Control {
public:
    // Reads `entry` as a stream (through `ahead` when given), or (entry null)
    // `document` as it is.
    FastEngine(Handler& handler, zip::Entry* entry, zip::ReadAhead* ahead, std::string_view document)
        : handler_(handler), entry_(entry), ahead_(ahead) {
        if (entry_ != nullptr) {
            storage_.resize(kFastBuffer);
            data_ = storage_.data();
        } else {
            // Tags are cut in place: the document is parsed from a copy.
            storage_.assign(document.begin(), document.end());
            // The extra NUL is not part of the document: end_ is set to the document's own size.
            storage_.push_back('\0');
            data_ = storage_.data();
            end_ = document.size();
            eof_ = true;
        }
        handler_.parser = this;
    }
    ~FastEngine() { handler_.parser = nullptr; }
    FastEngine(const FastEngine&) = delete;
    FastEngine& operator=(const FastEngine&) = delete;

    // Takes effect with the next piece of text, so a handler can switch it on in startElement and
    // receive that element's content.
    void collectText(bool on) override { collecting_ = on; }
    // Just sets a flag that run() tests before each token. The token being handled is finished
    // first, so an empty element still gets its endElement.
    void stop() override { stopped_ = true; }

    // Alternates between text up to the next '<' and the markup that starts there, until the input
    // ends or the handler stops the parse. UTF-16 input does not get past the first steps: its
    // byte order mark is no blank outside the root, and without one the zero byte after '<' makes
    // an empty name.
    void run() {
        while (!eof_ && end_ - pos_ < 4) more();
        if (end_ - pos_ >= 3 && std::memcmp(data_ + pos_, "\xEF\xBB\xBF", 3) == 0) pos_ += 3;
        // Remembers where the document proper begins, after any byte order mark; declaration()
        // accepts the XML declaration at that offset.
        start_ = pos_;
        while (!stopped_) {
            if (pos_ >= end_) {
                if (!more()) break;
                continue;
            }
            if (data_[pos_] != '<') {
                const void* lt = std::memchr(data_ + pos_, '<', end_ - pos_);
                if (lt == nullptr) {
                    if (!collecting_ || depth_ == 0) {
                        // Text no one reads (or blanks outside the root): checked and
                        // dropped, so that the buffer need not grow to hold it.
                        text(data_ + pos_, data_ + end_);
                        pos_ = end_;
                        if (more()) continue;
                        break;
                    }
                    // The handler wants this text, so the buffer grows until the next '<' is in it
                    // and the run arrives in one call. Comments and CDATA sections still split an
                    // element's text into several calls, so handlers have to gather the pieces.
                    if (more()) continue;
                    // The input ends inside an open element. The depth check after the loop then
                    // hands over, and expat reports the error.
                    text(data_ + pos_, data_ + end_);
                    pos_ = end_;
                    break;
                }
                const char* at = static_cast<const char*>(lt);
                text(data_ + pos_, at);
                pos_ = static_cast<std::size_t>(at - data_);
                continue;
            }
            // A false result means the token is incomplete. It is scanned again from its '<' once
            // there is more input, so markup() must not call the handler or change the element
            // stack before it has seen the whole token.
            if (!markup() && !more()) throw HandOver{};  // cut off inside markup
        }
        // A stopped parse has not read the rest of the document, so open elements are expected and
        // the checks for a complete root do not apply.
        if (stopped_) return;
        if (!sawRoot_ || depth_ != 0) throw HandOver{};
    }

private:
    // More input behind what is left; false at the end of the document.
    bool more() {
        if (entry_ == nullptr || eof_) return false;
        if (pos_ > 0) {
            // The unread rest moves to the front of the buffer. Together with the resize below
            // this invalidates pointers into it, so callers keep offsets such as pos_ and compute
            // their pointers anew after more().
            std::memmove(storage_.data(), storage_.data() + pos_, end_ - pos_);
            end_ -= pos_;
            start_ = start_ >= pos_ ? start_ - pos_ : 0;
            pos_ = 0;
        }
        // The buffer is still full after the move, so a single token fills all of it and it has to
        // double. At 64 MB the document is handed over instead.
        if (end_ == storage_.size()) {
            if (storage_.size() >= kMaxToken) throw HandOver{};
            storage_.resize(storage_.size() * 2);
        }
        data_ = storage_.data();
        bool any = false;
        // A read may return less than was asked for, so reading goes on until the buffer is full
        // or the entry ends. A result of 0 is taken as the end, and eof_ keeps later calls from
        // reading again.
        while (end_ < storage_.size()) {
            char* at = storage_.data() + end_;
            const std::size_t room = storage_.size() - end_;
            const std::size_t n = ahead_ != nullptr ? ahead_->read(at, room) : entry_->read(at, room);
            if (n == 0) {
                eof_ = true;
                break;
            }
            end_ += n;
            any = true;
        }
        return any;
    }

    void text(const char* a, const char* b) {
        // Outside the root just blanks are allowed. Anything else, including a byte order mark of
        // another encoding, is left to expat.
        if (depth_ == 0) {
            for (const char* p = a; p < b; ++p)
                if (!IsSpace(*p)) throw HandOver{};
            return;
        }
        if (!collecting_ || a == b) return;
        // The common case costs no copy: the handler gets a view of the buffer itself. Other text
        // is decoded into text_, which the next decoded piece overwrites.
        if (Plain(a, b, false)) {
            handler_.characters(std::string_view(a, static_cast<std::size_t>(b - a)));
            return;
        }
        text_.clear();
        Decode(a, b, text_, false);
        handler_.characters(text_);
    }

    // The markup at pos_; false when it runs past the input read so far.
    bool markup() {
        const char* p = data_ + pos_;
        const char* end = data_ + end_;
        const std::size_t avail = end_ - pos_;
        if (avail < 2) return false;
        if (p[1] == '/') {
            // An end tag has no quoted values, so the first '>' is its end. The name's characters
            // need no check of their own, as endTag() requires it to equal the name that was
            // opened.
            const auto* gt = static_cast<const char*>(std::memchr(p, '>', avail));
            if (gt == nullptr) return false;
            const char* name = p + 2;
            const char* nameEnd = name;
            while (nameEnd < gt && !IsSpace(*nameEnd)) ++nameEnd;
            for (const char* q = nameEnd; q < gt; ++q)
                if (!IsSpace(*q)) throw HandOver{};
            endTag(std::string_view(name, static_cast<std::size_t>(nameEnd - name)));
            pos_ = static_cast<std::size_t>(gt + 1 - data_);
            return true;
        }
        if (p[1] == '?') {
            const char* close = Find(p + 2, end, "?>");
            if (close == nullptr) return false;
            declaration(p + 2, close);
            pos_ = static_cast<std::size_t>(close + 2 - data_);
            return true;
        }
        if (p[1] == '!') {
            // Nine bytes are needed to recognise "<![CDATA[". When the document ends sooner, even
            // a complete "<!---->" is left to expat rather than handled on its own.
            if (avail < 9) {
                if (!eof_) return false;
                throw HandOver{};
            }
            if (std::memcmp(p, "<!--", 4) == 0) {
                // The search is for "--" and not for "-->", because two hyphens may appear in a
                // comment only at its end. The byte after them has to be in the buffer too before
                // it can be judged.
                const char* close = Find(p + 4, end, "--");
                if (close == nullptr) return false;
                if (close + 2 >= end) return false;
                if (close[2] != '>') throw HandOver{};  // "--" inside a comment
                ValidChars(p + 4, close);
                pos_ = static_cast<std::size_t>(close + 3 - data_);
                return true;
            }
            if (std::memcmp(p, "<![CDATA[", 9) == 0) {
                if (depth_ == 0) throw HandOver{};
                const char* close = Find(p + 9, end, "]]>");
                if (close == nullptr) return false;
                if (collecting_) {
                    // cdata() appends to text_, so what an earlier token left there has to go
                    // first.
                    text_.clear();
                    cdata(p + 9, close);
                }
                pos_ = static_cast<std::size_t>(close + 3 - data_);
                return true;
            }
            throw HandOver{};  // a document type declaration: expat's business
        }
        return startTag();
    }

    static const char* Find(const char* a, const char* b, std::string_view what) {
        if (b - a < static_cast<std::ptrdiff_t>(what.size())) return nullptr;
        const std::string_view hay(a, static_cast<std::size_t>(b - a));
        const auto at = hay.find(what);
        return at == std::string_view::npos ? nullptr : a + at;
    }

    // Copies the section into text_ while checking its UTF-8 and control characters, then reports
    // it in one call. An empty section makes no call.
    void cdata(const char* a, const char* b) {
        // Only line ends are translated; markup characters are text here.
        for (const char* p = a; p < b; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            if (c >= 0x80) {
                const std::size_t n = Utf8Length(reinterpret_cast<const unsigned char*>(p),
                                                 reinterpret_cast<const unsigned char*>(b));
                if (n == 0) throw HandOver{};
                text_.append(p, n);
                p += n - 1;
            } else if (c == '\r') {
                text_.push_back('\n');
                if (p + 1 < b && p[1] == '\n') ++p;
            } else if (c < 0x20 && c != '\t' && c != '\n') {
                throw HandOver{};
            } else {
                text_.push_back(static_cast<char>(c));
            }
        }
        if (!text_.empty()) handler_.characters(text_);
    }

    // A processing instruction. The XML declaration must come first, in its plain
    // form, and declare UTF-8 (or its subset US-ASCII); anything else is expat's.
    void declaration(const char* a, const char* b) {
        const char* t = a;
        while (t < b && !IsSpace(*t)) ++t;
        CheckName(a, t);
        const std::string_view target(a, static_cast<std::size_t>(t - a));
        // CheckName has already limited the target to ASCII name bytes, so setting bit 0x20 folds
        // the case: 'X' (0x58) becomes 'x' (0x78). Spellings such as "XML" are reserved, and the
        // test below sends them to expat.
        const bool xml = target.size() == 3 && (target[0] | 0x20) == 'x' &&
                         (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l';
        if (!xml) {
            ValidChars(t, b);
            return;
        }
        if (target != "xml" || static_cast<std::size_t>(a - 2 - data_) != start_ || sawMarkup_)
            throw HandOver{};
        std::string_view rest(t, static_cast<std::size_t>(b - t));
        // version="1.0" [encoding="..."] [standalone="yes|no"], blanks between.
        auto pseudo = [&rest](std::string_view name, std::string& value) {
            std::string_view r = rest;
            if (r.empty() || !IsSpace(r.front())) return false;
            while (!r.empty() && IsSpace(r.front())) r.remove_prefix(1);
            if (r.substr(0, name.size()) != name) return false;
            r.remove_prefix(name.size());
            while (!r.empty() && IsSpace(r.front())) r.remove_prefix(1);
            if (r.empty() || r.front() != '=') throw HandOver{};
            r.remove_prefix(1);
            while (!r.empty() && IsSpace(r.front())) r.remove_prefix(1);
            if (r.empty() || (r.front() != '"' && r.front() != '\'')) throw HandOver{};
            const char quote = r.front();
            r.remove_prefix(1);
            const auto close = r.find(quote);
            if (close == std::string_view::npos) throw HandOver{};
            value.assign(r.substr(0, close));
            rest = r.substr(close + 1);
            return true;
        };
        std::string value;
        if (!pseudo("version", value) || value != "1.0") throw HandOver{};
        if (pseudo("encoding", value)) {
            if (!core::EqualsIgnoringAsciiCase(value, "utf-8") && !core::EqualsIgnoringAsciiCase(value, "us-ascii"))
                throw HandOver{};
        }
        if (pseudo("standalone", value) && value != "yes" && value != "no") throw HandOver{};
        // Whatever is left must be blanks, so an unknown or misplaced item, such as encoding after
        // standalone, ends up here and is handed over.
        for (const char c : rest)
            if (!IsSpace(c)) throw HandOver{};
    }

    // The start tag at pos_, parsed where it lies: names and values are cut out of
    // the buffer by writing NULs behind them (once the whole tag is known to be
    // there), so that attributes cost no copy. False when the tag runs past the
    // input read so far.
    bool startTag() {
        // Works in two passes: the first only notes positions in cuts_ and can be repeated if the
        // tag is incomplete, the second changes the buffer and the state. NULs written during the
        // first pass would spoil the repeated scan.
        char* const buffer = storage_.data();
        char* p = buffer + pos_ + 1;
        char* const end = buffer + end_;
        char* const name = p;
        while (p < end && IsNameByte(*p)) ++p;
        if (p == end) return false;
        CheckNameStart(name, p);
        const std::size_t nameLength = static_cast<std::size_t>(p - name);
        cuts_.clear();  // name, name end, value, value end of each attribute
        bool empty = false;
        while (true) {
            const char* before = p;
            while (p < end && IsSpace(*p)) ++p;
            if (p == end) return false;
            if (*p == '>') {
                ++p;
                break;
            }
            if (*p == '/') {
                if (p + 1 == end) return false;
                if (p[1] != '>') throw HandOver{};
                p += 2;
                empty = true;
                break;
            }
            // This also catches an element name that stops at a byte the scanner does not know,
            // such as a non-ASCII letter: no blank was skipped, so p has not moved.
            if (p == before) throw HandOver{};  // attributes need blanks between them
            char* attr = p;
            while (p < end && IsNameByte(*p)) ++p;
            if (p == end) return false;
            CheckNameStart(attr, p);
            char* attrEnd = p;
            while (p < end && IsSpace(*p)) ++p;
            if (p == end) return false;
            if (*p != '=') throw HandOver{};
            ++p;
            while (p < end && IsSpace(*p)) ++p;
            if (p == end) return false;
            if (*p != '"' && *p != '\'') throw HandOver{};
            const char quote = *p++;
            // A '>' or '/' inside a value is skipped here, because the search goes straight to the
            // closing quote. This is why the end of a start tag cannot be found by looking for '>'
            // as with end tags.
            auto* close = static_cast<char*>(std::memchr(p, quote, static_cast<std::size_t>(end - p)));
            if (close == nullptr) return false;
            // Many attributes go to expat, which finds duplicates by hashing.
            if (cuts_.size() >= 4 * kMaxFastAttributes) throw HandOver{};
            cuts_.push_back(attr);
            cuts_.push_back(attrEnd);
            cuts_.push_back(p);
            cuts_.push_back(close);
            p = close + 1;
        }

        // The whole tag is there: from here on nothing asks for more input.
        sawMarkup_ = true;
        if (rootDone_) throw HandOver{};  // a second root element
        // The name is copied because the buffer may have moved by the time the end tag is met.
        // With "sheetData" and "row" open, stack_ is "sheetDatarow" and open_ holds 0 and 9.
        const std::size_t at = stack_.size();
        stack_.append(name, nameLength);
        open_.push_back(at);
        atts_.clear();
        // The NULs land on bytes the first pass has finished with: the '=' or blank behind a name
        // and the closing quote of a value. A value that shrank in decoding gets its NUL earlier.
        for (std::size_t i = 0; i < cuts_.size(); i += 4) {
            *cuts_[i + 1] = '\0';
            char* value = cuts_[i + 2];
            char* valueEnd = cuts_[i + 3];
            if (!Plain(value, valueEnd, true)) {
                text_.clear();
                Decode(value, valueEnd, text_, true);  // never longer than its source
                std::memcpy(value, text_.data(), text_.size());
                valueEnd = value + text_.size();
            }
            *valueEnd = '\0';
            for (std::size_t k = 0; k < atts_.size(); k += 2)
                if (std::strcmp(atts_[k], cuts_[i]) == 0) throw HandOver{};  // a duplicate
            atts_.push_back(cuts_[i]);
            atts_.push_back(value);
        }
        // The array ends with a null pointer after name and value pairs, the layout expat passes,
        // so the handler sees the same form from both engines.
        atts_.push_back(nullptr);
        pos_ = static_cast<std::size_t>(p - buffer);
        ++depth_;
        sawRoot_ = true;
        const std::string_view full(stack_.data() + at, nameLength);
        handler_.startElement(LocalName(full), atts_.data());
        // The name is taken from stack_ again, so endTag() compares the entry with itself and
        // matches. It runs after startElement has returned, even if the handler called stop()
        // there.
        if (empty) endTag(std::string_view(stack_.data() + at, nameLength));  // as expat does, stopped or not
        return true;
    }

    // Names are compared in full as written, before LocalName, so a differing prefix counts as a
    // mismatch. When the outermost element closes, rootDone_ is set and startTag() refuses a
    // second root.
    void endTag(std::string_view name) {
        if (open_.empty()) throw HandOver{};
        const std::size_t at = open_.back();
        if (std::string_view(stack_.data() + at, stack_.size() - at) != name) throw HandOver{};
        // The handler sees the name before the stack lets go of it.
        handler_.endElement(LocalName(std::string_view(stack_.data() + at, stack_.size() - at)));
        stack_.resize(at);
        open_.pop_back();
        if (--depth_ == 0) rootDone_ = true;
    }

    Handler& handler_;
    // Null when the document came from memory; more() then has nothing to read and returns false.
    zip::Entry* entry_;
    zip::ReadAhead* ahead_;
    std::vector<char> storage_;
    // The start of storage_, set again in more() because a resize can move the storage.
    const char* data_ = nullptr;
    // The bytes from pos_ up to end_ are read but not yet scanned; start_ is where the document
    // began, behind a byte order mark.
    std::size_t pos_ = 0, end_ = 0, start_ = 0;
    bool eof_ = false;
    bool collecting_ = false, stopped_ = false;
    bool sawRoot_ = false, rootDone_ = false, sawMarkup_ = false;
    int depth_ = 0;
    std::string stack_;                // names of the open elements
    std::vector<std::size_t> open_;    // where each starts in stack_
    // Pointers into storage_, four for each attribute, good only within one call of startTag().
    std::vector<char*> cuts_;
    std::vector<const char*> atts_;
    // Shared scratch space for decoded text, CDATA and attribute values; each user clears it
    // first.
    std::string text_;
};

}  // namespace

// Only HandOver leads to the second attempt. An error from the handler or from reading the entry
// leaves at once, without a second pass. The expat pass opens a new Entry with the same maxBytes,
// because the first one has already been read in part.
void ParseEntry(const zip::Archive& archive, std::int64_t index, Handler& handler,
                const std::string& what, std::uint64_t maxBytes, Engine engine) {
    if (engine == Engine::Fast) {
        try {
            zip::Entry entry(archive, index, maxBytes);
            // A large part is inflated on a helper thread while it is parsed; the
            // helper is stopped before expat may open the entry again.
            std::optional<zip::ReadAhead> ahead;
            if (entry.declaredSize() >= zip::ReadAhead::kWorthwhile) {
                try {
                    ahead.emplace(entry);
                } catch (const std::system_error&) {
                    // No thread to be had: the entry is inflated as it is parsed.
                }
            }
            // The declaration order matters: the engine reads through ahead, which reads entry,
            // and they are destroyed in reverse. While ahead exists, the scanner reads through it
            // and not from entry directly.
            FastEngine fast(handler, &entry, ahead ? &*ahead : nullptr, {});
            fast.run();
            return;
        } catch (const HandOver&) {
            // The handler may already have seen elements and text from the first attempt, and
            // expat will report them all again. restart() has to drop what was gathered. The fast
            // engine is destroyed by then, so no engine is reachable through handler.parser.
            handler.restart();
        }
    }
    zip::Entry entry(archive, index, maxBytes);
    ExpatEngine expat(handler, what);
    expat.parse(entry);
}

void ParseDocument(std::string_view document, Handler& handler, const std::string& what,
                   Engine engine) {
    if (engine == Engine::Fast) {
        try {
            // The scanner works on its own copy, so the caller's document is unchanged and can be
            // given to expat if the scanner hands over.
            FastEngine fast(handler, nullptr, nullptr, document);
            fast.run();
            return;
        } catch (const HandOver&) {
            handler.restart();
        }
    }
    ExpatEngine expat(handler, what);
    expat.parse(document);
}

// ---- values --------------------------------------------------------------

void TextBudget::exceeded() {
    throw core::Error(kSheetError, "the sheet's cell texts exceed " +
                                       std::to_string(kMaxBytes >> 20) + " MB");
}

namespace {

// The CP950 bytes of every BMP character, taken from the converter itself at first
// use, so that cells of Chinese text are converted by look-up instead of by a
// converter call each. An entry is (length << 16 | first byte << 8 | second byte);
// a few characters have no bytes at all (the converter drops U+00AD).
struct Cp950Table {
    // Examples of entries: the bytes A4 40 are stored as 0x2A440 and a plain 'A' as 0x10041. An
    // entry of 0 has length 0, and nothing is written for that character.
    std::array<std::uint32_t, 0x10000> bytes{};
    // False when some character converts to more than two bytes, which an entry cannot hold.
    // AppendCp950 then leaves all non-ASCII text to the converter.
    bool usable = false;
};

// Built once, on the first call, by 63488 single conversions; the initialisation of a static local
// is thread-safe. The table takes 256 KB and is built on the heap, not on the stack.
const Cp950Table& TheCp950Table() {
    static const std::unique_ptr<Cp950Table> table = [] {
        auto t = std::make_unique<Cp950Table>();
        bool usable = true;
        for (std::uint32_t cp = 0; cp < 0x10000; ++cp) {
            // A surrogate is no character by itself, so it is not given to the converter.
            // AppendCp950 treats an encoded surrogate as malformed and does not look these entries
            // up.
            if (cp >= 0xD800 && cp <= 0xDFFF) {
                t->bytes[cp] = 1u << 16 | '?';
                continue;
            }
            const std::string one = core::cp950::FromUtf16(std::u16string(1, static_cast<char16_t>(cp)));
            if (one.size() > 2) usable = false;
            std::uint32_t entry = static_cast<std::uint32_t>(one.size()) << 16;
            if (one.size() == 1) entry |= static_cast<unsigned char>(one[0]);
            if (one.size() == 2)
                entry |= static_cast<std::uint32_t>(static_cast<unsigned char>(one[0])) << 8 |
                         static_cast<unsigned char>(one[1]);
            t->bytes[cp] = entry;
        }
        t->usable = usable;
        return t;
    }();
    return *table;
}

}  // namespace

// Asking builds the table if that has not happened yet, so the first call may be slow.
bool Cp950TableInUse() { return TheCp950Table().usable; }

// Appends to what out already holds. Pure ASCII is copied without touching the table, so a program
// that meets no other text through this function does not build it here.
void AppendCp950(std::string& out, std::string_view utf8) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    const auto* ascii = p;
    while (ascii < end && *ascii < 0x80) ++ascii;
    if (ascii == end) {
        out.append(utf8);
        return;
    }
    const Cp950Table& table = TheCp950Table();
    if (!table.usable) {
        out += core::cp950::FromUtf8(utf8);
        return;
    }
    // Marks where this text begins in out, so that a malformed sequence can undo just this call's
    // output and not what was there before.
    const std::size_t start = out.size();
    // The length of the UTF-8 text is enough: characters of two or three bytes give at most two
    // bytes, and those of four give a single '?'.
    out.reserve(start + utf8.size());
    out.append(utf8.data(), static_cast<std::size_t>(ascii - p));
    p = ascii;
    while (p < end) {
        const unsigned c = *p;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++p;
            continue;
        }
        // n stays 0 for a stray or missing trail byte, an overlong form, a surrogate or a sequence
        // cut off at the end, and the code below then falls back. E4 B8 AD gives 0x4E2D with n 3.
        std::uint32_t cp = 0;
        std::size_t n = 0;
        if (c >= 0xC2 && c <= 0xDF && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
            cp = (c & 0x1F) << 6 | (p[1] & 0x3F);
            n = 2;
        } else if (c >= 0xE0 && c <= 0xEF && end - p >= 3 && (p[1] & 0xC0) == 0x80 &&
                   (p[2] & 0xC0) == 0x80) {
            cp = (c & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
            n = (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) ? 3 : 0;
        } else if (c >= 0xF0 && c <= 0xF4 && end - p >= 4 && (p[1] & 0xC0) == 0x80 &&
                   (p[2] & 0xC0) == 0x80 && (p[3] & 0xC0) == 0x80) {
            cp = (c & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F);
            n = (cp >= 0x10000 && cp <= 0x10FFFF) ? 4 : 0;
        }
        if (n == 0) {
            // Malformed UTF-8: the converter's own handling, for the whole text.
            out.resize(start);
            out += core::cp950::FromUtf8(utf8);
            return;
        }
        p += n;
        if (cp >= 0x10000) {
            out.push_back('?');  // CP950 has nothing beyond the BMP
            continue;
        }
        const std::uint32_t entry = table.bytes[cp];
        const std::uint32_t length = entry >> 16;
        // The low 16 bits hold the bytes with the last one lowest, so a two-byte entry writes its
        // high byte first and a one-byte entry just the low one.
        if (length == 2) out.push_back(static_cast<char>(entry >> 8 & 0xFF));
        if (length >= 1) out.push_back(static_cast<char>(entry & 0xFF));
    }
}

// The whole trimmed text has to be a number: "12 " gives 12, "12abc" gives nullopt.
// std::from_chars does not depend on the locale and does not accept a leading '+', so that sign is
// removed first.
std::optional<double> ParseNumber(std::string_view text) {
    text = Trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Too small underflows to 0, as a spreadsheet reads it; too large is no number.
        if (end != text.data() + text.size()) return std::nullopt;
        // On a range error std::from_chars does not say which end was passed, so the sign of the
        // exponent decides: "1e-400" gives 0 and "1e400" gives nullopt.
        const bool tiny = text.find("e-") != std::string_view::npos ||
                          text.find("E-") != std::string_view::npos;
        if (tiny) return 0.0;
        return std::nullopt;
    }
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Counts from 1899-12-30, so 1900-03-01 is day 61 and keeps that serial. The date must be a real
// one; ParseIsoDate checks that before calling.
double DaySerial(int year, int month, int day) {
    using namespace std::chrono;
    const auto days = (sys_days{std::chrono::year{year} / month / day} -
                       sys_days{std::chrono::year{1899} / December / 30})
                          .count();
    // The 1900 system counts a 1900-02-29 that never was: days before it sit one
    // serial lower than the plain count, down to 1899-12-31, its day 0.
    if (days >= 1 && days <= 60) return static_cast<double>(days - 1);
    return static_cast<double>(days);
}

// Accepts a time alone, a date alone, or a date and time joined by 'T' or a blank, each with an
// optional zone. "2024-01-01T12:00:00Z" gives 45292.5, and so does the same time with "+08:00",
// since the offset is not applied.
std::optional<double> ParseIsoDate(std::string_view text) {
    text = Trim(text);
    double fraction = 0;
    // A time alone is recognised by a leading 'T' or by a colon in third place, as in "12:30". It
    // gives just the fraction of a day, so "T12:00" is 0.5.
    if (Take(text, 'T') || (text.size() > 2 && text[2] == ':')) {
        if (!ParseTime(text, fraction) || !ZoneOrEnd(text)) return std::nullopt;
        return fraction;
    }
    int year = 0, month = 0, day = 0;
    const bool negative = Take(text, '-');
    // The year is read with a free width and limited to 1 to 9999 afterwards, while month and day
    // need exactly two digits: "2024-1-5" is refused.
    if (!Digits(text, 0, year) || !Take(text, '-') || !Digits(text, 2, month) ||
        !Take(text, '-') || !Digits(text, 2, day))
        return std::nullopt;
    if (negative || year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return std::nullopt;
    using namespace std::chrono;
    const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                             std::chrono::day{static_cast<unsigned>(day)}};
    // The range checks above still let through days such as February 30; ok() knows the length of
    // each month and leap years.
    if (!ymd.ok()) return std::nullopt;
    if (!text.empty() && (text.front() == 'T' || text.front() == ' ')) {
        text.remove_prefix(1);
        if (!ParseTime(text, fraction)) return std::nullopt;
    }
    if (!ZoneOrEnd(text)) return std::nullopt;
    return DaySerial(year, month, day) + fraction;
}

}  // namespace sheet::xml
