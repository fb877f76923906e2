// The HTML table reader: web exports in Big5 with and without a charset tag, in
// GBK and UTF-8; the first table that holds cells; spans, line breaks, header
// cells; and codes that stay text.
#include <gtest/gtest.h>

#include <unicode/ucnv.h>

#include <string>
#include <vector>

#include "core/Cp950.h"
#include "core/Error.h"
#include "core/Locale.h"
#include "sheet/Readers.h"
#include "sheet/SheetBuilder.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

std::string Gbk(std::string_view utf8) {
    // GB18030 needs at most four bytes for a character, so four per input byte is ample and the
    // conversion cannot run out of room.
    std::string out(utf8.size() * 4 + 8, '\0');
    UErrorCode err = U_ZERO_ERROR;
    // GB18030 contains GBK with the same byte codes, so for the characters used here the result is
    // also valid GBK. Lengths are passed explicitly and the returned count excludes a closing NUL.
    const int32_t n = ucnv_convert("gb18030", "UTF-8", out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                   static_cast<int32_t>(utf8.size()), &err);
    // On failure the result is empty text, in which no table can be found, so the test that uses
    // it fails instead of passing on half a page.
    out.resize(U_SUCCESS(err) ? static_cast<std::size_t>(n) : 0);
    return out;
}

// The grid of an HTML page, as UTF-8.
Rows Read(std::string_view bytes) {
    sheet::SheetBuilder b;
    sheet::ReadHtml(bytes, b);
    sheet::SourceGrid g;
    b.finishInto(g);
    // The grid is a rectangle, so rows with fewer cells come back filled up with empty text, and
    // expected rows must be written at full width. Reading errors are not caught here.
    Rows rows(static_cast<std::size_t>(g.RowCount()));
    for (int r = 0; r < g.RowCount(); ++r)
        for (int c = 0; c < g.ColCount(); ++c)
            rows[static_cast<std::size_t>(r)].push_back(core::cp950::ToUtf8(g.Cell(c, r)));
    return rows;
}

// In Big5 the second byte of 許, 功 and 蓋 is 5C, the backslash, so a reader that treats these bytes
// as ASCII would damage the name. The other cells check a code with leading zeros and a price with
// a thousands separator.
const char* const kTable =
    "<table><tr><th>商品名稱</th><th>條碼</th><th>售價</th></tr>"
    "<tr><td>許功蓋 原子筆</td><td>00123</td><td>1,234.5</td></tr></table>";
// The code keeps its zeros as text, while "1,234.5" is taken as a number and loses its comma.
const Rows kRows = {{"商品名稱", "條碼", "售價"}, {"許功蓋 原子筆", "00123", "1234.5"}};

// Sets the default locale settings before each test and again after it, since number and date
// texts depend on them across the whole process.
class HtmlTest : public ::testing::Test {
protected:
    void SetUp() override { core::SetLocaleSettings({}); }
    void TearDown() override { core::SetLocaleSettings({}); }
};

TEST_F(HtmlTest, EveryEncodingAWebExportComesIn) {
    // The %s is just a marker that `with` replaces by the head's content; nothing here formats it.
    const std::string page = std::string("<html><head>%s</head><body>") + kTable + "</body></html>";
    const auto with = [&](const std::string& head) {
        std::string p = page;
        p.replace(p.find("%s"), 2, head);
        return p;
    };
    struct Case {
        const char* what;
        std::string bytes;
        Rows rows;
    };
    // The Big5 and UTF-8 cases hold the same table and must give the same rows, whether the
    // encoding is declared or has to be found from the bytes. The GBK pages also have their
    // Simplified characters turned into Traditional ones, as 货号 becomes 貨號.
    const Case cases[] = {
        {"Big5 without a charset tag", core::Big5(with("")), kRows},
        {"Big5 with its tag",
         core::Big5(with("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=big5\">")), kRows},
        {"Big5 under the name x-big5", core::Big5(with("<meta charset=\"x-big5\">")), kRows},
        {"UTF-8 with its tag", with("<meta charset=\"utf-8\">"), kRows},
        {"UTF-8 without a tag", with(""), kRows},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + with(""), kRows},
        {"GBK with a gb2312 tag: Simplified made Traditional",
         Gbk("<html><head><meta charset=gb2312></head><body><table><tr><td>货号</td><td>售价</td></tr>"
             "<tr><td>原子笔（蓝）</td><td>12</td></tr></table></body></html>"),
         Rows{{"貨號", "售價"}, {"原子筆（藍）", "12"}}},
        {"GBK without a tag", Gbk("<table><tr><td>原子笔（蓝）</td><td>自动铅笔</td></tr></table>"),
         Rows{{"原子筆（藍）", "自動鉛筆"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Read(c.bytes), c.rows) << c.what;
}

TEST_F(HtmlTest, TheFirstTableWithCellsItsSpansAndItsText) {
    struct Case {
        const char* what;
        std::string html;
        Rows rows;
    };
    // In the span case A takes columns 0 and 1, and B takes column 2 in both rows. The second row
    // therefore puts c and d in columns 0 and 1, skips column 2 and places e in column 3, which
    // widens the first row to four cells. The reference &#35377; is the code point of 許.
    const Case cases[] = {
        {"an empty table before the data",
         "<table></table><table><tr><td>a</td></tr></table><table><tr><td>b</td></tr></table>", Rows{{"a"}}},
        {"sections and header cells",
         "<table><thead><tr><th>h</th></tr></thead><tbody><tr><td>1</td></tr></tbody>"
         "<tfoot><tr><td>f</td></tr></tfoot></table>",
         Rows{{"h"}, {"1"}, {"f"}}},
        {"a span puts its value in its top-left cell",
         "<table><tr><td colspan=2>A</td><td rowspan=2>B</td></tr><tr><td>c</td><td>d</td><td>e</td></tr></table>",
         Rows{{"A", "", "B", ""}, {"c", "d", "", "e"}}},
        {"white space as a browser shows it, <br> a line break",
         "<table><tr><td>\n  two   words\n</td><td>a<br>b</td><td><script>x()</script><b>bold</b> "
         "text</td></tr></table>",
         Rows{{"two words", "a\nb", "bold text"}}},
        {"unclosed cells and rows, as pages have them", "<table><tr><td>a<td>b<tr><td>c</table>",
         Rows{{"a", "b"}, {"c", ""}}},
        {"entities", "<table><tr><td>A&amp;B &lt;1&gt;</td><td>&#35377;</td></tr></table>", Rows{{"A&B <1>", "許"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Read(c.html), c.rows) << c.what;
}

TEST_F(HtmlTest, APageWithoutATableIsRefused) {
    sheet::SheetBuilder b;
    EXPECT_THROW(sheet::ReadHtml("<html><body><p>no table here</p></body></html>", b), core::Error);
    // A second builder, so that nothing the first, failed read may have left behind can affect
    // this one.
    sheet::SheetBuilder b2;
    // A hundred thousand opening brackets never form a tag. The reader must get through them and
    // refuse the page with its own error, without hanging or nesting too deeply.
    EXPECT_THROW(sheet::ReadHtml(std::string(100000, '<'), b2), core::Error);
}

}  // namespace
