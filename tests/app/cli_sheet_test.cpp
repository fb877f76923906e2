// `itemfeed-cli sheet FILE`: the exact output contract that acceptance checks rely on.
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "DbTestSupport.h"
#include "ProgramRun.h"
#include "core/Cp950.h"

namespace {

namespace fs = std::filesystem;
using CliRun = testing_support::ProgramRun;

class CliTest : public ::testing::Test {
protected:
    fs::path Write(const std::string& name, std::string_view bytes) {
        fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    CliRun Cli(const std::vector<std::string>& args) {
        return testing_support::RunProgram(ITEMFEED_CLI_PATH, args, dir_.path());
    }
    dbtest::TempDir dir_;
};

TEST_F(CliTest, PrintsTheGridTabSeparatedInUtf8WithEscapes) {
    // Big5 text whose trail bytes are 0x5C (許 B3 5C, 功 A5 5C) must not come out as
    // escaped backslashes; real backslashes, TABs, CRs and LFs inside cells do.
    const std::string csv =
        "\xB3\x5C\xA5\x5C,\"a\\b\",\"tab\there\"\r\n"
        "\"line\r\nbreak\",00123,\"1,234.50\"\r\n"
        ",,\r\n"
        "x\r\n";
    const CliRun r = Cli({"sheet", Write("goods.csv", csv).string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "許功\ta\\\\b\ttab\\there\n"
              "line\\r\\nbreak\t00123\t1234.5\n"
              "\t\t\n"
              "x\t\t\n");
}

TEST_F(CliTest, EveryDoubleByteCharacterPrintsAsTheConverterGivesIt) {
    // One row per lead byte, one cell per trail byte; unassigned pairs and a lead
    // byte left alone at a cell's end print as the converter gives them.
    std::string csv;
    std::vector<std::vector<std::string>> rows;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        std::vector<std::string>& row = rows.emplace_back();
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail > 0x7E && trail < 0xA1) continue;
            row.push_back({static_cast<char>(lead), static_cast<char>(trail)});
        }
        row.push_back({'x', static_cast<char>(lead)});
        for (std::size_t i = 0; i < row.size(); ++i) csv += (i > 0 ? "," : "") + row[i];
        csv += "\n";
    }
    std::string expected;
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) expected += '\t';
            for (const char c : core::cp950::ToUtf8(row[i])) {
                if (c == '\\')
                    expected += "\\\\";
                else
                    expected += c;
            }
        }
        expected += '\n';
    }
    const CliRun r = Cli({"sheet", Write("pairs.csv", csv).string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
}

TEST_F(CliTest, AnEmptySheetIsOneEmptyCell) {
    const CliRun r = Cli({"sheet", Write("empty.csv", "").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n");
}

TEST_F(CliTest, AFailureGoesToStandardErrorWithStatus1) {
    const CliRun r = Cli({"sheet", (dir_ / "missing.xls").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("missing.xls"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.back(), '\n');

    // The message is UTF-8, converted from the program's CP950.
    const CliRun big5 = Cli({"sheet", Write("商品.xlsx", "PK\x03\x04 broken").string()});
    EXPECT_EQ(big5.status, 1);
    EXPECT_NE(big5.err.find("商品.xlsx"), std::string::npos) << big5.err;
}

TEST_F(CliTest, WrongUseIsNotASheetFailure) {
    EXPECT_EQ(Cli({}).status, 2);
    EXPECT_EQ(Cli({"sheet"}).status, 2);
    EXPECT_EQ(Cli({"frobnicate", "x"}).status, 2);
}

}  // namespace
