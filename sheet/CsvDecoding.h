#pragma once
// The text reader's first step: a text file's bytes as CP950 text, with what had
// to be mended on the way as warnings.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sheet {

struct DecodedText {
    std::string cp950;
    bool utf16 = false;                 // the file was UTF-16 (its default separator is TAB)
    std::vector<std::string> warnings;  // CP950, one text each, for SheetBuilder::warning
    bool droppedNul = false;            // NUL bytes were dropped after the conversion
    bool gb18030 = false;               // the file was GB18030 (GBK), by its content
    // The text is left as UTF-8 (valid, its invalid pieces "?"): it holds
    // characters CP950 lacks, or is GB18030, so that the reader converts each
    // field whole (AppendHeldCp950). Only DecodeToCp950InPlace leaves it so.
    bool utf8 = false;
    // The first invalid UTF-8 piece, when there was one: its line, the count of
    // bad bytes, the warning that names them, and where its "?" stands in the
    // CP950 text (the reader names its cell).
    struct InvalidUtf8 {
        int line = 0;
        std::size_t bytes = 0;
        std::size_t warning = std::string::npos;
        std::size_t offset = std::string::npos;
    } invalidUtf8;
};

// A look at a Unicode text before it is converted (DecodeToCp950InPlace), for the
// characters CP950 will lose: `utf8` is the text as UTF-8 (a UTF-8 file's own bytes
// after its byte-order mark, whole; a UTF-16 file's first characters converted),
// `utf16` whether the file was UTF-16, `whole` whether `utf8` is all of the text.
// Returns true to be called again with more of the text (honoured while not whole).
using UnicodeLook = std::function<bool(std::string_view utf8, bool utf16, bool whole)>;

// The encoding: a byte-order mark (UTF-8, UTF-16 LE or BE); else UTF-16 without
// one when NUL bytes stand at every other byte; else UTF-8 when its multi-byte
// sequences are valid (all of them, all but one stray byte, or all but a few in a
// long text); else GB18030 when the text reads as Simplified Chinese in it
// (GuessChineseEncoding); else CP950 as it is. A guess other than UTF-8 or CP950
// is stated with the warnings. Characters CP950 lacks become "?", as core::cp950 converts them.
//
// Mended with a warning that names the first line concerned: invalid UTF-8 (each
// invalid piece becomes one "?", as the converter does), NUL bytes in the text
// (dropped), and the odd last byte of a UTF-16 file (dropped).
DecodedText DecodeToCp950(std::string_view bytes);

// The same decoding done where the bytes lie: `text` holds the file's bytes and is
// left holding the CP950 text (or the UTF-8 text, see DecodedText::utf8) (UTF-8 and CP950 need no second buffer; UTF-16
// is converted into a new one). The returned cp950 is empty. `look`, when given, sees a UTF-8 or UTF-16 text before its
// conversion.
DecodedText DecodeToCp950InPlace(std::string& text, const UnicodeLook& look = {});

// UTF-16 without a byte-order mark, told by its NUL bytes standing on one parity
// (the high byte of every ASCII character); None for other text, whose NULs are
// strays among many bytes. Format detection and the decoder share it.
enum class Utf16Order { None, LittleEndian, BigEndian };
Utf16Order Utf16WithoutBom(std::string_view bytes);

// The line of text[offset], from 1, as a text editor numbers them: LF, CR LF and
// a lone CR each end a line (the reader ends a row at each of them too).
int LineAt(std::string_view text, std::size_t offset);

}  // namespace sheet
