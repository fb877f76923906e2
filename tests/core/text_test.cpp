// The text and number rules that every cell value and every database parameter
// passes through. Texts are CP950 bytes; Chinese texts are written in UTF-8 here
// and converted with Big5().
#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/Cp950.h"
#include "core/Error.h"
#include "core/Locale.h"
#include "core/Prompts.h"
#include "core/Text.h"

namespace {

using core::Big5;

// Every test starts and ends on the default settings, whatever it changes.
class TextTest : public ::testing::Test {
protected:
    // The settings are shared by the whole process, so one left over from another test would
    // change how numbers and dates are read and shown.
    void SetUp() override { core::SetLocaleSettings({}); }
    void TearDown() override { core::SetLocaleSettings({}); }
    // Changes the decimal separator and keeps the thousands separator different from it: a decimal
    // comma gives a thousands point, and any other choice gives a thousands comma. TearDown undoes
    // the change.
    static void UseDecimal(char c) {
        core::LocaleSettings s;
        s.decimalSeparator = c;
        s.thousandsSeparator = c == ',' ? '.' : ',';
        core::SetLocaleSettings(s);
    }
};

// Builds a string from byte values. Taking int lets callers write 0xA4 without a narrowing error
// where char is signed, and zero bytes are kept.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

// Shows bytes as pairs of hexadecimal digits separated by spaces, so that a failed comparison of
// CP950 text stays readable: 許 gives "B3 5C". The loop variable is unsigned because a negative
// char would index outside the digit table.
std::string Hex(const std::string& s) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The blank range is every byte up to 0x20, zero bytes included. The ideographic space is A1 40,
// with both bytes above that range, so it stays at either end.
TEST_F(TextTest, TrimEndsDropsBlankAndControlBytesAtBothEndsOnly) {
    const std::string ideographicSpace = Big5("　");
    ASSERT_EQ(Hex(ideographicSpace), "A1 40");
    // The text with zero bytes needs its length of 3, or the string would be empty. The 0x1F
    // literal is split before the "a" because a hexadecimal escape would otherwise take that
    // letter as another digit.
    struct Case {
        std::string text, expected;
    } cases[] = {
        {"", ""},
        {" \t\r\n  \n", ""},
        {"\tabc\r\n", "abc"},
        {"  a b  ", "a b"},
        {std::string("\0x\0", 3), "x"},
        {"\x1F"
         "a\x7F",
         "a\x7F"},  // DEL is above 0x20: it stays
        {ideographicSpace + "A" + ideographicSpace, ideographicSpace + "A" + ideographicSpace},
        {" " + Big5("許") + " ", Big5("許")},
    };
    for (const auto& c : cases) EXPECT_EQ(core::TrimEnds(c.text), c.expected) << Hex(c.text);
}

// Cut takes a byte count, not a character count. A count of zero or less gives an empty text, and
// one beyond the end gives the whole text.
TEST_F(TextTest, CutKeepsWholeCharacters) {
    const std::string aChinese = "A" + Big5("中");  // 41 A4 A4
    const std::string twoChinese = Big5("中中");    // A4 A4 A4 A4: trail bytes look like leads
    const std::string xuGong = Big5("許功");        // B3 5C A5 5C: trail bytes are "\"
    ASSERT_EQ(Hex(xuGong), "B3 5C A5 5C");
    // Looking only at the last byte kept is not enough. In 中中 every byte is A4, so only a scan
    // from the start can tell that a cut at 3 leaves half a character while a cut at 2 does not.
    // In the last case the third byte is a real backslash after a trail byte of the same value,
    // and it must be kept.
    struct Case {
        std::string text;
        int n;
        std::string expected;
    } cases[] = {
        {"abc", 5, "abc"},
        {"abc", 3, "abc"},
        {"abc", 0, ""},
        {"abc", -3, ""},
        {"abc", 2, "ab"},
        {"", 4, ""},
        // Where the n-th byte is a lead byte, the lone lead byte goes too.
        {aChinese, 2, "A"},
        {aChinese, 3, aChinese},
        {aChinese, 1, "A"},
        {twoChinese, 2, Big5("中")},
        {twoChinese, 3, Big5("中")},
        {xuGong, 1, ""},
        {xuGong, 2, Big5("許")},
        {xuGong, 3, Big5("許")},
        {Big5("許") + "\\A", 3, Big5("許") + "\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(Hex(core::Cut(c.text, c.n)), Hex(c.expected)) << Hex(c.text) << " n=" << c.n;
}

// Cut differs from "the first n bytes" only where those would end in half a
// double-byte character: then, and only then, it is one byte shorter.
TEST_F(TextTest, CutDiffersFromFirstNBytesOnlyBySplitCharacters) {
    const std::string texts[] = {
        "plain ascii",
        Big5("許功蓋商品匯入幫手"),
        "A" + Big5("中") + "B" + Big5("許") + "\\" + Big5("功") + "C",
        Big5("ＡＢ１２３") + "x" + Big5("　"),
    };
    // An independent model of the rule gives the expected result, so every cut position of every
    // text is checked without a hand-written table.
    for (const std::string& text : texts) {
        // Where each character ends, found from the start.
        std::vector<bool> boundary(text.size() + 1, false);
        // The walk marks the offset where each character starts, stepping two bytes over a lead
        // byte. For "A中B" it marks 0, 1 and 3, leaving 2 unmarked as the middle of 中.
        for (std::size_t i = 0; i < text.size();) {
            boundary[i] = true;
            i += core::cp950::IsLeadByte(static_cast<unsigned char>(text[i])) ? 2 : 1;
        }
        // The end of the text is a valid place to cut as well; the vector has one extra element
        // for it.
        boundary[text.size()] = true;
        // The range runs one past the length to cover a count larger than the text, where substr
        // simply returns all of it.
        for (std::size_t n = 0; n <= text.size() + 1; ++n) {
            const std::string bytes = text.substr(0, n);
            // The size test must come first, because the last value of n lies outside the vector.
            const bool splits = n < text.size() && !boundary[n];
            // Subtracting one cannot go below zero, since offset 0 is always marked and so n is at
            // least 1 here. For "A中" and n = 2 the bytes 41 A4 become 41.
            const std::string expected = splits ? bytes.substr(0, n - 1) : bytes;
            EXPECT_EQ(Hex(core::Cut(text, static_cast<int>(n))), Hex(expected)) << Hex(text) << " n=" << n;
        }
    }
}

// Only the first byte is looked at, and only one is removed: two leading apostrophes leave one,
// while those inside or at the end stay.
TEST_F(TextTest, DropLeadingApostropheRemovesExactlyOne) {
    struct Case {
        std::string text, expected;
    } cases[] = {
        {"''12", "'12"}, {"'12", "12"}, {"1'2", "1'2"}, {"12'", "12'"}, {"'", ""}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(core::DropLeadingApostrophe(c.text), c.expected) << c.text;
}

TEST_F(TextTest, ToLowerAsciiLowersEveryByteFromAToZ) {
    EXPECT_EQ(core::ToLowerAscii("ABC.CDS"), "abc.cds");
    // The characters @, [, ` and { sit directly beside the two letter ranges in ASCII, so a range
    // test that is off by one would change one of them.
    EXPECT_EQ(core::ToLowerAscii("Zz@[`{"), "zz@[`{");
    // Trail bytes in A..Z are lowered too: the result serves for comparison only.
    EXPECT_EQ(Hex(core::ToLowerAscii(Bytes({0xA4, 0x42, 0xB3, 0x5C}))), "A4 62 B3 5C");
    EXPECT_EQ(core::ToLowerAscii(""), "");
}

TEST_F(TextTest, AsciiCaseInsensitiveComparisons) {
    EXPECT_TRUE(core::EqualsIgnoringAsciiCase("ReadCommitted", "readcommitted"));
    EXPECT_FALSE(core::EqualsIgnoringAsciiCase("abc", "abcd"));
    EXPECT_FALSE(core::EqualsIgnoringAsciiCase("@", "`"));  // 0x40 and 0x60 are not a case pair
    EXPECT_TRUE(core::StartsWithIgnoringAsciiCase("<HTML lang=en>", "<html"));
    // A text shorter than the prefix or the suffix must give false without reading past its end.
    EXPECT_FALSE(core::StartsWithIgnoringAsciiCase("<ht", "<html"));
    EXPECT_TRUE(core::EndsWithIgnoringAsciiCase("LIST.TSV", ".tsv"));
    EXPECT_FALSE(core::EndsWithIgnoringAsciiCase("tsv", ".tsv"));
}

// The pattern is the first argument and the text the second. The result 0 means not found, which
// leaves 1 for a match at the very start. An empty pattern also counts as not found.
TEST_F(TextTest, FindBytesGivesOneBasedPositionOfFirstOccurrence) {
    struct Case {
        std::string pattern, text;
        int expected;
    } cases[] = {
        {".cds", "a.cds.old", 2}, {".cds", "abc.cds", 4}, {".cds", "abc", 0}, {".cds", "", 0},
        {"", "abc", 0},           {"abcd", "abc", 0},     {"abc", "abc", 1},  {"c", "abcabc", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::FindBytes(c.pattern, c.text), c.expected) << c.pattern << " in " << c.text;
}

// Leading spaces are skipped, but a tab, a trailing space or any other leftover character makes
// the whole text invalid. Decimal numbers must fit 32 bits with their sign.
TEST_F(TextTest, ToIntegerReadsDecimalAndHexadecimalOrGivesFallback) {
    // Hexadecimal digits fill the 32-bit pattern instead of being checked against the signed
    // range, so $FFFFFFFF is -1 while decimal 2147483648 is refused. The smallest value is written
    // as -2147483647 - 1 because 2147483648 does not fit a 32-bit int before the minus is applied.
    struct Case {
        const char* text;
        std::int32_t expected;
    } cases[] = {
        {"12", 12},
        {" 12", 12},
        {"   12", 12},
        {"12 ", 0},
        {"\t12", 0},
        {"+7", 7},
        {"-0", 0},
        {"007", 7},
        {"1.5", 0},
        {"1,000", 0},
        {"$1F", 31},
        {"$1f", 31},
        {"0x10", 16},
        {"0X10", 16},
        {"x10", 16},
        {"X10", 16},
        {"-$10", -16},
        {"+$10", 16},
        {"-0x10", -16},
        {"$FFFFFFFF", -1},
        {"$7FFFFFFF", 2147483647},
        {"-$80000000", -2147483647 - 1},
        {"$00000000001F", 31},  // leading zeros are free
        {"$100000000", 0},      // nine significant digits
        {"$", 0},
        {"0x", 0},
        {"$G", 0},
        {"2147483647", 2147483647},
        {"2147483648", 0},
        {"-2147483648", -2147483647 - 1},
        {"-2147483649", 0},
        {"00000000002147483647", 2147483647},
        {"99999999999999999999", 0},
        {"-", 0},
        {"+", 0},
        {"- 1", 0},
        {"+-1", 0},
        {"--1", 0},
        {"", 0},
        {"abc", 0},
        {"1e3", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(core::ToInteger(c.text, 0), c.expected) << '"' << c.text << '"';
    // The table above uses 0 as its fallback, which looks the same as a zero that was read. These
    // two calls tell them apart: invalid text gives 42, and a valid "0" gives 0.
    EXPECT_EQ(core::ToInteger("nope", 42), 42);
    EXPECT_EQ(core::ToInteger("0", 42), 0);
}

// Spaces are allowed on both sides, but a tab is not. An exponent without digits is accepted and
// ignored, so "1E" and "1E+" are both 1, while a thousands separator, a hexadecimal prefix or a
// named value such as INF makes the text invalid.
TEST_F(TextTest, ToNumberReadsDecimalTextOrGivesFallback) {
    struct Case {
        std::string text;
        double expected;
    } cases[] = {
        {"12.5", 12.5},
        {" 12.5 ", 12.5},
        {"-.5", -0.5},
        {"+.5", 0.5},
        {"5.", 5},
        {".", 0},
        {"1e3", 1000},
        {"2.5E-2", 0.025},
        {"1E", 1},
        {"1E+", 1},
        {"1E+2", 100},
        {"1,234", 0},
        {"12.5\t", 0},
        {"1 000", 0},
        {"- 1", 0},
        {"--1", 0},
        {"abc", 0},
        {"INF", 0},
        {"NAN", 0},
        {"0x10", 0},
        {"$10", 0},
        {"", 0},
        {" ", 0},
        {"-", 0},
        {"E5", 0},
        {"1E5000", 0},  // the exponent stops at 500 and leaves a digit behind
        {"1E-5000", 0},
        {"1E-500", 0},  // too small for a double: 0, no failure
        {"4.9E-324", 4.9406564584124654e-324},
        {"1.7976931348623157E308", DBL_MAX},
        {"007", 7},
        {"7 ", 7},
        {"0.000000000000000000000000000001", 1e-30},
        {std::string(400, '0') + "1", 1},
        {"1" + std::string(300, '0'), 1e300},
    };
    // The comparison is exact, with no tolerance, so each result must be the very double that the
    // literal in the table denotes.
    for (const auto& c : cases) EXPECT_EQ(core::ToNumber(c.text, 0), c.expected) << '"' << c.text << '"';
    // A text of the separator alone is a number (0), not the fallback.
    EXPECT_EQ(core::ToNumber(".", -1), 0);
    // Repeated with -1 to show that these texts give the fallback and not a zero that was read.
    EXPECT_EQ(core::ToNumber("E5", -1), -1);
    EXPECT_EQ(core::ToNumber("1E5000", -1), -1);
}

TEST_F(TextTest, ToNumberBeyondDoubleRangeFailsOnHandOver) {
    // These texts are well-formed numbers too large for a double, so they raise an error instead
    // of giving the fallback. "1E0500" shows that a leading zero in the exponent does not use up
    // its range, and 1.7976931348623159E308 lies just above the largest double.
    const std::string texts[] = {
        "1E400", "-1E400", "1E500", "1E0500", "1E499", "1.7976931348623159E308", "1" + std::string(400, '0')};
    for (const std::string& text : texts) {
        try {
            core::ToNumber(text, 0);
            ADD_FAILURE() << text << " did not fail";
        } catch (const core::Error& e) {
            // Both the kind and the exact message are checked, so neither can change unnoticed.
            EXPECT_EQ(e.kind(), core::ErrorKind::Overflow) << text;
            EXPECT_EQ(e.message(), "Floating point overflow") << text;
        }
    }
    // Beyond even the extended range: the text is no number, so the fallback.
    EXPECT_EQ(core::ToNumber("1" + std::string(5000, '0'), 0), 0);
}

// Number texts read as the nearest double (as from_chars reads them), not one off
// as a sum of digits scaled in extended precision could give.
TEST_F(TextTest, ToNumberGivesTheNearestDouble) {
    // The list holds hard rounding cases. 9007199254740993 is 2^53 + 1, exactly halfway between
    // two doubles, and goes to the even one, 9007199254740992. 1e-320 is subnormal, with fewer
    // significant bits than a normal double.
    for (const char* text : {"335129785.970431", "0.42857142857142855", "32.142857142857146", "32.857142857142854",
                             "0.1", "123.456E2", "9007199254740993", "1e-320", "2.2250738585072011e-308",
                             "1.7976931348623157E308", "0.000000000000000000000000000001234567890123456789"}) {
        double expected = 0;
        // from_chars ignores every locale, so it serves as the reference whatever settings are in
        // force.
        std::from_chars(text, text + std::strlen(text), expected);
        EXPECT_EQ(core::ToNumber(text, -1), expected) << text;
        // The sign must not affect the rounding, so the negative text has to give the exact mirror
        // value.
        EXPECT_EQ(core::ToNumber(std::string("-") + text, -1), -expected) << text;
    }
    // Too small is not an error: the result is 0, not the fallback of -1. Only the large end of
    // the range throws.
    EXPECT_EQ(core::ToNumber("1E-400", -1), 0);
    EXPECT_EQ(core::ToNumber("0.0000001E-330", -1), 0);
    EXPECT_THROW(core::ToNumber("1E309", 0), core::Error);
    // The value decides, not the written exponent: 0.001E312 is 1E309, which is too large.
    EXPECT_THROW(core::ToNumber("0.001E312", 0), core::Error);
}

// A maintainer who merges the two parsers would break this: the same text is a number to one and
// invalid to the other.
TEST_F(TextTest, ToNumberAndToIntegerDisagreeOnATrailingSpace) {
    EXPECT_EQ(core::ToNumber("7 ", 0), 7);
    EXPECT_EQ(core::ToInteger("7 ", 0), 0);
}

TEST_F(TextTest, ToNumberUsesTheLocaleDecimalSeparator) {
    UseDecimal(',');
    EXPECT_EQ(core::ToNumber("12,5", 0), 12.5);
    // With a decimal comma the point becomes the thousands separator, and thousands separators are
    // not accepted in input, so the fallback comes back.
    EXPECT_EQ(core::ToNumber("12.5", 0), 0);
    // The sign may be followed directly by the separator: -0.5 times 10 is -5.
    EXPECT_EQ(core::ToNumber("-,5E1", 0), -5);
    // No separator at all: only whole numbers.
    UseDecimal('\0');
    // A zero byte as separator means that there is none, so a text with a fraction cannot be read.
    EXPECT_EQ(core::ToNumber("12", 0), 12);
    EXPECT_EQ(core::ToNumber("12.5", 0), 0);
    // The text holds a real zero byte between 12 and 5, which must not match the "no separator"
    // setting. The literal is split because \05 would be read as a single octal escape.
    EXPECT_EQ(core::ToNumber(std::string("12\0"
                                         "5",
                                         4),
                             0),
              0);
}

// The value is rounded to 15 significant digits first, and only then is the form chosen: plain
// from 0.0001 up to just below 1E15, exponent form outside that range. Negative zero loses its
// sign.
TEST_F(TextTest, FloatTextShowsFifteenDigitsWithoutTrailingZeros) {
    // Rounding can move a value across either limit. 999999999999999.9 becomes 1E15 and takes the
    // exponent form, while 0.00009999999999999999 becomes 0.0001 and takes the plain one. The sum
    // 0.1 + 0.2 shows as 0.3 because its error lies beyond the fifteenth digit.
    struct Case {
        double value;
        const char* expected;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {1.0, "1"},
        {-1.0, "-1"},
        {12.5, "12.5"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.333333333333333"},
        {2.0 / 3.0, "0.666666666666667"},
        {1000000.0, "1000000"},
        {123456789012345.0, "123456789012345"},
        {999999999999999.0, "999999999999999"},
        {999999999999999.9, "1E15"},
        {1e15, "1E15"},
        {1.5e15, "1.5E15"},
        {1.23456789012345e20, "1.23456789012345E20"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {0.00009999999999999999, "0.0001"},  // rounds up into the plain range
        {0.00009999, "9.999E-5"},
        {1.5e-5, "1.5E-5"},
        {-2.5e-7, "-2.5E-7"},
        {1e-300, "1E-300"},
        {DBL_MAX, "1.79769313486232E308"},
        {4.9406564584124654e-324, "4.94065645841247E-324"},
        {0.1 + 0.2, "0.3"},
        {1234.5678, "1234.5678"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::FloatText(c.value), c.expected) << c.value;
}

TEST_F(TextTest, FloatTextUsesTheLocaleDecimalSeparatorAndReadsBack) {
    UseDecimal(',');
    EXPECT_EQ(core::FloatText(12.5), "12,5");
    EXPECT_EQ(core::FloatText(1.5e-5), "1,5E-5");
    // Writing and reading must happen under the same separator; text written with a comma would be
    // refused once the setting is a point.
    EXPECT_EQ(core::ToNumber(core::FloatText(1.5e-5), 0), 1.5e-5);
    EXPECT_EQ(core::ToNumber(core::FloatText(-2.5e-7), 0), -2.5e-7);
}

// A shown float, read back with ToNumber, is the number shown: showing it again
// gives the same text, in the plain and in the exponent form.
TEST_F(TextTest, FloatTextReadsBackAsTheNumberItShows) {
    // These values need no more than 15 digits, so here the double itself must come back, not just
    // the same text.
    for (double v : {12.5, 0.1, 1.5e-5, 1e15, 1.23456789012345e20, -2.5e-7, 1000000.0, 0.0001})
        EXPECT_EQ(core::ToNumber(core::FloatText(v), 0), v) << core::FloatText(v);

    // The seed is fixed, so a failing value turns up again on the next run.
    std::mt19937_64 random(20240507);
    std::uniform_real_distribution<double> prices(-1e7, 1e7);
    int checked = 0;
    for (int i = 0; i < 60000; ++i) {
        double v;
        // Even rounds draw amounts of ordinary size, which mostly use the plain form. Odd rounds
        // draw random bit patterns, which spread over the whole exponent range and mostly use the
        // exponent form.
        if (i % 2 == 0) {
            v = prices(random);
        } else {
            const std::uint64_t bits = random();
            std::memcpy(&v, &bits, sizeof v);  // any finite double, subnormals included
            // Random bits can also form an infinity or a NaN, which have no decimal digits to
            // compare. About one pattern in 2048 is such a value.
            if (!std::isfinite(v)) continue;
        }
        const std::string shown = core::FloatText(v);
        // NaN as the fallback cannot be confused with a number that was read, so a refused text
        // does not pass as a valid result.
        const double back = core::ToNumber(shown, std::numeric_limits<double>::quiet_NaN());
        // The texts are compared, not the doubles, because 15 digits cannot identify every double:
        // the value read back may differ from v in its last bits.
        ASSERT_EQ(core::FloatText(back), shown) << v;
        ++checked;
    }
    // The 30000 even rounds always count, so passing 50000 also requires most of the bit patterns
    // to have been checked. A loop that skipped nearly all of them would fail here.
    EXPECT_GT(checked, 50000);
}

TEST_F(TextTest, ToDecimalText) {
    EXPECT_EQ(core::ToDecimalText(0), "0");
    EXPECT_EQ(core::ToDecimalText(7), "7");
    EXPECT_EQ(core::ToDecimalText(-16), "-16");
    EXPECT_EQ(core::ToDecimalText(2147483647), "2147483647");
    // The smallest integer has no positive counterpart in 32 bits, so a conversion that negates
    // first and then writes digits would overflow.
    EXPECT_EQ(core::ToDecimalText(-2147483647 - 1), "-2147483648");
}

TEST_F(TextTest, ValueToIntegerTakesAnIntegerAndRefusesNoValue) {
    EXPECT_EQ(core::ValueToInteger(core::Value(std::int32_t{3})), 3);
    EXPECT_EQ(core::ValueToInteger(core::Value(std::int32_t{-7})), -7);
    try {
        // A default-constructed Value holds nothing. It must raise an error and not turn into 0,
        // which would pass for a real column number or quantity.
        core::ValueToInteger(core::Value());
        ADD_FAILURE() << "no value did not fail";
    } catch (const core::Error& e) {
        EXPECT_EQ(e.kind(), core::ErrorKind::VariantTypeCastError);
        EXPECT_EQ(e.message(), "Could not convert variant of type (Null) into type (Integer)");
    }
}

// Double-byte characters without a half-width form are copied whole, and single bytes pass through
// unchanged.
TEST_F(TextTest, ToHalfWidthMapsFullWidthFormsAndKeepsEverythingElse) {
    // The scan has to move by whole characters, as the pair A4 A2 B8 40 shows. A zero byte ends
    // the result, so the full-width 2 behind it is lost and only "1" is left.
    struct Case {
        std::string text, expected;
    } cases[] = {
        {Big5("ＡＢ１２３"), "AB123"},
        {"", ""},
        {Big5("商１品２"), Big5("商") + "1" + Big5("品") + "2"},
        {Big5("　A"), " A"},
        {core::TrimEnds(Big5("　A")), " A"},  // the ideographic space is not blank to TrimEnds
        {Big5("ｗｘｙｚ，．－／"), "wxyz,.-/"},
        {Big5("許功") + "\\", Big5("許功") + "\\"},
        // 丹 is A4 A2 and 碌 is B8 40 (any pair would do): a scan that lost step
        // at the second byte would read A2 B8 as the full-width "9".
        {Bytes({0xA4, 0xA2, 0xB8, 0x40}), Bytes({0xA4, 0xA2, 0xB8, 0x40})},
        {"A" + Bytes({0xA2}), "A" + Bytes({0xA2})},  // a lone lead byte at the end stays
        {std::string("1\0", 2) + Big5("２"), "1"},   // the result ends at a zero byte
        {"plain ASCII 123", "plain ASCII 123"},
    };
    for (const auto& c : cases) EXPECT_EQ(Hex(core::ToHalfWidth(c.text)), Hex(c.expected)) << Hex(c.text);
}

TEST_F(TextTest, ToHalfWidthCoversTheCodePageRangesOfTheFullWidthForms) {
    // Within a range the codes and the ASCII characters rise together, so the first of each is
    // enough. The lower-case letters need two ranges: a to v end at A2FE, and w to z continue at
    // A340 under the next lead byte.
    struct Range {
        int firstCode, lastCode;
        char firstAscii;
    } ranges[] = {
        {0xA2AF, 0xA2B8, '0'}, {0xA2CF, 0xA2E8, 'A'}, {0xA2E9, 0xA2FE, 'a'},
        {0xA340, 0xA343, 'w'}, {0xA141, 0xA141, ','}, {0xA144, 0xA144, '.'},
        {0xA1D0, 0xA1D0, '-'}, {0xA1FE, 0xA1FE, '/'}, {0xA140, 0xA140, ' '},
    };
    for (const auto& r : ranges) {
        for (int code = r.firstCode; code <= r.lastCode; ++code) {
            // The high half of the code is the lead byte and the low half the trail byte.
            const std::string text = Bytes({code >> 8, code & 0xFF});
            // For example, code 0xA2B1 is two past 0xA2AF, so the expected character is "0" plus
            // two, which is "2".
            const std::string expected(1, static_cast<char>(r.firstAscii + (code - r.firstCode)));
            EXPECT_EQ(core::ToHalfWidth(text), expected) << Hex(text);
        }
    }
}

// The limit applies to the converted result, not to the input: 300 full-width digits are 600 bytes
// going in and would be 300 coming out, of which 255 remain.
TEST_F(TextTest, ToHalfWidthResultHoldsAtMost255Bytes) {
    std::string fullWidth;
    for (int i = 0; i < 300; ++i) fullWidth += Big5("１");
    EXPECT_EQ(core::ToHalfWidth(fullWidth), std::string(255, '1'));
    std::string chinese;
    // 200 characters make 400 bytes. The 255th would be a lead byte on its own, so the result
    // stops at 254.
    for (int i = 0; i < 200; ++i) chinese += Big5("商");
    const std::string result = core::ToHalfWidth(chinese);
    EXPECT_EQ(result.size(), 254u);  // 127 whole characters, never half of one
    EXPECT_EQ(result, chinese.substr(0, 254));
}

TEST_F(TextTest, DateAndTimeStampsUseTheLocaleSeparators) {
    // The values are year, month, day, hour, minute, second and millisecond.
    const core::Moment may7{2024, 5, 7, 0, 0, 0, 0};
    const core::Moment afternoon{2024, 5, 7, 13, 15, 0, 0};
    const core::Moment late{2024, 12, 31, 13, 4, 9, 999};
    // Every part has a single digit or a short year, so missing zero padding would show: the year
    // is filled to four digits and the other parts to two.
    const core::Moment early{999, 1, 2, 3, 4, 5, 0};

    EXPECT_EQ(core::DateStamp(may7), "2024/05/07");
    EXPECT_EQ(core::DateStamp(early), "0999/01/02");
    EXPECT_EQ(core::TimeOfDayStamp(may7), "00:00:00");
    EXPECT_EQ(core::TimeOfDayStamp(afternoon), "13:15:00");
    EXPECT_EQ(core::TimeOfDayStamp(late), "13:04:09");  // milliseconds are dropped

    // Only the two separators set here differ from the defaults; the order and padding of the
    // parts stay the same.
    core::LocaleSettings s;
    s.dateSeparator = '-';
    s.timeSeparator = '.';
    core::SetLocaleSettings(s);
    EXPECT_EQ(core::DateStamp(may7), "2024-05-07");
    EXPECT_EQ(core::TimeOfDayStamp(afternoon), "13.15.00");

    // A zero byte as separator leaves it out and writes no zero byte into the stamp. Because of
    // the padding, the digits still have a fixed width.
    s.dateSeparator = '\0';
    s.timeSeparator = '\0';
    core::SetLocaleSettings(s);
    EXPECT_EQ(core::DateStamp(may7), "20240507");
    EXPECT_EQ(core::TimeOfDayStamp(late), "130409");
}

TEST_F(TextTest, CurrentLocalTimeIsTheLocalClock) {
    // The clock is read before and after the call, so the result is checked against a window and a
    // slow run cannot make the test fail.
    const std::time_t before = std::time(nullptr);
    const core::Moment m = core::CurrentLocalTime();
    const std::time_t after = std::time(nullptr);
    // The parts are turned back into seconds since the epoch for comparison. The tm structure
    // counts years from 1900 and months from 0, hence the two subtractions.
    std::tm asTm{};
    asTm.tm_year = m.year - 1900;
    asTm.tm_mon = m.month - 1;
    asTm.tm_mday = m.day;
    asTm.tm_hour = m.hour;
    asTm.tm_min = m.minute;
    asTm.tm_sec = m.second;
    // A negative value asks mktime to work out for itself whether daylight saving time applies. A
    // fixed 0 could move the result by an hour in summer.
    asTm.tm_isdst = -1;
    const std::time_t when = std::mktime(&asTm);
    // One second of tolerance on each side covers clock readings that do not change second at the
    // same instant.
    EXPECT_GE(when, before - 1);
    EXPECT_LE(when, after + 1);
    EXPECT_GE(m.millisecond, 0);
    EXPECT_LE(m.millisecond, 999);
}

TEST_F(TextTest, FileIsPresentAnswersYesForFilesOnly) {
    namespace fs = std::filesystem;
    // The steady clock count in the name keeps runs that share the temporary folder apart from
    // each other.
    const fs::path dir = fs::temp_directory_path() /
                         ("itemfeed_text_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                          "_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    // Creates the parent folder along with it, so the files below can be written straight away.
    fs::create_directories(dir / "folder");
    { std::ofstream(dir / "file.xls") << "x"; }
    { std::ofstream(dir / "商品.csv") << "x"; }  // UTF-8 file-system name
    fs::create_directory_symlink(dir / "folder", dir / "link-to-folder");

    EXPECT_TRUE(core::FileIsPresent((dir / "file.xls").string()));
    EXPECT_TRUE(core::FileIsPresent((dir / "商品.csv").string()));
    EXPECT_FALSE(core::FileIsPresent((dir / "folder").string()));
    // The link is followed, and what it points to decides: a link to a folder is no file.
    EXPECT_FALSE(core::FileIsPresent((dir / "link-to-folder").string()));
    EXPECT_FALSE(core::FileIsPresent((dir / "missing.xls").string()));
    // A path that goes through a regular file cannot exist. The answer must be a plain false, not
    // an exception from the file system.
    EXPECT_FALSE(core::FileIsPresent((dir / "file.xls" / "below").string()));
    EXPECT_FALSE(core::FileIsPresent(""));
    // The checks above do not stop the test when they fail, so this clean-up runs in that case
    // too. The link itself is removed, not followed.
    fs::remove_all(dir);
}

// Only the last byte decides: a full stop is added when its value is above that of "." (0x2E). A
// closing bracket, "!", "-", "," and a space lie below and stay as they are, while "/" is 0x2F and
// gets one. An empty message stays empty.
TEST_F(TextTest, ErrorBoxTextAppendsAFullStopAfterBytesAboveIt) {
    struct Case {
        std::string message, expected;
    } cases[] = {
        {"", ""},
        {"Field 'X' not found", "Field 'X' not found."},
        {"Done.", "Done."},
        {"(see log)", "(see log)"},
        {"Stop!", "Stop!"},
        {"a-", "a-"},
        {"a,", "a,"},
        {"trailing ", "trailing "},
        {"path/", "path/."},
        {"code 1", "code 1."},
        // A Chinese character's last byte sorts above "." as an unsigned byte.
        {Big5("讀取錯誤"), Big5("讀取錯誤") + "."},
        {Big5("許"), Big5("許") + "."},
    };
    // The last byte of 許 is 5C, above 2E, so it gets a full stop although the same byte alone
    // would be a backslash.
    for (const auto& c : cases) EXPECT_EQ(core::ErrorBoxText(c.message), c.expected) << Hex(c.message);
}

}  // namespace
