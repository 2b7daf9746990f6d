// Children of fork from a process whose other threads keep signing. A child
// that initialises the module again signs with a state of its own; one that
// does not is answered CKR_CRYPTOKI_NOT_INITIALIZED. None waits for ever:
// the parent kills a child that has not ended by its deadline and counts it
// as hung (a child caught inside a sanitizer's allocator is told apart).
//
// Built twice: with the module's logging off, and with it on
// (FORK_TEST_LOGGING), the records of parent and children drained from the
// log queue all along.
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forked_children.h"
#include "log_queue_reader.h"
#include "p11_fixture.h"

#ifndef FORK_TEST_LOGGING
#define FORK_TEST_LOGGING 0
#endif

namespace {

using namespace std::chrono_literals;

constexpr bool logging_on = FORK_TEST_LOGGING;

// The module is loaded with logging as this build asks, the queue first.
class module_environment : public testing::Environment {
public:
    void SetUp() override
    {
        if (logging_on)
            reader = std::make_unique<log_queue_reader>(16384, 1024);
        p11test::module({.logging = logging_on});
    }
    void TearDown() override { reader.reset(); }

    std::unique_ptr<log_queue_reader> reader;
};
auto* const environment =
    static_cast<module_environment*>(testing::AddGlobalTestEnvironment(new module_environment));

// Long past any child's work, even under the sanitizers; a hang is for ever.
constexpr auto child_deadline = 30s;
constexpr CK_OBJECT_HANDLE first_key = 2; // the first certificate is 1

std::vector<CK_BYTE> child_data(std::size_t index)
{
    return p11test::sha256_digest_info("child " + std::to_string(index));
}

forktest::child_report failed(int code, const std::string& what, CK_RV rv)
{
    const std::string text = what + " answered " + std::to_string(rv);
    return {code, {text.begin(), text.end()}};
}

// Signs in a session of its own until stopped, as the parent's other
// threads do while it forks.
void sign_until_stopped(CK_FUNCTION_LIST& f, int index, forktest::busy_threads& group)
{
    CK_SESSION_HANDLE h = CK_INVALID_HANDLE;
    if (f.C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &h) != CKR_OK) {
        group.round_done(false);
        return;
    }
    auto data = p11test::sha256_digest_info("parent " + std::to_string(index));
    CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
    bool ok;
    do {
        CK_BYTE sig[256];
        CK_ULONG len = sizeof sig;
        ok = f.C_SignInit(h, &m, first_key) == CKR_OK &&
             f.C_Sign(h, data.data(), data.size(), sig, &len) == CKR_OK;
    } while (group.round_done(ok));
    f.C_CloseSession(h);
}

class p11_fork : public p11test::with_token {};

struct reinit_case {
    const char* name;
    bool finalize_first; // C_Finalize before C_Initialize
};

std::ostream& operator<<(std::ostream& os, const reinit_case& c)
{
    return os << c.name;
}

class p11_fork_reinit : public p11_fork, public testing::WithParamInterface<reinit_case> {};

// The child signs once with a state of its own and hands the signature
// back; the parent verifies it against the certificate.
TEST_P(p11_fork_reinit, every_child_signs_while_the_parent_keeps_signing)
{
    constexpr std::size_t forks = 200;
    const bool finalize_first = GetParam().finalize_first;
    forktest::busy_threads parent(
        4, [&](int index, forktest::busy_threads& group) { sign_until_stopped(f, index, group); });

    const auto tally = forktest::run_forks(
        forks,
        [&](std::size_t index) -> forktest::child_report {
            if (finalize_first) {
                // The parent's state is not the child's to end.
                const CK_RV rv = f.C_Finalize(nullptr);
                if (rv != CKR_CRYPTOKI_NOT_INITIALIZED)
                    return failed(1, "C_Finalize", rv);
            }
            if (const CK_RV rv = f.C_Initialize(nullptr); rv != CKR_OK)
                return failed(2, "C_Initialize", rv);
            CK_ULONG slots = 0;
            if (const CK_RV rv = f.C_GetSlotList(CK_TRUE, nullptr, &slots);
                rv != CKR_OK || slots != 1)
                return failed(3, "C_GetSlotList", rv);
            CK_SESSION_HANDLE h = CK_INVALID_HANDLE;
            if (const CK_RV rv = f.C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &h);
                rv != CKR_OK)
                return failed(4, "C_OpenSession", rv);
            CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
            if (const CK_RV rv = f.C_SignInit(h, &m, first_key); rv != CKR_OK)
                return failed(5, "C_SignInit", rv);
            auto data = child_data(index);
            std::vector<unsigned char> sig(256);
            CK_ULONG len = sig.size();
            if (const CK_RV rv = f.C_Sign(h, data.data(), data.size(), sig.data(), &len);
                rv != CKR_OK)
                return failed(6, "C_Sign", rv);
            sig.resize(len);
            if (const CK_RV rv = f.C_Finalize(nullptr); rv != CKR_OK)
                return failed(7, "C_Finalize", rv);
            // As at the child's exit: the library's detach step and statics.
            p11test::unload_module();
            return {0, sig};
        },
        child_deadline);
    parent.stop();

    EXPECT_EQ(tally.hung, 0u);
    ASSERT_EQ(tally.forked, forks);
    const auto checked = forktest::check_children(tally, [&](std::size_t i, const auto& bytes) {
        const std::vector<CK_BYTE> sig(bytes.begin(), bytes.end());
        return p11test::verify_pkcs1(server->identities()[0], child_data(i), sig);
    });
    for (const auto& line : checked.failures)
        ADD_FAILURE() << line;
    EXPECT_EQ(checked.passed, forks - tally.hung_in_sanitizer);
    EXPECT_EQ(parent.failures(), 0);
    std::printf("the parent signed %d times meanwhile\n", parent.rounds());
    if (logging_on) {
        // Each child's records reached the queue under the child's own
        // process id, and the children, which unloaded the module, left the
        // queue to its holders: the parent's records still arrive.
        CK_INFO info;
        EXPECT_EQ(environment->reader->await_children(
                      checked.passed, [&] { EXPECT_EQ(f.C_GetInfo(&info), CKR_OK); }),
                  "");
    }
}

INSTANTIATE_TEST_SUITE_P(child, p11_fork_reinit,
                         testing::Values(reinit_case{"finalize_then_initialize", true},
                                         reinit_case{"initialize_alone", false}),
                         [](const auto& info) { return testing::PrintToString(info.param); });

// A child that goes on with the parent's sessions without initialising gets
// an error from every call, at once, and the parent's state stays as it was.
TEST_F(p11_fork, a_child_that_does_not_initialise_is_answered_not_initialized)
{
    constexpr std::size_t forks = 100;
    const CK_SESSION_HANDLE mine = p11test::open_session();
    forktest::busy_threads parent(
        4, [&](int index, forktest::busy_threads& group) { sign_until_stopped(f, index, group); });

    const auto tally = forktest::run_forks(
        forks,
        [&](std::size_t index) -> forktest::child_report {
            CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
            if (const CK_RV rv = f.C_SignInit(mine, &m, first_key);
                rv != CKR_CRYPTOKI_NOT_INITIALIZED)
                return failed(1, "C_SignInit", rv);
            auto data = child_data(index);
            CK_BYTE sig[256];
            CK_ULONG len = sizeof sig;
            if (const CK_RV rv = f.C_Sign(mine, data.data(), data.size(), sig, &len);
                rv != CKR_CRYPTOKI_NOT_INITIALIZED)
                return failed(2, "C_Sign", rv);
            CK_SESSION_HANDLE h = CK_INVALID_HANDLE;
            if (const CK_RV rv = f.C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &h);
                rv != CKR_CRYPTOKI_NOT_INITIALIZED)
                return failed(3, "C_OpenSession", rv);
            CK_ULONG slots = 0;
            if (const CK_RV rv = f.C_GetSlotList(CK_TRUE, nullptr, &slots);
                rv != CKR_CRYPTOKI_NOT_INITIALIZED)
                return failed(4, "C_GetSlotList", rv);
            if (const CK_RV rv = f.C_CloseAllSessions(0); rv != CKR_CRYPTOKI_NOT_INITIALIZED)
                return failed(5, "C_CloseAllSessions", rv);
            return {0, {}};
        },
        child_deadline);
    parent.stop();

    EXPECT_EQ(tally.hung, 0u);
    ASSERT_EQ(tally.forked, forks);
    for (const auto& line : forktest::check_children(tally).failures)
        ADD_FAILURE() << line;
    EXPECT_EQ(parent.failures(), 0);

    // The children's calls left the parent's session as it was.
    CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(f.C_SignInit(mine, &m, first_key), CKR_OK);
    auto data = child_data(0);
    std::vector<CK_BYTE> sig(256);
    CK_ULONG len = sig.size();
    ASSERT_EQ(f.C_Sign(mine, data.data(), data.size(), sig.data(), &len), CKR_OK);
    sig.resize(len);
    EXPECT_TRUE(p11test::verify_pkcs1(server->identities()[0], data, sig));
}

} // namespace
