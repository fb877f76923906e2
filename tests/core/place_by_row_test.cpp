// A report's lines in 列 order: the lines about sheet rows that became no record
// stand before the first record's line of a later row (or one added by hand),
// each kind in its own order, whole lines moved with everything they hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ImportReport.h"

namespace {

core::ReportLine Record(int sheetRow, const std::string& code) {
    core::ReportLine l;
    l.sheetRow = sheetRow;
    l.record = sheetRow;
    l.code = code;
    l.written = std::vector<std::string>{code, "value of " + code};
    l.outcome = core::Outcome::WouldWrite;
    return l;
}

core::ReportLine RowLine(int sheetRow, const std::string& name) {
    core::ReportLine l;
    l.sheetRow = sheetRow;
    l.code = name;
    l.explanation = "why " + name;
    l.outcome = core::Outcome::ConversionFailed;
    return l;
}

core::ReportLine Remark(const std::string& name) {
    core::ReportLine l;
    l.code = name;
    l.outcome = core::Outcome::Note;
    return l;
}

std::vector<std::string> Codes(const std::vector<core::ReportLine>& lines) {
    std::vector<std::string> codes;
    for (const core::ReportLine& l : lines) codes.push_back(l.code);
    return codes;
}

TEST(PlaceByRow, PutsRowLinesBeforeTheFirstLaterRecordAndKeepsRemarks) {
    std::vector<core::ReportLine> lines = {RowLine(4, "fail4"), RowLine(6, "fail6"), Remark("note"),   Record(2, "r2"),
                                           Record(3, "r3"),     Record(5, "r5"),     Record(0, "hand")};
    core::PlaceByRow(lines);
    EXPECT_EQ(Codes(lines), (std::vector<std::string>{"note", "r2", "r3", "fail4", "r5", "fail6", "hand"}));
    // Each line moved whole.
    EXPECT_EQ(lines[3].explanation, "why fail4");
    EXPECT_EQ(lines[3].outcome, core::Outcome::ConversionFailed);
    EXPECT_EQ(lines[4].written, (std::vector<std::string>{"r5", "value of r5"}));
    EXPECT_EQ(lines[4].record, 5);
}

TEST(PlaceByRow, ALineComesOnlyAfterTheLinesBeforeItAndKeepsItsOrder) {
    // fail3 stands after r8: no record line after it is of a later row, so it
    // ends the list; fail7 waits for r8; a remark after the records stays.
    std::vector<core::ReportLine> lines = {Record(2, "r2"),    RowLine(7, "fail7"), Record(5, "r5"),
                                           Record(8, "r8"),    RowLine(3, "fail3"), RowLine(9, "footer"),
                                           Remark("last note")};
    core::PlaceByRow(lines);
    EXPECT_EQ(Codes(lines), (std::vector<std::string>{"r2", "r5", "fail7", "r8", "last note", "fail3", "footer"}));
}

TEST(PlaceByRow, ManyLinesWithFailuresAmongThem) {
    // Failures of every tenth row first, as a conversion hands them over, then
    // the records of the other rows: the result reads in sheet-row order.
    std::vector<core::ReportLine> lines;
    for (int row = 10; row <= 1000; row += 10) lines.push_back(RowLine(row, "f" + std::to_string(row)));
    for (int row = 1; row <= 1000; ++row)
        if (row % 10 != 0) lines.push_back(Record(row, "r" + std::to_string(row)));
    core::PlaceByRow(lines);
    ASSERT_EQ(lines.size(), 1000u);
    for (int row = 1; row <= 1000; ++row) {
        const core::ReportLine& l = lines[static_cast<std::size_t>(row - 1)];
        EXPECT_EQ(l.sheetRow, row);
        EXPECT_EQ(l.code, (row % 10 == 0 ? "f" : "r") + std::to_string(row));
    }
}

}  // namespace
