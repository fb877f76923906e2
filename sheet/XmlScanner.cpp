// The fast scanner of the XML layer: reads the UTF-8 that spreadsheet programs
// write, in place and without copies, and throws HandOver on anything else.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/Text.h"
#include "sheet/Xml.h"
#include "sheet/XmlEngines.h"
#include "sheet/Zip.h"

namespace sheet::xml {

namespace {

constexpr std::size_t kFastBuffer = std::size_t{256} * 1024;
// A single token (tag or text) larger than this goes to expat, which streams it.
constexpr std::size_t kMaxToken = std::size_t{64} << 20;

constexpr std::size_t kMaxFastAttributes = 128;

// Byte classes of the scanner, looked up rather than compared.
enum : unsigned char { kNameByte = 1, kTextNeedsDecode = 2, kValueNeedsDecode = 4 };

constexpr std::array<unsigned char, 256> MakeClasses() {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c) {
        // Names are taken in ASCII only: a name with other characters goes to
        // expat, which knows the Unicode classes of name characters.
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
            c == '-' || c == '.')
            t[c] |= kNameByte;
        // Controls (CR included), references, ']' (of "]]>") and every non-ASCII
        // byte make a piece of text go through Decode; in values, also TAB, LF and
        // '<'.
        const bool special = c < 0x20 || c >= 0x80 || c == '&' || c == ']';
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
    if (a == b) throw HandOver{};
    const char c = *a;
    if (c == '-' || c == '.' || (c >= '0' && c <= '9')) throw HandOver{};
}

void CheckName(const char* a, const char* b) {
    CheckNameStart(a, b);
    for (const char* p = a; p < b; ++p)
        if (!IsNameByte(*p)) throw HandOver{};
}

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

bool IsXmlChar(std::uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Length of the well-formed UTF-8 sequence at p (< end) of an XML character, or 0.
std::size_t Utf8Length(const unsigned char* p, const unsigned char* end) {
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
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || !IsXmlChar(cp)) return 0;
    return n;
}

// Hands over unless [a, b) is well-formed UTF-8 of XML characters.
void ValidChars(const char* a, const char* b) {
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

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes character data or an attribute value [a, b) into `out`: references,
// line ends (CR LF and CR become LF), and in attribute values the normalisation of
// blanks; hands over on anything that is not well-formed.
void Decode(const char* a, const char* b, std::string& out, bool attribute) {
    const auto* p = reinterpret_cast<const unsigned char*>(a);
    const auto* end = reinterpret_cast<const unsigned char*>(b);
    const unsigned char mask = attribute ? kValueNeedsDecode : kTextNeedsDecode;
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
        if (c == '&' && end - p >= 4 && p[1] == '#' && p[2] >= '0' && p[2] <= '9') {
            // A decimal character reference (&#21830;), the form some writers give
            // every character beyond ASCII: read on the spot.
            std::uint32_t cp = 0;
            const unsigned char* q = p + 2;
            while (q < end && q - p < 10 && *q >= '0' && *q <= '9') cp = cp * 10 + (*q++ - '0');
            if (q < end && *q == ';') {
                if (!IsXmlChar(cp)) throw HandOver{};
                AppendUtf8(out, cp);
                p = q + 1;
                continue;
            }
            // else the general way below, which refuses it as malformed or long
        }
        if (c == '&') {
            const unsigned char* semi = p + 1;
            while (semi < end && semi - p <= 12 && *semi != ';') ++semi;
            if (semi >= end || *semi != ';') throw HandOver{};
            const std::string_view ref(reinterpret_cast<const char*>(p + 1), static_cast<std::size_t>(semi - p - 1));
            if (ref == "lt")
                out.push_back('<');
            else if (ref == "gt")
                out.push_back('>');
            else if (ref == "amp")
                out.push_back('&');
            else if (ref == "quot")
                out.push_back('"');
            else if (ref == "apos")
                out.push_back('\'');
            else if (ref.size() >= 2 && ref[0] == '#') {
                std::uint32_t cp = 0;
                const bool hex = ref[1] == 'x';
                const std::string_view digits = ref.substr(hex ? 2 : 1);
                if (digits.empty() || digits.size() > 8) throw HandOver{};
                for (const char d : digits) {
                    const int v = hex ? HexValue(d) : (d >= '0' && d <= '9' ? d - '0' : -1);
                    if (v < 0) throw HandOver{};
                    cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
                }
                if (!IsXmlChar(cp)) throw HandOver{};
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

    void collectText(bool on) override { collecting_ = on; }
    void stop() override { stopped_ = true; }

    void run() {
        while (!eof_ && end_ - pos_ < 4) more();
        if (end_ - pos_ >= 3 && std::memcmp(data_ + pos_, "\xEF\xBB\xBF", 3) == 0) pos_ += 3;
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
                    if (more()) continue;
                    text(data_ + pos_, data_ + end_);
                    pos_ = end_;
                    break;
                }
                const char* at = static_cast<const char*>(lt);
                text(data_ + pos_, at);
                pos_ = static_cast<std::size_t>(at - data_);
                continue;
            }
            if (!markup() && !more()) throw HandOver{};  // cut off inside markup
        }
        if (stopped_) return;
        if (!sawRoot_ || depth_ != 0) throw HandOver{};
    }

private:
    // More input behind what is left; false at the end of the document.
    bool more() {
        if (entry_ == nullptr || eof_) return false;
        if (pos_ > 0) {
            std::memmove(storage_.data(), storage_.data() + pos_, end_ - pos_);
            end_ -= pos_;
            start_ = start_ >= pos_ ? start_ - pos_ : 0;
            pos_ = 0;
        }
        if (end_ == storage_.size()) {
            if (storage_.size() >= kMaxToken) throw HandOver{};
            storage_.resize(storage_.size() * 2);
        }
        data_ = storage_.data();
        bool any = false;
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
        if (depth_ == 0) {
            for (const char* p = a; p < b; ++p)
                if (!IsSpace(*p)) throw HandOver{};
            return;
        }
        if (!collecting_ || a == b) return;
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
            if (avail < 9) {
                if (!eof_) return false;
                throw HandOver{};
            }
            if (std::memcmp(p, "<!--", 4) == 0) {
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

    void cdata(const char* a, const char* b) {
        // Only line ends are translated; markup characters are text here.
        for (const char* p = a; p < b; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            if (c >= 0x80) {
                const std::size_t n =
                    Utf8Length(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(b));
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
        const bool xml =
            target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l';
        if (!xml) {
            ValidChars(t, b);
            return;
        }
        if (target != "xml" || static_cast<std::size_t>(a - 2 - data_) != start_ || sawMarkup_) throw HandOver{};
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
        for (const char c : rest)
            if (!IsSpace(c)) throw HandOver{};
    }

    // The start tag at pos_, parsed where it lies: names and values are cut out of
    // the buffer by writing NULs behind them (once the whole tag is known to be
    // there), so that attributes cost no copy. False when the tag runs past the
    // input read so far.
    bool startTag() {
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
        const std::size_t at = stack_.size();
        stack_.append(name, nameLength);
        open_.push_back(at);
        atts_.clear();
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
        atts_.push_back(nullptr);
        pos_ = static_cast<std::size_t>(p - buffer);
        ++depth_;
        sawRoot_ = true;
        const std::string_view full(stack_.data() + at, nameLength);
        handler_.startElement(LocalName(full), atts_.data());
        if (empty) endTag(std::string_view(stack_.data() + at, nameLength));  // as expat does, stopped or not
        return true;
    }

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
    zip::Entry* entry_;
    zip::ReadAhead* ahead_;
    std::vector<char> storage_;
    const char* data_ = nullptr;
    std::size_t pos_ = 0, end_ = 0, start_ = 0;
    bool eof_ = false;
    bool collecting_ = false, stopped_ = false;
    bool sawRoot_ = false, rootDone_ = false, sawMarkup_ = false;
    int depth_ = 0;
    std::string stack_;              // names of the open elements
    std::vector<std::size_t> open_;  // where each starts in stack_
    std::vector<char*> cuts_;
    std::vector<const char*> atts_;
    std::string text_;
};

}  // namespace

void ScanEntry(Handler& handler, zip::Entry& entry, zip::ReadAhead* ahead) {
    FastEngine fast(handler, &entry, ahead, {});
    fast.run();
}

void ScanDocument(Handler& handler, std::string_view document) {
    FastEngine fast(handler, nullptr, nullptr, document);
    fast.run();
}

}  // namespace sheet::xml
