#pragma once
// A started workbench (no database) with scripted answers, a temporary folder for
// the sheets and templates a test writes, and helpers to read the tables back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "ScriptedPrompts.h"
#include "TableRows.h"
#include "app/workbench/Workbench.h"
#include "core/Cp950.h"
#include "core/Error.h"

namespace workbench_test {

namespace fs = std::filesystem;

// Every WorkbenchObserver notice and every display notice of the four tables, in
// order, so a test can tell what the window would have redrawn and when.
class EventLog : public workbench::WorkbenchObserver, public core::TableObserver {
public:
    std::vector<std::string> events;

    void sourcePathChanged() override { events.emplace_back("path"); }
    void sourceGridReplaced() override { events.emplace_back("grid"); }
    void commandPanelChanged() override { events.emplace_back("panel"); }
    void columnVisibilityChanged(core::Table& t) override { events.push_back("columns " + t.name()); }
    void recordAppended(int) override { events.emplace_back("appended"); }
    void recordStored(int) override { events.emplace_back("stored"); }
    void displaySuspended() override { events.emplace_back("suspended"); }
    void displayResumed() override { events.emplace_back("resumed"); }

    int count(const std::string& e) const { return static_cast<int>(std::count(events.begin(), events.end(), e)); }
};

class WorkbenchTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        std::replace(name.begin(), name.end(), '/', '_');  // parameterised names hold a "/"
        dir = fs::temp_directory_path() / ("itemfeed-wb-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        wb.createStagingTable();
        wb.setUpWorkingTables(prompts);
        ASSERT_TRUE(prompts.shown.empty());
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes a file into the temporary folder; returns its path.
    std::string write(const std::string& name, std::string_view bytes) {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }
    // Writes a CSV sheet and reads it through "讀取來源檔"; expects no message.
    void loadCsv(std::string_view csv, const std::string& name = "sheet.csv") {
        const std::string path = write(name, csv);
        prompts.fileNames.emplace_back(path);
        wb.readSourceSheet(prompts);
        ASSERT_TRUE(prompts.shown.size() == 1 && prompts.shown[0].kind == "open")
            << "unexpected message: " << Describe(prompts.shown.back());
        prompts.shown.clear();
    }
    // Makes target field `field` (position) and source column `col` current, then "關聯".
    void pair(int field, int col) {
        tables().gridCol.moveTo(field);
        if (col >= 0) {
            ASSERT_TRUE(wb.sheetLoading().selectSourceColumn(col));
        }
        wb.pairCurrentColumns(prompts);
    }
    void pairAllFifteen() {
        for (int p = 0; p < core::kStagingFieldCount; ++p) pair(p, p);
        ASSERT_EQ(tables().dataMaping.recordCount(), core::kStagingFieldCount);
    }

    core::WorkingTables& tables() { return wb.tables(); }
    static std::vector<std::string> Rows(const core::Table& t) { return testing_support::Rows(t); }
    static std::vector<std::string> Column(const core::Table& t, std::string_view field) {
        std::vector<std::string> out;
        out.reserve(static_cast<std::size_t>(t.displayRowCount()));
        const int index = t.fieldByName(field).index();
        for (int r = 0; r < t.displayRowCount(); ++r) out.push_back(t.textAt(r, index));
        return out;
    }
    static std::vector<std::string> Hidden(const core::Table& t) {
        std::vector<std::string> out;
        for (int f = 0; f < t.fieldCount(); ++f)
            if (!t.field(f).visible()) out.push_back(t.field(f).name());
        return out;
    }
    static std::string Describe(const testing_support::ScriptedPrompts::Shown& s) {
        return s.kind + ": " + core::cp950::ToUtf8(s.message);
    }
    std::vector<std::string> shownUtf8() const {
        std::vector<std::string> out;
        for (const auto& s : prompts.shown) out.push_back(Describe(s));
        return out;
    }

    fs::path dir;
    testing_support::ScriptedPrompts prompts;
    workbench::Workbench wb;
};

// The program's text for a UTF-8 literal.
inline std::string B5(std::string_view utf8) { return core::Big5(utf8); }

}  // namespace workbench_test
