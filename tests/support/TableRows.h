#pragma once
// A table's rows as "a|b|c" lines of their texts (the pending new record last), so
// tests compare whole tables in one expectation.
#include <string>
#include <vector>

#include "core/Table.h"

namespace testing_support {

inline std::vector<std::string> Rows(const core::Table& t) {
    std::vector<std::string> out;
    for (int r = 0; r < t.displayRowCount(); ++r) {
        std::string line;
        for (int f = 0; f < t.fieldCount(); ++f) line += (f ? "|" : "") + t.textAt(r, f);
        out.push_back(line);
    }
    return out;
}

}  // namespace testing_support
