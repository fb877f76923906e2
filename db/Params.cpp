/*
 * Rewrites the named markers of a statement to "?" and collects their names in a single pass.
 * ParseStatement starts with an empty result and hands it to ParseMore, which only appends, so a
 * text can also be parsed in pieces. The names keep the order of the markers, which is what ties a
 * value to its placeholder.
 */
#include "db/Params.h"

namespace db {

namespace {

bool IsQuote(char c) { return c == '\'' || c == '"' || c == '`'; }

// Operators do not end a name: ":A+1" gives the one name "A+1".
bool EndsName(char c) { return c == ' ' || c == ',' || c == ';' || c == ')' || c == '\r' || c == '\n'; }

}  // namespace

const char* FieldTypeName(FieldType type) {
    switch (type) {
        case FieldType::ftUnknown: return "Unknown";
        case FieldType::ftString: return "String";
        case FieldType::ftSmallint: return "Smallint";
        case FieldType::ftInteger: return "Integer";
        case FieldType::ftFloat: return "Float";
        case FieldType::ftBCD: return "BCD";
        case FieldType::ftDateTime: return "DateTime";
        case FieldType::ftBoolean: return "Boolean";
        case FieldType::ftLargeint: return "Largeint";
    }
    return "Unknown";
}

ParsedStatement ParseStatement(std::string_view text) {
    ParsedStatement out;
    ParseMore(out, text);
    return out;
}

void ParseMore(ParsedStatement& out, std::string_view text) {
    out.sent.reserve(out.sent.size() + text.size());
    bool quoted = out.endsQuoted;
    std::size_t i = 0;
    while (i < text.size()) {
        // Copy the run of bytes that neither quote nor start a marker in one go.
        const std::size_t next = text.find_first_of(quoted ? "'\"`" : "'\"`:", i);
        // Inside quoted text the search set has no colon, so a colon there is copied along with
        // the run.
        if (next == std::string_view::npos) {
            out.sent.append(text.substr(i));
            break;
        }
        out.sent.append(text.substr(i, next - i));
        i = next;
        const char c = text[i];
        if (IsQuote(c)) {
            quoted = !quoted;
            out.sent += c;
            ++i;
            continue;
        }
        // Both colons are consumed together, or the second would be taken for the start of a
        // marker.
        if (i + 1 < text.size() && text[i + 1] == ':') {
            out.sent.append("::");
            i += 2;
            continue;
        }
        // A marker: its name runs to the first delimiter met outside quoted text.
        std::size_t j = i + 1;
        while (j < text.size()) {
            if (IsQuote(text[j])) {
                quoted = !quoted;
            } else if (!quoted && EndsName(text[j])) {
                break;
            }
            ++j;
        }
        // For `:"A B", C` the blank is quoted and does not end the name, the comma does; the name
        // `"A B"` then loses its quotes and becomes `A B`.
        std::string_view name = text.substr(i + 1, j - i - 1);
        if (!name.empty() && IsQuote(name.front())) {
            name.remove_prefix(1);
            if (!name.empty() && IsQuote(name.back())) name.remove_suffix(1);
        }
        out.names.emplace_back(name);
        out.sent += '?';
        // The delimiter at j is not consumed here; the next round copies it to the text sent.
        i = j;
    }
    out.endsQuoted = quoted;
}

}  // namespace db
