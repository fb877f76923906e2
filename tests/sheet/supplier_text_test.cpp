// Text files as suppliers really send them: Simplified Chinese saved as GBK /
// GB18030, Traditional text saved as GBK, short Big5 lists, a short UTF-8 file
// with one bad byte, UTF-16 without a byte-order mark holding Chinese. Each must
// reach the grid as the supplier wrote it, with the guess stated.
#include <gtest/gtest.h>

#include <unicode/ucnv.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/Cp950.h"
#include "core/Locale.h"
#include "sheet/ChineseEncoding.h"
#include "sheet/ReadSheet.h"
#include "sheet/Readers.h"
#include "sheet/SheetBuilder.h"

namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

// The UTF-8 text in another encoding, as ICU writes it.
std::string Encode(const char* encoding, std::string_view utf8) {
    std::string out(utf8.size() * 4 + 8, '\0');
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucnv_convert(encoding, "UTF-8", out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                   static_cast<int32_t>(utf8.size()), &err);
    EXPECT_TRUE(U_SUCCESS(err)) << u_errorName(err);
    out.resize(static_cast<std::size_t>(n));
    return out;
}
std::string Gbk(std::string_view utf8) { return Encode("gb18030", utf8); }
std::string Big5(std::string_view utf8) { return core::Big5(utf8); }

struct Read {
    Rows rows;  // UTF-8
    std::vector<std::string> warnings;
};

Read FromGrid(const sheet::SourceGrid& g) {
    Read read;
    read.rows.resize(static_cast<std::size_t>(g.RowCount()));
    for (int r = 0; r < g.RowCount(); ++r)
        for (int c = 0; c < g.ColCount(); ++c)
            read.rows[static_cast<std::size_t>(r)].push_back(core::cp950::ToUtf8(g.Cell(c, r)));
    for (const std::string& w : g.Warnings()) read.warnings.push_back(core::cp950::ToUtf8(w));
    return read;
}

Read ReadText(std::string_view bytes) {
    sheet::SheetBuilder b;
    sheet::ReadCsv(bytes, "list.csv", b);
    sheet::SourceGrid g;
    b.finishInto(g);
    return FromGrid(g);
}

const char* const kGbGuess = "這個檔案看來是簡體中文的 GB18030（GBK）編碼，已依此讀取";

class SupplierTextTest : public ::testing::Test {
protected:
    void SetUp() override { core::SetLocaleSettings({}); }
    void TearDown() override { core::SetLocaleSettings({}); }
};

TEST_F(SupplierTextTest, GbkIsToldFromBig5OnShortAndLongFiles) {
    struct Case {
        const char* what;
        std::string bytes;
        sheet::ChineseEncoding encoding;
    };
    std::string longBig5, longGbk;
    for (int i = 0; i < 3000; ++i) {
        longBig5 += Big5("商品名稱第" + std::to_string(i) + "號,售價,許功蓋\r\n");
        longGbk += Gbk("商品名称第" + std::to_string(i) + "号,售价,备注\r\n");
    }
    const Case cases[] = {
        {"Simplified, one line", Gbk("原子笔（蓝）"), sheet::ChineseEncoding::Gb18030},
        {"Simplified titles", Gbk("货号,条码,售价\r\n"), sheet::ChineseEncoding::Gb18030},
        // 货号 in GBK are the bytes of 億瘍 in Big5: common characters both ways, and
        // ICU does not prefer GBK either; undecided stays Big5.
        {"two characters that are common both ways", Gbk("货号"), sheet::ChineseEncoding::Big5},
        {"Traditional text saved as GBK", Gbk("貨號,條碼\r\n鉛筆,4710001\r\n"), sheet::ChineseEncoding::Gb18030},
        {"Simplified, long", longGbk, sheet::ChineseEncoding::Gb18030},
        {"Big5, two characters", Big5("品名"), sheet::ChineseEncoding::Big5},
        {"Big5 titles", Big5("商品名稱,售價\r\n原子筆,12\r\n"), sheet::ChineseEncoding::Big5},
        {"Big5 with trail bytes that are ASCII", Big5("許功蓋"), sheet::ChineseEncoding::Big5},
        {"Big5, long", longBig5, sheet::ChineseEncoding::Big5},
        {"ASCII", "code,name\r\n", sheet::ChineseEncoding::Big5},
    };
    for (const Case& c : cases) EXPECT_EQ(sheet::GuessChineseEncoding(c.bytes), c.encoding) << c.what;
}

TEST_F(SupplierTextTest, AGbkFileIsReadAsGbkAndSaysSo) {
    const Read read = ReadText(Gbk("貨號,條碼\r\n鉛筆,4710001\r\n"));
    EXPECT_EQ(read.rows, (Rows{{"貨號", "條碼"}, {"鉛筆", "4710001"}}));
    EXPECT_EQ(read.warnings, std::vector<std::string>{kGbGuess});
    // Simplified text in GBK: every cell is made Traditional, 售价 too, although
    // CP950 holds both of its characters.
    const Read simplified = ReadText(Gbk("品名,售价\r\n原子笔（蓝）,12\r\n"));
    EXPECT_EQ(simplified.rows, (Rows{{"品名", "售價"}, {"原子筆（藍）", "12"}}));
    EXPECT_EQ(
        simplified.warnings,
        (std::vector<std::string>{kGbGuess, "有 2 格含有簡體字（Big5 沒有的字或簡體中文檔案的字），已整格轉為繁體字"}));
    const Read big5 = ReadText(Big5("商品名稱,售價\r\n原子筆,12\r\n"));
    EXPECT_EQ(big5.rows, (Rows{{"商品名稱", "售價"}, {"原子筆", "12"}}));
    EXPECT_TRUE(big5.warnings.empty());
}

TEST_F(SupplierTextTest, OneBadByteNeverMakesAShortUtf8FileCp950) {
    const Read read = ReadText("品名,價格\r\n原子筆\xFF,12\r\n");
    EXPECT_EQ(read.rows, (Rows{{"品名", "價格"}, {"原子筆?", "12"}}));
    EXPECT_EQ(read.warnings,
              std::vector<std::string>{"第 2 行（儲存格 A2）有無效的 UTF-8 位元組，已改為「?」（全檔共 1 個位元組）"});
    // The bad byte's cell, however far out.
    EXPECT_EQ(ReadText("a,b,c\r\n1,2,x\xFFy,商品\r\n").warnings,
              std::vector<std::string>{"第 2 行（儲存格 C2）有無效的 UTF-8 位元組，已改為「?」（全檔共 1 個位元組）"});
}

TEST_F(SupplierTextTest, Utf16WithoutAByteOrderMarkIsReadWhateverItsChinese) {
    // （ is FF08 and 餅 9905: bytes in 01-1F that a rule for bytes calls control
    // bytes; with few ASCII characters they pass 1 % of the file.
    std::string le, be;
    for (const char16_t u : std::u16string(u"品名\t（餅乾）\r\n（餅）\t（乾）\r\n")) {
        le += static_cast<char>(u & 0xFF);
        le += static_cast<char>(u >> 8);
        be += static_cast<char>(u >> 8);
        be += static_cast<char>(u & 0xFF);
    }
    const fs::path dir = fs::temp_directory_path() / ("itemfeed-supplier-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const auto& [bytes, order] : {std::pair{le, "little-endian"}, std::pair{be, "big-endian"}}) {
        SCOPED_TRACE(order);
        const fs::path file = dir / "list.csv";
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        sheet::SourceGrid grid;
        sheet::ReadSheet(file, grid);
        const Read read = FromGrid(grid);
        EXPECT_EQ(read.rows, (Rows{{"品名", "（餅乾）"}, {"（餅）", "（乾）"}}));
        EXPECT_EQ(read.warnings, std::vector<std::string>{"這個檔案是沒有位元組順序標記的 UTF-16（" +
                                                          std::string(order) + "），已依此讀取"});
    }
    fs::remove_all(dir);
}

}  // namespace
