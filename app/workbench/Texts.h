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

// Source sheets: ".xls", ".csv", then the other formats the readers know, then all.
inline constexpr const char* kSourceFilter = "*.xls|*.xls|*.csv|*.csv|*.xlsx|*.xlsx|*.ods|*.ods|*.*|*.*";
// Mapping templates: two identical entries, as the users know the dialog.
inline constexpr const char* kTemplateFilter = "Template|*.cds|Template|*.cds";
inline constexpr const char* kTemplateExtension = "cds";

}  // namespace workbench::texts
