#pragma once
// The text reader's first step: a text file's bytes as CP950 text.
#include <string>
#include <string_view>

namespace sheet {

struct DecodedText {
    std::string cp950;
    bool utf16 = false;  // the file was UTF-16 (its default separator is TAB)
};

// The encoding: a byte-order mark (UTF-8, UTF-16 LE or BE), else valid UTF-8 with
// non-ASCII bytes, else CP950 as it is. Characters CP950 lacks become "?", as
// core::cp950 converts them.
DecodedText DecodeToCp950(std::string_view bytes);

}  // namespace sheet
