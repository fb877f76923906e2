// The locale settings: single ASCII punctuation bytes taken from the C library's
// locale, the defaults otherwise, and the rules that use them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/Locale.h"
#include "core/Text.h"

namespace {

// Three kinds of process-wide state change here: the core settings, the C library's locale and two
// environment variables. TearDown undoes them all, so tests that share a process do not see each
// other's locale.
class LocaleTest : public ::testing::Test {
protected:
    void SetUp() override {
        core::SetLocaleSettings({});
        for (const char* name : {"LC_ALL", "LOCPATH"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        core::SetLocaleSettings({});
        std::setlocale(LC_ALL, "C");
    }

private:
    // The former value of each variable; nullopt means it was unset and must be unset again, since
    // restoring an empty string would leave a variable behind that was not there.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The result is the whole literal text between the first conversion and the second: "%d. %m. %Y"
// gives ". " with its space. Flags and modifiers belong to the conversion ("%-d", "%Od"), a
// composite counts as its expansion ("%D" is "%m/%d/%y", so "/"), and "%%" is no field, so
// "%%%d-%m" gives "-". With fewer than two fields the result is empty.
TEST_F(LocaleTest, FirstFieldSeparatorOfStrftimeFormats) {
    struct Case {
        const char* format;
        const char* expected;
    } cases[] = {
        {"%m/%d/%y", "/"},
        {"%d.%m.%Y", "."},
        {"%Y-%m-%d", "-"},
        {"%-d.%-m.%Y", "."},
        {"%e/%m/%Y", "/"},
        {"%Od/%Om", "/"},
        {"%d. %m. %Y", ". "},
        {"%Y年%m月%d日", "年"},
        {"%D", "/"},
        {"%F", "-"},
        {"%T", ":"},
        {"%R", ":"},
        {"%r", ":"},
        {"%H:%M:%S", ":"},
        {"%H時%M分%S秒", "時"},
        {"%%%d-%m", "-"},
        {"%Y", ""},
        {"", ""},
        {"plain", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(core::FirstFieldSeparator(c.format), c.expected) << c.format;
}

// Each of the four texts is judged by itself, so an unusable one does not spoil the others. ". "
// has two bytes, and a blank, letter or digit is no punctuation, so these give the default. The
// thousands default is ',' even when the decimal separator is a comma too, as the row with
// "%H.%M.%S" shows.
TEST_F(LocaleTest, SettingsAreSingleAsciiPunctuationBytesOrTheDefaults) {
    struct Case {
        const char *decimal, *thousands, *date, *time;
        char expectDecimal, expectThousands, expectDate, expectTime;
    } cases[] = {
        {".", "", "%m/%d/%y", "%H:%M:%S", '.', ',', '/', ':'},           // C
        {",", ".", "%d.%m.%Y", "%T", ',', '.', '.', ':'},                // de_DE
        {".", ",", "%Y年%m月%d日", "%H時%M分%S秒", '.', ',', '/', ':'},  // zh_TW (UTF-8)
        {",", "\u202F", "%d/%m/%Y", "%T", ',', '.', '/', ':'},           // fr_FR: a grouping byte that is no byte
        {",", "", "%Y-%m-%d", "%H.%M.%S", ',', '.', '-', '.'},
        {"\u066B", "\u066C", "%d %b %Y", "%I %p", '.', ',', '/', ':'},  // nothing usable
        {"", "", "", "", '.', ',', '/', ':'},
        {".", ".", "%d. %m. %Y", "%H %M", '.', ',', '/', ':'},
        {"a", "1", "%dx%m", "%H0%M", '.', ',', '/', ':'},  // letters, digits
    };
    for (const auto& c : cases) {
        const core::LocaleSettings s = core::SettingsFromLocaleTexts(c.decimal, c.thousands, c.date, c.time);
        EXPECT_EQ(s.decimalSeparator, c.expectDecimal) << c.date;
        EXPECT_EQ(s.thousandsSeparator, c.expectThousands) << c.date;
        EXPECT_EQ(s.dateSeparator, c.expectDate) << c.date;
        EXPECT_EQ(s.timeSeparator, c.expectTime) << c.time;
    }
}

TEST_F(LocaleTest, SettingsStayUntilReplaced) {
    core::LocaleSettings s;
    s.decimalSeparator = ',';
    s.dateSeparator = '.';
    s.timeSeparator = '-';
    s.thousandsSeparator = ' ';
    core::SetLocaleSettings(s);
    EXPECT_EQ(core::Locale().decimalSeparator, ',');
    EXPECT_EQ(core::Locale().dateSeparator, '.');
    EXPECT_EQ(core::Locale().timeSeparator, '-');
    // ToNumber and FloatText share the decimal separator, so a text made under one setting is no
    // number under another: "1,25" is 1.25 here and yields 0 once '.' is back.
    EXPECT_EQ(core::ToNumber("1,25", 0), 1.25);
    EXPECT_EQ(core::FloatText(1.25), "1,25");
    EXPECT_EQ(core::DateStamp({2024, 5, 7, 1, 2, 3, 0}), "2024.05.07");
    EXPECT_EQ(core::TimeOfDayStamp({2024, 5, 7, 1, 2, 3, 0}), "01-02-03");
    core::SetLocaleSettings({});
    EXPECT_EQ(core::ToNumber("1,25", 0), 0);
    EXPECT_EQ(core::FloatText(1.25), "1.25");
}

// Real glibc locales. Each test runs in its own process under ctest, so LOCPATH
// and LC_ALL can be set freely. A locale that the machine lacks is compiled once
// into the build folder with localedef (about a second), else the test is skipped.
class LocaleSystemTest : public LocaleTest {
protected:
    // Makes the named locale the one that ReadLocaleSettings finds through the environment, while
    // the C library itself stays in "C": the setlocale call is only a probe and is undone at once.
    // Returns false, with the environment untouched, when the locale is neither installed nor can
    // be compiled.
    static bool UseLocale(const std::string& name, const std::string& source, const std::string& charmap) {
        if (std::setlocale(LC_ALL, name.c_str()) != nullptr) {
            std::setlocale(LC_ALL, "C");
            setenv("LC_ALL", name.c_str(), 1);
            return true;
        }
        namespace fs = std::filesystem;
        const fs::path dir = fs::path(ITEMFEED_BINARY_DIR) / "test-locales";
        const fs::path target = dir / name;
        std::error_code ec;
        // LC_TIME in the target folder stands for a locale finished earlier. The process id in the
        // scratch name keeps processes that compile at the same time apart, and the rename puts
        // the folder in place in one step, so none meets a half-written one.
        if (!fs::exists(target / "LC_TIME", ec)) {
            fs::create_directories(dir, ec);
            const fs::path scratch = dir / (name + ".tmp" + std::to_string(getpid()));
            const std::string command =
                "localedef -i " + source + " -f " + charmap + " '" + scratch.string() + "' >/dev/null 2>&1";
            const int status = std::system(command.c_str());
            // The exit code of localedef is not looked at; what counts is that the shell ended
            // normally and LC_TIME was written.
            if (status == -1 || !WIFEXITED(status) || !fs::exists(scratch / "LC_TIME", ec)) {
                fs::remove_all(scratch, ec);
                return false;
            }
            fs::rename(scratch, target, ec);  // another test process may have won
            // After a successful rename this finds nothing; after a lost race it clears the spare
            // copy.
            fs::remove_all(scratch, ec);
        }
        setenv("LOCPATH", dir.c_str(), 1);
        setenv("LC_ALL", name.c_str(), 1);
        return true;
    }
};

TEST_F(LocaleSystemTest, GermanLocaleGivesDecimalCommaAndDottedDates) {
    if (!UseLocale("de_DE.ISO-8859-1", "de_DE", "ISO-8859-1"))
        GTEST_SKIP() << "de_DE locale neither installed nor buildable with localedef";
    core::ReadLocaleSettings();
    EXPECT_EQ(core::Locale().decimalSeparator, ',');
    EXPECT_EQ(core::Locale().thousandsSeparator, '.');
    EXPECT_EQ(core::Locale().dateSeparator, '.');
    EXPECT_EQ(core::Locale().timeSeparator, ':');
    EXPECT_EQ(core::ToNumber("12,5", 0), 12.5);
    EXPECT_EQ(core::FloatText(1.5e-5), "1,5E-5");
    // The C library's own number form stays "C" for everything beneath us.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", 12.5);
    EXPECT_STREQ(buf, "12.5");
    EXPECT_EQ(std::strtod("12.5", nullptr), 12.5);
}

TEST_F(LocaleSystemTest, TaiwanLocaleFallsBackToDefaultSeparators) {
    // zh_TW writes dates as "%Y年%m月%d日": the separator is a Chinese character.
    if (!UseLocale("zh_TW.BIG5", "zh_TW", "BIG5"))
        GTEST_SKIP() << "zh_TW locale neither installed nor buildable with localedef";
    // All four values differ from the defaults, so the checks prove that the read writes the
    // defaults and does not merely leave old settings in place.
    core::SetLocaleSettings({',', '-', '.', ' '});
    core::ReadLocaleSettings();
    EXPECT_EQ(core::Locale().decimalSeparator, '.');
    EXPECT_EQ(core::Locale().thousandsSeparator, ',');
    EXPECT_EQ(core::Locale().dateSeparator, '/');
    EXPECT_EQ(core::Locale().timeSeparator, ':');
    EXPECT_EQ(core::DateStamp({2024, 5, 7, 0, 0, 0, 0}), "2024/05/07");
}

TEST_F(LocaleSystemTest, SettingsAreReadAgainOnDemand) {
    if (!UseLocale("de_DE.ISO-8859-1", "de_DE", "ISO-8859-1"))
        GTEST_SKIP() << "de_DE locale neither installed nor buildable with localedef";
    core::ReadLocaleSettings();
    EXPECT_EQ(core::Locale().decimalSeparator, ',');
    // A value kept from the first read would show below as a comma or a dot.
    setenv("LC_ALL", "C", 1);
    core::ReadLocaleSettings();
    EXPECT_EQ(core::Locale().decimalSeparator, '.');
    EXPECT_EQ(core::Locale().dateSeparator, '/');
    EXPECT_EQ(core::Locale().timeSeparator, ':');
}

}  // namespace
