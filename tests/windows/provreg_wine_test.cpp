// provreg.exe under Wine: its command line, byte for byte as on Linux, and
// what Wine's bcrypt.dll answers to the three commands.
//
// Wine's bcrypt (Wine 8) does not keep a registration:
// - BCryptRegisterProvider and BCryptAddContextFunctionProvider return
//   success and store nothing;
// - BCryptRemoveContextFunctionProvider returns STATUS_NOT_IMPLEMENTED, so
//   unreg stops at its first call;
// - BCryptEnumRegisteredProviders is not implemented at all: calling it ends
//   the process.
// So reg, unreg and enum prove here the calls made and the statuses printed,
// not a registration that CNG would see.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "provreg_expected_output.h"
#include "windows_child_process.h"

namespace {

using provreg_expected::cli_case;
using provreg_expected::cli_table;
using provreg_expected::unrecognized;
using provreg_expected::usage;
const std::string not_implemented = "-1073741822"; // STATUS_NOT_IMPLEMENTED

std::filesystem::path provreg_exe()
{
    return windows_child::own_folder() / "provreg.exe";
}

windows_child::result provreg(const std::vector<std::string>& args,
                              const std::string& argv0 = "provreg")
{
    return windows_child::run(provreg_exe(), argv0, args);
}

// The C runtime writes the console streams in text mode, where each '\n'
// leaves as "\r\n": the one byte in which a Windows console program differs.
std::string text_mode(const std::string& text)
{
    std::string crlf;
    for (const char c : text) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    return crlf;
}

// out and err as the Linux table has them.
void expect(const windows_child::result& r, unsigned long exit_code, const std::string& out,
            const std::string& err)
{
    EXPECT_EQ(r.exit_code, exit_code);
    EXPECT_EQ(r.out, text_mode(out));
    EXPECT_EQ(r.err, text_mode(err));
}

class provreg_wine_table : public testing::TestWithParam<cli_case> {};

TEST_P(provreg_wine_table, writes_exactly_the_expected_streams)
{
    const cli_case& c = GetParam();
    expect(provreg(c.args), c.exit_code, c.out, c.err);
}

// The command-line rows of the Linux table; "reg" and "unreg" give what
// Wine's bcrypt answers.
INSTANTIATE_TEST_SUITE_P(provreg, provreg_wine_table,
                         testing::ValuesIn(cli_table({
                             // Wine stores nothing but says it did.
                             {"reg", {"reg"}, 0, "", ""},
                             {"unreg",
                              {"unreg"},
                              1,
                              "",
                              "BCryptRemoveContextFunctionProvider failed | returned " +
                                  not_implemented + "\n"},
                         })),
                         [](const auto& info) { return std::string(info.param.name); });

// provreg takes its argument as the C runtime hands it over, in the ANSI
// code page, and writes it back unchanged: "rég" in that code page.
TEST(provreg_wine, non_ascii_bytes_come_back_unchanged)
{
    const unsigned acp = GetACP();
    std::string arg;
    if (acp == CP_UTF8)
        arg = "r\xC3\xA9g";
    else if (acp == 1252)
        arg = "r\xE9g";
    else
        GTEST_SKIP() << "ANSI code page " << acp << " has no test text here";
    expect(provreg({arg}), 1, usage("provreg"), unrecognized(arg));
}

struct program_case {
    const char* label;
    const char* argv0;
    const char* shown;

    friend void PrintTo(const program_case& c, std::ostream* os) { *os << c.label; }
};

class provreg_wine_program_name : public testing::TestWithParam<program_case> {};

TEST_P(provreg_wine_program_name, usage_shows_argv0_after_its_last_backslash)
{
    expect(provreg({"help"}, GetParam().argv0), 0, usage(GetParam().shown), "");
}

INSTANTIATE_TEST_SUITE_P(
    provreg, provreg_wine_program_name,
    testing::Values(program_case{"absolute_path", "C:\\tools\\provreg.exe", "provreg.exe"},
                    program_case{"bare_name", "provreg", "provreg"},
                    program_case{"relative_path", "bin\\provreg-1.0.exe", "provreg-1.0.exe"},
                    program_case{"slash_is_no_separator", "./bin/provreg", "./bin/provreg"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(provreg_wine, reg_does_not_make_unreg_succeed_under_wine)
{
    // Were the registration kept, unreg would now get past its first call.
    expect(provreg({"reg"}), 0, "", "");
    expect(provreg({"unreg"}), 1, "",
           "BCryptRemoveContextFunctionProvider failed | returned " + not_implemented + "\n");
}

TEST(provreg_wine, enum_ends_in_wines_missing_function_before_printing)
{
    // Wine raises its stub exception and its debugger writes a crash report
    // naming the function on the child's stdout; provreg prints nothing.
    const unsigned long wine_stub_exception = 0x80000100;
    const auto r = provreg({"enum"});
    EXPECT_EQ(r.exit_code, wine_stub_exception);
    EXPECT_EQ(r.out.find("registered CNG providers:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("unimplemented function bcrypt.dll.BCryptEnumRegisteredProviders"),
              std::string::npos)
        << r.out;
}

} // namespace
