// Children of fork from a host whose other threads keep opening provider
// handles, signing and freeing them. A child signs with a provider handle of
// its own, or with the parent's; none waits for ever: the parent kills a
// child that has not ended by its deadline and counts it as hung (a child
// caught inside a sanitizer's allocator is told apart).
//
// Built twice: with the provider's logging off, and with it on
// (FORK_TEST_LOGGING), the records of parent and children drained from the
// log queue all along.
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forked_children.h"
#include "ksp_fixture.h"
#include "log_queue_reader.h"
#include "rsa_check.h"
#include "stand_in_server.h"
#include "test_env.h"

namespace {

#ifndef FORK_TEST_LOGGING
#define FORK_TEST_LOGGING 0
#endif

using namespace std::chrono_literals;
using cng_router::padding;

constexpr bool logging_on = FORK_TEST_LOGGING;

// Long past any child's work, even under the sanitizers; a hang is for ever.
constexpr auto child_deadline = 30s;

// The server and the provider library for the whole process (the library
// fixes its pipe name on first use); with logging on, the queue and the
// configuration file before the library.
struct fork_world {
    testenv::temp_dir runtime;
    testenv::temp_dir config;
    testenv::scoped_env xdg_runtime{"XDG_RUNTIME_DIR", runtime.path().string()};
    testenv::scoped_env xdg_config{"XDG_CONFIG_HOME", config.path().string()};
    std::unique_ptr<log_queue_reader> reader = logging_on ? start_logging(config.path()) : nullptr;
    standin::local_server server{runtime.path()};
    // A child unloads it as it would at its exit.
    std::optional<cng_router::key_storage> ksp{std::in_place, ksp_library_path()};

    static fork_world& get()
    {
        static fork_world world;
        return world;
    }

private:
    static std::unique_ptr<log_queue_reader> start_logging(const std::filesystem::path& config)
    {
        auto reader = std::make_unique<log_queue_reader>(16384, 1024);
        testenv::write_config(config, testenv::logging_on);
        return reader;
    }
};

std::vector<BYTE> child_hash(std::size_t index)
{
    return digest("SHA256", "child " + std::to_string(index));
}

forktest::child_report failed(int code, const std::string& what, SECURITY_STATUS status)
{
    const std::string text = what + " answered " + std::to_string(status);
    return {code, {text.begin(), text.end()}};
}

// Opens a provider handle and a key, signs and frees both, round after
// round, as the parent's other threads do while it forks: the handle tables
// change all the time.
void sign_until_stopped(const cng_router::key_storage& ksp, const std::u16string& key_name,
                        forktest::busy_threads& group)
{
    const auto hash = digest("SHA256", "parent");
    bool ok;
    do {
        NCRYPT_PROV_HANDLE provider = 0;
        NCRYPT_KEY_HANDLE key = 0;
        std::vector<BYTE> signature;
        ok =
            ksp.open_provider(provider) == ERROR_SUCCESS &&
            ksp.open_key(provider, key_name, key) == ERROR_SUCCESS &&
            ksp.sign_hash(provider, key, padding::pss, u"SHA256", hash, signature) == ERROR_SUCCESS;
        if (key)
            ksp.free_key(provider, key);
        if (provider)
            ksp.free_provider(provider);
    } while (group.round_done(ok));
}

struct child_case {
    const char* name;
    bool own_handle; // a fresh provider handle and key, else the parent's
};

std::ostream& operator<<(std::ostream& os, const child_case& c)
{
    return os << c.name;
}

class ksp_fork : public testing::TestWithParam<child_case> {
protected:
    fork_world& world = fork_world::get();
    const standin::identity& id = world.server.identities()[0];
    const std::u16string key_name = key_name_of(id.id);
};

// The child signs once and hands the signature back; the parent verifies it
// against the certificate.
TEST_P(ksp_fork, every_child_signs_while_the_parent_keeps_signing)
{
    constexpr std::size_t forks = 200;
    const cng_router::key_storage& ksp = *world.ksp;
    NCRYPT_PROV_HANDLE parent_provider = 0;
    NCRYPT_KEY_HANDLE parent_key = 0;
    ASSERT_EQ(ksp.open_provider(parent_provider), ERROR_SUCCESS);
    ASSERT_EQ(ksp.open_key(parent_provider, key_name, parent_key), ERROR_SUCCESS);
    const bool own_handle = GetParam().own_handle;
    forktest::busy_threads parent(
        4, [&](int, forktest::busy_threads& group) { sign_until_stopped(ksp, key_name, group); });

    const auto tally = forktest::run_forks(
        forks,
        [&](std::size_t index) -> forktest::child_report {
            NCRYPT_PROV_HANDLE provider = parent_provider;
            NCRYPT_KEY_HANDLE key = parent_key;
            if (own_handle) {
                if (const auto s = ksp.open_provider(provider); s != ERROR_SUCCESS)
                    return failed(1, "OpenProvider", s);
                if (const auto s = ksp.open_key(provider, key_name, key); s != ERROR_SUCCESS)
                    return failed(2, "OpenKey", s);
            }
            std::vector<BYTE> signature;
            if (const auto s = ksp.sign_hash(provider, key, padding::pss, u"SHA256",
                                             child_hash(index), signature);
                s != ERROR_SUCCESS)
                return failed(3, "SignHash", s);
            if (own_handle) {
                if (const auto s = ksp.free_key(provider, key); s != ERROR_SUCCESS)
                    return failed(4, "FreeKey", s);
                if (const auto s = ksp.free_provider(provider); s != ERROR_SUCCESS)
                    return failed(5, "FreeProvider", s);
            }
            world.ksp.reset();
            return {0, {signature.begin(), signature.end()}};
        },
        child_deadline);
    parent.stop();

    EXPECT_EQ(tally.hung, 0u);
    ASSERT_EQ(tally.forked, forks);
    const auto checked = forktest::check_children(tally, [&](std::size_t i, const auto& bytes) {
        const std::vector<BYTE> signature(bytes.begin(), bytes.end());
        return verify_signature(id.cert_der, padding::pss, "SHA256", child_hash(i), signature);
    });
    for (const auto& line : checked.failures)
        ADD_FAILURE() << line;
    EXPECT_EQ(checked.passed, forks - tally.hung_in_sanitizer);
    EXPECT_EQ(parent.failures(), 0);
    std::printf("the parent signed %d times meanwhile\n", parent.rounds());
    const auto free_parent_key = [&] {
        EXPECT_EQ(ksp.free_key(parent_provider, parent_key), ERROR_SUCCESS);
    };
    if (logging_on) {
        // Each child's records reached the queue under the child's own
        // process id, and the children, which unloaded the provider, left
        // the queue to its holders: the parent's records still arrive.
        EXPECT_EQ(world.reader->await_children(checked.passed, free_parent_key), "");
    } else {
        free_parent_key();
    }
    EXPECT_EQ(ksp.free_provider(parent_provider), ERROR_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(child, ksp_fork,
                         testing::Values(child_case{"with_a_handle_of_its_own", true},
                                         child_case{"with_the_parents_handle", false}),
                         [](const auto& info) { return testing::PrintToString(info.param); });

} // namespace
