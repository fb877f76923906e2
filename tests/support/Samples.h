#pragma once
// The shared sample files (real supplier-like sheets from public test corpora, with
// the expected files that list what each holds). They live beside the clone, not in
// it; a test that needs them starts with ITEMFEED_REQUIRE_SAMPLES(), which skips it,
// saying why, on a machine without the folder. This is the one way a test is made
// optional: it is always compiled and always listed, and a skip names its reason.
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

namespace testing_support {

// The folder of the sample sheets (ITEMFEED_SAMPLES_DIR/sheets).
inline std::filesystem::path SampleSheets() { return std::filesystem::path(ITEMFEED_SAMPLES_DIR) / "sheets"; }

inline bool HaveSampleSheets() {
    std::error_code ec;
    return std::filesystem::is_directory(SampleSheets(), ec);
}

}  // namespace testing_support

// Skips the running test when the shared samples are not beside the clone.
#define ITEMFEED_REQUIRE_SAMPLES()                                                                             \
    do {                                                                                                       \
        if (!::testing_support::HaveSampleSheets())                                                            \
            GTEST_SKIP() << "the shared sample folder " << ::testing_support::SampleSheets() << " is missing"; \
    } while (false)
