// The provreg program, run as a child process against a temporary store.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/bcrypt_registration.h"
#include "provreg_expected_output.h"
#include "test_env.h"

namespace {

using provreg_test::child_result;
using provreg_test::run_child;

using provreg_expected::cli_case;
using provreg_expected::cli_table;
using provreg_expected::provider;
using provreg_expected::unrecognized;
using provreg_expected::usage;
// provreg prints statuses as signed decimals, so expected stderr uses these forms.
const std::string not_found = "-1073741275";     // STATUS_NOT_FOUND
const std::string access_denied = "-1073741790"; // STATUS_ACCESS_DENIED

// A temporary store, named to the child by TESSARINE_CNG_CONFIG and to the
// in-process store functions by the same variable.
class provreg_cli : public ::testing::Test {
protected:
    testenv::temp_dir dir;
    std::filesystem::path store = dir.path() / "cng-providers.conf";
    testenv::scoped_env store_env{"TESSARINE_CNG_CONFIG", store.string()};

    // The child gets the store path from the member at call time, so reassigning store in a test
    // moves only the child's store, not store_env.
    child_result provreg(const std::vector<std::string>& args)
    {
        return run_child(PROVREG_PATH, args, {{"TESSARINE_CNG_CONFIG", store.string()}});
    }

    // All three results are checked, so any extra output fails the test.
    void expect(const child_result& r, int exit_code, const std::string& out,
                const std::string& err)
    {
        EXPECT_EQ(r.exit_code, exit_code);
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, err);
    }

    // Numbering starts at 1; for {"A","B"}, the output is the header, then "1) A", then "2) B",
    // each on its own line.
    std::string enum_output(const std::vector<std::string>& names)
    {
        std::string out = "registered CNG providers:\n";
        for (std::size_t i = 0; i < names.size(); ++i)
            out += std::to_string(i + 1) + ") " + names[i] + '\n';
        return out;
    }
};

// Registers a provider straight in the store, without a function entry.
void register_bare(const std::u16string& name)
{
    std::u16string image = u"lib.so";
    CRYPT_IMAGE_REG um{image.data(), 0, nullptr};
    CRYPT_PROVIDER_REG reg{0, nullptr, &um, nullptr};
    // In a void helper, ASSERT_EQ only returns from this function on failure; the calling test
    // goes on.
    ASSERT_EQ(BCryptRegisterProvider(name.c_str(), 0, &reg), STATUS_SUCCESS);
}

class provreg_cli_table : public provreg_cli, public ::testing::WithParamInterface<cli_case> {};

TEST_P(provreg_cli_table, writes_exactly_the_expected_streams)
{
    const cli_case& c = GetParam();
    expect(provreg(c.args), c.exit_code, c.out, c.err);
}

// The non-ASCII argument shows up unchanged in the error text; unreg on an empty store fails at
// its first step, and enum on an empty store prints only the header.
INSTANTIATE_TEST_SUITE_P(provreg, provreg_cli_table,
                         ::testing::ValuesIn(cli_table({
                             {"non_ascii_bytes_unchanged",
                              {"r\xC3\xA9g"},
                              1,
                              usage("provreg"),
                              unrecognized("r\xC3\xA9g")},
                             {"reg", {"reg"}, 0, "", ""},
                             {"unreg_unregistered",
                              {"unreg"},
                              1,
                              "",
                              "BCryptRemoveContextFunctionProvider failed | returned " + not_found +
                                  "\n"},
                             {"enum_empty", {"enum"}, 0, "registered CNG providers:\n", ""},
                         })),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(provreg_cli, command_line_errors_leave_the_store_alone)
{
    // Two arguments, and a command with a trailing space, are both rejected; exit codes are not
    // checked here, only that no store appears.
    provreg({"reg", "unreg"});
    provreg({"reg "});
    EXPECT_FALSE(std::filesystem::exists(store));
}

struct program_case {
    const char* label;
    const char* argv0;
    const char* shown;

    // Test output shows only the label.
    friend void PrintTo(const program_case& c, std::ostream* os) { *os << c.label; }
};

class provreg_program_name : public provreg_cli,
                             public ::testing::WithParamInterface<program_case> {};

TEST_P(provreg_program_name, usage_shows_argv0_after_its_last_slash)
{
    // Only argv[0] changes; the child inherits the fixture's environment.
    auto r = run_child(PROVREG_PATH, {"help"}, {}, GetParam().argv0);
    // Only '/' separates path parts: "./bin/provreg-1.0" shows "provreg-1.0", while a backslash
    // path is shown whole.
    expect(r, 0, usage(GetParam().shown), "");
}

INSTANTIATE_TEST_SUITE_P(
    provreg, provreg_program_name,
    ::testing::Values(program_case{"absolute_path", "/opt/tools/provreg", "provreg"},
                      program_case{"bare_name", "provreg", "provreg"},
                      program_case{"relative_path", "./bin/provreg-1.0", "provreg-1.0"},
                      program_case{"backslash_is_no_separator", "C:\\tools\\provreg.exe",
                                   "C:\\tools\\provreg.exe"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(provreg_cli, reg_enum_unreg_round_trip)
{
    expect(provreg({"reg"}), 0, "", "");
    expect(provreg({"enum"}), 0, enum_output({provider}), "");
    expect(provreg({"unreg"}), 0, "", "");
    expect(provreg({"enum"}), 0, enum_output({}), "");
}

TEST_F(provreg_cli, reg_twice_overwrites_the_registration)
{
    expect(provreg({"reg"}), 0, "", "");
    const std::string first = [&] {
        std::ifstream in(store);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    expect(provreg({"reg"}), 0, "", "");
    std::ifstream in(store);
    // A second reg leaves the store byte for byte identical.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), first);
    expect(provreg({"enum"}), 0, enum_output({provider}), "");
    // One unreg undoes both: nothing was registered twice.
    expect(provreg({"unreg"}), 0, "", "");
    expect(provreg({"enum"}), 0, enum_output({}), "");
}

TEST_F(provreg_cli, enum_numbers_every_provider_in_store_order)
{
    std::vector<std::string> names;
    // Ten providers push the numbering to two digits, which checks the "10) " and later prefixes.
    for (int i = 1; i <= 10; ++i) {
        std::string n = "Provider " + std::to_string(i);
        // n is pure ASCII, so widening each char to char16_t is exact.
        register_bare(std::u16string(n.begin(), n.end()));
        names.push_back(n);
    }
    register_bare(u"Pr\u00FCfanbieter \U0001F511");
    // The UTF-16 name is expected back as UTF-8 bytes in the listing.
    names.push_back("Pr\xC3\xBC"
                    "fanbieter \xF0\x9F\x94\x91");
    expect(provreg({"reg"}), 0, "", "");
    names.push_back(provider);
    // The listing keeps registration order, with reg's provider last.
    expect(provreg({"enum"}), 0, enum_output(names), "");
}

TEST_F(provreg_cli, unreg_without_function_entry_fails_first_and_keeps_the_provider)
{
    // This is the same name provreg uses, but registered without a function entry.
    register_bare(u"Valmorex Tessarine Marlox Key Storage Provider");
    // The failing first step stops unreg before it removes the provider.
    expect(provreg({"unreg"}), 1, "",
           "BCryptRemoveContextFunctionProvider failed | returned " + not_found + "\n");
    expect(provreg({"enum"}), 0, enum_output({provider}), "");
}

TEST_F(provreg_cli, unreg_reports_a_failed_second_step)
{
    expect(provreg({"reg"}), 0, "", "");
    // The provider is removed in-process, so unreg's first step succeeds and only the second one
    // fails.
    ASSERT_EQ(BCryptUnregisterProvider(u"Valmorex Tessarine Marlox Key Storage Provider"),
              STATUS_SUCCESS);
    expect(provreg({"unreg"}), 1, "",
           "BCryptUnregisterProvider failed | returned " + not_found + "\n");
}

TEST_F(provreg_cli, store_that_cannot_be_written)
{
    // Root writes everywhere: a store below a regular file cannot be written.
    const auto blocker = dir.path() / "not-a-folder";
    std::ofstream(blocker) << "x";
    // Only the child sees this path; in-process calls keep the old one.
    store = blocker / "cng-providers.conf";
    expect(provreg({"reg"}), 1, "",
           "BCryptRegisterProvider failed | returned " + access_denied + "\n");
    // An unreachable store reads as empty.
    expect(provreg({"enum"}), 0, enum_output({}), "");
    // unreg fails at its first step with not found, not access denied.
    expect(provreg({"unreg"}), 1, "",
           "BCryptRemoveContextFunctionProvider failed | returned " + not_found + "\n");
}

TEST_F(provreg_cli, store_that_is_no_regular_file_fails_enum)
{
    std::filesystem::create_directory(store);
    // A directory at the store path is reported as access denied.
    expect(provreg({"enum"}), 1, "",
           "BCryptEnumRegisteredProviders failed | returned " + access_denied + "\n");
    std::filesystem::remove(store);
    // A FIFO with no writer would block a plain open for ever.
    ASSERT_EQ(run_child("/usr/bin/mkfifo", {store.string()}).exit_code, 0);
    // The call returns access denied instead of waiting for a writer.
    expect(provreg({"enum"}), 1, "",
           "BCryptEnumRegisteredProviders failed | returned " + access_denied + "\n");
    expect(provreg({"reg"}), 1, "",
           "BCryptRegisterProvider failed | returned " + access_denied + "\n");
}

TEST_F(provreg_cli, corrupt_store_fails_and_is_kept)
{
    const std::string text = "provider \"unterminated\n";
    std::ofstream(store) << text;
    const std::string corrupt = "-1073741566"; // STATUS_FILE_CORRUPT_ERROR
    expect(provreg({"enum"}), 1, "",
           "BCryptEnumRegisteredProviders failed | returned " + corrupt + "\n");
    expect(provreg({"reg"}), 1, "", "BCryptRegisterProvider failed | returned " + corrupt + "\n");
    std::ifstream in(store);
    // The failed reg left the file unchanged.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
}

} // namespace
