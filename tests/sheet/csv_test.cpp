// The text-file reader: encodings, separators, quotes, and which fields become
// numbers (and which codes must not).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Cp950.h"
#include "core/Error.h"
#include "core/Locale.h"
#include "sheet/CellValues.h"
#include "sheet/Readers.h"
#include "sheet/SheetBuilder.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows Read(std::string_view bytes, std::string_view name = "data.csv") {
    sheet::SheetBuilder b;
    sheet::ReadCsv(bytes, name, b);
    sheet::SourceGrid g;
    b.finishInto(g);
    Rows rows(static_cast<std::size_t>(g.RowCount()));
    for (int r = 0; r < g.RowCount(); ++r)
        for (int c = 0; c < g.ColCount(); ++c) rows[static_cast<std::size_t>(r)].emplace_back(g.Cell(c, r));
    return rows;
}

std::string One(std::string_view field) {
    const Rows rows = Read(field);
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].size(), 1u);
    return rows[0][0];
}

class CsvTest : public ::testing::Test {
protected:
    void SetUp() override { core::SetLocaleSettings({}); }
    void TearDown() override { core::SetLocaleSettings({}); }
};

TEST_F(CsvTest, NumberLikeFieldsAndCodes) {
    struct Case {
        const char* field;
        const char* text;
    };
    const Case cases[] = {
        // Numbers as the spreadsheet application reads them.
        {"1234", "1234"},
        {"\"1,234\"", "1234"},
        {"\"1,234,567.25\"", "1234567.25"},
        {"-12.50", "-12.5"},
        {"+5", "5"},
        {".5", "0.5"},
        {"5.", "5"},
        {" 42 ", "42"},
        {"1.5e3", "1500"},
        {"1E-5", "1E-5"},
        {"50%", "0.5"},
        {"\"12.5%\"", "0.125"},
        {"0", "0"},
        {"-0", "0"},
        {"0.75", "0.75"},
        {"123456789012345", "123456789012345"},
        {"-00123", "-123"},
        {"\"1,234,567,890,123,456\"", "1.23456789012346E15"},
        // Codes stay text exactly as written: leading zeros, more than 15 digits.
        {"00123", "00123"},
        {"08123", "08123"},
        {"\" 0012 \"", " 0012 "},
        {"1234567890123456", "1234567890123456"},
        {"4710088430113000000", "4710088430113000000"},
        // Everything else stays text.
        {"\"1,23\"", "1,23"},
        {"\"12,3456\"", "12,3456"},
        {"\",123\"", ",123"},
        {"1e", "1e"},
        {"1e400", "1e400"},
        {"2023/03/15", "2023/03/15"},
        {"12:30", "12:30"},
        {"TRUE", "TRUE"},
        {"$12", "$12"},
        {"(12)", "(12)"},
        {"1 234", "1 234"},
        {"%", "%"},
        {"-", "-"},
        {"=1+2", "=1+2"},
        {"abc", "abc"},
    };
    for (const Case& c : cases) EXPECT_EQ(One(c.field), c.text) << c.field;
}

TEST_F(CsvTest, NumbersFollowTheLocale) {
    core::LocaleSettings loc;
    loc.decimalSeparator = ',';
    loc.thousandsSeparator = '.';
    core::SetLocaleSettings(loc);
    EXPECT_EQ(One("\"1.234,5\""), "1234,5");
    EXPECT_EQ(One("\"0,25\""), "0,25");
    EXPECT_EQ(One("1234.5"), "1234.5") << "a '.' decimal point is not this locale's";
}

TEST_F(CsvTest, QuotesAsInRfc4180) {
    const Rows rows = Read(
        "a,\"b,c\",\"say \"\"hi\"\"\"\r\n"
        "\"two\nlines\",\"cr\rinside\",\"x\"tail\r\n"
        "\"unterminated,to the end\n");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"a", "b,c", "say \"hi\""}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"two\nlines", "cr\rinside", "xtail"}));
    EXPECT_EQ(rows[2][0], "unterminated,to the end\n");
}

TEST_F(CsvTest, LineEndsAndPlacement) {
    // LF, CR LF and a lone CR end rows; the final line end makes no row; leading
    // empty rows and columns are outside the used range.
    EXPECT_EQ(Read("\n\n,,a,b\r,,c\r\n\n,,,d\n"), (Rows{{"a", "b"}, {"c", ""}, {"", ""}, {"", "d"}}));
    EXPECT_EQ(Read(""), (Rows{{""}}));
    EXPECT_EQ(Read(",,,\n\n"), (Rows{{""}}));
}

TEST_F(CsvTest, Separators) {
    EXPECT_EQ(Read("sep=;\r\na;1,5\r\n"), (Rows{{"a", "1,5"}})) << "the sep= line is not a row";
    EXPECT_EQ(Read("SEP=|\na|b\n"), (Rows{{"a", "b"}}));
    // Not a sep= line: a row, cut at the separator sniffed from both lines.
    EXPECT_EQ(Read("sep=;x\na;b\n"), (Rows{{"sep=", "x"}, {"a", "b"}})) << "not a sep= line";
    EXPECT_EQ(Read("a\tb,c\n", "list.txt"), (Rows{{"a", "b,c"}}));
    EXPECT_EQ(Read("a\tb,c\n", "LIST.TSV"), (Rows{{"a", "b,c"}}));
    EXPECT_EQ(Read("a\tb,c\n", "list.csv"), (Rows{{"a\tb", "c"}}));
    EXPECT_EQ(Read("a\tb,c\n", "list"), (Rows{{"a\tb", "c"}}));
}

TEST_F(CsvTest, TheSeparatorIsSniffedFromTheFirstRecords) {
    struct Case {
        const char* what;
        std::string text;
        const char* name;
        Rows rows;
        const char* separator;  // as the status line names it
    };
    const std::string tab = core::Big5("TAB"), comma = core::Big5("逗號 ,"), semicolon = core::Big5("分號 ;"),
                      bar = core::Big5("直線 |"), none = core::Big5("無（單欄）");
    const Case cases[] = {
        {"TSV named .xls, a short line among them", "code\tname\tprice\nA1\tpen, blue\t12\nA2\tink\n", "export.xls",
         Rows{{"code", "name", "price"}, {"A1", "pen, blue", "12"}, {"A2", "ink", ""}}, "TAB"},
        {"TSV named .csv", "a\tb\n1\t2\n", "x.csv", Rows{{"a", "b"}, {"1", "2"}}, "TAB"},
        {"semicolons with decimal commas", "a;b\n1,5;2,5\n3;4\n", "x.csv", Rows{{"a", "b"}, {"1,5", "2,5"}, {"3", "4"}},
         "semicolon"},
        {"vertical bars", "a|b|c\n1|2|3\n", "x.txt", Rows{{"a", "b", "c"}, {"1", "2", "3"}}, "bar"},
        {"quoted commas do not count", "\"a,b\"\tc\n\"d,e\"\tf\n", "x.csv", Rows{{"a,b", "c"}, {"d,e", "f"}}, "TAB"},
        {"a quoted line break does not end the record", "a,\"b\nc\",d\n1,2,3\n", "x.csv",
         Rows{{"a", "b\nc", "d"}, {"1", "2", "3"}}, "comma"},
        {"a single column stays one", "Smith, J.\nLee\nWang\n", "x.csv", Rows{{"Smith, J."}, {"Lee"}, {"Wang"}},
         "none"},
        {"comma wins a tie", "a,b;c\n", "x.csv", Rows{{"a", "b;c"}}, "comma"},
        {"sep= comes first", "sep=;\na\tb;c\n", "x.csv", Rows{{"a\tb", "c"}}, "semicolon"},
        {"a bar inside a Big5 character is no separator", "\xA5\x7C\xA5\x7C,x\n\xA5\x7C,y\n", "x.csv",
         Rows{{"\xA5\x7C\xA5\x7C", "x"}, {"\xA5\x7C", "y"}}, "comma"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sheet::SheetBuilder b;
        sheet::ReadCsv(c.text, c.name, b);
        sheet::SourceGrid g;
        b.finishInto(g);
        Rows rows(static_cast<std::size_t>(g.RowCount()));
        for (int r = 0; r < g.RowCount(); ++r)
            for (int col = 0; col < g.ColCount(); ++col) rows[static_cast<std::size_t>(r)].emplace_back(g.Cell(col, r));
        EXPECT_EQ(rows, c.rows);
        const std::string_view which = c.separator;
        EXPECT_EQ(g.Separator(), which == "TAB"         ? tab
                                 : which == "comma"     ? comma
                                 : which == "semicolon" ? semicolon
                                 : which == "bar"       ? bar
                                                        : none);
    }
}

TEST_F(CsvTest, Big5TrailBytesAreNoSeparatorsOrQuotes) {
    // 四 is A5 7C (7C is "|"), 許 is B3 5C, 功 is A5 5C.
    const std::string si = "\xA5\x7C", xu = "\xB3\x5C", gong = "\xA5\x5C";
    EXPECT_EQ(Read("sep=|\n" + si + "|" + xu + gong + "\n"), (Rows{{si, xu + gong}}));
    EXPECT_EQ(Read("\"" + si + "\"\"" + xu + "\",x"), (Rows{{si + "\"" + xu, "x"}}));
    // A lead byte without its trail byte before a separator, a quote or a line end
    // is a character of its own: what follows it still counts.
    EXPECT_EQ(Read("\xA4,b\xA4\r\n\"\xA4\",c\n"), (Rows{{"\xA4", "b\xA4"}, {"\xA4", "c"}}));
    EXPECT_EQ(Read("sep=|\n\xA4|b\n"), (Rows{{"\xA4|b"}})) << "A4 7C is one character, 四";
}

TEST_F(CsvTest, FieldsEndWhereverTheirSeparatorFalls) {
    // Long fields of CP950 and ASCII, cut at every offset, so that each separator
    // and line end falls at each place of the words the splitter reads.
    const std::string big5 = core::Big5("許功蓋");
    for (std::size_t k = 0; k < 20; ++k) {
        const std::string a(k, 'a'), b = big5.substr(0, k % big5.size()) + std::string(k, 'b');
        for (const char* sep : {",", ";", "\t", "|"}) {
            SCOPED_TRACE(std::to_string(k) + " " + sep);
            const std::string text =
                std::string("sep=") + sep + "\n" + a + "x" + sep + b + "\r\n" + b + sep + "\"" + a + sep + "\"\"\"\n";
            EXPECT_EQ(Read(text), (Rows{{a + "x", b}, {b, a + sep + "\""}}));
        }
    }
}

TEST_F(CsvTest, Encodings) {
    const std::string big5 = core::Big5("商品名稱");
    // UTF-8 with and without a byte-order mark; CP950 bytes as they are.
    EXPECT_EQ(Read("\xEF\xBB\xBF"
                   "商品名稱,1"),
              (Rows{{big5, "1"}}));
    EXPECT_EQ(Read("商品名稱,1"), (Rows{{big5, "1"}}));
    EXPECT_EQ(Read(big5 + ",1"), (Rows{{big5, "1"}}));
    // A character CP950 lacks becomes "?".
    EXPECT_EQ(Read("a\xF0\x9F\x98\x80"
                   "b"),
              (Rows{{"a?b"}}));

    // UTF-16 with a byte-order mark: TAB-separated whatever the name.
    const std::u16string text = u"商品\t00123\r\n1,5\tx";
    std::string le = "\xFF\xFE", be = "\xFE\xFF";
    for (const char16_t u : text) {
        le += static_cast<char>(u & 0xFF);
        le += static_cast<char>(u >> 8);
        be += static_cast<char>(u >> 8);
        be += static_cast<char>(u & 0xFF);
    }
    const Rows expected{{core::Big5("商品"), "00123"}, {"1,5", "x"}};
    EXPECT_EQ(Read(le, "x.csv"), expected);
    EXPECT_EQ(Read(be, "x.csv"), expected);
}

TEST_F(CsvTest, Utf8IsConvertedAsTheProgramsConverterDoes) {
    // Every character above ASCII in the Basic Multilingual Plane and one beyond,
    // in one cell, against the CP950 converter of the whole program.
    std::string utf8;
    for (unsigned u = 0x80; u < 0x10000; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF) continue;
        if (u < 0x800) {
            utf8 += static_cast<char>(0xC0 | u >> 6);
        } else {
            utf8 += static_cast<char>(0xE0 | u >> 12);
            utf8 += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        }
        utf8 += static_cast<char>(0x80 | (u & 0x3F));
    }
    utf8 += "\xF0\x9F\x98\x80";
    // The cell holds characters CP950 lacks: it is held made Traditional whole.
    const std::string expected = core::cp950::FromUtf8(sheet::ToTraditional(utf8));
    for (const std::string& bytes : {utf8, "\xEF\xBB\xBF" + utf8}) {
        sheet::SheetBuilder b;
        sheet::ReadCsv(bytes, "all.txt", b);
        sheet::SourceGrid g;
        b.finishInto(g);
        ASSERT_EQ(g.ColCount(), 1);
        const std::string_view got = g.Cell(0, 0);
        std::size_t at = 0;
        while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
        EXPECT_EQ(at, expected.size()) << "the conversions differ at byte " << at << " of " << expected.size()
                                       << " (got " << got.size() << " bytes)";
    }
    // Malformed UTF-8 after a byte-order mark: the converter's replacement.
    EXPECT_EQ(Read("\xEF\xBB\xBF"
                   "a\xE5\x95"
                   "b"),
              (Rows{{core::cp950::FromUtf8("a\xE5\x95"
                                           "b")}}));
}

TEST_F(CsvTest, RefusesMoreColumnsThanASheetHas) {
    std::string line(20000, ',');
    line += "x";
    sheet::SheetBuilder b;
    EXPECT_THROW(sheet::ReadCsv(line, "wide.csv", b), core::Error);
    // Empty fields beyond the edge cost nothing.
    sheet::SheetBuilder b2;
    EXPECT_NO_THROW(sheet::ReadCsv("x" + std::string(20000, ','), "wide.csv", b2));
}

}  // namespace
