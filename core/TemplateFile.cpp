#include "core/TemplateFile.h"

#include <expat.h>
#include <charconv>
#include <cstring>
#include <limits>

#include "core/Cp950.h"
#include "core/Text.h"

namespace core {
namespace {

constexpr std::uint32_t kMagic = 0xBDE01996;
constexpr int kMaxFields = 1024;

// Base types of the type word's bits 16..21.
enum BaseType : int {
    kSignedInt = 1,
    kUnsignedInt = 2,
    kBool = 3,
    kDouble = 4,
    kString8 = 9,
    kString16 = 10,
};

[[noreturn]] void Damaged(const std::string& what) { throw PacketError("is damaged: " + what); }

// Bounds-checked little-endian reader over the packet.
class Reader {
public:
    explicit Reader(std::string_view bytes) : b_(bytes) {}
    std::size_t pos() const { return pos_; }
    std::size_t left() const { return b_.size() - pos_; }
    void seek(std::size_t p) {
        if (p > b_.size()) Damaged("an offset points past the end of the file");
        pos_ = p;
    }
    std::string_view take(std::size_t n, const char* what) {
        if (n > left()) Damaged(std::string("the file ends inside ") + what);
        std::string_view v = b_.substr(pos_, n);
        pos_ += n;
        return v;
    }
    std::uint64_t uint(std::size_t n, const char* what) {
        std::string_view v = take(n, what);
        std::uint64_t x = 0;
        for (std::size_t i = n; i-- > 0;) x = (x << 8) | static_cast<unsigned char>(v[i]);
        return x;
    }
    std::uint8_t u8(const char* what) { return static_cast<std::uint8_t>(uint(1, what)); }
    std::uint16_t u16(const char* what) { return static_cast<std::uint16_t>(uint(2, what)); }
    std::uint32_t u32(const char* what) { return static_cast<std::uint32_t>(uint(4, what)); }
    std::string name(const char* what) { return std::string(take(u8(what), what)); }

private:
    std::string_view b_;
    std::size_t pos_ = 0;
};

struct TypeWord {
    std::uint32_t raw;
    int size() const { return static_cast<int>(raw & 0xFFFF); }
    int base() const { return static_cast<int>((raw >> 16) & 0x3F); }
    bool varying() const { return (raw & 0x00400000u) != 0; }
    bool array() const { return (raw & 0x00800000u) != 0; }
};

// Skips a parameter's value, or returns it when asked for.
std::string_view ParamValue(Reader& r, TypeWord t) {
    if (t.array()) {
        const std::uint32_t count = r.u32("a parameter");
        const std::uint64_t bytes = std::uint64_t{count} * static_cast<std::uint64_t>(t.size());
        if (bytes > r.left()) Damaged("a parameter is longer than the file");
        return r.take(static_cast<std::size_t>(bytes), "a parameter");
    }
    if (t.varying()) {
        if (t.size() != 1 && t.size() != 2 && t.size() != 4) Damaged("a parameter has an unknown length prefix");
        const std::uint64_t n = r.uint(static_cast<std::size_t>(t.size()), "a parameter");
        if (n > r.left()) Damaged("a parameter is longer than the file");
        return r.take(static_cast<std::size_t>(n), "a parameter");
    }
    return r.take(static_cast<std::size_t>(t.size()), "a parameter");
}

struct Column {
    TypeWord type;
    int width = 0;  // strings: declared width in bytes
};

// The fixed header at the start of a binary packet.
struct Header {
    std::uint32_t size = 0;  // bytes up to the first field descriptor
    std::uint16_t fieldCount = 0;
    std::uint32_t rowCount = 0;
    std::uint32_t props = 0;  // bit 1: the rows start at dataOffset
    std::uint16_t dataOffset = 0;
};

Header ReadHeader(Reader& r) {
    if (r.left() < 24 || r.u32("the header") != kMagic) throw PacketError("is not a table file");
    const std::uint16_t major = r.u16("the header");
    r.u16("the header");  // minor version
    if (major > 3) throw PacketError("is a table file of an unknown version");
    Header h;
    h.size = r.u32("the header");
    h.fieldCount = r.u16("the header");
    h.rowCount = r.u32("the header");
    h.props = r.u32("the header");
    h.dataOffset = r.u16("the header");
    if (h.size < 24) Damaged("the header is too short");
    if (h.fieldCount == 0 || h.fieldCount > kMaxFields) Damaged("the field count is not plausible");
    return h;
}

// The table field a column of type `t` becomes; only the kinds a template can
// hold are accepted.
FieldKind KindOf(const Column& c, const std::string& fieldName) {
    const TypeWord t = c.type;
    if (t.array()) throw PacketError("has a field of a kind a template cannot hold (" + fieldName + ")");
    switch (t.base()) {
        case kSignedInt:
        case kUnsignedInt:
        case kBool:
            if (t.varying() || (t.size() != 1 && t.size() != 2 && t.size() != 4 && t.size() != 8))
                Damaged("field " + fieldName + " has an unknown size");
            return t.size() == 8 ? FieldKind::ftFloat : FieldKind::ftInteger;
        case kDouble:
            if (t.varying() || t.size() != 8) Damaged("field " + fieldName + " has an unknown size");
            return FieldKind::ftFloat;
        case kString8:
        case kString16:
            if (!t.varying() || (t.size() != 1 && t.size() != 2 && t.size() != 4))
                Damaged("field " + fieldName + " has an unknown length prefix");
            if (c.width <= 0) Damaged("string field " + fieldName + " has no width");
            return FieldKind::ftString;
        default: throw PacketError("has a field of a kind a template cannot hold (" + fieldName + ")");
    }
}

// One field descriptor: name, type word, attributes, parameters (of which only
// WIDTH matters here).
Column ReadFieldDescriptor(Reader& r, Table::Snapshot& s) {
    std::string fieldName = r.name("a field descriptor");
    Column c{TypeWord{r.u32("a field descriptor")}, 0};
    const std::uint16_t attrs = r.u16("a field descriptor");
    const std::uint16_t params = r.u16("a field descriptor");
    for (int p = 0; p < params; ++p) {
        std::string paramName = r.name("a field parameter");
        TypeWord pt{r.u32("a field parameter")};
        std::string_view v = ParamValue(r, pt);
        if (paramName == "WIDTH" && !pt.array() && !pt.varying() && (v.size() == 2 || v.size() == 4)) {
            c.width = static_cast<unsigned char>(v[0]) | (static_cast<unsigned char>(v[1]) << 8);
        }
    }
    const FieldKind kind = KindOf(c, fieldName);
    const int size = kind == FieldKind::ftString ? c.width : 0;
    s.fields.push_back({std::move(fieldName), kind, size, {}, (attrs & 0x04) != 0});
    return c;
}

// The packet's own parameters follow the field descriptors; none is kept.
void SkipPacketParams(Reader& r) {
    const std::uint16_t packetParams = r.u16("the packet parameters");
    for (int p = 0; p < packetParams; ++p) {
        r.name("a packet parameter");
        TypeWord pt{r.u32("a packet parameter")};
        ParamValue(r, pt);
    }
}

// A signed integer or boolean of 1, 2, 4 or 8 bytes; 8-byte values become numbers.
Value ReadSigned(Reader& r, TypeWord t) {
    const std::uint64_t raw = r.uint(static_cast<std::size_t>(t.size()), "a row");
    const int bitsz = t.size() * 8;
    std::int64_t v = static_cast<std::int64_t>(raw);
    if (bitsz < 64 && (raw >> (bitsz - 1)) & 1) v -= std::int64_t{1} << bitsz;
    if (t.size() == 8) return static_cast<double>(v);
    return static_cast<std::int32_t>(v);
}

Value ReadUnsigned(Reader& r, TypeWord t) {
    const std::uint64_t raw = r.uint(static_cast<std::size_t>(t.size()), "a row");
    if (t.size() == 8) return static_cast<double>(raw);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
}

Value ReadDouble(Reader& r) {
    const std::uint64_t raw = r.uint(8, "a row");
    double d;
    std::memcpy(&d, &raw, 8);
    if (d != d) Damaged("a number is not a number");
    return d;
}

// A length-prefixed text, 8-bit or UTF-16, cut on a character boundary to the
// column's width.
Value ReadText(Reader& r, const Column& c) {
    const TypeWord t = c.type;
    const std::uint64_t n = r.uint(static_cast<std::size_t>(t.size()), "a row");
    if (n > r.left()) Damaged("a text is longer than the file");
    std::string_view raw = r.take(static_cast<std::size_t>(n), "a row");
    std::string text;
    if (t.base() == kString16) {
        std::u16string u;
        for (std::size_t k = 0; k + 1 < raw.size(); k += 2)
            u.push_back(static_cast<char16_t>(static_cast<unsigned char>(raw[k]) |
                                              (static_cast<unsigned char>(raw[k + 1]) << 8)));
        while (!u.empty() && u.back() == 0) u.pop_back();
        text = cp950::FromUtf16(u);
    } else {
        text.assign(raw);
    }
    const auto width = static_cast<std::size_t>(c.width);
    if (text.size() > width) text.resize(cp950::CharBoundary(text, width));
    // Padding NULs go, also those a cut to the width leaves at the end.
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

// One row: a status byte, two null-flag bits per column, then the values present.
// Returns false for a row that is not current (a superseded version, a deleted
// row, an unused slot).
bool ReadRow(Reader& r, const std::vector<Column>& columns, std::vector<Value>& values) {
    const std::size_t flagBytes = (columns.size() + 3) / 4;
    const std::uint8_t status = r.u8("a row");
    std::string_view flags = r.take(flagBytes, "a row");
    values.assign(columns.size(), Value{});
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const unsigned bits = (static_cast<unsigned char>(flags[i / 4]) >> (2 * (i % 4))) & 3u;
        if (bits != 0) continue;  // no value (null or "not changed")
        const TypeWord t = columns[i].type;
        switch (t.base()) {
            case kSignedInt:
            case kBool: values[i] = ReadSigned(r, t); break;
            case kUnsignedInt: values[i] = ReadUnsigned(r, t); break;
            case kDouble: values[i] = ReadDouble(r); break;
            default: values[i] = ReadText(r, columns[i]); break;  // strings
        }
    }
    return (status & 0x23) == 0;
}

Table::Snapshot ParseBinary(std::string_view bytes) {
    Reader r(bytes);
    const Header header = ReadHeader(r);
    r.seek(header.size);

    Table::Snapshot s;
    std::vector<Column> columns;
    columns.reserve(header.fieldCount);
    for (int i = 0; i < header.fieldCount; ++i) columns.push_back(ReadFieldDescriptor(r, s));
    SkipPacketParams(r);
    if (header.props & 2) r.seek(header.dataOffset);

    // Every row needs at least its status byte and null flags: a row count beyond
    // what the remaining bytes can hold is damage, not a reason to allocate.
    const std::size_t flagBytes = (columns.size() + 3) / 4;
    if (std::uint64_t{header.rowCount} * (1 + flagBytes) > r.left()) Damaged("the row count is larger than the file");
    s.rows.reserve(header.rowCount);
    std::vector<Value> values;
    for (std::uint32_t row = 0; row < header.rowCount; ++row)
        if (ReadRow(r, columns, values)) s.rows.push_back(std::move(values));
    return s;
}

// ---- XML data packet ----

struct XmlState {
    bool utf8 = false;  // the parser hands UTF-8 of the document's real text
    Table::Snapshot s;
    std::vector<std::string> kinds;  // fieldtype per field
    bool inFields = false, inRows = false, sawPacket = false;
    std::string error;
    XML_Parser parser = nullptr;

    // Text from expat: UTF-8 of either the real characters (utf8) or of the bytes
    // read as ISO-8859-1, which gives back the file's 8-bit bytes.
    std::string bytesOf(const XML_Char* s) const {
        std::string_view v(s);
        if (utf8) return cp950::FromUtf8(v);
        std::string out;
        out.reserve(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(v[i]);
            if (c < 0x80) {
                out.push_back(static_cast<char>(c));
            } else if (i + 1 < v.size()) {
                out.push_back(static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(v[i + 1]) & 0x3F)));
                ++i;
            }
        }
        return out;
    }
    void fail(std::string what) {
        if (error.empty()) error = std::move(what);
        XML_StopParser(parser, XML_FALSE);
    }
};

// The value of the attribute `key` (compared ignoring ASCII case), or null.
const XML_Char* XmlAttribute(const XML_Char** attrs, std::string_view key) {
    for (int i = 0; attrs[i]; i += 2)
        if (EqualsIgnoringAsciiCase(attrs[i], key)) return attrs[i + 1];
    return nullptr;
}

// <FIELD attrname=... fieldtype=... [WIDTH=...] [required=...]/>
void XmlField(XmlState& st, const XML_Char** attrs) {
    const XML_Char* n = XmlAttribute(attrs, "attrname");
    const XML_Char* type = XmlAttribute(attrs, "fieldtype");
    if (!n || !type) return st.fail("a field has no name or type");
    if (static_cast<int>(st.s.fields.size()) >= kMaxFields) return st.fail("too many fields");
    std::string kind = ToLowerAscii(type);
    FieldKind fk;
    int size = 0;
    if (kind == "i1" || kind == "i2" || kind == "i4" || kind == "ui1" || kind == "ui2" || kind == "ui4" ||
        kind == "boolean") {
        fk = FieldKind::ftInteger;
    } else if (kind == "r8" || kind == "i8" || kind == "ui8") {
        fk = FieldKind::ftFloat;
    } else if (kind == "string" || kind == "string.uni") {
        fk = FieldKind::ftString;
        const XML_Char* w = XmlAttribute(attrs, "WIDTH");
        int width = 0;
        if (w) std::from_chars(w, w + std::strlen(w), width);
        if (width <= 0 || width > 65535) return st.fail("string field has no width");
        size = width;
    } else {
        return st.fail("has a field of a kind a template cannot hold");
    }
    const XML_Char* req = XmlAttribute(attrs, "required");
    st.s.fields.push_back({st.bytesOf(n), fk, size, {}, req && EqualsIgnoringAsciiCase(req, "true")});
    st.kinds.push_back(kind);
}

// The value of field `f` from its attribute text; false when it is not readable.
bool XmlValue(const XmlState& st, std::size_t f, const XML_Char* raw, Value& value) {
    const auto& def = st.s.fields[f];
    const char* end = raw + std::strlen(raw);
    if (def.kind == FieldKind::ftString) {
        std::string text = st.bytesOf(raw);
        const auto width = static_cast<std::size_t>(def.size);
        if (text.size() > width) text.resize(cp950::CharBoundary(text, width));
        value = std::move(text);
    } else if (st.kinds[f] == "boolean") {
        value = std::int32_t{EqualsIgnoringAsciiCase(raw, "true") ? 1 : 0};
    } else if (def.kind == FieldKind::ftInteger) {
        std::int64_t v = 0;
        auto res = std::from_chars(raw, end, v);
        if (res.ec != std::errc() || res.ptr != end || v < INT32_MIN || v > UINT32_MAX) return false;
        value = static_cast<std::int32_t>(v);
    } else {
        double d = 0;
        auto res = std::from_chars(raw, end, d);
        if (res.ec != std::errc() || res.ptr != end || d != d) return false;
        value = d;
    }
    return true;
}

// <ROW [RowState=...] field=value .../>: kept when it is a current row.
void XmlRow(XmlState& st, const XML_Char** attrs) {
    if (st.s.fields.empty()) return st.fail("rows come before the fields");
    std::vector<Value> values(st.s.fields.size());
    int rowState = 0;
    for (int i = 0; attrs[i]; i += 2) {
        std::string key = st.bytesOf(attrs[i]);
        const XML_Char* raw = attrs[i + 1];
        if (key == "RowState") {
            std::from_chars(raw, raw + std::strlen(raw), rowState);
            continue;
        }
        for (std::size_t f = 0; f < st.s.fields.size(); ++f) {
            if (st.s.fields[f].name != key) continue;
            if (!XmlValue(st, f, raw, values[f])) return st.fail("a number is not readable");
            break;
        }
    }
    if ((rowState & 0x23) == 0) st.s.rows.push_back(std::move(values));
}

void XMLCALL XmlStart(void* data, const XML_Char* name, const XML_Char** attrs) {
    auto& st = *static_cast<XmlState*>(data);
    std::string_view el(name);
    if (el == "DATAPACKET") {
        st.sawPacket = true;
    } else if (el == "FIELDS") {
        st.inFields = true;
    } else if (el == "ROWDATA") {
        st.inRows = true;
    } else if (el == "FIELD" && st.inFields) {
        XmlField(st, attrs);
    } else if (el == "ROW" && st.inRows) {
        XmlRow(st, attrs);
    }
}

void XMLCALL XmlEnd(void* data, const XML_Char* name) {
    auto& st = *static_cast<XmlState*>(data);
    std::string_view el(name);
    if (el == "FIELDS") st.inFields = false;
    if (el == "ROWDATA") st.inRows = false;
}

// The XML packet's encoding: UTF-8 or UTF-16 when it says so (by a byte-order
// mark or its declaration); otherwise the 8-bit code page, which expat is told to
// read as ISO-8859-1 so that every byte comes through unchanged.
bool XmlIsUnicode(std::string_view bytes) {
    if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF')))
        return true;
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return true;
    const std::string head = ToLowerAscii(bytes.substr(0, std::min<std::size_t>(bytes.size(), 200)));
    const std::size_t decl = head.find("?>");
    const std::size_t enc = head.find("encoding");
    if (enc == std::string::npos || (decl != std::string::npos && enc > decl)) return false;
    return head.find("utf-8", enc) != std::string::npos || head.find("utf-16", enc) != std::string::npos ||
           head.find("utf8", enc) != std::string::npos;
}

Table::Snapshot ParseXml(std::string_view bytes) {
    XmlState st;
    st.utf8 = XmlIsUnicode(bytes);
    XML_Parser p = XML_ParserCreate(st.utf8 ? nullptr : "ISO-8859-1");
    if (!p) throw std::bad_alloc();
    st.parser = p;
    XML_SetUserData(p, &st);
    XML_SetElementHandler(p, XmlStart, XmlEnd);
    // Templates are small; refuse anything that would make expat work for long.
    const bool ok = bytes.size() < (64u << 20) &&
                    XML_Parse(p, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) == XML_STATUS_OK;
    std::string parseError = ok ? std::string() : std::string(XML_ErrorString(XML_GetErrorCode(p)));
    const unsigned long line = XML_GetCurrentLineNumber(p);
    XML_ParserFree(p);
    if (!st.error.empty()) {
        if (st.error.rfind("has ", 0) == 0) throw PacketError(st.error);
        Damaged(st.error);
    }
    if (!ok) Damaged("XML error at line " + std::to_string(line) + ": " + parseError);
    if (!st.sawPacket || st.s.fields.empty()) throw PacketError("is not a table file");
    return std::move(st.s);
}

void PutU16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutName(std::string& out, std::string_view n) {
    const std::size_t len = std::min<std::size_t>(n.size(), 255);
    out.push_back(static_cast<char>(len));
    out.append(n.substr(0, len));
}

}  // namespace

Table::Snapshot ParseTablePacket(std::string_view bytes) {
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "\x96\x19\xE0\xBD", 4) == 0) return ParseBinary(bytes);
    std::size_t i = 0;
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
    const bool utf16 =
        bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
    if (utf16 || (i < bytes.size() && bytes[i] == '<')) return ParseXml(bytes);
    throw PacketError("is not a table file");
}

namespace {

// The field descriptors and the (empty) packet parameters.
std::string FieldDescriptors(const Table::Snapshot& s) {
    std::string meta;
    for (const auto& f : s.fields) {
        PutName(meta, f.name);
        std::uint16_t params = 0;
        switch (f.kind) {
            case FieldKind::ftInteger: PutU32(meta, 0x00010004); break;
            case FieldKind::ftFloat: PutU32(meta, 0x00040008); break;
            case FieldKind::ftString:
                PutU32(meta, f.size <= 253 ? 0x00490001 : 0x00490002);
                params = 1;
                break;
        }
        PutU16(meta, f.required ? 0x0004 : 0x0000);
        PutU16(meta, params);
        if (f.kind == FieldKind::ftString) {
            PutName(meta, "WIDTH");
            PutU32(meta, 0x00020002);
            PutU16(meta, static_cast<std::uint16_t>(f.size));
        }
    }
    PutU16(meta, 0);  // no packet parameters, no change log
    return meta;
}

// Writes the value `v` of field `f`; false when there is none to write (a null, or
// a value of another kind than the field's), which the caller flags as null.
bool PutValue(std::string& out, const Table::Snapshot::FieldDef& f, const Value& v) {
    if (f.kind == FieldKind::ftInteger) {
        const auto* n = std::get_if<std::int32_t>(&v);
        if (!n) return false;
        PutU32(out, static_cast<std::uint32_t>(*n));
    } else if (f.kind == FieldKind::ftFloat) {
        const auto* d = std::get_if<double>(&v);
        if (!d) return false;
        std::uint64_t raw;
        std::memcpy(&raw, d, 8);
        PutU32(out, static_cast<std::uint32_t>(raw));
        PutU32(out, static_cast<std::uint32_t>(raw >> 32));
    } else {
        const auto* t = std::get_if<std::string>(&v);
        if (!t) return false;
        std::string_view text = *t;
        text = text.substr(0, cp950::CharBoundary(text, static_cast<std::size_t>(f.size)));
        if (f.size <= 253)
            out.push_back(static_cast<char>(text.size()));
        else
            PutU16(out, static_cast<std::uint16_t>(text.size()));
        out.append(text);
    }
    return true;
}

// One current row: status 0, the null flags, the values present.
void PutRow(std::string& out, const Table::Snapshot& s, const std::vector<Value>& row) {
    const std::size_t flagBytes = (s.fields.size() + 3) / 4;
    out.push_back('\0');  // status: current
    const std::size_t flagsAt = out.size();
    out.append(flagBytes, '\0');
    for (std::size_t i = 0; i < s.fields.size(); ++i) {
        const Value none;
        const Value& v = i < row.size() ? row[i] : none;
        if (!PutValue(out, s.fields[i], v))
            out[flagsAt + i / 4] = static_cast<char>(out[flagsAt + i / 4] | (1 << (2 * (i % 4))));
    }
}

}  // namespace

std::string WriteTablePacket(const Table::Snapshot& s) {
    // A packet of more fields, or of more rows than the count holds, would not read
    // back as what was saved; refusing is better than a file that reads wrong.
    if (s.fields.empty() || s.fields.size() > static_cast<std::size_t>(kMaxFields))
        throw PacketError("cannot be written: a template holds 1 to " + std::to_string(kMaxFields) + " fields, not " +
                          std::to_string(s.fields.size()));
    if (s.rows.size() > std::numeric_limits<std::uint32_t>::max())
        throw PacketError("cannot be written: too many rows");
    const std::string meta = FieldDescriptors(s);
    // The header's data offset is 16 bits wide. When the descriptors end within
    // it, the offset is written (properties bit 1 set), as every template saved so
    // far has it, so that the files people already have and the ones saved now
    // look alike. When they end beyond it (hundreds of fields with long names) the
    // offset would wrap and point into the descriptors; then bit 1 stays clear and
    // no offset is written, and the rows follow the packet parameters directly,
    // which is how the reader finds them without an offset. Refusing to save
    // instead would lose a table that can be written and read back exactly.
    const std::size_t dataOffset = 24 + meta.size();
    const bool offsetFits = dataOffset <= 0xFFFF;
    std::string out;
    PutU32(out, kMagic);
    PutU16(out, 1);
    PutU16(out, 0);
    PutU32(out, 24);
    PutU16(out, static_cast<std::uint16_t>(s.fields.size()));
    PutU32(out, static_cast<std::uint32_t>(s.rows.size()));
    PutU32(out, offsetFits ? 3 : 1);
    PutU16(out, offsetFits ? static_cast<std::uint16_t>(dataOffset) : 0);
    out += meta;
    for (const auto& row : s.rows) PutRow(out, s, row);
    return out;
}

}  // namespace core
