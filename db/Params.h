#pragma once
// Named parameters of a statement: the markers found in its text, the
// positional form sent to the server, and the parameters' values.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/Text.h"

namespace db {

// Data types of parameters, fixed by the first value given (ftUnknown: not yet).
enum class FieldType { ftUnknown, ftString, ftSmallint, ftInteger, ftFloat, ftBCD, ftDateTime, ftBoolean, ftLargeint };

const char* FieldTypeName(FieldType type);

// A currency amount: the value times 10,000.
struct Currency {
    std::int64_t scaled = 0;
};
// An explicit null.
struct Null {};

using ParamValue =
    std::variant<std::monostate,  // empty: no value given
                 Null, std::string, std::int16_t, std::int32_t, std::int64_t, double, bool, Currency, core::Moment>;

class Param {
public:
    explicit Param(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    FieldType dataType() const { return type_; }
    const ParamValue& value() const { return value_; }
    // Null: no value, or an empty or null value was given.
    bool isNull() const { return null_; }
    // A value other than an empty one was given.
    bool supplied() const { return supplied_; }

    // Each stores the value; a parameter whose type is not yet set takes the
    // type of the value: text and single characters ftString; 8- and 16-bit
    // integers ftSmallint; 32-bit and unsigned 16-bit ftInteger; doubles, singles
    // and unsigned 32-bit ftFloat; 64-bit ftLargeint; ftBoolean, ftBCD,
    // ftDateTime. An empty or null value leaves the type as it is.
    void setValue(std::string_view text) { store(std::string(text), FieldType::ftString); }
    void setValue(const char* text) { store(std::string(text), FieldType::ftString); }
    void setValue(const std::string& text) { store(text, FieldType::ftString); }
    void setValue(char c) { store(std::string(1, c), FieldType::ftString); }
    void setValue(std::int8_t n) { store(std::int16_t{n}, FieldType::ftSmallint); }
    void setValue(std::int16_t n) { store(n, FieldType::ftSmallint); }
    void setValue(std::uint16_t n) { store(std::int32_t{n}, FieldType::ftInteger); }
    void setValue(std::int32_t n) { store(n, FieldType::ftInteger); }
    void setValue(std::uint32_t n) { store(static_cast<double>(n), FieldType::ftFloat); }
    void setValue(std::int64_t n) { store(n, FieldType::ftLargeint); }
    void setValue(double d) { store(d, FieldType::ftFloat); }
    void setValue(float f) { store(static_cast<double>(f), FieldType::ftFloat); }
    void setValue(bool b) { store(b, FieldType::ftBoolean); }
    void setValue(Currency c) { store(c, FieldType::ftBCD); }
    void setValue(const core::Moment& m) { store(m, FieldType::ftDateTime); }
    void setValue(Null) {
        value_ = Null{};
        null_ = true;
        supplied_ = true;
    }
    void clear() {
        value_ = std::monostate{};
        null_ = true;
        supplied_ = false;
    }

    // Takes over type, value and flags (when a statement's text changes).
    void assignFrom(const Param& other) {
        type_ = other.type_;
        value_ = other.value_;
        null_ = other.null_;
        supplied_ = other.supplied_;
    }

private:
    void store(ParamValue v, FieldType type) {
        if (type_ == FieldType::ftUnknown) type_ = type;
        value_ = std::move(v);
        null_ = false;
        supplied_ = true;
    }

    std::string name_;
    FieldType type_ = FieldType::ftUnknown;
    ParamValue value_;
    bool null_ = true;
    bool supplied_ = false;
};

// A statement text with its markers turned into positional placeholders.
struct ParsedStatement {
    std::string sent;                // the text sent to the server
    std::vector<std::string> names;  // one per marker, in order of appearance
    bool endsQuoted = false;         // the text ends inside quoted text
};

// Finds the markers of a statement text. Quoted text runs between quote
// characters: a single quote, a double quote or a backquote switches between
// quoted and unquoted, whichever of the three it is. Outside quoted text a colon
// not followed by a second colon starts a marker, whose name runs up to the
// first blank, comma, semicolon, closing parenthesis, CR or LF met outside
// quoted text (or the end); a name that begins with a quote character loses it
// and a quote character at its end. A doubled colon is no marker and is sent as
// it stands. Each marker gives one name (a repeated name gives two) and becomes
// "?" in the text sent.
ParsedStatement ParseStatement(std::string_view text);
// Parses `more` as if it followed the text already parsed into `into`, which
// must not end inside quoted text (its last marker has ended then).
void ParseMore(ParsedStatement& into, std::string_view more);

}  // namespace db
