// Number cells through every reader: the same doubles, whether a document holds
// them as text (xlsx <v>, ods office:value, SpreadsheetML Data, CSV) or as binary
// (xls NUMBER and RK), give the same cell text, core::FloatText of the nearest
// double, and ParseNumber reads a number text to that nearest double.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "XlsFixture.h"
#include "core/Locale.h"
#include "core/Text.h"
#include "sheet/CellValues.h"
#include "sheet/Readers.h"
#include "zip_formats_support.h"

namespace {

using namespace zip_formats;

// The texts as a document writes them (the shortest text of the double) and the
// cell text they must give.
struct Case {
    const char* written;
    // The same digits as a C++ literal, so the compiler's own conversion is the reference that
    // ParseNumber is compared with.
    double value;
    const char* shown;
};
const Case kCases[] = {
    {"0.42857142857142855", 0.42857142857142855, "0.428571428571429"},
    {"32.142857142857146", 32.142857142857146, "32.1428571428571"},
    {"32.857142857142854", 32.857142857142854, "32.8571428571429"},
    {"-0.42857142857142855", -0.42857142857142855, "-0.428571428571429"},
    {"0.99999999999999994", 0.99999999999999994, "1"},
    {"999999999999999.5", 999999999999999.5, "1E15"},
    {"1.2345678901234565E-7", 1.2345678901234565e-7, "1.23456789012346E-7"},
    {"1.7976931348623157E+308", 1.7976931348623157e308, "1.79769313486232E308"},
    {"5E-324", 5e-324, "4.94065645841247E-324"},
    {"0.1", 0.1, "0.1"},
};

// ---- one document per reader with the cases in row 1 ------------------------

std::string Xlsx(const std::vector<std::string>& values) {
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const std::string pkg = "http://schemas.openxmlformats.org/package/2006/relationships";
    std::string cells;
    // The cells carry no reference attribute, so their order alone puts value i in column i, and
    // no type, which means a number. Values go in unescaped and must hold no markup characters.
    for (const std::string& v : values) cells += "<c><v>" + v + "</v></c>";
    return MakeZip({
        {"_rels/.rels", "<?xml version=\"1.0\"?><Relationships xmlns=\"" + pkg +
                            "\"><Relationship Id=\"rId1\" Type=\"" + rel +
                            "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml", "<?xml version=\"1.0\"?><workbook xmlns=\"" + main + "\" xmlns:r=\"" + rel +
                                "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId5\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels", "<?xml version=\"1.0\"?><Relationships xmlns=\"" + pkg +
                                           "\"><Relationship Id=\"rId5\" Type=\"" + rel +
                                           "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
        {"xl/worksheets/sheet1.xml", "<?xml version=\"1.0\"?><worksheet xmlns=\"" + main +
                                         "\"><sheetData><row r=\"1\">" + cells + "</row></sheetData></worksheet>"},
    });
}

std::string Ods(const std::vector<std::string>& values) {
    std::string cells;
    // The paragraph repeats the attribute's digits unrounded, so a reader that copied the
    // displayed text would give 0.42857142857142855 where 0.428571428571429 is expected.
    for (const std::string& v : values)
        cells += "<table:table-cell office:value-type=\"float\" office:value=\"" + v + "\"><text:p>" + v +
                 "</text:p></table:table-cell>";
    const std::string content =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content"
        " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
        " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
        " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.3\"><office:body>"
        "<office:spreadsheet><table:table table:name=\"S\"><table:table-column/><table:table-row>" +
        cells + "</table:table-row></table:table></office:spreadsheet></office:body></office:document-content>";
    return MakeZip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}}, true);
}

std::string SpreadsheetMl(const std::vector<std::string>& values) {
    std::string cells;
    for (const std::string& v : values) cells += "<Cell><Data ss:Type=\"Number\">" + v + "</Data></Cell>";
    return "<?xml version=\"1.0\"?>\n<?mso-application progid=\"Excel.Sheet\"?>\n"
           "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\""
           " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">"
           "<Worksheet ss:Name=\"S\"><Table><Row>" +
           cells + "</Row></Table></Worksheet></Workbook>\n";
}

std::string Csv(const std::vector<std::string>& values) {
    std::string line;
    // A comma goes in once line holds text, so the first value must not be empty; values are not
    // quoted, so none may contain a comma.
    for (const std::string& v : values) line += (line.empty() ? "" : ",") + v;
    return line + "\r\n";
}

// A NUMBER record for each double.
std::string XlsNumbers(const std::vector<double>& values) {
    xlsfixture::Book book;
    for (std::size_t i = 0; i < values.size(); ++i)
        book.sheets[0].records += xlsfixture::Number(0, static_cast<unsigned>(i), values[i]);
    return xlsfixture::Xls(book);
}

// The RK of a double cut to its top 30 bits.
std::uint32_t TopBits(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof v);
    // The upper 32 bits hold the sign, 11 exponent bits and 20 mantissa bits. The mask clears the
    // lowest two, which an RK uses as its divide-by-100 and integer flags, leaving 18 mantissa
    // bits. Cutting moves the value toward zero, so 1e300 comes out as 9.9999966070267E299.
    return static_cast<std::uint32_t>(bits >> 32) & 0xFFFFFFFCu;
}

// Takes every column of grid row 0, so a reader that loses or adds a cell fails on the length of
// the vector too.
std::vector<std::string> Row(const sheet::SourceGrid& grid) {
    std::vector<std::string> out;
    for (int c = 0; c < grid.ColCount(); ++c) out.emplace_back(grid.Cell(c, 0));
    return out;
}

// Written and Shown walk kCases in the same order, so column i of a document made from the first
// must show entry i of the second.
class NumberTextTest : public ReaderTest {
protected:
    static std::vector<std::string> Written() {
        std::vector<std::string> out;
        for (const Case& c : kCases) out.emplace_back(c.written);
        return out;
    }
    static std::vector<std::string> Shown() {
        std::vector<std::string> out;
        for (const Case& c : kCases) out.emplace_back(c.shown);
        return out;
    }
};

TEST_F(NumberTextTest, TheCasesAreTheirDoublesFloatText) {
    for (const Case& c : kCases) EXPECT_EQ(core::FloatText(c.value), c.shown) << c.written;
}

TEST_F(NumberTextTest, ParseNumberGivesTheNearestDouble) {
    for (const Case& c : kCases) {
        const auto n = sheet::ParseNumber(c.written);
        // The assert stops before the dereference below, which is undefined on an empty optional.
        // The comparison after it is exact, with no tolerance.
        ASSERT_TRUE(n) << c.written;
        EXPECT_EQ(*n, c.value) << c.written;
    }
    // Decimals of 17 to 20 digits near the middle of two doubles, and any double's
    // own shortest and 17-digit texts, read back exactly.
    std::mt19937_64 random(77);
    // The seed is fixed, so each run sees the same values. Random bit patterns spread over all
    // exponents, subnormals included, where random values from a range would crowd near its top.
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        // An exponent of all ones is infinity or NaN, about one pattern in 2048; their texts are
        // not decimals, and NaN is not equal even to itself.
        if (!std::isfinite(v)) continue;
        char buf[40];
        // 17 significant digits are enough to identify a double. %.17g picks plain or exponent
        // form and drops trailing zeros, so 0.5 prints as 0.5; %.16e below also gives 17 digits
        // but always an exponent, 5.0000000000000000e-01.
        std::snprintf(buf, sizeof buf, "%.17g", v);
        ASSERT_EQ(sheet::ParseNumber(buf), v) << buf;
        std::snprintf(buf, sizeof buf, "%.16e", v);
        ASSERT_EQ(sheet::ParseNumber(buf), v) << buf;
    }
}

TEST_F(NumberTextTest, ParseNumberTakesDecimalsOnly) {
    const std::string zeros(400, '0');
    struct Case {
        std::string text;
        // Empty means the text is refused. Values too small for a double give 0, but values too
        // large are refused: 3e-324 lies above half the smallest subnormal (about 2.47e-324) and
        // rounds up to it, while 1.7976931348623159e308 is past the point that still rounds to the
        // largest double. Digits and exponent count together, so 1 with 400 zeros and e-5 is 1E395
        // and is refused.
        std::optional<double> value;
    } cases[] = {
        {" 12.5\r\n", 12.5},
        {"+1", 1},
        {"-.5", -0.5},
        {"1.", 1},
        {"007", 7},
        {"1E5", 1e5},
        {"1e+5", 1e5},
        {"2.5e-3", 0.0025},
        {"5e-324", 5e-324},
        {"3e-324", 5e-324},
        {"2e-324", 0},  // nearer to 0 than to the smallest subnormal
        {"1e-400", 0},
        {"-1e-400", 0},
        {"0." + zeros + "1", 0},
        {"1" + zeros + "e-5", std::nullopt},     // 1E395
        {"0." + zeros + "1e800", std::nullopt},  // 1E399
        {"1e400", std::nullopt},
        {"1.7976931348623158e308", 1.7976931348623157e308},
        {"1.7976931348623159e308", std::nullopt},
        {"0" + zeros, 0},
        {"inf", std::nullopt},
        {"-infinity", std::nullopt},
        {"nan", std::nullopt},
        {"0x10", std::nullopt},
        {".", std::nullopt},
        {"-", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"1e5x", std::nullopt},
        {"1,5", std::nullopt},
        {"1 5", std::nullopt},
        {"++1", std::nullopt},
        {"", std::nullopt},
    };
    // Comparing optionals keeps a refused text apart from a value of 0. The sign of a zero is not
    // checked, since -0.0 equals 0.
    for (const auto& c : cases) EXPECT_EQ(sheet::ParseNumber(c.text), c.value) << c.text;
}

TEST_F(NumberTextTest, XlsxValues) { EXPECT_EQ(Row(Read(sheet::ReadXlsx, Xlsx(Written()))), Shown()); }

TEST_F(NumberTextTest, XlsxValuesAlreadyInTheGridsFormStayAsWritten) {
    // A value written as FloatText would write it is taken as it is; any other goes
    // through its double, and a decimal separator other than '.' always does.
    struct Written {
        const char* text;
        const char* point;  // shown with '.' as the decimal separator
        const char* comma;  // with ','
    };
    // Here -0.0001 keeps plain notation but 0.00001 becomes 1E-5, and 15 digits stay while 16 are
    // rounded and get an exponent. With a comma just the decimal separator changes; no thousands
    // separators appear.
    const Written cases[] = {
        {"338", "338", "338"},
        {"1100.31", "1100.31", "1100,31"},
        {"-0.0001", "-0.0001", "-0,0001"},
        {"0.00001", "1E-5", "1E-5"},
        {"1.10", "1.1", "1,1"},
        {"007", "7", "7"},
        {"-0", "0", "0"},
        {"1E3", "1000", "1000"},
        {" 12 ", "12", "12"},
        {"123456789012345", "123456789012345", "123456789012345"},
        {"1234567890123456", "1.23456789012346E15", "1,23456789012346E15"},
        {"0.123456789012345", "0.123456789012345", "0,123456789012345"},
    };
    std::vector<std::string> written, point, comma;
    for (const Written& c : cases) {
        written.emplace_back(c.text);
        point.emplace_back(c.point);
        comma.emplace_back(c.comma);
    }
    EXPECT_EQ(Row(Read(sheet::ReadXlsx, Xlsx(written))), point);
    core::LocaleSettings decimalComma = core::Locale();
    decimalComma.decimalSeparator = ',';
    decimalComma.thousandsSeparator = '.';
    // This replaces the settings that the readers consult, so it must follow the read that expects
    // points. The copy above gives '.' to the thousands separator, so the two separators are
    // different characters.
    core::SetLocaleSettings(decimalComma);
    EXPECT_EQ(Row(Read(sheet::ReadXlsx, Xlsx(written))), comma);
}

TEST_F(NumberTextTest, OdsValues) { EXPECT_EQ(Row(Read(sheet::ReadOds, Ods(Written()))), Shown()); }

TEST_F(NumberTextTest, SpreadsheetMlValues) {
    EXPECT_EQ(Row(Read(sheet::ReadSpreadsheetMl, SpreadsheetMl(Written()))), Shown());
}

TEST_F(NumberTextTest, CsvValues) {
    // ReadCsv takes a file name as well; the lambda supplies one, leaving the two parameters with
    // which Read calls a reader.
    auto csv = [](std::string_view bytes, sheet::SheetBuilder& out) { sheet::ReadCsv(bytes, "n.csv", out); };
    EXPECT_EQ(Row(Read(csv, Csv(Written()))), Shown());
}

TEST_F(NumberTextTest, XlsNumberRecords) {
    std::vector<double> values;
    for (const Case& c : kCases) values.push_back(c.value);
    EXPECT_EQ(Row(Read(sheet::ReadXls, XlsNumbers(values))), Shown());
}

TEST_F(NumberTextTest, XlsRkNumbers) {
    // Integers divided by 100 and doubles cut to their top 30 bits, as the
    // spreadsheet application writes them when they fit.
    struct RkCase {
        // An RK integer has 30 signed bits, so 123456789 fits. The divided forms give 4285714 /
        // 100 = 42857.14 and 1.25 / 100 = 0.0125.
        std::uint32_t rk;
        const char* shown;
    } cases[] = {
        {xlsfixture::RkInt100(4285714), "42857.14"}, {xlsfixture::RkInt100(-3214), "-32.14"},
        {xlsfixture::RkInt100(1), "0.01"},           {xlsfixture::RkInt(123456789), "123456789"},
        {xlsfixture::RkDouble(0.5), "0.5"},          {xlsfixture::RkDouble(1.25, true), "0.0125"},
        {TopBits(1e300), "9.9999966070267E299"},
    };
    xlsfixture::Book book;
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        book.sheets[0].records += xlsfixture::Rk(0, static_cast<unsigned>(i), cases[i].rk);
        shown.emplace_back(cases[i].shown);
    }
    EXPECT_EQ(Row(Read(sheet::ReadXls, xlsfixture::Xls(book))), shown);
}

}  // namespace
