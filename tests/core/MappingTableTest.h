#pragma once
// The fixture of the template file tests: a folder of the test's own and a mapping
// table (the content of a template) to fill pair by pair, save and read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "core/Table.h"
#include "core/WorkingTables.h"

class MappingTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::filesystem::temp_directory_path() /
              ("itemfeed-tpl-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        core::CreateMappingTable(map);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // One pair: Tar_Col, Tar_FiledName, Tar_DisplayName, Src_Col (none: no value),
    // Src_FiledName.
    void pair(int tar, const std::string& name, const std::string& label, std::optional<int> src,
              const std::string& title) {
        map.append();
        map.setInteger(map.field(0), tar);
        map.setString(map.field(1), name);
        map.setString(map.field(2), label);
        if (src) map.setInteger(map.field(3), *src);
        map.setString(map.field(4), title);
        map.post();
    }
    static std::string Read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void Write(const std::filesystem::path& p, std::string_view bytes) {
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    std::filesystem::path dir;
    core::Table map{"CDS_DataMaping"};
};
