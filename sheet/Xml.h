#pragma once
// Streaming XML parsing for the xlsx, ods and SpreadsheetML readers, plus the value
// helpers they share.
//
// Two engines feed one Handler interface:
// - expat, for every document: the reference for what is well-formed XML.
//   Documents in UTF-8, UTF-16, ISO-8859-1 and US-ASCII are read by expat itself;
//   any other declared encoding that ICU knows with one or two bytes per character
//   (big5, windows-1252, gbk, shift_jis, ...) is read through ICU.
// - a fast scanner for the large parts (sheet data, shared strings, ods content),
//   several times faster than expat. It reads the form that spreadsheet programs
//   write: UTF-8, no document type declaration, the predefined entities and
//   character references, comments, CDATA sections and processing instructions.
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
#include <optional>
#include <string>
#include <string_view>

namespace sheet::zip {
class Archive;
}

namespace sheet::xml {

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
void ParseEntry(const zip::Archive& archive, std::int64_t index, Handler& handler,
                const std::string& what, std::uint64_t maxBytes, Engine engine = Engine::Expat);
// Parses a document held in memory.
void ParseDocument(std::string_view document, Handler& handler, const std::string& what,
                   Engine engine = Engine::Expat);

// ---- values --------------------------------------------------------------

// Bounds the cell text a reader hands on for one sheet. A few bytes of a file can
// stand for much text (a long shared string used by a million cells, a repeated
// ods cell, <text:s text:c="65535"/>): such a sheet fails instead of filling the
// memory.
class TextBudget {
public:
    static constexpr std::uint64_t kMaxBytes = std::uint64_t{512} << 20;
    // Counts `n` more bytes; throws core::Error(kSheetError) past the limit.
    void spend(std::uint64_t n) {
        spent_ += n;
        if (spent_ > kMaxBytes) exceeded();
    }

private:
    [[noreturn]] static void exceeded();
    std::uint64_t spent_ = 0;
};

// Appends the UTF-8 text as CP950 ("?" for a character CP950 lacks), exactly as
// core::cp950::FromUtf8 gives it; ASCII is copied as it is, other characters are
// looked up in a table taken from the converter.
void AppendCp950(std::string& out, std::string_view utf8);
// Whether that table is in use (else every text goes through the converter).
bool Cp950TableInUse();

// A decimal number (leading and trailing blanks allowed), or nothing.
std::optional<double> ParseNumber(std::string_view text);

// A spreadsheet date serial (1900 system: days since 1899-12-30, the days before
// 1900-03-01 one lower, as Excel counts them with its 1900-02-29 that never was)
// from ISO 8601 date or date-time text ("2024-03-01", "2024-03-01T12:30:00.5",
// "2024-03-01 12:30"; a time zone suffix is ignored), or a time of day alone
// ("T12:30:00", "12:30:00"). Nothing when the text is not such a date.
std::optional<double> ParseIsoDate(std::string_view text);

// Serial of a calendar day in the 1900 system.
double DaySerial(int year, int month, int day);

}  // namespace sheet::xml
