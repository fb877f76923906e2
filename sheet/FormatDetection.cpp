// Detection by content: the probes behind Detect.
#include "sheet/FormatDetection.h"

#include <zip.h>

#include <cstring>
#include <optional>
#include <string>

#include "core/Error.h"
#include "core/Text.h"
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
    return Format::Other;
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

// An Excel 2003 XML workbook: its root element is Workbook in the SpreadsheetML
// namespace.
bool IsSpreadsheetMl(std::string_view probe) {
    std::size_t i = 0;
    while (i < probe.size()) {
        while (i < probe.size() && xml::IsSpace(probe[i])) ++i;
        if (i >= probe.size() || probe[i] != '<') return false;
        const std::string_view rest = probe.substr(i);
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

// Plain text: no NUL (UTF-16 text: no NUL unit) and at most 1 % control bytes
// other than TAB, LF, VT, FF, CR, SUB and ESC.
bool IsPlainText(std::string_view bytes) {
    const auto control = [](unsigned c) {
        return (c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r' && c != 0x1A && c != 0x1B) ||
               c == 0x7F;
    };
    std::size_t controls = 0, units = 0;
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        const bool big = bytes[0] == '\xFE';
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2, ++units) {
            const auto hi = static_cast<unsigned char>(big ? bytes[i] : bytes[i + 1]);
            const auto lo = static_cast<unsigned char>(big ? bytes[i + 1] : bytes[i]);
            const unsigned unit = hi << 8 | lo;
            if (unit == 0) return false;
            if (control(unit)) ++controls;
        }
    } else {
        if (std::memchr(bytes.data(), 0, bytes.size())) return false;
        unsigned char isControl[256] = {};
        for (unsigned c = 0; c < 256; ++c) isControl[c] = control(c) ? 1 : 0;
        for (const char ch : bytes) controls += isControl[static_cast<unsigned char>(ch)];
        units = bytes.size();
    }
    return controls * 100 <= units;
}

}  // namespace

Format Detect(std::string_view bytes) {
    if (bytes.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return Format::Xls;
    if (bytes.starts_with("PK\x03\x04")) {
        const auto zip = DetectZip(bytes);
        if (!zip) throw core::Error(kSheetError, "the file is damaged (a zip archive that cannot be opened)");
        return *zip;
    }
    const std::string probe = Probe(bytes, 1 << 16);
    if (IsMarkup(probe, bytes)) {
        if (IsSpreadsheetMl(probe)) return Format::SpreadsheetMl;
        return IsHtml(probe) ? Format::Html : Format::Other;
    }
    return IsPlainText(bytes) ? Format::Text : Format::Other;
}

}  // namespace sheet
