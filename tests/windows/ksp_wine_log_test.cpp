// TessarineKSP.dll's log records under Wine, read back from the real log
// queue: the lines of a whole sign call through the pipe relay, and the
// attach and detach lines of a load and unload (FreeLibrary and process
// exit) in a host program of its own, with logging on and off. The
// configuration is the real config.ini in the Wine prefix's per-user folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cng_router.h"
#include "log_collector.h"
#include "pipe_relay.h"
#include "standin_control_client.h"
#include "standin_given.h"
#include "test_env.h"
#include "windows_child_process.h"

namespace {

using cng_router::padding;
using testing::ElementsAre;

std::string line(const std::string& file, const std::string& function, const std::string& text)
{
    return file + " (N) " + function + " | " + text;
}
std::string entry_line(const std::string& function, const std::string& text)
{
    return line("ksp_main", function, text);
}

// The library reads its configuration when it is loaded: each test writes
// config.ini and makes the queue first, then loads.
class ksp_wine_log : public testing::Test {
protected:
    testenv::config_folder config;
    std::unique_ptr<log_collector> collector;

    void configure(const std::string& content)
    {
        testenv::write_config(config.path(), content);
        collector = std::make_unique<log_collector>();
    }
};

TEST_F(ksp_wine_log, a_sign_call_logs_its_arguments_the_exchange_and_its_result)
{
    ASSERT_TRUE(relay::standin_given());
    configure(testenv::logging_on);
    relay::standin_control control(relay::standin_control_port());
    control.send("normal");
    relay::pipe_relay pipe(relay::standin_tcp_port());
    cng_router::key_storage ksp(std::filesystem::path("TessarineKSP.dll"));
    NCRYPT_PROV_HANDLE provider = 0;
    ASSERT_EQ(ksp.open_provider(provider), ERROR_SUCCESS);
    collector->drain();

    BCRYPT_PSS_PADDING_INFO info{L"SHA384", 48};
    std::vector<BYTE> hash(48, 0x30);
    std::vector<BYTE> sig(256, 7);
    DWORD size = 1;
    ASSERT_EQ(ksp.table().SignHash(provider, 99, &info, hash.data(), 48, sig.data(), 256, &size,
                                   BCRYPT_PAD_PSS),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 256u);
    const auto fn = "ksp_sign_hash";
    EXPECT_THAT(
        collector->lines_of("cngksp", GetCurrentProcessId()),
        ElementsAre(entry_line(fn, "call"), entry_line(fn, "provider: " + std::to_string(provider)),
                    entry_line(fn, "key: 99"),
                    entry_line(fn, "padding: PSS | [alg id] = SHA384 | [salt len] = 48"),
                    entry_line(fn, "hash: 48"), entry_line(fn, "hash len: 48"),
                    entry_line(fn, "sig: 7"), entry_line(fn, "sig len in: 256"),
                    entry_line(fn, "sig len out: 1"), entry_line(fn, "flags: 8"),
                    line("ipc_client", "connect", "call"), line("ipc_client", "disconnect", "call"),
                    entry_line(fn, "[out] sig len out: 256"), entry_line(fn, "result: 0")));
    ksp.free_provider(provider);
}

struct unload_case {
    const char* name;
    const char* how;

    friend void PrintTo(const unload_case& c, std::ostream* os) { *os << c.name; }
};

class ksp_wine_unload : public ksp_wine_log, public testing::WithParamInterface<unload_case> {
protected:
    windows_child::result host()
    {
        return windows_child::run(windows_child::own_folder() / "ksp_load_unload_host.exe",
                                  "ksp_load_unload_host", {GetParam().how});
    }
};

TEST_P(ksp_wine_unload, with_logging_on_the_attach_and_detach_lines_arrive)
{
    configure(testenv::logging_on);
    const auto r = host();
    ASSERT_EQ(r.exit_code, 0u) << r.err;
    const auto lines = collector->lines_of("cngksp", r.pid);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "dllmain (N) dll_process_attach | call");
    EXPECT_EQ(lines.back(), "dllmain (N) dll_process_detach | call");
    EXPECT_THAT(lines, testing::Contains("ksp_main (N) ksp_delete_key | call"));
}

TEST_P(ksp_wine_unload, with_logging_off_nothing_is_written_and_the_statuses_stay)
{
    configure("[logging]\nenabled = 0\n");
    const auto r = host();
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_THAT(collector->lines_of("cngksp", r.pid), testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(ksp, ksp_wine_unload,
                         testing::Values(unload_case{"freelibrary", "freelibrary"},
                                         unload_case{"process_exit", "exit"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
