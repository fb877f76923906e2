#include "core/ImportReport.h"

#include <algorithm>

#include "core/Cp950.h"

namespace core {

namespace {

struct OutcomeName {
    Outcome outcome;
    const char* utf8;
};

constexpr OutcomeName kNames[] = {
    {Outcome::WouldWrite, "將寫入"},
    {Outcome::Written, "已寫入"},
    {Outcome::Known, "已存在"},
    {Outcome::Duplicate, "檔內重複"},
    {Outcome::Refused, "寫入失敗"},
    {Outcome::NotReached, "未執行"},
    {Outcome::ConversionFailed, "轉檔失敗"},
    {Outcome::Undone, "已復原"},
    {Outcome::Kept, "保留"},
    {Outcome::Note, "注意"},
    {Outcome::Pending, "寫入中"},
    {Outcome::WouldUpdate, "將更新"},
    {Outcome::Updated, "已更新"},
    {Outcome::Unchanged, "無變更"},
    {Outcome::CannotUpdate, "無法更新"},
};

}  // namespace

std::string RowAndCode(const ReportLine& line) {
    std::string code = line.code;
    while (!code.empty() && (code.back() == ' ' || code.back() == '\t')) code.pop_back();
    std::size_t start = 0;
    while (start < code.size() && (code[start] == ' ' || code[start] == '\t')) ++start;
    code.erase(0, start);
    return (line.sheetRow ? Big5("第 ") + std::to_string(line.sheetRow) + Big5(" 列 ") : Big5("手動新增的一筆 ")) +
           code;
}

std::string OutcomeText(Outcome outcome) {
    for (const auto& n : kNames)
        if (n.outcome == outcome) return Big5(n.utf8);
    return {};
}

Outcome OutcomeFromText(const std::string& text) {
    for (const auto& n : kNames)
        if (Big5(n.utf8) == text) return n.outcome;
    return Outcome::None;
}

int Report::count(Outcome outcome) const {
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const ReportLine& l) { return l.outcome == outcome; }));
}

}  // namespace core
