#pragma once
// The workbench's own texts: messages in CP950 as the user reads them, and the
// file dialogs' filters (VCL form "description|pattern|...").
#include <string>
#include <vector>

#include "core/Cp950.h"
#include "core/ImportReport.h"

namespace workbench::texts {

// Warning of "關聯" before a sheet has been read (no source column to pair with).
inline std::string NoSourceSheet() { return core::Big5("請先讀取來源檔!"); }
// Warning of "關聯" when the target field already has its pair.
inline std::string FieldAlreadyPaired() { return core::Big5("欄位已選擇!"); }
// Warning of both conversions when the mapping table has no pairs.
inline std::string NoMapping() { return core::Big5("樣本檔未設定!"); }
// ... and in the window, what to do about it, on the line after it.
inline std::string PairFirst() { return core::Big5("請先關聯欄位或讀取設定檔"); }
// Warning of the window's check and write when nothing is staged.
inline std::string NothingStaged() { return core::Big5("暫存區沒有商品，請先轉檔"); }
// Status line when the question before a conversion was cancelled.
inline std::string ConversionCancelled() { return core::Big5("已取消轉檔"); }
// Question before the confirmed conversion.
inline std::string ConfirmConversion() { return core::Big5("確定轉入商品資料. now?"); }
// Information at the end of the confirmed conversion.
inline std::string StageDone() { return core::Big5("階段作業完成!"); }
// ... and its figures, on the line after it.
inline std::string ConversionFigures(int staged, int failed) {
    std::string s = core::Big5("轉入 ") + std::to_string(staged) + core::Big5(" 筆，失敗 ") + std::to_string(failed) +
                    core::Big5(" 筆");
    if (failed > 0) s += core::Big5("（明細請見報告）");
    return s;
}
// Question of both conversions when records are staged already: Yes empties the
// staging table first, No appends, Cancel ends.
inline std::string AlreadyStaged(int records) {
    return core::Big5("暫存區已有 ") + std::to_string(records) + core::Big5(" 筆商品資料，是否先清除再轉檔?");
}
// The error box of a test conversion that stopped at sheet row `row` (as the
// spreadsheet application numbers it): where, what, and the way out.
// A record left pending by it says the same at every store tried until it is
// completed or abandoned: the text before the message, and after it.
inline std::string RowPrefix(int row) { return core::Big5("第 ") + std::to_string(row) + core::Big5(" 列: "); }
inline std::string WayOut() { return "\n" + core::Big5("請修正此筆或按 Esc 放棄"); }
inline std::string TestConversionStopped(int row, const std::string& message) {
    return RowPrefix(row) + message + WayOut();
}
// A code cell that holds nothing but blanks (full-width ones included).
inline std::string EmptyCode(const std::string& label) { return label + core::Big5("是空的"); }
// Why a cell did not become a field's value.
inline std::string CodeTooLong(const std::string& label, int width, const std::string& text) {
    return label + core::Big5("超過欄位寬度 ") + std::to_string(width) + core::Big5(" 位元組：") + text;
}
// A warning of the report: a cell's text was cut to fit its field.
inline std::string CutToFit(const std::string& label, int width, const std::string& kept) {
    return label + core::Big5("超過欄位寬度 ") + std::to_string(width) + core::Big5(" 位元組，已截為「") + kept +
           core::Big5("」");
}
// A cell holds characters Big5 cannot hold (shown as "?"): the field and the text
// as the file had it (CP950, those characters by their code).
inline std::string LostCharacters(const std::string& label, const std::string& fileText) {
    return label + core::Big5("有 Big5 無法表示的字：") + fileText;
}
inline std::string NotANumber(const std::string& label, const std::string& text) {
    return label + core::Big5("不是數字：") + text;
}
inline std::string NumberOutOfRange(const std::string& label, const std::string& text) {
    return label + core::Big5("超出數值範圍：") + text;
}
// Why a new product whose store-price cell was empty is not written.
inline std::string NoStorePrice() { return core::Big5("新商品沒有門市售價"); }
// The report's one line for the rows after the last product that hold a footer
// (以下空白, 合計, 製表人 ...): "表尾，未轉入：第 12 至 14 列".
inline std::string FooterNotConverted(int firstRow, int lastRow) {
    std::string s = core::Big5("表尾，未轉入：第 ") + std::to_string(firstRow);
    if (lastRow > firstRow) s += core::Big5(" 至 ") + std::to_string(lastRow);
    return s + core::Big5(" 列");
}
// A file of the template folder that is no readable mapping template, skipped
// when the templates are searched for the one that fits a sheet.
inline std::string TemplateSkipped(const std::string& fileName, const std::string& why) {
    return core::Big5("略過設定檔「") + fileName + core::Big5("」：") + why;
}
// The offer of the template whose titles all appear in the sheet's title row.
inline std::string TemplateFits(const std::string& fileName, int titles) {
    return core::Big5("這份表格與設定檔「") + fileName + core::Big5("」的 ") + std::to_string(titles) +
           core::Big5(" 個欄位標題相符，是否讀取?");
}
// The report's note of the template the pairs came from: "設定檔：宏達報價.cds".
inline std::string TemplateUsed(const std::string& fileName) { return core::Big5("設定檔：") + fileName; }
// The report's note of the workbook sheet the rows came from: "工作表：價目表".
inline std::string SheetRead(const std::string& sheetName) { return core::Big5("工作表：") + sheetName; }
// Information at the end of the check.
inline std::string CheckFigures(int wouldWrite, int known, int duplicate, int refused) {
    return core::Big5("檢查完成!") + "\n" + core::Big5("將寫入 ") + std::to_string(wouldWrite) +
           core::Big5(" 筆，已存在 ") + std::to_string(known) + core::Big5(" 筆，檔內重複 ") +
           std::to_string(duplicate) + core::Big5(" 筆，寫入失敗 ") + std::to_string(refused) + core::Big5(" 筆");
}

// The figures line over the staging grid: what the last report says, counted
// (with the records written with a warning, and the rows that did not convert);
// "（需重新檢查）" when the staging table changed since its check or write.
inline std::string FiguresLine(const core::Report& r, bool stale) {
    using core::Outcome;
    auto n = [&](Outcome o) { return std::to_string(r.count(o)); };
    const std::string dot = core::Big5(" · ");
    std::string s;
    // Written (or to be) with a warning in 說明: "將寫入 5（其中 2 筆有提醒）".
    auto withWarnings = [&](Outcome o) {
        int warned = 0;
        for (const core::ReportLine& l : r.lines) warned += l.outcome == o && !l.explanation.empty() ? 1 : 0;
        std::string t = n(o);
        if (warned > 0) t += core::Big5("（其中 ") + std::to_string(warned) + core::Big5(" 筆有提醒）");
        return t;
    };
    // The rows that did not convert stay in a check's or write's figures.
    const int failedRows = r.count(Outcome::ConversionFailed);
    const std::string conversionFailures =
        failedRows > 0 ? core::Big5(" · 轉檔失敗 ") + std::to_string(failedRows) : std::string();
    switch (r.kind) {
        case core::Report::Kind::None: return {};
        case core::Report::Kind::Conversion:
            s = core::Big5("轉入 ") + std::to_string(r.staged) + dot + core::Big5("轉檔失敗 ") +
                n(Outcome::ConversionFailed);
            break;
        case core::Report::Kind::Check: {
            int records = 0;
            for (const core::ReportLine& l : r.lines) records += l.record >= 0 ? 1 : 0;
            s = core::Big5("暫存 ") + std::to_string(records) + core::Big5(" 筆") + dot + core::Big5("將寫入 ") +
                withWarnings(Outcome::WouldWrite) + dot + core::Big5("已存在 ") + n(Outcome::Known) + dot +
                core::Big5("檔內重複 ") + n(Outcome::Duplicate) + dot + core::Big5("寫入失敗 ") + n(Outcome::Refused) +
                conversionFailures;
            break;
        }
        case core::Report::Kind::Write:
            s = core::Big5("已寫入 ") + withWarnings(Outcome::Written) + dot + core::Big5("已存在 ") +
                n(Outcome::Known) + dot + core::Big5("檔內重複 ") + n(Outcome::Duplicate) + dot +
                core::Big5("寫入失敗 ") + n(Outcome::Refused) + dot + core::Big5("未執行 ") + n(Outcome::NotReached) +
                conversionFailures;
            break;
        case core::Report::Kind::Undo:
            s = core::Big5("已復原 ") + n(Outcome::Undone) + dot + core::Big5("保留 ") + n(Outcome::Kept);
            break;
    }
    // The update mode's figures, in a report that has any.
    const bool check = r.kind == core::Report::Kind::Check;
    if ((check || r.kind == core::Report::Kind::Write) && r.count(check ? Outcome::WouldUpdate : Outcome::Updated) +
                                                                  r.count(Outcome::Unchanged) +
                                                                  r.count(Outcome::CannotUpdate) >
                                                              0)
        s += dot + core::Big5(check ? "將更新 " : "已更新 ") + n(check ? Outcome::WouldUpdate : Outcome::Updated) +
             dot + core::Big5("無變更 ") + n(Outcome::Unchanged) + dot + core::Big5("無法更新 ") +
             n(Outcome::CannotUpdate);
    if (r.cancelled) s += core::Big5("（已取消）");
    if (r.codeNotUnique) s += dot + core::Big5("注意：PROD_ID 沒有唯一索引");
    if (stale) s += core::Big5("（需重新檢查）");
    return s;
}

// "自動關聯": one line per pair made, and the box that lists them.
inline std::string SuggestedPairLine(const std::string& label, int column, const std::string& title,
                                     const std::string& ground) {
    return label + core::Big5(" ← 第 ") + std::to_string(column + 1) + core::Big5(" 欄「") + title +
           core::Big5("」（") + ground + core::Big5("）");
}
// A column the suggestion left unpaired: "第 3 欄「原售價」：調整前的價格".
inline std::string LeftColumnLine(int column, const std::string& title, const std::string& why) {
    return core::Big5("第 ") + std::to_string(column + 1) + core::Big5(" 欄「") + title + core::Big5("」：") + why;
}
inline std::string SuggestionDone(const std::vector<std::string>& lines, const std::vector<std::string>& missing,
                                  const std::vector<std::string>& left = {}) {
    std::string s = lines.empty() ? core::Big5("沒有可依標題關聯的欄位。") : core::Big5("已依標題關聯：");
    for (const std::string& l : lines) s += "\n" + l;
    if (!left.empty()) {
        s += "\n\n" + core::Big5("未關聯的欄位（請自行確認）：");
        for (const std::string& l : left) s += "\n" + l;
    }
    if (!missing.empty()) {
        s += "\n\n" + core::Big5("尚未關聯的必要欄位：");
        for (std::size_t i = 0; i < missing.size(); ++i) s += (i ? core::Big5("、") : std::string()) + missing[i];
    }
    return s;
}
inline std::string OfferSuggestion(int pairs) {
    return core::Big5("依標題自動關聯 ") + std::to_string(pairs) + core::Big5(" 個欄位?");
}

// The titles check after a template is read.
inline std::string TitlesDiffer() { return core::Big5("設定檔的標題與來源檔不符："); }
inline std::string RepairByTitle() { return core::Big5("依標題重新對應?"); }
inline std::string NotRepaired() { return core::Big5("下列對應找不到唯一相同的標題，維持原欄："); }
// The lines of the titles check, columns counted from 1 as the clerk counts them.
// "「售價」（門市售價、會員售價）": the title and the fields paired with it.
inline std::string TitleAndFields(const std::string& title, const std::vector<std::string>& fields) {
    std::string s = core::Big5("「") + title + core::Big5("」");
    if (fields.empty()) return s;
    s += core::Big5("（");
    for (std::size_t i = 0; i < fields.size(); ++i) s += (i ? core::Big5("、") : std::string()) + fields[i];
    return s + core::Big5("）");
}
inline std::string ColumnText(int column) { return core::Big5("第 ") + std::to_string(column + 1) + core::Big5(" 欄"); }
// 「售價」（門市售價、會員售價）原在第 8 欄，現在第 9 欄
inline std::string TitleMovedTo(const std::string& title, const std::vector<std::string>& fields, int column,
                                int titleColumn) {
    return TitleAndFields(title, fields) + core::Big5("原在") + ColumnText(column) + core::Big5("，現在") +
           ColumnText(titleColumn);
}
// 「Note」（廠商代號）原在第 5 欄，現在第 5 欄是「Price」，來源檔沒有「Note」
inline std::string TitleMissing(const std::string& title, const std::vector<std::string>& fields, int column,
                                bool inSheet, const std::string& now) {
    std::string s = TitleAndFields(title, fields) + core::Big5("原在") + ColumnText(column) + core::Big5("，");
    s += inSheet ? core::Big5("現在") + ColumnText(column) + core::Big5("是「") + now + core::Big5("」")
                 : core::Big5("來源檔沒有") + ColumnText(column);
    return s + core::Big5("，來源檔沒有「") + title + core::Big5("」");
}
// 「售價」有兩欄：第 7、8 欄，請確認
inline std::string TitleDuplicated(const std::string& title, const std::vector<int>& columns) {
    static const char* const kCounts[] = {"", "一", "兩", "三", "四", "五", "六", "七", "八", "九"};
    const std::size_t n = columns.size();
    std::string s = core::Big5("「") + title + core::Big5("」有") +
                    (n < 10 ? core::Big5(kCounts[n]) : " " + std::to_string(n) + " ") + core::Big5("欄：第 ");
    for (std::size_t i = 0; i < n; ++i) s += (i ? core::Big5("、") : std::string()) + std::to_string(columns[i] + 1);
    return s + core::Big5(" 欄，請確認");
}
// 「??」（商品編號）原在第 1 欄，無法比對
inline std::string TitleUnmatchable(const std::string& title, const std::vector<std::string>& fields, int column) {
    return TitleAndFields(title, fields) + core::Big5("原在") + ColumnText(column) + core::Big5("，無法比對");
}
inline std::string TitleWithoutColumn(const std::string& title, const std::vector<std::string>& fields) {
    return TitleAndFields(title, fields) + core::Big5("沒有欄位");
}
// A sheet read while the mapping has pairs, none of whose titles it has.
inline std::string NoTitleMatches() { return core::Big5("這份表格的欄位標題與目前的關聯都不相符，是否清除關聯?"); }
// "清除關聯": the question first.
inline std::string ConfirmClearPairs(int pairs) {
    return core::Big5("確定清除全部 ") + std::to_string(pairs) + core::Big5(" 個關聯?");
}

// Information when the user stopped a run before its end.
inline std::string CancelledWrite(int written, int notReached) {
    return core::Big5("已取消：已寫入 ") + std::to_string(written) + core::Big5(" 筆，未執行 ") +
           std::to_string(notReached) + core::Big5(" 筆");
}
inline std::string CancelledCheck(int checked, int notReached) {
    return core::Big5("已取消：已檢查 ") + std::to_string(checked) + core::Big5(" 筆，未執行 ") +
           std::to_string(notReached) + core::Big5(" 筆");
}
inline std::string CancelledConversion(int staged, int notReached) {
    return core::Big5("已取消：轉入 ") + std::to_string(staged) + core::Big5(" 筆，未執行 ") +
           std::to_string(notReached) + core::Big5(" 筆");
}
// The question before "復原寫入", and its closing figures.
inline std::string ConfirmUndo(int written) {
    return core::Big5("確定刪除本次寫入的 ") + std::to_string(written) + core::Big5(" 筆商品?");
}
// ... when the writes since the conversion are more than one (a write stopped,
// then resumed): all of them together.
inline std::string ConfirmUndoSeries(int written) {
    return core::Big5("確定刪除本次轉檔後寫入的 ") + std::to_string(written) + core::Big5(" 筆商品?");
}
// An undo of several writes that took the later ones back and then failed or
// was stopped on an earlier one: what was undone, then why the rest was not.
inline std::string SeriesUndoneInPart(int undone, const std::string& why) {
    return core::Big5("已復原較後的寫入 ") + std::to_string(undone) + core::Big5(" 筆；較早的寫入未復原：") + why;
}
inline std::string UndoFigures(int undone, int kept) {
    return core::Big5("復原完成!") + "\n" + core::Big5("已復原 ") + std::to_string(undone) + core::Big5(" 筆，保留 ") +
           std::to_string(kept) + core::Big5(" 筆");
}
// Closing the window with staged products that were never written.
inline std::string UnwrittenOnClose(int records) {
    return core::Big5("暫存區有 ") + std::to_string(records) + core::Big5(" 筆商品尚未寫入資料庫，確定關閉?");
}
inline std::string NothingToUndo() { return core::Big5("本次沒有可復原的寫入"); }

// Saved reports: the workbook first, CSV second (any spreadsheet application and
// a text editor open it); a name typed without an extension takes the chosen
// entry's. The default name is the sheet's name and this suffix
// (file-system text).
inline std::string ReportFilter() { return core::Big5("Excel 活頁簿|*.xlsx|CSV|*.csv"); }
inline constexpr const char* kReportExtension = "xlsx";
inline constexpr const char* kReportNameSuffix = "-報告";

// Source sheets: every kind the readers know under one entry first, then one
// entry per kind, then every file (shown as "*", matching files without an
// extension too).
inline std::string SourceFilter() {
    return core::Big5(
        "試算表|*.xls;*.xlsx;*.ods;*.csv;*.txt|Excel 97-2003|*.xls|Excel|*.xlsx|OpenDocument|*.ods|CSV|*.csv|"
        "文字檔|*.txt|所有檔案|*");
}
// The folder memory of each kind of dialog (core::FileDialogOptions::folderKind).
inline constexpr const char* kSheetFolder = "sheet";
inline constexpr const char* kTemplateFolder = "template";
inline constexpr const char* kReportFolder = "report";
// Enter in Edit1 names a file that is not there.
inline std::string SourceFileMissing(const std::string& path) {
    return core::Big5("找不到來源檔：") + core::cp950::FromUtf8(path);
}
// A template's pairs that name no field of the staging table.
inline std::string UnknownTargetFields(const std::vector<std::string>& names) {
    std::string s = core::Big5("設定檔有對應的欄位不在暫存區中：");
    for (std::size_t i = 0; i < names.size(); ++i) s += (i ? core::Big5("、") : std::string()) + names[i];
    return s;
}
// Saving a template onto a link that leads to a file that is no template.
inline std::string LinkNotTemplate(const std::string& name) {
    return core::Big5("「") + name + core::Big5("」指向的不是設定檔，沒有覆寫");
}
// Mapping templates: two identical entries, as the users know the dialog.
inline constexpr const char* kTemplateFilter = "Template|*.cds|Template|*.cds";
inline constexpr const char* kTemplateExtension = "cds";

}  // namespace workbench::texts
