// The expat engine of the XML layer, and ParseEntry/ParseDocument, which try the
// fast scanner first when asked and fall back to expat when it hands over.
#include "sheet/Xml.h"

#include <expat.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/Error.h"
#include "sheet/SheetBuilder.h"
#include "sheet/XmlEngines.h"
#include "sheet/Zip.h"

namespace sheet::xml {

namespace {

constexpr int kChunk = 256 * 1024;

// ---- documents in encodings expat does not know itself -------------------

// One ICU converter behind expat's XML_Encoding: single bytes through a table,
// double-byte characters through a table filled as the pairs are met.
struct IcuEncoding {
    UConverter* cnv = nullptr;
    std::vector<std::int32_t> pairs;  // lead << 8 | trail -> code point; -2: not yet known
};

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

int XMLCALL UnknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(name, &err);
    if (U_FAILURE(err) || cnv == nullptr) return XML_STATUS_ERROR;
    const int maxBytes = ucnv_getMaxCharSize(cnv);
    err = U_ZERO_ERROR;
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
        ucnv_reset(cnv);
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
        if (std::string_view("$@\\^`{}~").find(static_cast<char>(b)) != std::string_view::npos) continue;
        if (info->map[b] != b) {
            ucnv_close(cnv);
            return XML_STATUS_ERROR;
        }
    }
    auto* enc = new IcuEncoding;
    enc->cnv = cnv;
    if (maxBytes == 2) enc->pairs.assign(65536, -2);
    info->data = enc;
    info->convert = maxBytes == 2 ? ConvertPair : nullptr;
    info->release = ReleaseEncoding;
    return XML_STATUS_OK;
}

// ---- expat ---------------------------------------------------------------

class ExpatEngine final : public Control {
public:
    ExpatEngine(Handler& handler, const std::string& what) : handler_(handler), what_(what) {
        parser_ = XML_ParserCreate(nullptr);
        if (parser_ == nullptr) throw std::bad_alloc();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, OnStart, OnEnd);
        XML_SetUnknownEncodingHandler(parser_, UnknownEncoding, nullptr);
        XML_SetEntityDeclHandler(parser_, OnEntityDecl);
        XML_SetDoctypeDeclHandler(parser_, OnDoctypeStart, OnDoctypeEnd);
        handler_.parser = this;
    }
    ~ExpatEngine() {
        handler_.parser = nullptr;
        XML_ParserFree(parser_);
    }
    ExpatEngine(const ExpatEngine&) = delete;
    ExpatEngine& operator=(const ExpatEngine&) = delete;

    void collectText(bool on) override {
        if (on == collecting_) return;
        collecting_ = on;
        XML_SetCharacterDataHandler(parser_, on ? OnText : nullptr);
    }
    void stop() override {
        if (stopped_) return;
        stopped_ = true;
        XML_StopParser(parser_, XML_FALSE);
    }

    void parse(std::string_view document) {
        // expat takes an int length: very large documents go in pieces.
        while (!stopped_ && document.size() > static_cast<std::size_t>(kChunk)) {
            check(XML_Parse(parser_, document.data(), kChunk, XML_FALSE));
            document.remove_prefix(kChunk);
        }
        if (!stopped_) check(XML_Parse(parser_, document.data(), static_cast<int>(document.size()), XML_TRUE));
    }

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
        if (failure_) std::rethrow_exception(failure_);
        if (status != XML_STATUS_ERROR) return;
        const XML_Error code = XML_GetErrorCode(parser_);
        if (stopped_ && code == XML_ERROR_ABORTED) return;
        throw core::Error(kSheetError, what_ + " is not well-formed XML (line " +
                                           std::to_string(XML_GetCurrentLineNumber(parser_)) + ": " +
                                           XML_ErrorString(code) + ")");
    }

    // Exceptions must not unwind through expat's C frames: they are kept, the
    // parse is stopped, and check() throws them again.
    template <class F>
    static void Guard(void* self, F&& f) {
        auto* e = static_cast<ExpatEngine*>(self);
        try {
            f(e);
        } catch (...) {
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
    static void XMLCALL OnEntityDecl(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                     const XML_Char*, const XML_Char*, const XML_Char*) {
        Guard(self, [](ExpatEngine* e) {
            throw core::Error(kSheetError, e->what_ +
                                               " declares XML entities, which a "
                                               "spreadsheet document never does");
        });
    }

    // A document type with declarations of its own (<!DOCTYPE x [...]>) can give
    // elements attributes the document does not hold: refused once it has been read
    // (its entity declarations are refused above, as they come).
    static void XMLCALL OnDoctypeStart(void* self, const XML_Char*, const XML_Char*, const XML_Char*,
                                       int hasInternalSubset) {
        static_cast<ExpatEngine*>(self)->internalSubset_ = hasInternalSubset != 0;
    }
    static void XMLCALL OnDoctypeEnd(void* self) {
        Guard(self, [](ExpatEngine* e) {
            if (!e->internalSubset_) return;
            throw core::Error(kSheetError, e->what_ +
                                               " declares a document type of its own (<!DOCTYPE ... [...]>), "
                                               "which a spreadsheet document never does");
        });
    }

    XML_Parser parser_ = nullptr;
    Handler& handler_;
    const std::string& what_;
    bool collecting_ = false;
    bool stopped_ = false;
    bool internalSubset_ = false;
    std::exception_ptr failure_;
};

}  // namespace

void ParseEntry(const zip::Archive& archive, std::int64_t index, Handler& handler, const std::string& what,
                std::uint64_t maxBytes, Engine engine) {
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
            ScanEntry(handler, entry, ahead ? &*ahead : nullptr);
            return;
        } catch (const HandOver&) {
            handler.restart();
        }
    }
    zip::Entry entry(archive, index, maxBytes);
    ExpatEngine expat(handler, what);
    expat.parse(entry);
}

void ParseDocument(std::string_view document, Handler& handler, const std::string& what, Engine engine) {
    if (engine == Engine::Fast) {
        try {
            ScanDocument(handler, document);
            return;
        } catch (const HandOver&) {
            handler.restart();
        }
    }
    ExpatEngine expat(handler, what);
    expat.parse(document);
}

}  // namespace sheet::xml
