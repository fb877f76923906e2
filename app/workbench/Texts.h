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
inline std::string TestConversionStopped(int row, const std::string& message) {
    return core::Big5("第 ") + std::to_string(row) + core::Big5(" 列: ") + message + "\n" +
           core::Big5("請修正此筆或按 Esc 放棄");
}
// Why a cell did not become a field's value.
inline std::string CodeTooLong(const std::string& label, int width, const std::string& text) {
    return label + core::Big5("超過欄位寬度 ") + std::to_string(width) + core::Big5(" 位元組：") + text;
}
// A warning of the report: a cell's text was cut to fit its field.
inline std::string CutToFit(const std::string& label, int width, const std::string& kept) {
    return label + core::Big5("超過欄位寬度 ") + std::to_string(width) + core::Big5(" 位元組，已截為「") + kept +
           core::Big5("」");
}
inline std::string NotANumber(const std::string& label, const std::string& text) {
    return label + core::Big5("不是數字：") + text;
}
// Information at the end of the check.
inline std::string CheckFigures(int wouldWrite, int known, int duplicate, int refused) {
    return core::Big5("檢查完成!") + "\n" + core::Big5("將寫入 ") + std::to_string(wouldWrite) +
           core::Big5(" 筆，已存在 ") + std::to_string(known) + core::Big5(" 筆，檔內重複 ") +
           std::to_string(duplicate) + core::Big5(" 筆，寫入失敗 ") + std::to_string(refused) + core::Big5(" 筆");
}

// The figures line over the staging grid: what the last report says, counted;
// "（需重新檢查）" when the staging table changed since its check or write.
inline std::string FiguresLine(const core::Report& r, bool stale) {
    using core::Outcome;
    auto n = [&](Outcome o) { return std::to_string(r.count(o)); };
    const std::string dot = core::Big5(" · ");
    std::string s;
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
                n(Outcome::WouldWrite) + dot + core::Big5("已存在 ") + n(Outcome::Known) + dot +
                core::Big5("檔內重複 ") + n(Outcome::Duplicate) + dot + core::Big5("寫入失敗 ") + n(Outcome::Refused);
            break;
        }
        case core::Report::Kind::Write:
            s = core::Big5("已寫入 ") + n(Outcome::Written) + dot + core::Big5("已存在 ") + n(Outcome::Known) + dot +
                core::Big5("檔內重複 ") + n(Outcome::Duplicate) + dot + core::Big5("寫入失敗 ") + n(Outcome::Refused) +
                dot + core::Big5("未執行 ") + n(Outcome::NotReached);
            break;
        case core::Report::Kind::Undo:
            s = core::Big5("已復原 ") + n(Outcome::Undone) + dot + core::Big5("保留 ") + n(Outcome::Kept);
            break;
    }
    if (r.cancelled) s += core::Big5("（已取消）");
    if (stale) s += core::Big5("（需重新檢查）");
    return s;
}

// "自動關聯": one line per pair made, and the box that lists them.
inline std::string SuggestedPairLine(const std::string& label, int column, const std::string& title,
                                     const std::string& ground) {
    return label + core::Big5(" ← 第 ") + std::to_string(column + 1) + core::Big5(" 欄「") + title +
           core::Big5("」（") + ground + core::Big5("）");
}
inline std::string SuggestionDone(const std::vector<std::string>& lines, const std::vector<std::string>& missing) {
    std::string s = lines.empty() ? core::Big5("沒有可依標題關聯的欄位。") : core::Big5("已依標題關聯：");
    for (const std::string& l : lines) s += "\n" + l;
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
// 「定價」原在第 4 欄，現在第 4 欄是「規格」，「定價」在第 5 欄 (columns counted from
// 1, as the clerk counts them).
inline std::string TitleMoved(const std::string& title, int column, bool inSheet, const std::string& now,
                              int titleColumn, int found) {
    std::string s = core::Big5("「") + title + core::Big5("」");
    if (column < 0) {
        s += core::Big5("沒有欄位");
    } else {
        const std::string at = core::Big5("第 ") + std::to_string(column + 1) + core::Big5(" 欄");
        s += core::Big5("原在") + at + core::Big5("，");
        s += inSheet ? core::Big5("現在") + at + core::Big5("是「") + now + core::Big5("」")
                     : core::Big5("來源檔沒有") + at;
    }
    if (titleColumn >= 0)
        s += core::Big5("，「") + title + core::Big5("」在第 ") + std::to_string(titleColumn + 1) + core::Big5(" 欄");
    else if (found > 1)
        s += core::Big5("，「") + title + core::Big5("」不只一欄");
    else
        s += core::Big5("，來源檔沒有「") + title + core::Big5("」");
    return s;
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
inline std::string UndoFigures(int undone, int kept) {
    return core::Big5("復原完成!") + "\n" + core::Big5("已復原 ") + std::to_string(undone) + core::Big5(" 筆，保留 ") +
           std::to_string(kept) + core::Big5(" 筆");
}
// Closing the window with staged products that were never written.
inline std::string UnwrittenOnClose(int records) {
    return core::Big5("暫存區有 ") + std::to_string(records) + core::Big5(" 筆商品尚未寫入資料庫，確定關閉?");
}
inline std::string NothingToUndo() { return core::Big5("本次沒有可復原的寫入"); }

// Saved reports: CSV first (any spreadsheet application and a text editor open
// it), the workbook second. The default name is the sheet's name and this suffix
// (file-system text).
inline constexpr const char* kReportFilter = "Excel (*.xlsx)|*.xlsx|CSV (*.csv)|*.csv";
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
// Mapping templates: two identical entries, as the users know the dialog.
inline constexpr const char* kTemplateFilter = "Template|*.cds|Template|*.cds";
inline constexpr const char* kTemplateExtension = "cds";

}  // namespace workbench::texts
