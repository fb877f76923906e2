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
};

}  // namespace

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
