/*
 * Tests config::load_config: which config.ini contents turn logging on, and what it prints to
 * standard error when the file or its folder cannot be used. Each parameterized case writes or
 * omits the file in a fresh folder and presets enabled to the opposite of the expected value, so a
 * load that changes nothing fails. It then captures standard error and full-matches it against a
 * regex. The other tests cover a directory in the file's place, a failing status query, a failing
 * folder lookup and a relative XDG_CONFIG_HOME.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "config.h"
#include "test_env.h"

namespace {

struct config_case {
    const char* label;
    const char* content; // nullptr: no config.ini at all
    bool enabled;
    const char* stderr_pattern; // empty: nothing on standard error
};

std::ostream& operator<<(std::ostream& os, const config_case& c)
{
    return os << c.label;
}

class config_file : public testing::TestWithParam<config_case> {};

TEST_P(config_file, decides_logging_and_reports_problems)
{
    const auto& c = GetParam();
    testenv::config_folder home;
    if (c.content)
        testenv::write_config(home.path(), c.content);

    config::config_instance().logging.enabled = !c.enabled;
    testing::internal::CaptureStderr();
    config::load_config();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(config::config_instance().logging.enabled, c.enabled);
    // An empty pattern means no output at all is expected. It is tested by its first character,
    // since every case gives a pattern, at least an empty one.
    if (*c.stderr_pattern == '\0')
        EXPECT_EQ(err, "");
    else
        EXPECT_TRUE(std::regex_match(err, std::regex(c.stderr_pattern))) << err;
}

// "config \(\d+\) populate \| exception \| what\(\): <path>(<line>): <text>\n"
#ifdef _WIN32
#define INI_ERROR(line, text)                                                                                            \
    R"(config \([0-9]+\) populate \| exception \| what\(\): [A-Z]:\\.*\\Valmorex\\Tessarine Marlox\\config\.ini\()" line \
    R"(\): )" text "\n"
#else
// Builds a full-match regex by joining string literals: the path prefix, the line number between
// the parentheses, then ": ", the text and a newline. For example, INI_ERROR("4", "duplicate key
// name") matches ".../config.ini(4): duplicate key name" followed by a newline.
#define INI_ERROR(line, text)                                                                                  \
    R"(config \([0-9]+\) populate \| exception \| what\(\): /.*/Valmorex/Tessarine Marlox/config\.ini\()" line \
    R"(\): )" text "\n"
#endif

// Logging goes on only for a value of 1 or lower-case true, under the exact section name logging
// and the exact key enabled. Blanks around names and values are allowed, but another case, a
// trailing comment or another value leaves logging off. A parse error anywhere also leaves it off,
// even after a valid enabled line.
const config_case cases[] = {
    {"no_file", nullptr, false, ""},
    {"value_1", "[logging]\nenabled=1\n", true, ""},
    {"value_true_blanks", "  [logging]  \n  enabled  =  true  \n", true, ""},
    {"value_0", "[logging]\nenabled = 0\n", false, ""},
    {"value_false", "[logging]\nenabled = false\n", false, ""},
    {"upper_case_TRUE", "[logging]\nenabled = TRUE\n", false, ""},
    {"yes", "[logging]\nenabled = yes\n", false, ""},
    {"two", "[logging]\nenabled = 2\n", false, ""},
    {"empty_value", "[logging]\nenabled =\n", false, ""},
    {"trailing_comment", "[logging]\nenabled = 1 ; on\n", false, ""},
    {"section_case", "[Logging]\nenabled = 1\n", false, ""},
    {"key_case", "[logging]\nEnabled = 1\n", false, ""},
    {"dotted_top_level_key", "logging.enabled = 1\n", false, ""},
    {"comment_hash", "[logging]\n# enabled = 1\n", false, ""},
    {"comment_semicolon", "[logging]\n; enabled = 1\n", false, ""},
    {"other_section", "[other]\nenabled = 1\n", false, ""},
    {"no_equals_after_valid", "[logging]\nenabled = 1\n[x]\njunk\n", false,
     INI_ERROR("4", "'=' character not found in line")},
    {"duplicate_key_after_valid", "[logging]\nenabled = 1\nenabled = 1\n", false,
     INI_ERROR("3", "duplicate key name")},
    {"duplicate_section", "[logging]\nenabled = 1\n[logging]\n", false,
     INI_ERROR("3", "duplicate section name")},
    {"unmatched_bracket", "[logging\nenabled = 1\n", false, INI_ERROR("1", "unmatched '\\['")},
    {"key_expected", "[logging]\n= 1\n", false, INI_ERROR("2", "key expected")},
};

INSTANTIATE_TEST_SUITE_P(cases, config_file, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(config, a_directory_named_config_ini_is_no_file)
{
    testenv::config_folder home;
    // The directory takes exactly the path where the file would be read, the same path that
    // INI_ERROR expects.
    std::filesystem::create_directories(home.path() / "Valmorex" / "Tessarine Marlox" /
                                        "config.ini");

    testing::internal::CaptureStderr();
    config::load_config();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(config::config_instance().logging.enabled);
}

TEST(config, a_failing_status_query_is_reported_with_status_and_path)
{
#ifdef _WIN32
    GTEST_SKIP()
        << "the per-user folder comes from SHGetFolderPathA, which no test can point at a path "
           "whose status query fails";
#endif
    // A folder name longer than the file system allows fails the status
    // query with ENAMETOOLONG, which is no "does not exist".
    testenv::temp_dir home;
    const std::string long_name(300, 'x');
    testenv::scoped_env xdg("XDG_CONFIG_HOME", (home.path() / long_name).string());
    // The flag is preset to true so the test shows that a failed load turns logging off.
    config::config_instance().logging.enabled = true;

    testing::internal::CaptureStderr();
    config::load_config();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(config::config_instance().logging.enabled);
    EXPECT_TRUE(std::regex_match(
        err,
        std::regex(
            R"(config \([0-9]+\) populate \| exception \| what\(\): .*status.*config\.ini.*\n)")))
        << err;
}

TEST(config, no_folder_lookup_is_reported)
{
#ifdef _WIN32
    GTEST_SKIP() << "SHGetFolderPathA(CSIDL_LOCAL_APPDATA) cannot be made to fail from a test";
#endif
    // With both variables unset there is no per-user folder to find. The expected text still names
    // SHGetFolderPathA, though this test runs only outside Windows.
    testenv::scoped_env xdg("XDG_CONFIG_HOME", std::nullopt);
    testenv::scoped_env home("HOME", std::nullopt);
    config::config_instance().logging.enabled = true;

    testing::internal::CaptureStderr();
    config::load_config();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(config::config_instance().logging.enabled);
    EXPECT_TRUE(std::regex_match(
        err,
        std::regex(
            R"(config \([0-9]+\) populate \| exception \| what\(\): SHGetFolderPathA\(\.\.\., CSIDL_LOCAL_APPDATA, \.\.\.\) failed\n)")))
        << err;
}

TEST(config, relative_xdg_config_home_falls_back_to_home)
{
#ifdef _WIN32
    GTEST_SKIP() << "XDG_CONFIG_HOME and HOME choose the per-user folder on Linux only";
#endif
    testenv::temp_dir home;
    // A relative XDG_CONFIG_HOME is not used, so the file is read from $HOME/.config, where
    // logging_on was written.
    testenv::scoped_env xdg("XDG_CONFIG_HOME", "relative/path");
    testenv::scoped_env home_env("HOME", home.path().string());
    testenv::write_config(home.path() / ".config", testenv::logging_on);

    config::load_config();
    EXPECT_TRUE(config::config_instance().logging.enabled);
}

} // namespace
