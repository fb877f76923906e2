// A line's written values in one buffer: each value comes back as it was put,
// also after one of them is replaced by a longer, a shorter or an empty text,
// and when together they are too long for two-byte ends.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/ImportReport.h"

namespace {

TEST(WrittenValues, GivesBackEachValueAlsoAfterOneIsReplaced) {
    const std::vector<std::string> start = {"A001", "", "12.5", std::string(300, 'x'), "Y"};
    struct Case {
        std::size_t at;
        std::string value;
    };
    for (const Case& c : {Case{0, "LONGER CODE"}, Case{1, "was empty"}, Case{3, ""}, Case{4, "N"}, Case{2, "1"},
                          Case{3, std::string(70000, 'y')}, Case{1, std::string(65535 - 309, 'z')}}) {
        SCOPED_TRACE(c.at);
        core::WrittenValues v(start);
        std::vector<std::string> expected = start;
        v.set(c.at, c.value);
        expected[c.at] = c.value;
        EXPECT_EQ(v, expected);
        EXPECT_EQ(v.texts(), expected);
        // The same values put one by one make an equal list.
        core::WrittenValues again;
        for (const std::string& s : expected) again.push_back(s);
        EXPECT_EQ(again, v);
    }
    core::WrittenValues v(start);
    EXPECT_THROW(v.at(start.size()), std::out_of_range);
    EXPECT_EQ(v.at(3), start[3]);
    v.clear();
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(v, std::vector<std::string>{});
}

}  // namespace
