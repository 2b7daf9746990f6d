// Loading and unloading the library in a child process: the attach and
// detach lines arrive, and neither dlclose nor exit crashes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cng_router.h"
#include "host_process_posix.h"
#include "ksp_world.h"
#include "log_collector.h"
#include "test_env.h"

namespace {

// Opens a provider and a key and leaves them open: the library must clean
// them up itself when it goes.
int use_the_library(const NCRYPT_KEY_STORAGE_FUNCTION_TABLE& table)
{
    // Each failing step returns its own code, so the child's exit code tells which step failed. A
    // code of 0 means every step passed.
    NCRYPT_PROV_HANDLE provider = 0;
    NCRYPT_KEY_HANDLE key = 0;
    if (table.OpenProvider(&provider, key_storage_provider_name, 0) != ERROR_SUCCESS)
        return 1;
    if (table.OpenKey(provider, &key, u"0A1B", 0, 0) != ERROR_SUCCESS)
        return 2;
    // Deleting is expected to be refused with NTE_NOT_SUPPORTED, and the call is still logged,
    // which the first test checks.
    if (table.DeleteKey(provider, key, 0) != NTE_NOT_SUPPORTED)
        return 3;
    return 0;
}

class load_unload : public testing::Test {
protected:
    // The folders are declared before the environment guards that read their paths, and the guards
    // keep the XDG variables set while each child runs.
    testenv::temp_dir config;
    testenv::temp_dir runtime;
    testenv::scoped_env config_env{"XDG_CONFIG_HOME", config.path().string()};
    testenv::scoped_env runtime_env{"XDG_RUNTIME_DIR", runtime.path().string()};
};

TEST_F(load_unload, dlclose_runs_the_detach_step)
{
    // The config is written before the child exists, so the library sees logging on when it loads.
    testenv::write_config(config.path(), testenv::logging_on);
    // The collector must exist before the child starts, so that the child's lines have a queue to
    // arrive in.
    log_collector collector;
    const auto child = host_process::run_in_child_process([] {
        auto library = cng_router::load_provider_library(ksp_library_path());
        NCRYPT_KEY_STORAGE_FUNCTION_TABLE* table = nullptr;
        // Code 10 marks a failed interface lookup, apart from use_the_library's codes 1 to 3.
        if (library->get_key_storage_interface()(key_storage_provider_name, &table, 0) !=
            ERROR_SUCCESS)
            return 10;
        const int used = use_the_library(*table);
        library.reset(); // dlclose
        return used;
    });
    // When the child did not exit normally, exit_code is reported as the signal number.
    ASSERT_TRUE(child.exited) << "signal " << child.exit_code;
    EXPECT_EQ(child.exit_code, 0);
    // Only lines from the child's pid count, so lines from this test process are left out.
    const auto lines = collector.lines_of("cngksp", child.pid);
    ASSERT_FALSE(lines.empty());
    // Attach must be the first line and detach the last, which shows that dlclose ran the detach
    // step after every call.
    EXPECT_EQ(lines.front(), "dllmain (N) dll_process_attach | call");
    EXPECT_EQ(lines.back(), "dllmain (N) dll_process_detach | call");
    EXPECT_THAT(lines, testing::Contains("ksp_main (N) ksp_delete_key | call"));
}

TEST_F(load_unload, process_exit_runs_the_detach_step)
{
    testenv::write_config(config.path(), testenv::logging_on);
    log_collector collector;
    const auto child = host_process::run_in_child_process([] {
        // Never unloaded: the process ends with the library in it.
        static cng_router::provider_library* library =
            cng_router::load_provider_library(ksp_library_path()).release();
        NCRYPT_KEY_STORAGE_FUNCTION_TABLE* table = nullptr;
        if (library->get_key_storage_interface()(key_storage_provider_name, &table, 0) !=
            ERROR_SUCCESS)
            return 10;
        // Returning here ends the child with the library still loaded, so the detach line can only
        // come from process exit.
        return use_the_library(*table);
    });
    ASSERT_TRUE(child.exited) << "signal " << child.exit_code;
    EXPECT_EQ(child.exit_code, 0);
    const auto lines = collector.lines_of("cngksp", child.pid);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "dllmain (N) dll_process_attach | call");
    EXPECT_EQ(lines.back(), "dllmain (N) dll_process_detach | call");
}

TEST_F(load_unload, with_logging_off_nothing_is_written_and_statuses_stay)
{
    // The queue exists but the config disables logging, so any line seen would mean the setting
    // was ignored.
    testenv::write_config(config.path(), "[logging]\nenabled = 0\n");
    log_collector collector;
    const auto child = host_process::run_in_child_process([] {
        auto library = cng_router::load_provider_library(ksp_library_path());
        NCRYPT_KEY_STORAGE_FUNCTION_TABLE* table = nullptr;
        // An unknown provider name must give NTE_INVALID_PARAMETER (code 11 if not), and a zero
        // handle NTE_INVALID_HANDLE (code 12): turning logging off changes no status.
        if (library->get_key_storage_interface()(u"wrong", &table, 0) != NTE_INVALID_PARAMETER)
            return 11;
        if (library->get_key_storage_interface()(key_storage_provider_name, &table, 0) !=
            ERROR_SUCCESS)
            return 10;
        if (table->OpenKey(0, nullptr, nullptr, 0, 0) != NTE_INVALID_HANDLE)
            return 12;
        return use_the_library(*table);
    });
    ASSERT_TRUE(child.exited) << "signal " << child.exit_code;
    EXPECT_EQ(child.exit_code, 0);
    // No line at all may come from the child's pid.
    EXPECT_THAT(collector.lines_of("cngksp", child.pid), testing::IsEmpty());
}

TEST_F(load_unload, a_missing_queue_leaves_logging_off)
{
    testenv::write_config(config.path(), testenv::logging_on);
    {
        log_collector gone; // makes sure no stale queue is left, then removes it
    }
    // No queue exists when the child loads the library. The test passes when the child still runs
    // every step and exits with 0.
    const auto child = host_process::run_in_child_process([] {
        auto library = cng_router::load_provider_library(ksp_library_path());
        NCRYPT_KEY_STORAGE_FUNCTION_TABLE* table = nullptr;
        if (library->get_key_storage_interface()(key_storage_provider_name, &table, 0) !=
            ERROR_SUCCESS)
            return 10;
        return use_the_library(*table);
    });
    ASSERT_TRUE(child.exited) << "signal " << child.exit_code;
    EXPECT_EQ(child.exit_code, 0);
}

} // namespace
