// The .xls reader over the shared sample files, compared with what an independent
// reader found in each (expected/<file>.txt): the used range's size, the first
// cells and the last one (which also shows the active sheet was read), and the
// number of value cells and of dates. Expected values are put into our text rules
// first: text to CP950, numbers as core::FloatText, ISO dates with the locale's
// separators, booleans "True"/"False"; error cells must stay empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Samples.h"
#include "core/Cp950.h"
#include "core/Error.h"
#include "core/Locale.h"
#include "core/Text.h"
#include "sheet/CellValues.h"
#include "sheet/Readers.h"
#include "sheet/SheetBuilder.h"
#include "sheet/SourceGrid.h"

namespace {

namespace fs = std::filesystem;

// Where our used range differs from the expected file's, and why. The expected files
// count value cells only; the used range also takes cells with formatting of their
// own.
struct Difference {
    const char* file;
    int extraTopRows;  // formatted blank rows above the first value row
    const char* why;
};
const Difference kDifferences[] = {
    {"poi_44235.xls", 1,
     "row 1 is a MULBLANK A1:H1 of formatted cells (bordered title row); the "
     "spreadsheet application's used range starts there, as DIMENSIONS says too"},
};

struct ExpectedCell {
    int row = 0, col = 0;
    std::string type, text;  // text: UTF-8 as the expected file has it
};

struct Expected {
    int rows = 0, cols = 0;
    int values = 0, dates = 0;
    std::vector<ExpectedCell> cells;
};

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void AppendUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A quoted text as the expected files write it (JSON string escapes).
std::string Unquote(const std::string& q) {
    std::string out;
    for (std::size_t i = 1; i + 1 < q.size(); ++i) {
        if (q[i] != '\\') {
            out += q[i];
            continue;
        }
        const char e = q[++i];
        switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'u': {
                char32_t c = static_cast<char32_t>(std::stoul(q.substr(i + 1, 4), nullptr, 16));
                i += 4;
                if (c >= 0xD800 && c < 0xDC00 && q.compare(i + 1, 2, "\\u") == 0) {
                    const auto low = static_cast<char32_t>(std::stoul(q.substr(i + 3, 4), nullptr, 16));
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    i += 6;
                }
                AppendUtf8(c, out);
                break;
            }
            default: out += e; break;
        }
    }
    return out;
}

Expected Parse(const std::string& text) {
    Expected x;
    std::istringstream in(text);
    std::string line;
    std::smatch m;
    const std::regex size(R"(^grid_size: (\d+) rows x (\d+) cols)");
    const std::regex counts(R"(^cell_counts: \{(.*)\})");
    const std::regex count(R"re("(\w+)": (\d+))re");
    const std::regex cell(R"(^(?:last_cell\t)?(\d+)\t(\d+)\t\w+\t(\w+)(?:\(skip\))?\t(".*")$)");
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, size)) {
            x.rows = std::stoi(m[1]);
            x.cols = std::stoi(m[2]);
        } else if (std::regex_search(line, m, counts)) {
            const std::string body = m[1];
            for (auto it = std::sregex_iterator(body.begin(), body.end(), count); it != std::sregex_iterator(); ++it) {
                const std::string kind = (*it)[1];
                const int n = std::stoi((*it)[2]);
                if (kind != "error") x.values += n;
                if (kind == "date") x.dates = n;
            }
        } else if (std::regex_match(line, m, cell)) {
            x.cells.push_back({std::stoi(m[1]), std::stoi(m[2]), m[3], Unquote(m[4])});
        }
    }
    return x;
}

// The expected cell in our text rules (locale: "." decimal, "/" date, ":" time).
std::string OurText(const ExpectedCell& c) {
    if (c.type == "text") {
        // As the program holds it: a text CP950 cannot hold is made Traditional whole.
        std::string held;
        sheet::AppendHeldCp950(held, c.text);
        return held;
    }
    if (c.type == "number") return core::FloatText(std::strtod(c.text.c_str(), nullptr));
    if (c.type == "bool") return c.text == "TRUE" ? "True" : "False";
    if (c.type == "date") {
        std::string d = c.text;
        for (std::size_t i = 0; i < d.size() && i < 10; ++i)
            if (d[i] == '-') d[i] = '/';
        return d;
    }
    return {};  // error: never written
}

// The .xls samples that have an expected file. Without the sample folder, one
// stand-in name, so that the test is still listed and skips, saying why.
std::vector<std::string> SampleFiles() {
    if (!testing_support::HaveSampleSheets()) return {"no_sample_folder"};
    const fs::path sheets = testing_support::SampleSheets();
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(sheets, ec))
        if (e.path().extension() == ".xls" && fs::exists(sheets / "expected" / (e.path().filename().string() + ".txt")))
            out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class XlsSample : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { core::SetLocaleSettings(core::LocaleSettings{}); }
};

TEST_P(XlsSample, ReadsAsTheIndependentReaderFoundIt) {
    ITEMFEED_REQUIRE_SAMPLES();
    const fs::path sheets = testing_support::SampleSheets();
    const std::string file = GetParam();
    const Expected x = Parse(ReadFile(sheets / "expected" / (file + ".txt")));
    ASSERT_GT(x.rows, 0);
    ASSERT_FALSE(x.cells.empty());

    int top = 0;
    for (const Difference& d : kDifferences)
        if (file == d.file) top = d.extraTopRows;

    sheet::SheetBuilder builder;
    sheet::ReadXls(ReadFile(sheets / file), builder);
    sheet::SourceGrid grid;
    builder.finish(grid);

    EXPECT_EQ(grid.RowCount(), x.rows + top);
    EXPECT_EQ(grid.ColCount(), x.cols);
    for (const ExpectedCell& c : x.cells)
        EXPECT_EQ(grid.Cell(c.col, c.row + top), OurText(c))
            << "grid row " << c.row << ", column " << c.col << " (" << c.type << ")";

    int values = 0, dates = 0;
    const std::regex date(R"(^\d{4}/\d{2}/\d{2}( \d{2}:\d{2}:\d{2})?$)");
    for (int r = 0; r < grid.RowCount(); ++r)
        for (int col = 0; col < grid.ColCount(); ++col) {
            const std::string cell(grid.Cell(col, r));
            if (cell.empty()) continue;
            ++values;
            if (std::regex_match(cell, date)) ++dates;
        }
    EXPECT_EQ(values, x.values);
    EXPECT_EQ(dates, x.dates);
}

INSTANTIATE_TEST_SUITE_P(Shared, XlsSample, ::testing::ValuesIn(SampleFiles()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                             std::string name = param.param;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
