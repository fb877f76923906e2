#pragma once
// The workbench's own texts: messages in CP950 as the user reads them, and the
// file dialogs' filters (VCL form "description|pattern|...").
#include <string>

#include "core/Cp950.h"

namespace workbench::texts {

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

// Source sheets: ".xls", ".csv", then the other formats the readers know, then all
// (shown as "*.*", as the users know it, but matching files without an extension too).
inline constexpr const char* kSourceFilter = "*.xls|*.xls|*.csv|*.csv|*.xlsx|*.xlsx|*.ods|*.ods|*.*|*";
// Mapping templates: two identical entries, as the users know the dialog.
inline constexpr const char* kTemplateFilter = "Template|*.cds|Template|*.cds";
inline constexpr const char* kTemplateExtension = "cds";

}  // namespace workbench::texts
