/*
 * Carries the reason for refusing a sheet file, with the kind of file, from the throw to the
 * handler, and turns the two into the clerk's CP950 line.
 */
#include "sheet/Refusal.h"

#include "core/Cp950.h"
#include "sheet/SheetBuilder.h"

namespace sheet {

SheetRefusal::SheetRefusal(Refusal reason, const std::string& message, std::string_view what)
    : core::Error(kSheetError, message), reason_(reason), what_(what) {}

std::string RefusalLine(Refusal reason, std::string_view what) {
    switch (reason) {
        case Refusal::Damaged: return core::Big5("這個檔案已損壞，無法讀取：請向廠商要一份新的檔案");
        case Refusal::NotASheet:
            // An unknown kind gets the general line; a known one such as "PDF" is named inside the
            // line's brackets.
            if (what.empty())
                return core::Big5("這不是試算表檔案：請選擇試算表（.xls、.xlsx、.ods）或文字檔（.csv、.txt）");
            return core::Big5("這不是試算表檔案（看來是 " + std::string(what) +
                              "）：請向廠商要試算表（.xls、.xlsx）或 .csv 檔案");
        case Refusal::Encrypted: return core::Big5("這個檔案有密碼保護，無法讀取：請在試算表程式中移除密碼後另存新檔");
        case Refusal::TooLarge: return core::Big5("這個檔案太大，無法讀取：請把資料分成幾個較小的檔案");
        case Refusal::NotAFile: return core::Big5("無法開啟這個檔案：請確認它存在且是一般檔案，再重新選擇");
        case Refusal::Empty: return core::Big5("來源檔沒有任何資料");
        case Refusal::Memory: return core::Big5("記憶體不足，無法讀取這個檔案：請關閉其他程式後再試");
        case Refusal::Fallback:
            return core::Big5("LibreOffice 無法轉換這個檔案：請在試算表程式中另存為 .xlsx 或 .csv 後再讀取");
    }
    // The switch has no default, so only a value outside the enumerators gets here.
    return core::Big5("這個檔案無法讀取");
}

}  // namespace sheet
