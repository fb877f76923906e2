// The CP950 converter: Microsoft's table (the euro sign), "?" for what the code
// page lacks, U+FFFD for broken byte sequences, and boundaries found from the start.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/Cp950.h"

namespace {

namespace cp950 = core::cp950;

std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

TEST(Cp950Test, KnownCharactersHaveTheirMicrosoftCodes) {
    struct Case {
        const char* utf8;
        std::string cp950;
    } cases[] = {
        {"許", Bytes({0xB3, 0x5C})},  // trail byte is "\"
        {"功", Bytes({0xA5, 0x5C})},
        {"中", Bytes({0xA4, 0xA4})},  // trail byte is itself a lead byte
        {"€", Bytes({0xA3, 0xE1})},   // only in the windows-950 table, not IBM's cp950
        {"　", Bytes({0xA1, 0x40})},
        {"Ａ", Bytes({0xA2, 0xCF})},
        {"商品匯入幫手", Bytes({0xB0, 0xD3, 0xAB, 0x7E, 0xB6, 0xD7, 0xA4, 0x4A, 0xC0, 0xB0, 0xA4, 0xE2})},
        {"a\\b|[c]", "a\\b|[c]"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cp950::FromUtf8(c.utf8), c.cp950) << c.utf8;
        EXPECT_EQ(cp950::ToUtf8(c.cp950), c.utf8) << c.utf8;
        const std::u16string utf16 = cp950::ToUtf16(c.cp950);
        EXPECT_EQ(cp950::FromUtf16(utf16), c.cp950) << c.utf8;
    }
    EXPECT_EQ(cp950::ToUtf16(Bytes({0xA3, 0xE1})), u"\u20AC");
    EXPECT_EQ(cp950::FromUtf16(u"\u8A31\u529F"), Bytes({0xB3, 0x5C, 0xA5, 0x5C}));
}

TEST(Cp950Test, CharactersWithoutACodeBecomeQuestionMarks) {
    struct Case {
        std::string utf8, cp950;
    } cases[] = {
        {"é", "?"},
        {"😀", "?"},  // one mark for a character outside the BMP, not one per surrogate
        {"aéb😀c", "a?b?c"},
        {"商é品", Bytes({0xB0, 0xD3}) + "?" + Bytes({0xAB, 0x7E})},
        {"\xC3", "?"},  // malformed UTF-8
        {"x\xFF\xFEy", "x??y"},
    };
    for (const auto& c : cases) EXPECT_EQ(cp950::FromUtf8(c.utf8), c.cp950) << c.utf8;
    EXPECT_EQ(cp950::FromUtf16(u"\xD800"), "?");  // a lone surrogate
}

TEST(Cp950Test, BrokenByteSequencesDecodeToReplacementCharacters) {
    struct Case {
        std::string cp950;
        std::u16string utf16;
    } cases[] = {
        {Bytes({0xA4}), u"\uFFFD"},  // a lone lead byte at the end
        {"A" + Bytes({0xA4}), u"A\uFFFD"},
        {Bytes({0xA4, 0xA4, 0xA4}), u"\u4E2D\uFFFD"},
        {Bytes({0xA4, 0x0A}) + "B", u"\uFFFD\nB"},  // the byte after a broken lead survives
        {Bytes({0xA4, 0x22}), u"\uFFFD\""},
    };
    for (const auto& c : cases) EXPECT_EQ(cp950::ToUtf16(c.cp950), c.utf16);
    EXPECT_EQ(cp950::ToUtf8("A" + Bytes({0xA4})), "A\xEF\xBF\xBD");
}

TEST(Cp950Test, EveryByteSequenceDecodesWithoutFailing) {
    // Every lead byte with every following byte, and each alone at the end.
    std::string all;
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        for (int next = 0; next <= 0xFF; ++next) {
            all.push_back(static_cast<char>(lead));
            all.push_back(static_cast<char>(next));
        }
    }
    const std::u16string decoded = cp950::ToUtf16(all);
    EXPECT_FALSE(decoded.empty());
    EXPECT_LE(decoded.size(), all.size());
    EXPECT_FALSE(cp950::ToUtf8(all).empty());
    for (int lead = 0x80; lead <= 0xFF; ++lead) EXPECT_EQ(cp950::ToUtf16(Bytes({'x', lead})).size(), 2u) << lead;
}

TEST(Cp950Test, LongMixedTextRoundTrips) {
    std::string utf8;
    for (int i = 0; i < 20000; ++i) utf8 += (i % 3 == 0) ? "許功蓋" : (i % 3 == 1 ? "abc\\" : "€１　");
    const std::string big5 = cp950::FromUtf8(utf8);
    EXPECT_EQ(cp950::ToUtf8(big5), utf8);
}

TEST(Cp950Test, ConvertersAreSafeToUseFromSeveralThreads) {
    std::vector<std::thread> threads;
    threads.reserve(4);
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 2000; ++i) {
                const std::string text = (t % 2 ? "許功" : "商品€") + std::to_string(i);
                if (cp950::ToUtf8(cp950::FromUtf8(text)) != text) ++failures[static_cast<std::size_t>(t)];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(Cp950Test, CharBoundaryScansFromTheStart) {
    const std::string xu = Bytes({0xB3, 0x5C});     // 許
    const std::string zhong = Bytes({0xA4, 0xA4});  // 中
    struct Case {
        std::string text;
        std::size_t n, expected;
    } cases[] = {
        {"", 0, 0},
        {"", 5, 0},
        {"abc", 2, 2},
        {"A" + zhong, 2, 1},
        {"A" + zhong, 3, 3},
        {zhong + zhong, 1, 0},
        {zhong + zhong, 2, 2},
        {zhong + zhong, 3, 2},
        {xu + "\\" + xu, 3, 3},
        {xu + "\\" + xu, 4, 3},
        {xu + xu, 3, 2},
        {"A" + Bytes({0xA4}), 5, 2},        // n beyond the text: all of it
        {Bytes({0xA4, 0x0A}) + "B", 1, 0},  // a broken lead byte is not left at the end
        {Bytes({0xA4, 0x0A}) + "B", 2, 2},
        {Bytes({0x80, 0xFF}) + "B", 2, 2},  // 0x80 and 0xFF are single bytes
    };
    for (const auto& c : cases)
        EXPECT_EQ(cp950::CharBoundary(c.text, c.n), c.expected) << "n=" << c.n << " size=" << c.text.size();
}

}  // namespace
