// `itemfeed-cli sheet FILE`: the exact output contract that acceptance checks rely on.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "DbTestSupport.h"
#include "ProgramRun.h"
#include "XlsxParts.h"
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

TEST_F(CliTest, ASeparatorOtherThanTheCommaIsNamedOnStandardError) {
    // The usual "export to Excel" of a web shop: TAB-separated text named .xls.
    const CliRun tsv = Cli({"sheet", Write("export.xls", "code\tname\nA1\tpen, blue\nA2\n").string()});
    EXPECT_EQ(tsv.status, 0) << tsv.err;
    EXPECT_EQ(tsv.out, "code\tname\nA1\tpen, blue\nA2\t\n");
    EXPECT_EQ(tsv.err, "分隔字元：TAB\n");
    const CliRun csv = Cli({"sheet", Write("goods.csv", "a,b\n1,2\n").string()});
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.err, "");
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

// An empty file is no sheet that was read: refused, not printed as an empty grid.
TEST_F(CliTest, AnEmptyFileIsRefused) {
    const CliRun r = Cli({"sheet", Write("empty.csv", "").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("來源檔沒有任何資料\n\n", 0), 0u) << r.err;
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

namespace {

// `itemfeed-cli suggest FILE`: the title row, then FIELD TAB COLNO TAB TITLE per
// suggested pair in the staging fields' order; no database.
TEST_F(CliTest, SuggestPrintsTheTitleRowAndThePairs) {
    const std::string banner =
        "XX 公司 2026 年報價單,,,,\r\n"
        ",,,,\r\n"
        "貨號,品名,備註,售價,條碼\r\n"
        "A1,Pen,x,10,4710000000017\r\n"
        "A2,Ink,y,5,4710000000024\r\n";
    const CliRun r = Cli({"suggest", Write("quote.csv", banner).string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "title row: 2\n"
              "PROD_ID\t0\t貨號\n"
              "PROD_BARCODE\t4\t條碼\n"
              "PROD_NAME\t1\t品名\n"
              "PSALE_PRICE\t3\t售價\n"
              "VIP_PRICE\t3\t售價\n");

    // Titles no field is named by: the title row and nothing else.
    const CliRun none = Cli({"suggest", Write("odd.csv", "Remark,Qty\r\nx,1\r\n").string()});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "title row: 0\n");

    const CliRun missing = Cli({"suggest", (dir_.path() / "none.csv").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err, "");
    EXPECT_EQ(Cli({"suggest"}).status, 2);
}

// A title the vocabulary lacks, taught by a template of the folder given.
TEST_F(CliTest, SuggestLearnsTitlesFromTheTemplatesOfAFolder) {
    const fs::path sheet = Write("shop.csv", "Artikel,Bezeichnung,VK\r\nA1,Pen,10\r\n");
    EXPECT_EQ(Cli({"suggest", sheet.string()}).out, "title row: 0\n");
    // A template that paired "Artikel" with PROD_ID and "VK" with PSALE_PRICE.
    const fs::path folder = dir_.path() / "templates";
    fs::create_directories(folder);
    std::ofstream(folder / "other.cds", std::ios::binary)
        << "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
           "<FIELD attrname=\"Tar_Col\" fieldtype=\"i4\"/>"
           "<FIELD attrname=\"Tar_FiledName\" fieldtype=\"string\" WIDTH=\"50\"/>"
           "<FIELD attrname=\"Tar_DisplayName\" fieldtype=\"string\" WIDTH=\"50\"/>"
           "<FIELD attrname=\"Src_Col\" fieldtype=\"i4\"/>"
           "<FIELD attrname=\"Src_FiledName\" fieldtype=\"string\" WIDTH=\"50\"/>"
           "</FIELDS><PARAMS/></METADATA><ROWDATA>"
           "<ROW Tar_Col=\"0\" Tar_FiledName=\"PROD_ID\" Tar_DisplayName=\"x\" Src_Col=\"0\" "
           "Src_FiledName=\"Artikel\"/>"
           "<ROW Tar_Col=\"5\" Tar_FiledName=\"PSALE_PRICE\" Tar_DisplayName=\"x\" Src_Col=\"2\" Src_FiledName=\"VK\"/>"
           "</ROWDATA></DATAPACKET>";
    const CliRun r = Cli({"suggest", sheet.string(), "--templates", folder.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "title row: 0\nPROD_ID\t0\tArtikel\nPSALE_PRICE\t2\tVK\nVIP_PRICE\t2\tVK\n");
}

// A zip archive of stored (uncompressed) entries, as an xlsx holds them.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& entries) {
    const auto crc32 = [](std::string_view data) {
        std::uint32_t crc = 0xFFFFFFFFu;
        for (const char c : data) {
            crc ^= static_cast<unsigned char>(c);
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    };
    const auto le = [](std::uint32_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
        return out;
    };
    std::string body, directory;
    for (const auto& [name, data] : entries) {
        const auto size = static_cast<std::uint32_t>(data.size());
        const std::string common = le(20, 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(0x21, 2) + le(crc32(data), 4) +
                                   le(size, 4) + le(size, 4) + le(static_cast<std::uint32_t>(name.size()), 2) +
                                   le(0, 2);
        directory += le(0x02014B50, 4) + le(20, 2) + common + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) +
                     le(static_cast<std::uint32_t>(body.size()), 4) + name;
        body += le(0x04034B50, 4) + common + name + data;
    }
    const auto count = static_cast<std::uint32_t>(entries.size());
    return body + directory + le(0x06054B50, 4) + le(0, 2) + le(0, 2) + le(count, 2) + le(count, 2) +
           le(static_cast<std::uint32_t>(directory.size()), 4) + le(static_cast<std::uint32_t>(body.size()), 4) +
           le(0, 2);
}

// An xlsx workbook of one sheet whose cells are all shared strings.
std::string XlsxOfTexts(const std::vector<std::vector<std::string>>& rows) {
    std::string sst, data;
    int index = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        data += "<row r=\"" + std::to_string(r + 1) + "\">";
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            sst += "<si><t>" + rows[r][c] + "</t></si>";
            data += "<c r=\"" + std::string(1, static_cast<char>('A' + c)) + std::to_string(r + 1) + "\" t=\"s\"><v>" +
                    std::to_string(index++) + "</v></c>";
        }
        data += "</row>";
    }
    return StoredZip(testing_support::XlsxParts(sst, data));
}

// Simplified Chinese titles, most of which CP950 has no codes for (the grid, as
// `sheet` prints it, holds "??" for 货号; 价 it has): the suggestion reads the titles
// as the file held them, from a UTF-8 CSV and from an xlsx alike, and prints them so.
TEST_F(CliTest, SuggestPairsSimplifiedTitlesOfUnicodeFiles) {
    const std::vector<std::vector<std::string>> rows = {
        {"货号", "品名", "条码", "进价", "售价", "类别"},
        {"A1", "笔记本", "4710000000017", "20", "35", "文具"},
        {"A2", "原子笔", "4710000000024", "6", "12", "文具"},
    };
    std::string csv = "\xEF\xBB\xBF";
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) csv += (c > 0 ? "," : "") + row[c];
        csv += "\r\n";
    }
    const std::string expected =
        "title row: 0\n"
        "PROD_ID\t0\t货号\n"
        "PROD_BARCODE\t2\t条码\n"
        "PROD_NAME\t1\t品名\n"
        // beside the cost, the one retail price is the list price too
        "SALE_PRICE\t4\t售价\n"
        "PSALE_PRICE\t4\t售价\n"
        "VIP_PRICE\t4\t售价\n"
        "FIRST_COST\t3\t进价\n"
        "PD_ITEMID\t5\t类别\n";
    for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"jianti.csv", csv},
                                      std::pair<std::string, std::string>{"jianti.xlsx", XlsxOfTexts(rows)}}) {
        SCOPED_TRACE(name);
        const fs::path file = Write(name, bytes);
        const CliRun sheetRun = Cli({"sheet", file.string()});
        ASSERT_EQ(sheetRun.status, 0) << sheetRun.err;
        // The grid as the program holds it: a title CP950 cannot hold made
        // Traditional whole (售价 it holds as it is), not the originals the
        // suggestion reads.
        EXPECT_EQ(sheetRun.out.substr(0, sheetRun.out.find('\n')), "貨號\t品名\t條碼\t進價\t售价\t類別");
        const CliRun r = Cli({"suggest", file.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
    }
}

}  // namespace
