#pragma once
// Helpers of the xlsx, ods and SpreadsheetML reader tests: zip archives written in
// memory with libzip, the grid as one UTF-8 text, and the expected files of the
// shared samples (expected/<file>.txt) put into our text rules.
#include <gtest/gtest.h>
#include <zip.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/Cp950.h"
#include "core/Error.h"
#include "core/Locale.h"
#include "core/Text.h"
#include "sheet/SheetBuilder.h"
#include "sheet/SourceGrid.h"

namespace zip_formats {

using Entries = std::vector<std::pair<std::string, std::string>>;

// A zip archive of `entries` (name, content), deflated unless `store`.
inline std::string MakeZip(const Entries& entries, bool store = false) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (target == nullptr) throw std::runtime_error("zip_source_buffer_create");
    zip_source_keep(target);
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("zip_open_from_source");
    for (const auto& [name, content] : entries) {
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) throw std::runtime_error("zip_file_add " + name);
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 9);
    }
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close");
    zip_source_open(target);
    zip_source_seek(target, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(target);
    zip_source_seek(target, 0, SEEK_SET);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    zip_source_read(target, bytes.data(), static_cast<zip_uint64_t>(size));
    zip_source_close(target);
    zip_source_free(target);
    zip_error_fini(&error);
    return bytes;
}

// Runs a reader and puts its sheet into a grid.
template <class Reader>
sheet::SourceGrid Read(Reader reader, std::string_view bytes) {
    sheet::SheetBuilder builder;
    reader(bytes, builder);
    sheet::SourceGrid grid;
    builder.finishInto(grid);
    return grid;
}

// The grid as UTF-8: cells joined by '|', rows by '\n'.
inline std::string GridText(const sheet::SourceGrid& grid) {
    std::string out;
    for (int r = 0; r < grid.RowCount(); ++r) {
        if (r > 0) out += '\n';
        for (int c = 0; c < grid.ColCount(); ++c) {
            if (c > 0) out += '|';
            out += core::cp950::ToUtf8(grid.Cell(c, r));
        }
    }
    return out;
}

// The message of the core::Error a call throws (UTF-8), or "no error".
template <class F>
std::string ErrorOf(F&& f) {
    try {
        f();
    } catch (const core::Error& e) {
        EXPECT_EQ(e.kind(), core::ErrorKind::OleException);
        return core::cp950::ToUtf8(e.what());
    }
    return "no error";
}

// Dates and numbers as these tests spell them: '.', '/', ':'.
class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = core::Locale();
        core::LocaleSettings plain;
        plain.decimalSeparator = '.';
        plain.dateSeparator = '/';
        plain.timeSeparator = ':';
        plain.thousandsSeparator = ',';
        core::SetLocaleSettings(plain);
    }
    void TearDown() override { core::SetLocaleSettings(saved_); }

private:
    core::LocaleSettings saved_;
};

// ---- the expected files of the shared samples ------------------------------

struct ExpectedCell {
    int row = 0, col = 0;
    std::string type, text;  // text: UTF-8, unescaped
};

struct ExpectedSheet {
    bool empty = false;               // used_range: empty
    int rows = 0, cols = 0;           // grid_size
    std::vector<ExpectedCell> cells;  // the first cells and the last one
};

inline std::string Unquote(const std::string& quoted) {
    std::string out;
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        char c = quoted[i];
        if (c == '\\' && i + 2 < quoted.size()) {
            const char n = quoted[++i];
            c = n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
        }
        out += c;
    }
    return out;
}

inline ExpectedSheet ReadExpected(const std::filesystem::path& file) {
    std::ifstream in(file);
    ExpectedSheet expected;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("used_range", 0) == 0 && line.find(": empty") != std::string::npos) expected.empty = true;
        if (line.rfind("grid_size: ", 0) == 0)
            std::sscanf(line.c_str(), "grid_size: %d rows x %d cols", &expected.rows, &expected.cols);
        std::vector<std::string> fields;
        std::stringstream s(line);
        std::string field;
        while (std::getline(s, field, '\t')) fields.push_back(field);
        std::size_t first = fields.size() == 6 && fields[0] == "last_cell" ? 1 : 0;
        if (fields.size() - first != 5 || fields[first + 4].empty() || fields[first + 4][0] != '"') continue;
        if (first == 0 && (fields[0].empty() || !std::isdigit(static_cast<unsigned char>(fields[0][0])))) continue;
        ExpectedCell cell;
        cell.row = std::atoi(fields[first].c_str());
        cell.col = std::atoi(fields[first + 1].c_str());
        cell.type = fields[first + 3];
        cell.text = Unquote(fields[first + 4]);
        expected.cells.push_back(cell);
    }
    return expected;
}

// The expected cell text under our rules, as CP950.
inline std::string OurText(const ExpectedCell& cell) {
    if (cell.type.rfind("error", 0) == 0) return {};
    if (cell.type == "number") return core::FloatText(std::strtod(cell.text.c_str(), nullptr));
    if (cell.type == "bool") return cell.text == "TRUE" ? "True" : "False";
    if (cell.type == "date") {
        core::Moment m;
        std::sscanf(cell.text.c_str(), "%d-%d-%d %d:%d:%d", &m.year, &m.month, &m.day, &m.hour, &m.minute, &m.second);
        std::string out = core::DateStamp(m);
        if (m.hour || m.minute || m.second) out += " " + core::TimeOfDayStamp(m);
        return out;
    }
    return core::cp950::FromUtf8(cell.text);
}

inline std::string FileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace zip_formats
