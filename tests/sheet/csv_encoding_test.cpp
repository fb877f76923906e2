// The text reader on damaged text: invalid UTF-8, NUL bytes, UTF-16 without a
// byte-order mark or with an odd last byte, a quote never closed. Each is read
// as well as it can be, with one warning that names the first line concerned.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Cp950.h"
#include "core/Locale.h"
#include "sheet/Readers.h"
#include "sheet/SheetBuilder.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

struct Read {
    Rows rows;
    std::vector<std::string> warnings;
};

Read ReadText(std::string_view bytes, std::string_view name) {
    sheet::SheetBuilder b;
    sheet::ReadCsv(bytes, name, b);
    sheet::SourceGrid g;
    b.finishInto(g);
    Read read;
    read.rows.resize(static_cast<std::size_t>(g.RowCount()));
    for (int r = 0; r < g.RowCount(); ++r)
        for (int c = 0; c < g.ColCount(); ++c) read.rows[static_cast<std::size_t>(r)].emplace_back(g.Cell(c, r));
    read.warnings = g.Warnings();
    return read;
}

// A supplier's list: a title line and 1,000 lines "name,number" with Chinese
// names (許 and 功 among them: their CP950 trail byte is "\"), CR LF line ends.
struct NameList {
    std::string utf8;  // the file's text
    Rows rows;         // the grid it gives, CP950
};

// `damage(line, text)` may change the UTF-8 text of a line (from 1) before it is
// written, and return the CP950 text of its first cell as the reader gives it;
// an empty answer means the line is left as it is.
template <typename Damage>
NameList Names(Damage damage) {
    static const char* const kFamily[] = {"王", "李", "張", "劉", "陳", "楊", "黃", "趙", "吳", "周",
                                          "許", "林", "蔡", "鄭", "謝", "洪", "郭", "邱", "曾", "廖"};
    static const char* const kGiven[] = {"志", "明", "美", "玲", "建", "宏", "淑", "芬", "功", "德",
                                         "雅", "婷", "俊", "傑", "家", "豪", "怡", "君", "文", "華"};
    NameList list;
    list.utf8 = "姓名,編號\r\n";
    list.rows.push_back({core::Big5("姓名"), core::Big5("編號")});
    for (int i = 0; i < 1000; ++i) {
        std::string name = std::string(kFamily[i % 20]) + kGiven[(i / 20) % 20] + kGiven[(i * 7) % 20];
        std::string cell = core::Big5(name);
        if (std::string damaged = damage(i + 2, name); !damaged.empty()) cell = damaged;
        list.utf8 += name + "," + std::to_string(i + 1) + "\r\n";
        list.rows.push_back({cell, std::to_string(i + 1)});
    }
    return list;
}

NameList CleanNames() {
    return Names([](int, std::string&) { return std::string(); });
}

std::u16string ToUtf16(std::string_view utf8) {
    const std::string cp950 = core::Big5(utf8);
    return core::cp950::ToUtf16(cp950);
}

std::string Utf16Bytes(std::string_view utf8, bool bigEndian) {
    std::string out;
    for (const char16_t u : ToUtf16(utf8)) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

class CsvEncodingTest : public ::testing::Test {
protected:
    void SetUp() override { core::SetLocaleSettings({}); }
    void TearDown() override { core::SetLocaleSettings({}); }
};

TEST_F(CsvEncodingTest, DamagedTextIsReadWithOneWarning) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* name;
        Rows rows;
        std::vector<std::string> warnings;  // UTF-8 here, CP950 in the grid
    };
    const NameList clean = CleanNames();
    std::string cp950Names = core::Big5(clean.utf8);

    // UTF-8 with one invalid byte on line 998: only that name has a "?".
    const NameList oneBadByte = Names([](int line, std::string& name) {
        if (line != 998) return std::string();
        name.insert(3, "\xFF");
        return core::Big5(name.substr(0, 3)) + "?" + core::Big5(name.substr(4));
    });
    // UTF-8 with a character cut to its first two bytes on line 7 and on line 900.
    const NameList cutCharacters = Names([](int line, std::string& name) {
        if (line != 7 && line != 900) return std::string();
        name.resize(name.size() - 1);
        return core::Big5(name.substr(0, 6)) + "?";
    });
    // A stray NUL on line 500 of the CP950 names.
    std::string cp950WithNul = cp950Names;
    cp950WithNul.insert(cp950WithNul.find(core::Big5(",499\r\n")), 1, '\0');
    // Two in the UTF-8 names, on lines 3 and 40.
    std::string utf8WithNuls = clean.utf8;
    utf8WithNuls.insert(utf8WithNuls.find(",39\r\n"), 1, '\0');
    utf8WithNuls.insert(utf8WithNuls.find(",2\r\n"), 1, '\0');

    const Case cases[] = {
        {"clean UTF-8", clean.utf8, "names.csv", clean.rows, {}},
        {"CP950", cp950Names, "names.csv", clean.rows, {}},
        {"UTF-8, one invalid byte",
         oneBadByte.utf8,
         "names.csv",
         oneBadByte.rows,
         {"第 998 行（儲存格 A998）有無效的 UTF-8 位元組，已改為「?」（全檔共 1 個位元組）"}},
        {"UTF-8, two cut characters",
         cutCharacters.utf8,
         "names.csv",
         cutCharacters.rows,
         {"第 7 行（儲存格 A7）有無效的 UTF-8 位元組，已改為「?」（全檔共 4 個位元組）"}},
        {"UTF-8 after a byte-order mark, however short",
         "\xEF\xBB\xBF"
         "a\xE5\x95"
         "b,\xFF\r\nc\n",
         "x.csv",
         {{"a?b", "?"}, {"c", ""}},
         {"第 1 行（儲存格 A1）有無效的 UTF-8 位元組，已改為「?」（全檔共 3 個位元組）"}},
        {"a short text with an invalid sequence is CP950",
         "\xE5\x95\x86\xA4\xA4",
         "x.csv",
         {{"\xE5\x95\x86\xA4\xA4"}},
         {}},
        {"a stray NUL in CP950",
         cp950WithNul,
         "names.csv",
         clean.rows,
         {"第 500 行有 NUL 位元組（空字元），已刪除（全檔共 1 個）"}},
        {"stray NULs in UTF-8",
         utf8WithNuls,
         "names.csv",
         clean.rows,
         {"第 3 行有 NUL 位元組（空字元），已刪除（全檔共 2 個）"}},
        {"NULs only", std::string(6, '\0'), "x.csv", {{""}}, {"第 1 行有 NUL 位元組（空字元），已刪除（全檔共 6 個）"}},
        {"UTF-16 LE without a byte-order mark",
         Utf16Bytes("商品\t00123\r\n一\t2\r\n", false),
         "x.csv",
         {{core::Big5("商品"), "00123"}, {core::Big5("一"), "2"}},
         {"這個檔案是沒有位元組順序標記的 UTF-16（little-endian），已依此讀取"}},
        {"UTF-16 BE without a byte-order mark",
         Utf16Bytes("商品\t00123\r\n一\t2\r\n", true),
         "x.csv",
         {{core::Big5("商品"), "00123"}, {core::Big5("一"), "2"}},
         {"這個檔案是沒有位元組順序標記的 UTF-16（big-endian），已依此讀取"}},
        {"UTF-16 LE with an odd last byte",
         "\xFF\xFE" + Utf16Bytes("商品\t1\r\n", false) + "x",
         "x.csv",
         {{core::Big5("商品"), "1"}},
         {"UTF-16 檔案的最後一個位元組湊不成字元，已略去"}},
        {"UTF-16 BE with U+0000 and an odd last byte",
         "\xFE\xFF" + Utf16Bytes("a\r\nb", true) + std::string("\0\0\0c\0", 5),
         "x.csv",
         {{"a"}, {"bc"}},
         {"UTF-16 檔案的最後一個位元組湊不成字元，已略去", "第 2 行有 NUL 位元組（空字元），已刪除（全檔共 1 個）"}},
        {"a quote never closed",
         "a,b\r\nc,\"d\r\ne,f\n",
         "x.csv",
         {{"a", "b"}, {"c", "d\r\ne,f\n"}},
         {"第 2 行的引號沒有結束，其後的內容都在同一格"}},
        {"a quote never closed after lone CRs and a closed one",
         "\"x\ny\"\r1\r\r\"z",
         "x.csv",
         {{"x\ny"}, {"1"}, {""}, {"z"}},
         {"第 5 行的引號沒有結束，其後的內容都在同一格"}},
    };
    for (const Case& c : cases) {
        const Read read = ReadText(c.bytes, c.name);
        EXPECT_EQ(read.rows, c.rows) << c.what;
        std::vector<std::string> warnings;
        for (const std::string& w : c.warnings) warnings.push_back(core::Big5(w));
        EXPECT_EQ(read.warnings, warnings) << c.what;
    }
}

}  // namespace
