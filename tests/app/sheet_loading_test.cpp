#include "WorkbenchFixture.h"

namespace workbench_test {
namespace {

using SheetLoading = WorkbenchTest;

// The start of an OLE2 compound file followed by nothing usable: every reader
// recognises the signature and refuses the rest.
const std::string kDamagedXls = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(40, '\x01');

TEST_F(SheetLoading, OffersTheSheetFiltersAndReadsTheChosenFile) {
    EventLog log;
    wb.addObserver(&log);
    const std::string path = write("items.csv", "Code,Name,Price\nA001,Pen,12.5\nA002,Ink,3\n");
    prompts.fileNames.emplace_back(path);
    wb.readSourceSheet(prompts);

    ASSERT_EQ(prompts.shown.size(), 1u) << shownUtf8().back();
    EXPECT_EQ(prompts.shown[0].kind, "open");
    // Every kind the readers know first, then one entry per kind, then every file.
    EXPECT_EQ(core::cp950::ToUtf8(prompts.shown[0].message),
              "試算表|*.xls;*.xlsx;*.ods;*.csv;*.txt|Excel 97-2003|*.xls|Excel|*.xlsx|OpenDocument|*.ods|CSV|*.csv|"
              "文字檔|*.txt|所有檔案|*");
    EXPECT_EQ(prompts.lastDialog.folderKind, "sheet");
    EXPECT_EQ(wb.sourcePath(), path);
    EXPECT_EQ(wb.grid().ColCount(), 3);
    EXPECT_EQ(wb.grid().RowCount(), 3);
    EXPECT_EQ(wb.grid().Cell(1, 2), "Ink");
    EXPECT_EQ(Rows(tables().gridCol2), (std::vector<std::string>{"0|Code", "1|Name", "2|Price"}));
    EXPECT_EQ(tables().gridCol2.recNo(), 0);
    EXPECT_TRUE(wb.commandPanelShown());
    EXPECT_EQ(prompts.busyCalls, 1);
    EXPECT_EQ(prompts.busyDepth, 0);
    EXPECT_EQ(log.events, (std::vector<std::string>{"path", "grid", "panel"}));
}

// What the reader mended without stopping reaches the clerk in one box after the
// sheet is shown: here one invalid byte in a UTF-8 sheet.
TEST_F(SheetLoading, ReadersWarningsComeInOneBoxAfterTheRead) {
    std::string csv = "Code,Name\n";
    for (int i = 0; i < 200; ++i) csv += "A" + std::to_string(i) + ",茶壺\n";
    csv += "B1,\xFF\n";
    prompts.fileNames.emplace_back(write("mended.csv", csv));
    wb.readSourceSheet(prompts);
    ASSERT_EQ(prompts.messages("warning").size(), 1u) << shownUtf8().back();
    EXPECT_NE(core::cp950::ToUtf8(prompts.messages("warning")[0]).find("第 202 行"), std::string::npos)
        << core::cp950::ToUtf8(prompts.messages("warning")[0]);
    EXPECT_EQ(wb.grid().Cell(1, 1), B5("茶壺"));
    EXPECT_EQ(wb.grid().Cell(1, 201), "?");
    EXPECT_TRUE(wb.commandPanelShown());
}

TEST_F(SheetLoading, CancelledDialogChangesNothing) {
    wb.setSourcePath("typed by hand");
    wb.readSourceSheet(prompts);
    EXPECT_EQ(wb.sourcePath(), "typed by hand");
    EXPECT_FALSE(wb.commandPanelShown());
    EXPECT_EQ(prompts.busyCalls, 0);
}

TEST_F(SheetLoading, MissingFileStopsSilentlyWithThePathInTheEditBox) {
    for (const std::string& path : {(dir / "gone.xls").string(), dir.string()}) {
        SCOPED_TRACE(path);
        prompts.fileNames.emplace_back(path);
        wb.readSourceSheet(prompts);
        EXPECT_EQ(wb.sourcePath(), path);
        EXPECT_EQ(prompts.messages("error").size() + prompts.messages("warning").size(), 0u);
        EXPECT_FALSE(wb.commandPanelShown());
        EXPECT_EQ(prompts.busyCalls, 0);
    }
}

TEST_F(SheetLoading, FileSystemPathsPassUnconverted) {
    // A UTF-8 folder and file name reach the reader as they are, never as CP950.
    fs::create_directories(dir / "供應商");
    const std::string path = write("供應商/品項.csv", "Code\nA001\n");
    prompts.fileNames.emplace_back(path);
    wb.readSourceSheet(prompts);
    EXPECT_TRUE(prompts.messages("error").empty());
    EXPECT_EQ(wb.sourcePath(), path);
    EXPECT_EQ(wb.grid().Cell(0, 1), "A001");
}

// Mended: the grid is emptied before a sheet is read, so no cell of an earlier,
// larger sheet survives into a conversion.
TEST_F(SheetLoading, GridHoldsOnlyTheNewlyReadSheet) {
    loadCsv("a,b,c,d\n1,2,3,4\n5,6,7,8\n9,10,11,12\n", "wide.csv");
    loadCsv("x,y\nZ1,Z2\n", "narrow.csv");
    EXPECT_EQ(wb.grid().ColCount(), 2);
    EXPECT_EQ(wb.grid().RowCount(), 2);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (c >= 2 || r >= 2) {
                EXPECT_EQ(wb.grid().Cell(c, r), "") << c << "," << r;
            }
    EXPECT_EQ(wb.grid().Cell(1, 1), "Z2");
}

// Mended: the source-column list is emptied before the new sheet's columns are
// listed; the mapping table keeps its pairs.
// A sheet of other titles read over the pairs: the read asks whether to clear them;
// No keeps them, the list holds the new sheet's columns only.
TEST_F(SheetLoading, SourceColumnListHoldsOnlyTheNewSheetAndPairsStay) {
    loadCsv("Code,Name,Price\nA001,Pen,1\n", "first.csv");
    pair(0, 0);
    pair(2, 1);
    prompts.fileNames.emplace_back(write("second.csv", "Barcode,Title\n471,Book\n"));
    ASSERT_TRUE(wb.readSourceSheet(prompts));
    EXPECT_EQ(prompts.messages("confirm"),
              (std::vector<std::string>{B5("這份表格的欄位標題與目前的關聯都不相符，是否清除關聯?")}));
    EXPECT_EQ(Rows(tables().gridCol2), (std::vector<std::string>{"0|Barcode", "1|Title"}));
    EXPECT_EQ(tables().gridCol2.recNo(), 0);
    EXPECT_EQ(Column(tables().dataMaping, "Src_FiledName"), (std::vector<std::string>{"Code", "Name"}));

    // Yes clears them.
    prompts.shown.clear();
    prompts.fileNames.emplace_back(write("third.csv", "Barcode,Title\n472,Book\n"));
    prompts.confirmations.push_back(true);
    ASSERT_TRUE(wb.readSourceSheet(prompts));
    EXPECT_EQ(prompts.messages("confirm").size(), 1u);
    EXPECT_EQ(tables().dataMaping.recordCount(), 0);
}

// Supplier B's sheet has supplier A's titles in another order: reading it over A's
// pairs asks, and Yes makes each pair follow its title (the barcode does not go
// into 商品編號, the prices do not swap); No keeps them as they were.
TEST_F(SheetLoading, ReadingAnotherSuppliersSheetOverThePairsChecksTheTitles) {
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        tables().dataMaping.emptyDataSet();
        loadCsv("貨號,條碼,售價,進價\nA001,4710000000011,12,6\n", "a.csv");
        pair(0, 0);
        pair(1, 1);
        pair(5, 2);
        pair(6, 2);
        pair(9, 3);
        prompts.fileNames.emplace_back(write("b.csv", "條碼,貨號,進價,售價\n4710000000028,B001,20,35\n"));
        prompts.confirmations.push_back(yes);
        ASSERT_TRUE(wb.readSourceSheet(prompts));
        const auto confirms = prompts.messages("confirm");
        ASSERT_EQ(confirms.size(), 1u);
        EXPECT_EQ(core::cp950::ToUtf8(confirms[0]),
                  "設定檔的標題與來源檔不符：\n"
                  "「貨號」（商品編號）原在第 1 欄，現在第 2 欄\n"
                  "「條碼」（商品條碼）原在第 2 欄，現在第 1 欄\n"
                  "「售價」（門市售價、會員售價）原在第 3 欄，現在第 4 欄\n"
                  "「進價」（期初成本）原在第 4 欄，現在第 3 欄\n\n"
                  "依標題重新對應?");
        EXPECT_EQ(Column(tables().dataMaping, "Src_Col"), yes ? (std::vector<std::string>{"1", "0", "3", "3", "2"})
                                                              : (std::vector<std::string>{"0", "1", "2", "2", "3"}));
        prompts.shown.clear();
    }
}

TEST_F(SheetLoading, SameSheetTwiceListsEachColumnOnce) {
    loadCsv("Code,Name\nA001,Pen\n");
    loadCsv("Code,Name\nA001,Pen\n");
    EXPECT_EQ(Rows(tables().gridCol2), (std::vector<std::string>{"0|Code", "1|Name"}));
    wb.selectSourceColumn(1, prompts);
    EXPECT_EQ(tables().gridCol2.recNo(), 1);
}

TEST_F(SheetLoading, FailedReadLeavesGridListAndPanelAsTheyWere) {
    loadCsv("Code,Name\nA001,Pen\n");
    tables().gridCol2.moveTo(1);
    const std::string bad = write("broken.xls", kDamagedXls);
    prompts.fileNames.emplace_back(bad);
    wb.readSourceSheet(prompts);

    ASSERT_EQ(prompts.messages("error").size(), 1u);
    EXPECT_FALSE(prompts.messages("error")[0].empty());
    EXPECT_EQ(prompts.busyDepth, 0);
    EXPECT_EQ(wb.sourcePath(), bad);  // the dialog's choice went into Edit1 first
    EXPECT_EQ(wb.grid().ColCount(), 2);
    EXPECT_EQ(wb.grid().Cell(0, 1), "A001");
    EXPECT_EQ(Rows(tables().gridCol2), (std::vector<std::string>{"0|Code", "1|Name"}));
    EXPECT_EQ(tables().gridCol2.recNo(), 1);
    EXPECT_TRUE(wb.commandPanelShown());
}

TEST_F(SheetLoading, FailedFirstReadKeepsThePanelHidden) {
    prompts.fileNames.emplace_back(write("broken.xls", kDamagedXls));
    wb.readSourceSheet(prompts);
    EXPECT_EQ(prompts.messages("error").size(), 1u);
    EXPECT_FALSE(wb.commandPanelShown());
    EXPECT_TRUE(tables().gridCol2.isEmpty());
}

TEST_F(SheetLoading, TitlesAreListedAsStoredInTheField) {
    // 25 Chinese characters are exactly the field's 50 bytes; one ASCII letter in
    // front makes 51, and the cut then drops the half character at the end.
    std::string chars;
    for (int i = 0; i < 25; ++i) chars += "商";
    loadCsv(",x" + chars + "," + chars + "\nA,B,C\n");
    const auto titles = Column(tables().gridCol2, "ColName");
    ASSERT_EQ(titles.size(), 3u);
    EXPECT_TRUE(tables().gridCol2.isNull(tables().gridCol2.fieldByName("ColName")));  // empty title
    EXPECT_EQ(titles[0], "");
    EXPECT_EQ(titles[1], "x" + B5(chars).substr(0, 48));
    EXPECT_EQ(titles[2], B5(chars));
}

TEST_F(SheetLoading, ClickingACellSelectsItsColumn) {
    loadCsv("Code,Name,Price\nA001,Pen,1\n");
    struct Case {
        int col, expectedRecNo;
    } cases[] = {
        {2, 2},           // a column of the sheet
        {7, 2},           // beyond the sheet's columns: nothing moves
        {1, 1}, {-1, 1},  // no cell: nothing moves
        {0, 0},           // the fixed column
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.col);
        wb.selectSourceColumn(c.col, prompts);
        EXPECT_EQ(tables().gridCol2.recNo(), c.expectedRecNo);
    }
    EXPECT_TRUE(prompts.shown.empty());
}

// A workbook's chosen sheet: read by its number, and the conversion's report
// notes which sheet the rows came from.
TEST_F(WorkbenchTest, TheReportNotesTheSheetOfAWorkbook) {
    const std::string book =
        "<?xml version=\"1.0\"?>\n<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\""
        " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">"
        "<Worksheet ss:Name=\"說明\"><Table><Row><Cell><Data ss:Type=\"String\">notes</Data></Cell></Row></Table>"
        "</Worksheet><Worksheet ss:Name=\"價目表\"><Table>"
        "<Row><Cell><Data ss:Type=\"String\">Code</Data></Cell></Row>"
        "<Row><Cell><Data ss:Type=\"String\">A001</Data></Cell></Row></Table></Worksheet></Workbook>\n";
    wb.setSheetChoice({"", 2});
    ASSERT_TRUE(wb.sheetLoading().loadSourceFile(write("book.xml", book), prompts));
    EXPECT_EQ(wb.grid().SheetName(), core::Big5("價目表"));
    pair(0, 0);
    prompts.shown.clear();
    wb.rowConversion().confirmConversion(prompts, false);
    ASSERT_FALSE(wb.report().lines.empty());
    EXPECT_EQ(wb.report().lines[0].outcome, core::Outcome::Note);
    EXPECT_EQ(core::cp950::ToUtf8(wb.report().lines[0].explanation), "工作表：價目表");
}

}  // namespace
}  // namespace workbench_test
