// The .xls reader on small workbooks written byte by byte (XlsFixture.h): the
// OLE2 container and its damage, BIFF5 code pages, BIFF8 strings split across
// CONTINUE records, the cell kinds, dates, the active sheet and the used range.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "XlsFixture.h"
#include "core/Cp950.h"
#include "core/Error.h"
#include "core/Locale.h"
#include "sheet/Readers.h"
#include "sheet/SheetBuilder.h"
#include "sheet/SourceGrid.h"
#include "sheet/XlsSupport.h"

namespace {

using namespace xlsfixture;

class XlsTest : public ::testing::Test {
protected:
    void SetUp() override { core::SetLocaleSettings(core::LocaleSettings{}); }
};

sheet::SourceGrid Read(const std::string& bytes) {
    sheet::SheetBuilder builder;
    sheet::ReadXls(bytes, builder);
    sheet::SourceGrid grid;
    builder.finish(grid);
    return grid;
}

// The message of the failure of reading `bytes`, which must fail with the
// readers' failure kind.
std::string Failure(const std::string& bytes) {
    try {
        sheet::SheetBuilder builder;
        sheet::ReadXls(bytes, builder);
    } catch (const core::Error& e) {
        EXPECT_EQ(e.kind(), sheet::kSheetError);
        return e.message();
    }
    ADD_FAILURE() << "the read did not fail";
    return {};
}

std::vector<std::string> Row(const sheet::SourceGrid& g, int row) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(g.ColCount()));
    for (int c = 0; c < g.ColCount(); ++c) out.emplace_back(g.Cell(c, row));
    return out;
}

using Cells = std::vector<std::string>;

std::string Big5(const char* utf8) { return core::cp950::FromUtf8(utf8); }

// --- BIFF5 text -------------------------------------------------------------

TEST_F(XlsTest, Biff5CodePage950KeepsBig5BytesWhoseTrailByteIsABackslash) {
    // 許 is B3 5C and 功 is A5 5C: the trail byte equals "\", which a reader that
    // goes through a lossy or byte-wise conversion breaks.
    const std::string text = "\xB3\x5C\xA5\x5C\x41\x5C";  // 許功A\ .
    Book book;
    book.biff = 5;
    book.globals = CodePage(950);
    book.sheets[0].name = "\xA4\x75\xA7\x40";  // 工作
    book.sheets[0].records =
        Label5(0, 0, text) + FormulaString(0, 1) + String5("\xA5\x5C") + Label5(1, 0, "\xAA\xED\xAE\xE6");  // 表格
    const auto grid = Read(Xls(book));
    ASSERT_EQ(grid.ColCount(), 2);
    ASSERT_EQ(grid.RowCount(), 2);
    EXPECT_EQ(grid.Cell(0, 0), text);
    EXPECT_EQ(grid.Cell(1, 0), "\xA5\x5C");
    EXPECT_EQ(grid.Cell(0, 1), "\xAA\xED\xAE\xE6");
}

TEST_F(XlsTest, Biff5TextOfOtherCodePagesIsConvertedToCp950) {
    struct Case {
        int codePage;
        std::string bytes;
        const char* utf8;
    };
    const Case cases[] = {
        {936, "\xD6\xD0\xCE\xC4", "中文"},             // GBK
        {932, "\x93\xFA\x96\x7B\x5C", "日本\\"},       // Shift-JIS (windows-31j keeps 5C)
        {1253, "\xE1\xE2\xE3", "αβγ"},                 // Greek: α is A3 5C in CP950
        {1251, "\xCC\xEE\xF1\xEA\xE2\xE0", "Москва"},  // Cyrillic
        {1252, "Caf\xE9 \x80", "Café €"},              // é has no CP950 code: "?"
        {10000, "\xD2x\xD3", "“x”"},                   // Mac Roman quotes
        {32768, "\xA5", "•"},                          // Apple Roman under its BIFF number
    };
    for (const Case& c : cases) {
        Book book;
        book.biff = 5;
        book.globals = CodePage(static_cast<unsigned>(c.codePage));
        book.sheets[0].records = Label5(0, 0, c.bytes) + Label5(0, 1, "plain");
        const auto grid = Read(Xls(book));
        EXPECT_EQ(grid.Cell(0, 0), core::cp950::FromUtf8(c.utf8)) << "code page " << c.codePage;
        EXPECT_EQ(grid.Cell(1, 0), "plain");
    }
    EXPECT_EQ(core::cp950::FromUtf8("Café"), "Caf?");  // the "?" rule itself
}

TEST_F(XlsTest, Biff5WithoutCodePageIsReadAsTheSystemCodePage950) {
    Book book;
    book.biff = 5;
    book.sheets[0].records = Label5(0, 0, "\xB3\x5C");
    EXPECT_EQ(Read(Xls(book)).Cell(0, 0), "\xB3\x5C");
}

// --- BIFF8 strings ----------------------------------------------------------

TEST_F(XlsTest, SharedStringsSplitAcrossContinueRecords) {
    // String 0 in the SST record itself.
    std::string sst = Compressed("plain");
    // String 1 starts one byte wide in the SST record and carries on two bytes wide
    // in the first CONTINUE record, behind its option byte.
    sst += U16(6) + U8(0) + "abc";
    std::string c1 = U8(1) + Utf16Le(u"許功中");
    // String 2: a rich string with phonetic data, its header at the very start of a
    // CONTINUE record (no option byte there). Its characters end exactly at the
    // end of that record, so its formatting runs start the next record with no
    // option byte either; the runs and the phonetic block span that boundary.
    std::string c2 = U16(2) + U8(0x01 | 0x04 | 0x08) + U16(2) + U32(10) + Utf16Le(u"功課");
    std::string c3 = U16(0) + U16(1) + U16(1) + U16(2);  // two formatting runs
    c3 += std::string(10, '\x01');                       // phonetic data (skipped)
    // String 3 starts two bytes wide and carries on one byte wide.
    c3 += U16(4) + U8(1) + Utf16Le(u"AB");
    std::string c4 = U8(0) + "CD";
    // String 4: a CJK string with a trail byte 5C in CP950, wholly in the last record.
    c4 += Wide(u"許功");

    Book book;
    book.globals = Sst(5, {sst, c1, c2, c3, c4});
    book.sheets[0].records =
        LabelSst(0, 0, 0) + LabelSst(0, 1, 1) + LabelSst(1, 0, 2) + LabelSst(1, 1, 3) + LabelSst(2, 0, 4);
    const auto grid = Read(Xls(book));
    EXPECT_EQ(Row(grid, 0), (Cells{"plain", "abc" + Big5("許功中")}));
    EXPECT_EQ(Row(grid, 1), (Cells{Big5("功課"), "ABCD"}));
    EXPECT_EQ(grid.Cell(0, 2), "\xB3\x5C\xA5\x5C");
}

TEST_F(XlsTest, LabelRecordsAndCharactersOutsideCp950) {
    Book book;
    book.sheets[0].records = Label8(0, 0, u"Caf\u00e9 \u4e2d") +  // é has no CP950 code
                             Record(kRString, Cell(0, 1, 0) + Compressed("rich") + U16(0));
    const auto grid = Read(Xls(book));
    EXPECT_EQ(Row(grid, 0), (Cells{"Caf? " + Big5("中"), "rich"}));
}

TEST_F(XlsTest, SharedStringIndexOutOfRangeIsDamage) {
    Book book;
    book.globals = Sst(1, {Compressed("only")});
    book.sheets[0].records = LabelSst(0, 0, 1);
    EXPECT_NE(Failure(Xls(book)).find("damaged xls file"), std::string::npos);
}

// --- cells ------------------------------------------------------------------

TEST_F(XlsTest, RkAndMulRkNumbers) {
    Book book;
    book.sheets[0].records =
        Rk(0, 0, RkInt(1234)) +
        MulRk(0, 1, {RkInt100(1234), RkInt(-5), RkDouble(0.5), RkDouble(1.5, true), RkInt(536870911), RkInt100(-1)}) +
        Number(1, 0, 1000000) + Number(1, 1, 1.0 / 3) + Number(1, 2, 1e15) + Number(1, 3, 123);
    const auto grid = Read(Xls(book));
    EXPECT_EQ(Row(grid, 0), (Cells{"1234", "12.34", "-5", "0.5", "0.015", "536870911", "-0.01"}));
    EXPECT_EQ(Row(grid, 1), (Cells{"1000000", "0.333333333333333", "1E15", "123", "", "", ""}));
}

TEST_F(XlsTest, BooleansErrorsAndFormulaResults) {
    Book book;
    book.sheets[0].records =
        BoolErr(0, 0, 1, false) + BoolErr(0, 1, 0, false) + BoolErr(0, 2, 0x07, true) + FormulaNumber(1, 0, 1.0 / 7) +
        // A shared formula record may sit between the formula and its STRING.
        FormulaString(1, 1) + Record(kShrFmla, std::string(10, '\0')) + String8(u"ABCDEF") + FormulaBool(1, 2, true) +
        FormulaError(1, 3) + FormulaEmpty(1, 4) +
        // A long string result split across a CONTINUE record, switching width.
        FormulaString(2, 0) + Record(kString, U16(5) + U8(0) + "abc") + Record(kContinue, U8(1) + Utf16Le(u"許功"));
    const auto grid = Read(Xls(book));
    ASSERT_EQ(grid.ColCount(), 5);  // the error at D2 and the empty text at E2 count
    ASSERT_EQ(grid.RowCount(), 3);
    EXPECT_EQ(Row(grid, 0), (Cells{"True", "False", "", "", ""}));
    EXPECT_EQ(Row(grid, 1), (Cells{"0.142857142857143", "ABCDEF", "True", "", ""}));
    EXPECT_EQ(grid.Cell(0, 2), "abc\xB3\x5C\xA5\x5C");
}

TEST_F(XlsTest, ErrorsAndFormattedBlanksAtTheEdgesWidenTheUsedRange) {
    Book book;
    book.sheets[0].records = Number(3, 2, 12.5) +         // C4
                             BoolErr(2, 3, 0x2A, true) +  // D3: #N/A
                             Blank(5, 2) +                // C6
                             MulBlank(4, 4, 3) +          // E5:G5
                             FormulaString(6, 1);         // B7, its STRING never comes
    const auto grid = Read(Xls(book));
    EXPECT_EQ(grid.ColCount(), 6);  // B..G
    EXPECT_EQ(grid.RowCount(), 5);  // 3..7
    EXPECT_EQ(grid.Cell(1, 1), "12.5");
    for (int r = 0; r < grid.RowCount(); ++r)
        for (int c = 0; c < grid.ColCount(); ++c)
            if (!(r == 1 && c == 1)) {
                EXPECT_EQ(grid.Cell(c, r), "") << c << "," << r;
            }
}

TEST_F(XlsTest, UsedRangeNotStartingAtA1LandsAtGridOrigin) {
    Book book;
    book.globals = Sst(2, {Compressed("title") + Compressed("x")});
    book.sheets[0].records = Record(kDimensions, U32(0) + U32(100) + U16(0) + U16(40) + U16(0)) + LabelSst(2, 27, 0) +
                             LabelSst(2, 28, 1) + Number(4, 29, 7);
    const auto grid = Read(Xls(book));
    ASSERT_EQ(grid.ColCount(), 3);  // AB..AD: the declared dimension is not trusted
    ASSERT_EQ(grid.RowCount(), 3);
    EXPECT_EQ(Row(grid, 0), (Cells{"title", "x", ""}));
    EXPECT_EQ(Row(grid, 2), (Cells{"", "", "7"}));
}

TEST_F(XlsTest, EmptySheetGivesOneEmptyCell) {
    Book book;
    const auto grid = Read(Xls(book));
    EXPECT_EQ(grid.ColCount(), 1);
    EXPECT_EQ(grid.RowCount(), 1);
    EXPECT_EQ(grid.Cell(0, 0), "");
}

TEST_F(XlsTest, ChartEmbeddedInASheetDoesNotEndIt) {
    Book book;
    const std::string chart = book.Bof(0x0020) + Number(50, 50, 9) + Record(kEof, "");
    book.sheets[0].records = Number(0, 0, 1) + chart + Number(1, 0, 2);
    const auto grid = Read(Xls(book));
    EXPECT_EQ(grid.RowCount(), 2);
    EXPECT_EQ(grid.ColCount(), 1);
    EXPECT_EQ(grid.Cell(0, 1), "2");
}

// --- dates ------------------------------------------------------------------

TEST_F(XlsTest, DatesFromBuiltInAndCustomFormats) {
    Book book;
    // XF 0 General, 1 built-in 14, 2 custom date and time, 3 number with a quoted
    // "d", 4 colour and grouping, 5 an East Asian built-in without FORMAT record,
    // 6 built-in 22, 7 custom with escaped and padded letters only.
    book.globals = Format8(164, u"yyyy/mm/dd hh:mm") + Format8(165, u"0.00\"d\"") +
                   Format8(166, u"[Red]#,##0_);[Blue](#,##0)") + Format8(167, u"\\h0_m*s") + Xf(0) + Xf(14) + Xf(164) +
                   Xf(165) + Xf(166) + Xf(31) + Xf(22) + Xf(167);
    book.sheets[0].records = Number(0, 0, 39944, 0) + Number(0, 1, 39944, 1) + Number(0, 2, 39944.5, 2) +
                             Number(0, 3, 1.5, 3) + Number(0, 4, 1234, 4) + Rk(0, 5, RkInt(39944), 5) +
                             FormulaNumber(0, 6, 39940.459050925926, 6) + Number(0, 7, 3, 7) + Number(1, 1, -1, 1) +
                             Number(1, 2, 60, 2);
    const auto grid = Read(Xls(book));
    EXPECT_EQ(Row(grid, 0), (Cells{"39944", "2009/05/11", "2009/05/11 12:00:00", "1.5", "1234", "2009/05/11",
                                   "2009/05/07 11:01:02", "3"}));
    // A negative number in a date format stays a number; serial 60 is 1900-02-29
    // in the 1900 date system.
    EXPECT_EQ(grid.Cell(1, 1), "-1");
    EXPECT_EQ(grid.Cell(2, 1), "1900/02/29");
}

TEST_F(XlsTest, Date1904System) {
    Book book;
    book.globals = Date1904() + Xf(0) + Xf(14);
    book.sheets[0].records = Number(0, 0, 0, 1) + Number(0, 1, 38482, 1);
    const auto grid = Read(Xls(book));
    EXPECT_EQ(Row(grid, 0), (Cells{"1904/01/01", "2009/05/11"}));
}

TEST_F(XlsTest, Biff5DateFormatInADoubleByteCodePage) {
    // Format codes of a BIFF5 file are text of its code page: in "0千" (千 is A4 64)
    // the trail byte 64 is not the date code "d", and the quoted 年 (A6 7E) and
    // 月 (A4 EB) leave "yyyy" and "m" as the codes of a date.
    Book book;
    book.biff = 5;
    book.globals = CodePage(950) + Format5(164, "yyyy\"\xA6\x7E\"m\"\xA4\xEB\"") + Format5(165, "0\xA4\x64") + Xf(0) +
                   Xf(164) + Xf(165);
    book.sheets[0].records = Number(0, 0, 39944, 1) + Number(0, 1, 2, 2);
    const auto grid = Read(Xls(book));
    EXPECT_EQ(Row(grid, 0), (Cells{"2009/05/11", "2"}));
}

TEST(XlsDateFormat, Codes) {
    struct Case {
        std::u16string code;
        bool date;
    };
    const Case cases[] = {
        {u"General", false},
        {u"0.00", false},
        {u"#,##0", false},
        {u"0%", false},
        {u"0.00E+00", false},
        {u"@", false},
        {u"d/m/yy", true},
        {u"yyyy-mm-dd", true},
        {u"h:mm AM/PM", true},
        {u"[h]:mm:ss", true},
        {u"mm:ss.0", true},
        {u"[$-404]e/m/d", true},
        {u"\"day\"0", false},
        {u"0\\d", false},
        {u"0_s", false},
        {u"0*m", false},
        {u"[Red]0.00", false},
        {u"[$\u20ac-2] #,##0", false},
        {u"0;[Red]-0;\"Y\"", false},
        {u"\"unclosed", false},
        {u"YYYY", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sheet::xls::IsDateFormatCode(c.code), c.date) << std::string(c.code.begin(), c.code.end());
}

// --- the active sheet -------------------------------------------------------

Book ThreeSheets(unsigned activeTab) {
    Book book;
    book.globals = Window1(activeTab);
    book.sheets = {Sheet{"First", Number(0, 0, 1)}, Sheet{"Chart", "", 2}, Sheet{"Third", Number(0, 0, 3)}};
    return book;
}

TEST_F(XlsTest, ActiveSheetIndexCountsChartSheets) {
    EXPECT_EQ(Read(Xls(ThreeSheets(0))).Cell(0, 0), "1");
    // Tab 2 is the third BOUNDSHEET; counting worksheets only would find none there.
    EXPECT_EQ(Read(Xls(ThreeSheets(2))).Cell(0, 0), "3");
}

TEST_F(XlsTest, ActiveChartSheetGivesTheFirstVisibleWorksheet) {
    EXPECT_EQ(Read(Xls(ThreeSheets(1))).Cell(0, 0), "1");
    Book book = ThreeSheets(1);
    book.sheets[0].visibility = 1;
    EXPECT_EQ(Read(Xls(book)).Cell(0, 0), "3");
    EXPECT_EQ(Read(Xls(ThreeSheets(7))).Cell(0, 0), "1");  // out of range
}

TEST_F(XlsTest, WorkbookOfChartSheetsOnlyFails) {
    Book book;
    book.sheets = {Sheet{"Chart", "", 2}};
    EXPECT_NE(Failure(Xls(book)).find("no worksheet"), std::string::npos);
}

// --- refused and damaged files ---------------------------------------------

TEST_F(XlsTest, EncryptedWorkbookIsRefusedClearly) {
    Book book;
    book.globals = FilePass() + std::string(200, '\x33');  // the rest is ciphertext
    const std::string message = Failure(Xls(book));
    EXPECT_NE(message.find("encrypted/password protected"), std::string::npos) << message;
    // An encrypted xlsx is an OLE2 file with the package in one stream.
    const std::string ooxml =
        MakeOle2({{"EncryptionInfo", std::string(100, '\1')}, {"EncryptedPackage", std::string(5000, '\2')}}).bytes;
    EXPECT_NE(Failure(ooxml).find("encrypted/password protected"), std::string::npos);
}

TEST_F(XlsTest, FilesThatAreNoWorkbook) {
    EXPECT_NE(Failure("PK\3\4 not a compound file").find("not an xls file"), std::string::npos);
    EXPECT_NE(Failure("").find("not an xls file"), std::string::npos);
    const std::string word = MakeOle2({{"WordDocument", std::string(5000, 'w')}}).bytes;
    EXPECT_NE(Failure(word).find("no Workbook or Book stream"), std::string::npos);
    const std::string biff4 =
        MakeOle2({{"Book", Record(0x0409, U16(0) + U16(0x0100) + U16(0)) + Record(kEof, "")}}).bytes;
    EXPECT_NE(Failure(biff4).find("unsupported BIFF version"), std::string::npos);
    const std::string unknownVersion =
        MakeOle2({{"Workbook", Record(kBof, U16(0x0400) + U16(5) + U16(0) + U16(0))}}).bytes;
    EXPECT_NE(Failure(unknownVersion).find("unsupported BIFF version"), std::string::npos);
}

TEST_F(XlsTest, BiffRecordRunningPastTheStreamIsDamage) {
    Book book;
    book.sheets[0].records = Number(0, 0, 1) + Number(1, 0, 2);
    const std::string stream = book.Stream();
    // Cut inside the second NUMBER record (the stream ends with it and an EOF).
    const std::string bytes = MakeOle2({{"Workbook", stream.substr(0, stream.size() - 14)}}).bytes;
    EXPECT_NE(Failure(bytes).find("damaged xls file"), std::string::npos);
}

// A workbook large enough for the regular sectors (not the mini stream).
Book LargeBook() {
    Book book;
    for (unsigned r = 0; r < 400; ++r) book.sheets[0].records += Number(r, 0, r);
    return book;
}

TEST_F(XlsTest, StreamsInRegularSectorsMiniSectorsAndFourKilobyteSectors) {
    const Book large = LargeBook();
    ASSERT_GE(large.Stream().size(), 4096u);
    for (const unsigned shift : {9u, 12u}) {
        const auto grid = Read(Xls(large, shift));
        EXPECT_EQ(grid.RowCount(), 400);
        EXPECT_EQ(grid.Cell(0, 399), "399");
        Book small;
        small.sheets[0].records = Number(0, 0, 42);
        EXPECT_EQ(Read(Xls(small, shift)).Cell(0, 0), "42");
    }
}

TEST_F(XlsTest, WorkbookStreamWhoseSectorsLieOutOfOrderReadsAsInOrder) {
    // The stream is read where its sectors lie in the file. Here every pair of its
    // sectors is swapped and the chain relinked, so no two of them follow one
    // another: the SST (over 512 bytes, its strings split by CONTINUE records) and
    // many cell records run across sector boundaries.
    Book book;
    std::vector<std::string> parts{std::string()};
    std::uint32_t unique = 0;
    for (unsigned i = 0; i < 60; ++i, ++unique) {
        if (i % 20 == 19) parts.emplace_back();
        parts.back() += Compressed("text " + std::to_string(i) + std::string(i % 7, 'x'));
    }
    book.globals = Sst(unique, parts);
    for (unsigned r = 0; r < 300; ++r) {
        book.sheets[0].records += Number(r, 0, r * 1.5);
        book.sheets[0].records += LabelSst(r, 1, r % unique);
        book.sheets[0].records += MulRk(r, 2, {RkInt(static_cast<std::int32_t>(r)), RkInt100(7)});
    }
    const std::string stream = book.Stream();
    Ole2File f = MakeOle2({{"Workbook", stream}});
    ASSERT_FALSE(f.streamInMini[0]);
    const std::string inOrder = f.bytes;
    const auto sectors = static_cast<std::uint32_t>((stream.size() + f.sectorSize - 1) / f.sectorSize);
    ASSERT_GE(sectors, 8u);
    const std::uint32_t first = f.streamStart[0];
    const auto place = [&](std::uint32_t i) { return first + ((i ^ 1u) < sectors ? (i ^ 1u) : i); };
    for (std::uint32_t i = 0; i < sectors; ++i) {
        f.bytes.replace(f.SectorOffset(place(i)), f.sectorSize, inOrder, f.SectorOffset(first + i), f.sectorSize);
        f.SetFat(place(i), i + 1 < sectors ? place(i + 1) : kEndOfChain);
    }
    f.Put32(f.EntryOffset(1) + 116, place(0));
    ASSERT_NE(f.bytes, inOrder);

    const auto expected = Read(inOrder);
    const auto grid = Read(f.bytes);
    ASSERT_EQ(grid.RowCount(), 300);
    ASSERT_EQ(grid.ColCount(), expected.ColCount());
    for (int r = 0; r < grid.RowCount(); ++r)
        for (int c = 0; c < grid.ColCount(); ++c) ASSERT_EQ(grid.Cell(c, r), expected.Cell(c, r)) << r << "," << c;
    EXPECT_EQ(grid.Cell(1, 59), "text 59xxx");
    EXPECT_EQ(grid.Cell(3, 299), "0.07");
}

TEST_F(XlsTest, LargeFileWithFatSectorsListedInTheDifat) {
    // Over 7 MB of 512-byte sectors need more than the header's 109 FAT sectors.
    Book book;
    book.sheets[0].records = Number(0, 0, 1);
    const std::string filler = Record(0x0000, std::string(8224, '\0'));  // a record no one reads
    for (int i = 0; i < 900; ++i) book.sheets[0].records += filler;
    book.sheets[0].records += Number(1000, 3, 2);
    const Ole2File f = MakeOle2({{"Workbook", book.Stream()}});
    ASSERT_GT(f.fatSectors.size(), 109u);
    const auto grid = Read(f.bytes);
    EXPECT_EQ(grid.RowCount(), 1001);
    EXPECT_EQ(grid.ColCount(), 4);
    EXPECT_EQ(grid.Cell(3, 1000), "2");
}

TEST_F(XlsTest, SectorChainLoopsAreDamageNotHangs) {
    const Book large = LargeBook();
    const std::string stream = large.Stream();
    struct Case {
        const char* name;
        void (*damage)(Ole2File&);
    };
    const Case cases[] = {
        {"stream chain", [](Ole2File& f) { f.SetFat(f.streamStart[0] + 3, f.streamStart[0]); }},
        {"directory chain", [](Ole2File& f) { f.SetFat(f.directoryStart, f.directoryStart); }},
        {"directory tree", [](Ole2File& f) { f.Put32(f.EntryOffset(1) + 72, 1); }},  // right sibling: itself
        {"chain outside the file", [](Ole2File& f) { f.SetFat(f.streamStart[0] + 1, 100000); }},
        {"short chain", [](Ole2File& f) { f.SetFat(f.streamStart[0] + 1, kEndOfChain); }},
    };
    for (const Case& c : cases) {
        Ole2File f = MakeOle2({{"Workbook", stream}});
        c.damage(f);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_NE(Failure(f.bytes).find("damaged xls file"), std::string::npos) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name;
    }

    // The mini stream's own chain.
    Book small;
    for (unsigned r = 0; r < 10; ++r) small.sheets[0].records += Number(r, 0, r);
    Ole2File f = MakeOle2({{"Workbook", small.Stream()}});
    ASSERT_TRUE(f.streamInMini[0]);
    f.SetMiniFat(f.streamStart[0] + 1, f.streamStart[0]);
    EXPECT_NE(Failure(f.bytes).find("loops"), std::string::npos);
}

TEST_F(XlsTest, DifatChainLoopIsDamage) {
    // A file of some 300 sectors that claims 250 FAT sectors: 109 in the header,
    // the rest in a DIFAT chain whose first sector names itself as the next.
    Book book;
    for (unsigned r = 0; r < 9000; ++r) book.sheets[0].records += Number(r, 0, r);
    Ole2File f = MakeOle2({{"Workbook", book.Stream()}});
    ASSERT_GT(f.bytes.size() / 512, 260u);
    const std::uint32_t difat = 5;
    f.Put32(44, 250);
    f.Put32(68, difat);
    f.Put32(72, 2);
    f.Put32(f.SectorOffset(difat) + 512 - 4, difat);
    EXPECT_NE(Failure(f.bytes).find("DIFAT chain loops"), std::string::npos);
}

TEST_F(XlsTest, TruncatedAndCorruptedFilesFailCleanly) {
    const std::string good = Xls(LargeBook());
    for (std::size_t cut : {std::size_t{511}, std::size_t{600}, good.size() / 2, good.size() - 1}) {
        try {
            Read(good.substr(0, cut));
        } catch (const core::Error& e) {
            EXPECT_EQ(e.kind(), sheet::kSheetError);
        }
    }
    // Flipping bytes here and there gives a result or a clean failure.
    std::uint32_t seed = 12345;
    for (int round = 0; round < 300; ++round) {
        std::string bad = good;
        for (int k = 0; k < 4; ++k) {
            seed = seed * 1103515245 + 12345;
            bad[(seed >> 8) % bad.size()] = static_cast<char>(seed >> 24);
        }
        try {
            Read(bad);
        } catch (const core::Error& e) {
            EXPECT_EQ(e.kind(), sheet::kSheetError);
        }
    }
}

// Writes the seed corpus of the fuzz target (fuzz/corpus/xls in the source tree)
// from these fixtures. A tool, not a test: disabled, and run by hand after a build,
// from the top of the clone:
//   build/tests/sheet/sheet_tests --gtest_also_run_disabled_tests --gtest_filter='XlsFuzzSeeds.*'
TEST(XlsFuzzSeeds, DISABLED_WriteFuzzSeeds) {
    const std::filesystem::path dir = std::filesystem::path(ITEMFEED_SOURCE_DIR) / "fuzz/corpus/xls";
    std::filesystem::create_directories(dir);
    auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    };
    Book b5;
    b5.biff = 5;
    b5.globals = CodePage(950) + Format5(164, "yyyy/mm/dd") + Xf(0) + Xf(164) + Window1(0);
    b5.sheets[0].records = Label5(0, 0, "\xB3\x5C\xA5\x5C") + Number(0, 1, 39944, 1) + FormulaString(1, 0) +
                           String5("\xA5\x5C") + Blank(2, 2);
    write("biff5_cp950.xls", Xls(b5));

    Book b8;
    b8.globals = Window1(0) + Format8(164, u"yyyy-mm-dd hh:mm") + Xf(0) + Xf(14) + Xf(164) +
                 Sst(3, {Compressed("plain") + U16(4) + U8(0) + "ab", U8(1) + Utf16Le(u"許功"),
                         U16(2) + U8(0x0D) + U16(1) + U32(4) + Utf16Le(u"中文") + U32(0) + U32(0x01010101)});
    b8.sheets = {Sheet{"Data", LabelSst(1, 1, 0) + LabelSst(1, 2, 1) + LabelSst(2, 1, 2) + Rk(3, 1, RkInt100(1234)) +
                                   MulRk(4, 1, {RkInt(1), RkDouble(0.5), RkInt100(7)}, 1) + BoolErr(5, 1, 1, false) +
                                   BoolErr(5, 2, 7, true) + FormulaString(6, 1) + String8(u"ABC") +
                                   FormulaBool(6, 2, true) + FormulaError(6, 3) + FormulaEmpty(6, 4) +
                                   FormulaNumber(7, 1, 39944.25, 2) + MulBlank(8, 1, 3)},
                 Sheet{"Chart", "", 2}};
    write("biff8_cells.xls", Xls(b8));
    write("biff8_large.xls", Xls(LargeBook()));
    write("biff8_v4.xls", Xls(b8, 12));
    Book locked;
    locked.globals = FilePass();
    write("biff8_filepass.xls", Xls(locked));
}

}  // namespace
