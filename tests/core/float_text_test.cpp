// core::FloatText against a reference rounding of its own: the C library's "%.15g"
// (glibc prints the double's exact binary value correctly rounded, ties to even)
// put into FloatText's spelling. Awkward doubles in a table, then many random ones.
#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "core/Locale.h"
#include "core/Text.h"

namespace {

// The reference text of a finite double:
//   1. snprintf "%.15g" in the "C" locale: 15 significant digits correctly rounded
//      from the exact value, trailing zeros and a bare point dropped, the exponent
//      form exactly when the rounded decimal exponent is below -4 or from 15 up;
//   2. zero of either sign is "0" (printf writes "-0" for negative zero);
//   3. the exponent "e+15" / "e-05" becomes "E15" / "E-5": 'E', no plus sign, no
//      leading zeros.
// The mantissa and the plain form are left exactly as printf wrote them.
std::string Reference(double v) {
    if (v == 0.0) return "0";
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%.15g", v);
    std::string printed(buf, static_cast<std::size_t>(n));
    const std::size_t e = printed.find('e');
    if (e == std::string::npos) return printed;
    std::string out = printed.substr(0, e) + 'E';
    std::size_t i = e + 1;
    if (printed[i] == '-') out += '-';
    if (printed[i] == '-' || printed[i] == '+') ++i;
    while (i + 1 < printed.size() && printed[i] == '0') ++i;
    return out + printed.substr(i);
}

double FromBits(std::uint64_t bits) {
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

class FloatTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        core::SetLocaleSettings({});  // '.' as the decimal separator
        ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    }
    void TearDown() override { core::SetLocaleSettings({}); }
};

TEST_F(FloatTextTest, ReferenceSpelling) {
    struct Case {
        double value;
        const char* expected;
    } cases[] = {
        {0.0, "0"},         {-0.0, "0"},
        {1e15, "1E15"},     {-1.5e-5, "-1.5E-5"},
        {1e-300, "1E-300"}, {1e100, "1E100"},
        {0.0001, "0.0001"}, {123456789012345.0, "123456789012345"},
        {12.5, "12.5"},     {-2.0 / 3, "-0.666666666666667"},
    };
    for (const auto& c : cases) EXPECT_EQ(Reference(c.value), c.expected) << c.value;
}

TEST_F(FloatTextTest, AwkwardDoublesMatchTheReference) {
    const double cases[] = {
        // A sheet's quotients whose shortest texts end in a 5 after the 15th digit.
        0.42857142857142855, 32.142857142857146, 32.857142857142854, 3.0 / 7, 225.0 / 7, 230.0 / 7,
        // Near-halfway in the 16th and 17th digit: the decimal is a tie, the double not.
        1.0000000000000005, 1.0000000000000015, 0.12345678901234550, 0.12345678901234549, 2.0000000000000045,
        9.0000000000000055, 1.2345678901234565e-7, 1.2345678901234575e200, 0.30000000000000004, 0.1 + 0.7,
        // Exact ties in the 16th digit (to even, as printf rounds them).
        123456789012344.5, 123456789012345.5, 12345678901234.25, 12345678901234.75, 1000000000000005.0,
        1000000000000015.0, 9007199254740993.0, 4503599627370497.5,
        // Just below a power of ten: the rounding carries into one more digit.
        9.9999999999999995e14, 999999999999999.4, 999999999999999.5, 99999999999999.99, 0.99999999999999994,
        0.999999999999999, 0.9999999999999995, 9.9999999999999995e-5, 9.999999999999999e-5, 0.000099999999999999,
        9.9999999999999999e22, 9.999999999999995e99,
        // Tiny and huge.
        1e-300, 5e-324, -5e-324, 2.2250738585072014e-308, 2.2250738585072009e-308, 1.5e-320, 1.7976931348623157e308,
        -1.7976931348623157e308, 1e308, 1e-5, 1e-4, 1.2345e-5, 1e21, 1.5e300,
        // Negative values.
        -0.42857142857142855, -32.142857142857146, -32.857142857142854, -999999999999999.5, -0.1, -1e15,
        -123456789012345.5,
        // Plain ones.
        0.1, 0.5, 1.0, 12.5, 1234.5678, 999999999999999.0, 1e15, 1.0 / 3, 2.0 / 3, 100.0, 0.01};
    for (double v : cases) EXPECT_EQ(core::FloatText(v), Reference(v)) << std::hexfloat << v;
}

TEST_F(FloatTextTest, SheetQuotientsRoundUpInTheFifteenthDigit) {
    struct Case {
        double value;
        const char* expected;
    } cases[] = {
        {0.42857142857142855, "0.428571428571429"},
        {32.142857142857146, "32.1428571428571"},
        {32.857142857142854, "32.8571428571429"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::FloatText(c.value), c.expected) << c.value;
}

// Random bit patterns (every finite double is as likely as its pattern, subnormals
// included), then random decimals of 15 to 17 significant digits as a sheet holds
// them, read to the nearest double.
TEST_F(FloatTextTest, RandomDoublesMatchTheReference) {
    std::mt19937_64 random(0x5EED1234u);
    int compared = 0;
    for (int i = 0; i < 1000000; ++i) {
        const double v = FromBits(random());
        if (!std::isfinite(v)) continue;
        ASSERT_EQ(core::FloatText(v), Reference(v)) << std::hexfloat << v;
        ++compared;
    }
    EXPECT_GT(compared, 990000);

    std::uniform_int_distribution<int> digitCount(15, 17);
    std::uniform_int_distribution<int> digit(0, 9);
    std::uniform_int_distribution<int> exponent(-30, 30);
    std::uniform_int_distribution<int> wide(-320, 308);
    for (int i = 0; i < 300000; ++i) {
        std::string text = (i % 2 == 0) ? "" : "-";
        text += static_cast<char>('1' + digit(random) % 9);
        text += '.';
        const int count = digitCount(random);
        for (int k = 1; k < count; ++k) text += static_cast<char>('0' + digit(random));
        text += 'e' + std::to_string(i % 10 == 0 ? wide(random) : exponent(random));
        double v = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec != std::errc() || v == 0.0 || !std::isfinite(v)) continue;
        ASSERT_EQ(core::FloatText(v), Reference(v)) << text;
    }
}

}  // namespace
