#pragma once
// Streaming XML parsing for the xlsx, ods and SpreadsheetML readers. (The cell
// values they share, dates and numbers among them, are in CellValues.h.)
//
// Two engines feed one Handler interface:
// - expat (XmlExpat.cpp), for every document: the reference for what is
//   well-formed XML. Documents in UTF-8, UTF-16, ISO-8859-1 and US-ASCII are read
//   by expat itself; any other declared encoding that ICU knows with one or two
//   bytes per character (big5, windows-1252, gbk, shift_jis, ...) is read through
//   ICU.
// - a fast scanner (XmlScanner.cpp) for the large parts (sheet data, shared
//   strings, ods content), several times faster than expat. It reads the form that
//   spreadsheet programs write: UTF-8, no document type declaration, the
//   predefined entities and character references, comments, CDATA sections and
//   processing instructions.
//   On anything else, malformed input included, it hands over: the handler's
//   restart() is called and expat parses the document from its start (and reports
//   the error, if the document is really malformed). Text that the handler does
//   not collect is skipped unchecked.
//
// Names reach the handler without their namespace prefix ("x:c" and "c" both give
// "c"): the readers match local names, which reads the transitional and the Strict
// OOXML variants alike and copes with writers that pick their own prefixes.
// Entity declarations are refused (no entity expansion, no external entities).
//
// Failures throw core::Error(kSheetError, ...) naming the document and the line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sheet::zip {
class Archive;
}

namespace sheet::xml {

// White space as XML has it: space, tab, CR and LF.
constexpr bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The name after its namespace prefix.
inline std::string_view LocalName(std::string_view name) {
    const auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The value of the attribute with local name `local`, or nullptr.
inline const char* Attribute(const char** atts, std::string_view local) {
    for (; *atts != nullptr; atts += 2)
        if (LocalName(atts[0]) == local) return atts[1];
    return nullptr;
}

// What a handler may ask of the engine that drives it.
class Control {
public:
    // Turns the character-data callback on or off (off when a parse starts): text
    // outside the few elements a reader wants costs nothing.
    virtual void collectText(bool on) = 0;
    // Ends the parse early, without error (the handler has what it needs).
    virtual void stop() = 0;

protected:
    ~Control() = default;
};

class Handler {
public:
    virtual ~Handler() = default;
    // `atts`: name, value, name, value, ..., nullptr; valid during the call only.
    virtual void startElement(std::string_view name, const char** atts) = 0;
    virtual void endElement(std::string_view name) = 0;
    // Character data, in one or more pieces; called only while text is collected.
    virtual void characters(std::string_view) {}
    // Forget everything seen so far: the document is parsed again from its start.
    // Needed by the fast engine only.
    virtual void restart() {}

    // The engine of the running parse; set before the first callback.
    Control* parser = nullptr;
};

enum class Engine {
    Expat,  // expat alone
    Fast,   // the fast scanner, expat when it hands over
};

// Parses the zip entry `index` as a stream. `what` names it in messages ("damaged
// xlsx file: the part xl/workbook.xml"); `maxBytes` bounds its inflated size.
void ParseEntry(const zip::Archive& archive, std::int64_t index, Handler& handler, const std::string& what,
                std::uint64_t maxBytes, Engine engine = Engine::Expat);
// Parses a document held in memory.
void ParseDocument(std::string_view document, Handler& handler, const std::string& what, Engine engine = Engine::Expat);

}  // namespace sheet::xml
