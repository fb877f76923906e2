#pragma once
// Telling a text in Simplified Chinese saved as GBK / GB18030 (how mainland
// suppliers save their lists) from one in Big5, and decoding the former.
//
// ICU's charset detector alone will not do: on one-line files and on Traditional
// text saved as GBK it guesses windows-1252. The rule here decodes the bytes both
// ways, drops a reading that meets invalid or unassigned sequences, scores what
// remains by how many of its characters are common ones (the first, common level
// of Big5 and of GB2312), asks ICU only to break a tie, and stays with Big5 when
// still undecided.
#include <string>
#include <string_view>

namespace sheet {

enum class ChineseEncoding { Big5, Gb18030 };

// The encoding of `bytes`, a text that is not Unicode, judged on its first 64 KB.
ChineseEncoding GuessChineseEncoding(std::string_view bytes);

// GB18030 bytes as UTF-8; an undecodable sequence becomes U+FFFD.
std::string Gb18030ToUtf8(std::string_view bytes);

}  // namespace sheet
