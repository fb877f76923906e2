// The HTML table reader: the "export to Excel" of web systems, an HTML page
// (often named .xls) whose first table holding cells is the sheet. Parsed with
// libxml2's HTML parser, fed UTF-8 that we decode ourselves: left to itself it
// reads Big5 without a charset tag as Latin-1. The charset comes from a byte-order
// mark, else the page's meta tag, else the text's own look (UTF-8, else GB18030 or
// Big5 by GuessChineseEncoding). Cells are read as the text reader reads fields:
// codes stay text, number text becomes numbers. A cell spanning columns or rows
// puts its value in its top-left cell and leaves the covered cells empty, as the
// spreadsheet application does with merged cells.
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/ucnv.h>

#include "core/Cp950.h"
#include "core/Error.h"
#include "core/Text.h"
#include "sheet/CellValues.h"
#include "sheet/ChineseEncoding.h"
#include "sheet/Readers.h"
#include "sheet/Refusal.h"
#include "sheet/SheetBuilder.h"

namespace sheet {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The value of the first charset in the page's first 4 KB ("charset=big5" of a
// meta tag, or its charset attribute), lowered; empty when none.
std::string DeclaredCharset(std::string_view bytes) {
    const std::string head = core::ToLowerAscii(bytes.substr(0, 4096));
    for (std::size_t at = head.find("<meta"); at != std::string::npos; at = head.find("<meta", at + 5)) {
        const std::size_t end = head.find('>', at);
        const std::string_view tag = std::string_view(head).substr(at, end == std::string::npos ? end : end - at);
        const std::size_t c = tag.find("charset");
        if (c == std::string_view::npos) continue;
        std::size_t i = c + 7;
        while (i < tag.size() && (IsSpace(tag[i]) || tag[i] == '=' || tag[i] == '"' || tag[i] == '\'')) ++i;
        std::size_t j = i;
        while (j < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[j])) || tag[j] == '-' || tag[j] == '_' ||
                                  tag[j] == '.' || tag[j] == ':'))
            ++j;
        if (j > i) return std::string(tag.substr(i, j - i));
    }
    return {};
}

// Whether the bytes read as UTF-8: every sequence valid, or all but one in a
// hundred (a damaged byte now and then).
bool ReadsAsUtf8(std::string_view s) {
    std::size_t valid = 0, invalid = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = p[i] > 0xF4 ? 0 : p[i] >= 0xF0 ? 4 : p[i] >= 0xE0 ? 3 : p[i] >= 0xC2 ? 2 : 0;
        bool ok = len != 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
        if (ok) {
            ++valid;
            i += len;
        } else {
            ++invalid;
            ++i;
        }
    }
    return invalid == 0 || valid >= 99 * invalid;
}

std::string ViaIcu(const char* encoding, std::string_view bytes, bool& known) {
    std::string out(bytes.size() * 3 + 4, '\0');
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucnv_convert("UTF-8", encoding, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                                   static_cast<int32_t>(bytes.size()), &err);
    known = U_SUCCESS(err);
    out.resize(known ? static_cast<std::size_t>(n) : 0);
    return out;
}

struct Decoded {
    std::string utf8;
    bool gb18030 = false;  // Simplified Chinese throughout: every cell made Traditional
};

Decoded ToUtf8(std::string_view bytes) {
    Decoded d;
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        AppendMendedUtf8(d.utf8, bytes.substr(3));
        return d;
    }
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        const bool big = bytes[0] == '\xFE';
        std::u16string units;
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const auto b0 = static_cast<unsigned char>(bytes[i]), b1 = static_cast<unsigned char>(bytes[i + 1]);
            units += static_cast<char16_t>(big ? (b0 << 8 | b1) : (b1 << 8 | b0));
        }
        AppendUtf8(d.utf8, units);
        return d;
    }
    const std::string charset = DeclaredCharset(bytes);
    if (charset == "utf-8" || charset == "utf8") {
        AppendMendedUtf8(d.utf8, bytes);
        return d;
    }
    if (charset == "big5" || charset == "x-big5" || charset == "cp950" || charset == "big5-hkscs" ||
        charset == "windows-950") {
        d.utf8 = core::cp950::ToUtf8(bytes);
        return d;
    }
    if (charset == "gb2312" || charset == "gbk" || charset == "gb18030" || charset == "x-gbk" || charset == "cp936") {
        d.utf8 = Gb18030ToUtf8(bytes);
        d.gb18030 = true;
        return d;
    }
    if (!charset.empty()) {
        bool known = false;
        d.utf8 = ViaIcu(charset.c_str(), bytes, known);
        if (known) return d;
    }
    // No charset we know: the text's own look.
    if (ReadsAsUtf8(bytes)) {
        AppendMendedUtf8(d.utf8, bytes);
    } else if (GuessChineseEncoding(bytes) == ChineseEncoding::Gb18030) {
        d.utf8 = Gb18030ToUtf8(bytes);
        d.gb18030 = true;
    } else {
        d.utf8 = core::cp950::ToUtf8(bytes);
    }
    return d;
}

// The meta tags' charsets made inert: the parser is handed UTF-8 with the
// encoding forced, and a charset met in the page must not switch it.
void SilenceCharsets(std::string& utf8) {
    std::string lower = core::ToLowerAscii(utf8.substr(0, std::min<std::size_t>(utf8.size(), 1 << 16)));
    for (std::size_t at = lower.find("<meta"); at != std::string::npos; at = lower.find("<meta", at + 5)) {
        const std::size_t end = std::min(lower.find('>', at), lower.size());
        for (std::size_t c = lower.find("charset", at); c != std::string::npos && c < end;
             c = lower.find("charset", c + 7))
            utf8[c] = 'x';
    }
}

struct FreeDoc {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

bool Named(const xmlNode* n, const char* name) {
    return n->type == XML_ELEMENT_NODE && n->name != nullptr &&
           xmlStrcasecmp(n->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// The span attribute as a count: at least 1, at most `limit`.
int Span(const xmlNode* cell, const char* attribute, int limit) {
    xmlChar* v = xmlGetProp(cell, reinterpret_cast<const xmlChar*>(attribute));
    if (v == nullptr) return 1;
    const long n = std::strtol(reinterpret_cast<const char*>(v), nullptr, 10);
    xmlFree(v);
    return n < 1 ? 1 : n > limit ? limit : static_cast<int>(n);
}

// A cell's text as a browser shows it: runs of white space one blank, <br> a
// line break, the ends trimmed; script and style left out. Bounded by `budget`.
void AppendText(const xmlNode* n, std::string& out, TextBudget& budget, int depth) {
    for (const xmlNode* c = n->children; c != nullptr; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            const char* t = reinterpret_cast<const char*>(c->content);
            if (t == nullptr) continue;
            const std::size_t before = out.size();
            for (; *t; ++t) {
                if (IsSpace(*t) || *t == '\v') {
                    if (!out.empty() && out.back() != ' ' && out.back() != '\n') out += ' ';
                } else {
                    out += *t;
                }
            }
            budget.spend(out.size() - before);
        } else if (Named(c, "br")) {
            while (!out.empty() && out.back() == ' ') out.pop_back();
            out += '\n';
        } else if (c->type == XML_ELEMENT_NODE && !Named(c, "script") && !Named(c, "style") && depth < 200) {
            AppendText(c, out, budget, depth + 1);
        }
    }
}

std::string CellText(const xmlNode* cell, TextBudget& budget) {
    std::string text;
    AppendText(cell, text, budget, 0);
    std::size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\n')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\n')) --e;
    return text.substr(b, e - b);
}

// The rows of `table`: its tr children and those of its thead, tbody and tfoot
// (not those of tables inside its cells).
void RowsOf(const xmlNode* table, std::vector<const xmlNode*>& rows) {
    for (const xmlNode* c = table->children; c != nullptr; c = c->next) {
        if (Named(c, "tr")) {
            rows.push_back(c);
        } else if (Named(c, "thead") || Named(c, "tbody") || Named(c, "tfoot")) {
            for (const xmlNode* r = c->children; r != nullptr; r = r->next)
                if (Named(r, "tr")) rows.push_back(r);
        }
    }
}

bool IsCell(const xmlNode* n) { return Named(n, "td") || Named(n, "th"); }

bool HoldsCells(const xmlNode* table) {
    std::vector<const xmlNode*> rows;
    RowsOf(table, rows);
    for (const xmlNode* r : rows)
        for (const xmlNode* c = r->children; c != nullptr; c = c->next)
            if (IsCell(c)) return true;
    return false;
}

// The first table, in document order, that holds a cell. Iterative: a page of
// deeply nested elements must not exhaust the stack.
const xmlNode* FirstTable(const xmlNode* root) {
    std::vector<const xmlNode*> stack{root};
    while (!stack.empty()) {
        const xmlNode* n = stack.back();
        stack.pop_back();
        if (Named(n, "table") && HoldsCells(n)) return n;
        std::vector<const xmlNode*> children;
        for (const xmlNode* c = n->children; c != nullptr; c = c->next)
            if (c->type == XML_ELEMENT_NODE) children.push_back(c);
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return nullptr;
}

}  // namespace

void ReadHtml(std::string_view bytes, SheetBuilder& out) {
    Decoded decoded = ToUtf8(bytes);
    SilenceCharsets(decoded.utf8);
    if (decoded.utf8.size() > 0x7FFFFFFF) throw core::Error(kSheetError, "the page is larger than 2 GB");
    const std::unique_ptr<xmlDoc, FreeDoc> doc(
        htmlReadMemory(decoded.utf8.data(), static_cast<int>(decoded.utf8.size()), nullptr, "UTF-8",
                       HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                           HTML_PARSE_NOIMPLIED | HTML_PARSE_COMPACT));
    std::string().swap(decoded.utf8);
    const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    // A document of several roots (no <html>): look at all of them.
    const xmlNode* table = nullptr;
    for (const xmlNode* n = root; n != nullptr && table == nullptr; n = n->next)
        if (n->type == XML_ELEMENT_NODE) table = FirstTable(n);
    if (table == nullptr)
        throw SheetRefusal(Refusal::NotASheet, "an HTML page without a table that holds cells", "沒有表格的網頁");

    std::vector<const xmlNode*> rows;
    RowsOf(table, rows);
    // busy[c]: the first row that column c is free again in (a rowspan above
    // covers it until then).
    std::vector<int> busy;
    TextBudget budget;
    std::string held;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const int row = static_cast<int>(std::min<std::size_t>(r, SheetBuilder::kMaxRows));
        int col = 0;
        for (const xmlNode* c = rows[r]->children; c != nullptr; c = c->next) {
            if (!IsCell(c)) continue;
            while (col < static_cast<int>(busy.size()) && busy[static_cast<std::size_t>(col)] > row) ++col;
            // The limits the HTML standard gives spans.
            const int colspan = Span(c, "colspan", 1000), rowspan = Span(c, "rowspan", 65534);
            if (col >= SheetBuilder::kMaxCols) {
                out.text(row, col, "x");  // refused there, with the sheet's limits
                break;
            }
            const std::string text = CellText(c, budget);
            if (!text.empty()) {
                held.clear();
                const TextLoss loss = AppendHeldCp950(held, text, decoded.gb18030);
                PutTextField(out, row, col, held, loss == TextLoss::None ? std::string_view() : text, loss);
            }
            const std::size_t last =
                std::min<std::size_t>(static_cast<std::size_t>(col) + colspan, SheetBuilder::kMaxCols + std::size_t{1});
            if (busy.size() < last) busy.resize(last, 0);
            for (std::size_t k = static_cast<std::size_t>(col); k < last; ++k) busy[k] = row + rowspan;
            col = static_cast<int>(last);
        }
    }
}

}  // namespace sheet
