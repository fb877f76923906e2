/*
 * Packs a record's texts into one buffer and unpacks them again, puts lines about unconverted
 * sheet rows among the records' lines, and turns outcomes into report text and back. push_back and
 * set unpack the buffer, change the list and repack it through assign, whose layout the header's
 * endOf reads. PlaceByRow leaves it to StandsByItsRow and GoesBefore to say which lines wait and
 * when they are released.
 */
#include "core/ImportReport.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/Cp950.h"

namespace core {

WrittenValues::WrittenValues(const std::vector<std::string>& values) { assign(values); }

void WrittenValues::assign(const std::vector<std::string>& values) {
    std::size_t bytes = 0;
    for (const std::string& v : values) bytes += v.size();
    // Set before the first width() call below, which depends on it. The last end equals the total,
    // so 65,535 bytes still fit two-byte ends and 65,536 need four.
    wide_ = bytes > 0xFFFF;
    count_ = static_cast<std::uint32_t>(values.size());
    std::string data;
    data.reserve(bytes + values.size() * width());
    for (const std::string& v : values) data += v;
    std::size_t end = 0;
    for (const std::string& v : values) {
        end += v.size();
        // Low byte first, as endOf expects. "AB" and "C" give the texts ABC, then the ends 2 and 3
        // as 02 00 03 00.
        for (std::size_t b = 0; b < width(); ++b) data += static_cast<char>(end >> (8 * b) & 0xFF);
    }
    data_ = std::move(data);
}

std::string_view WrittenValues::at(std::size_t i) const {
    if (i >= size()) throw std::out_of_range("WrittenValues::at");
    return (*this)[i];
}

void WrittenValues::push_back(std::string_view value) {
    std::vector<std::string> values = texts();
    // Copied before assign replaces the buffer, so value may be a view into this same object.
    values.emplace_back(value);
    assign(values);
}

void WrittenValues::set(std::size_t i, std::string_view value) {
    std::vector<std::string> values = texts();
    // An index past the end throws here, before anything has changed.
    values.at(i) = std::string(value);
    assign(values);
}

void WrittenValues::clear() {
    // Swapping with a temporary gives the memory back; data_.clear() could keep the capacity.
    std::string().swap(data_);
    count_ = 0;
    wide_ = false;
}

std::vector<std::string> WrittenValues::texts() const {
    std::vector<std::string> out;
    out.reserve(size());
    for (const std::string_view v : *this) out.emplace_back(v);
    return out;
}

bool operator==(const WrittenValues& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < b.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

namespace {

struct OutcomeName {
    Outcome outcome;
    const char* utf8;
};

// Searched by value in both directions, so the order is free. An outcome without a row here shows
// as empty text and cannot be read back.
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

bool StandsByItsRow(const ReportLine& line) { return line.record < 0 && line.sheetRow > 0; }

bool GoesBefore(const ReportLine& rowLine, const ReportLine& record) {
    // Strictly less: a waiting line of the same row as the record is not released by it.
    return record.sheetRow == 0 || rowLine.sheetRow < record.sheetRow;
}

void PlaceByRow(std::vector<ReportLine>& lines) {
    // Where each line goes, as a walk through the lines places them: a line that
    // stands by its row waits until a record's line of a later row (or one added
    // by hand) comes, or the end. The lines are then swapped into place, so that a
    // report of a million lines is not copied for a few conversion failures.
    std::vector<std::size_t> heldAt;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (StandsByItsRow(lines[i])) heldAt.push_back(i);
    if (heldAt.empty()) return;
    // to[i] is the final index of the line now at i. Failure row 5, record row 3, record row 7
    // give 1, 0, 2.
    std::vector<std::size_t> to(lines.size());
    std::size_t placed = 0;
    std::size_t next = 0;  // the first held line not yet placed
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const ReportLine& line = lines[i];
        if (StandsByItsRow(line)) continue;
        if (line.record >= 0)
            while (next < heldAt.size() && heldAt[next] < i && GoesBefore(lines[heldAt[next]], line))
                to[heldAt[next++]] = placed++;
        to[i] = placed++;
    }
    while (next < heldAt.size()) to[heldAt[next++]] = placed++;
    // Each swap brings one line to its final index, so the work stays linear. This ends only
    // because to holds every index exactly once.
    for (std::size_t i = 0; i < lines.size(); ++i)
        while (to[i] != i) {
            const std::size_t j = to[i];
            std::swap(lines[i], lines[j]);
            std::swap(to[i], to[j]);
        }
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
