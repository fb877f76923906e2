// Detection by content: the probes behind Detect.
#include "sheet/FormatDetection.h"

#include <zip.h>
#include <algorithm>
#include <cstdint>

#include <cstring>
#include <optional>
#include <string>

#include "core/Error.h"
#include "core/Text.h"
#include "sheet/CsvDecoding.h"
#include "sheet/LittleEndian.h"
#include "sheet/Ole2.h"
#include "sheet/SheetBuilder.h"
#include "sheet/Xml.h"

namespace sheet {

namespace {

class ZipArchive {
public:
    explicit ZipArchive(std::string_view bytes) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        if (source) {
            zip_ = zip_open_from_source(source, ZIP_RDONLY, &error);
            if (!zip_) zip_source_free(source);
        }
        zip_error_fini(&error);
    }
    ~ZipArchive() {
        if (zip_) zip_discard(zip_);
    }
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    bool opened() const { return zip_ != nullptr; }
    bool has(const char* name) const { return zip_name_locate(zip_, name, ZIP_FL_NOCASE) >= 0; }
    // The first `limit` bytes of an entry; empty when it is missing or unreadable.
    std::string head(const char* name, std::size_t limit) const {
        std::string out;
        zip_file_t* file = zip_fopen(zip_, name, ZIP_FL_NOCASE);
        if (!file) return out;
        out.resize(limit);
        const zip_int64_t n = zip_fread(file, out.data(), limit);
        zip_fclose(file);
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return out;
    }

private:
    zip_t* zip_ = nullptr;
};

std::optional<Format> DetectZip(std::string_view bytes) {
    ZipArchive zip(bytes);
    if (!zip.opened()) return std::nullopt;
    // Transitional and Strict workbooks both keep their workbook part here; a
    // workbook under another name is announced by its content type.
    if (zip.has("xl/workbook.xml")) return Format::Xlsx;
    const std::string types = zip.head("[Content_Types].xml", 1 << 20);
    if (types.find("sheet.main+xml") != std::string::npos || types.find("template.main+xml") != std::string::npos ||
        types.find("sheet.macroEnabled.main+xml") != std::string::npos)
        return Format::Xlsx;
    if (zip.has("content.xml")) {
        const std::string mimetype = zip.head("mimetype", 256);
        const std::string manifest = mimetype.empty() ? zip.head("META-INF/manifest.xml", 1 << 20) : std::string();
        if (mimetype.starts_with("application/vnd.oasis.opendocument.spreadsheet") ||
            manifest.find("application/vnd.oasis.opendocument.spreadsheet") != std::string::npos)
            return Format::Ods;
    }
    // Another office package (a text document, a binary workbook, an older
    // StarOffice file) is LibreOffice's to judge; any other zip is no sheet.
    if (zip.has("[Content_Types].xml") || zip.has("META-INF/manifest.xml")) return Format::Other;
    const std::string mimetype = zip.head("mimetype", 256);
    if (mimetype.starts_with("application/vnd.oasis.opendocument.") || mimetype.starts_with("application/vnd.sun.xml."))
        return Format::Other;
    return Format::Unknown;
}

// The first bytes of the file as 8-bit text: UTF-16 is narrowed (markup is ASCII),
// a UTF-8 byte-order mark dropped.
std::string Probe(std::string_view bytes, std::size_t limit) {
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        const bool big = bytes[0] == '\xFE';
        std::string out;
        for (std::size_t i = 2; i + 1 < bytes.size() && out.size() < limit; i += 2) {
            const char hi = big ? bytes[i] : bytes[i + 1];
            const char lo = big ? bytes[i + 1] : bytes[i];
            out += hi == 0 ? lo : '\x80';
        }
        return out;
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return std::string(bytes.substr(0, limit));
}

// Markup: an XML declaration, a doctype or comment, or an element that the file
// ends by closing ("<table>...</table>").
bool IsMarkup(std::string_view probe, std::string_view whole) {
    std::size_t i = 0;
    while (i < probe.size() && xml::IsSpace(probe[i])) ++i;
    const std::string_view s = probe.substr(i);
    if (s.size() < 2 || s[0] != '<') return false;
    if (s[1] == '?' || s[1] == '!') return true;
    const char c = s[1];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    for (const char* tag : {"<html", "<table", "<head", "<body", "<meta", "<workbook"})
        if (core::StartsWithIgnoringAsciiCase(s, tag)) return true;
    std::size_t end = whole.size();
    while (end > 0 && (xml::IsSpace(whole[end - 1]) || whole[end - 1] == '\0')) --end;
    return end > 0 && whole[end - 1] == '>';
}

// The index just past the doctype declaration that starts at `i` ("<!DOCTYPE"),
// its internal subset included: inside the brackets, comments, processing
// instructions and quoted entity values may hold '>' and ']'. npos when it does
// not end inside the probe.
std::size_t SkipDoctype(std::string_view s, std::size_t i) {
    constexpr auto npos = std::string_view::npos;
    const auto past = [&](std::size_t from, std::string_view close) {
        const std::size_t end = s.find(close, from);
        return end == npos ? npos : end + close.size();
    };
    bool subset = false;
    i += 2;
    while (i < s.size()) {
        const char c = s[i];
        if (subset && s.substr(i).starts_with("<!--")) {
            i = past(i + 4, "-->");
        } else if (subset && s.substr(i).starts_with("<?")) {
            i = past(i + 2, "?>");
        } else if (c == '"' || c == '\'') {
            i = past(i + 1, std::string_view(&c, 1));
        } else if (subset) {
            if (c == ']') subset = false;
            ++i;
        } else if (c == '[') {
            subset = true;
            ++i;
        } else if (c == '>') {
            return i + 1;
        } else {
            ++i;
        }
        if (i == npos) return npos;
    }
    return npos;
}

// An Excel 2003 XML workbook: its root element is Workbook in the SpreadsheetML
// namespace. The prolog before it (declaration, processing instructions, comments,
// a doctype with an internal subset) is skipped.
bool IsSpreadsheetMl(std::string_view probe) {
    std::size_t i = 0;
    while (i < probe.size()) {
        while (i < probe.size() && xml::IsSpace(probe[i])) ++i;
        if (i >= probe.size() || probe[i] != '<') return false;
        const std::string_view rest = probe.substr(i);
        if (core::StartsWithIgnoringAsciiCase(rest, "<!DOCTYPE")) {
            i = SkipDoctype(probe, i);
            if (i == std::string_view::npos) return false;
            continue;
        }
        if (rest.starts_with("<?") || rest.starts_with("<!--") || rest.starts_with("<!")) {
            const char* close = rest.starts_with("<?") ? "?>" : rest.starts_with("<!--") ? "-->" : ">";
            const std::size_t end = probe.find(close, i + 2);
            if (end == std::string_view::npos) return false;
            i = end + std::strlen(close);
            continue;
        }
        // The root element: its name, with or without a prefix, is Workbook.
        std::size_t nameEnd = i + 1;
        while (nameEnd < probe.size() && !xml::IsSpace(probe[nameEnd]) && probe[nameEnd] != '>' &&
               probe[nameEnd] != '/')
            ++nameEnd;
        std::string_view name = probe.substr(i + 1, nameEnd - i - 1);
        if (const auto colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
        return name == "Workbook" &&
               probe.find("urn:schemas-microsoft-com:office:spreadsheet") != std::string_view::npos;
    }
    return false;
}

bool IsHtml(std::string_view probe) {
    const std::string lower = core::ToLowerAscii(probe.substr(0, 4096));
    return lower.find("<html") != std::string::npos || lower.find("<table") != std::string::npos ||
           lower.find("<!doctype html") != std::string::npos;
}

// Plain text: at most 1 % control bytes other than NUL, TAB, LF, VT, FF, CR, SUB
// and ESC, and NUL bytes only as strays, at most 1 in 1,000 (or one in a short
// file: an editor or an export leaves one now and then). UTF-16, with a
// byte-order mark or without one (NUL bytes on one parity of the bytes, as the
// text reader tells it), is judged by its units.
bool IsPlainText(std::string_view bytes) {
    const auto control = [](unsigned c) {
        return (c > 0 && c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r' && c != 0x1A &&
                c != 0x1B) ||
               c == 0x7F;
    };
    std::size_t controls = 0, nuls = 0, units = 0;
    // UTF-16 with a byte-order mark, or without one as its NUL bytes show it, is
    // judged by its units: the bytes of its Chinese characters fall in 01-1F
    // often enough (（ is FF08, 餅 is 9905) to fail the rule for bytes.
    const bool bom = bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
    const Utf16Order order =
        bom ? (bytes[0] == '\xFE' ? Utf16Order::BigEndian : Utf16Order::LittleEndian) : Utf16WithoutBom(bytes);
    if (order != Utf16Order::None) {
        const bool big = order == Utf16Order::BigEndian;
        for (std::size_t i = bom ? 2 : 0; i + 1 < bytes.size(); i += 2, ++units) {
            const auto hi = static_cast<unsigned char>(big ? bytes[i] : bytes[i + 1]);
            const auto lo = static_cast<unsigned char>(big ? bytes[i + 1] : bytes[i]);
            const unsigned unit = hi << 8 | lo;
            if (unit == 0) ++nuls;
            if (control(unit)) ++controls;
        }
    } else {
        unsigned char isControl[256] = {};
        for (unsigned c = 0; c < 256; ++c) isControl[c] = control(c) ? 1 : 0;
        const std::size_t n = bytes.size();
        for (std::size_t i = 0; i < n;) {
            // Words with no byte below 0x20 and no DEL, most of a text, are passed
            // over whole.
            if (n - i >= 8) {
                std::uint64_t w;
                std::memcpy(&w, bytes.data() + i, sizeof w);
                constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
                const std::uint64_t below20 = (w - kOnes * 0x20) & ~w & kHigh;
                const std::uint64_t del = w ^ (kOnes * 0x7F);
                if ((below20 | ((del - kOnes) & ~del & kHigh)) == 0) {
                    i += 8;
                    continue;
                }
            }
            const char ch = bytes[i++];
            controls += isControl[static_cast<unsigned char>(ch)];
            nuls += ch == '\0' ? 1 : 0;
        }
        units = bytes.size();
    }
    const bool strayNuls = nuls <= std::max<std::size_t>(1, units / 1000);
    return strayNuls && controls * 100 <= units;
}

// dBase (and FoxPro, Clipper, ...) tables: a version byte, then the date of the
// last update, the record count and the header and record lengths, which must
// account for the file's size (the records, an end mark, maybe some padding).
bool IsDbase(std::string_view b) {
    if (b.size() < 33) return false;
    const auto version = static_cast<unsigned char>(b[0]);
    std::uint64_t records = 0, header = 0, record = 0;
    if (version == 0x02) {
        // dBase II: a 16-bit count and a fixed header of 32 field slots.
        records = le::U16(b, 1);
        record = le::U16(b, 6);
        header = 521;
    } else {
        bool known = false;
        for (const unsigned v : {0x03u, 0x04u, 0x05u, 0x30u, 0x31u, 0x43u, 0x63u, 0x83u, 0x8Bu, 0xCBu, 0xF5u, 0xFBu})
            known = known || version == v;
        if (!known) return false;
        const auto month = static_cast<unsigned char>(b[2]), day = static_cast<unsigned char>(b[3]);
        if (month > 12 || day > 31) return false;
        records = le::U32(b, 4);
        header = le::U16(b, 8);
        record = le::U16(b, 10);
        if (header < 33) return false;
    }
    if (record == 0 || header > b.size()) return false;
    const std::uint64_t expected = header + records * record;
    return expected <= b.size() && b.size() - expected <= 4096;
}

// Lotus 1-2-3 and Quattro Pro worksheets: the first record is BOF (type 0) with
// the file's version.
bool IsLotus(std::string_view b) {
    if (b.size() < 6) return false;
    const unsigned version = le::U16(b, 4);
    if (b.starts_with(std::string_view("\0\0\x02\0", 4)))
        return version == 0x0404 || version == 0x0405 || version == 0x0406 || version == 0x5120;  // WKS, WRK, WK1, WQ1
    if (b.starts_with(std::string_view("\0\0\x1A\0", 4)))
        return version >= 0x1000 && version <= 0x1005;  // WK3, WK4, 1-2-3 97 and later
    return false;
}

// Excel 2, 3 and 4 worksheets (before OLE2): a BOF record of BIFF2, 3 or 4 with a
// worksheet, chart, macro or workbook type.
bool IsOldExcel(std::string_view b) {
    if (b.size() < 8) return false;
    const unsigned id = le::U16(b, 0), length = le::U16(b, 2), type = le::U16(b, 6);
    return (id == 0x0009 || id == 0x0209 || id == 0x0409) && length >= 4 && length <= 16 &&
           (type == 0x0010 || type == 0x0020 || type == 0x0040 || type == 0x0100);
}

}  // namespace

OtherFileKind KindOfOtherFile(std::string_view bytes) {
    struct Signature {
        std::string_view start;
        OtherFileKind kind;
    };
    static constexpr Signature kSignatures[] = {
        {"%PDF-", {"PDF", "a PDF document"}},
        {"%!PS", {"PostScript", "a PostScript document"}},
        {"\x89PNG\r\n\x1A\n", {"PNG 圖片", "a PNG picture"}},
        {"\xFF\xD8\xFF", {"JPEG 圖片", "a JPEG picture"}},
        {"GIF87a", {"GIF 圖片", "a GIF picture"}},
        {"GIF89a", {"GIF 圖片", "a GIF picture"}},
        {"\x7F"
         "ELF",
         {"程式檔", "a program"}},
        {"\x1F\x8B", {"gzip 壓縮檔", "a gzip archive"}},
        {"7z\xBC\xAF\x27\x1C", {"7-Zip 壓縮檔", "a 7-Zip archive"}},
        {"Rar!\x1A\x07", {"RAR 壓縮檔", "a RAR archive"}},
        {"PK\x03\x04", {"zip 壓縮檔", "a zip archive without a workbook"}},  // Detect looked inside first
    };
    for (const Signature& s : kSignatures)
        if (bytes.starts_with(s.start)) return s.kind;
    // A Windows program: "MZ" and the offset of its PE header.
    if (bytes.size() >= 0x40 && bytes.starts_with("MZ")) {
        const std::uint32_t pe = le::U32(bytes, 0x3C);
        if (std::uint64_t{pe} + 4 <= bytes.size() && bytes.substr(pe, 4) == std::string_view("PE\0\0", 4))
            return {"程式檔", "a program"};
    }
    const std::string probe = Probe(bytes, 1 << 16);
    if (IsMarkup(probe, bytes) && !IsSpreadsheetMl(probe) && !IsHtml(probe) &&
        probe.find("urn:oasis:names:tc:opendocument:xmlns:office") == std::string::npos)
        return {"XML 資料", "XML data that is no workbook"};
    return {};
}

Format Detect(std::string_view bytes) {
    if (ole2::HasSignature(bytes)) {
        // Our reader takes workbooks; another compound file (Quattro Pro, Works,
        // StarOffice) may be LibreOffice's.
        const ole2::CompoundFile file(bytes);
        for (const char* stream : {"Workbook", "Book", "EncryptedPackage"})
            if (file.HasStream(stream)) return Format::Xls;
        return Format::Other;
    }
    if (bytes.starts_with("PK\x03\x04")) {
        const auto zip = DetectZip(bytes);
        if (!zip) throw core::Error(kSheetError, "the file is damaged (a zip archive that cannot be opened)");
        return *zip;
    }
    // RTF is ASCII and would pass for text.
    if (bytes.starts_with("{\\rtf")) return Format::Rtf;
    // Binary signatures before the text rule: a large table with few NUL bytes in
    // its header could pass for text with stray NULs.
    if (IsDbase(bytes) || IsLotus(bytes) || IsOldExcel(bytes)) return Format::Other;
    const std::string probe = Probe(bytes, 1 << 16);
    if (IsMarkup(probe, bytes)) {
        if (IsSpreadsheetMl(probe)) return Format::SpreadsheetMl;
        if (IsHtml(probe)) return Format::Html;
        // A flat OpenDocument file is LibreOffice's; any other XML is data, no sheet.
        if (probe.find("urn:oasis:names:tc:opendocument:xmlns:office") != std::string::npos) return Format::Other;
        return Format::NotASheet;
    }
    // A PDF made of ASCII would pass for text.
    if (bytes.starts_with("%PDF-") || bytes.starts_with("%!PS")) return Format::NotASheet;
    return IsPlainText(bytes) ? Format::Text : Format::Unknown;
}

}  // namespace sheet
