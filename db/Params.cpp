#include "db/Params.h"

namespace db {

namespace {

bool IsQuote(char c) { return c == '\'' || c == '"' || c == '`'; }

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
    out.sent.reserve(text.size());
    bool quoted = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (IsQuote(c)) {
            quoted = !quoted;
            out.sent += c;
            ++i;
            continue;
        }
        if (c != ':' || quoted) {
            out.sent += c;
            ++i;
            continue;
        }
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
        std::string_view name = text.substr(i + 1, j - i - 1);
        if (!name.empty() && IsQuote(name.front())) {
            name.remove_prefix(1);
            if (!name.empty() && IsQuote(name.back())) name.remove_suffix(1);
        }
        out.names.emplace_back(name);
        out.sent += '?';
        i = j;
    }
    return out;
}

}  // namespace db
