// One provider handle and one key handle used by many threads at once, as a
// multithreaded host uses them (the router hands every thread the same
// handles). Built into the ThreadSanitizer run as well.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <memory>
#include <thread>
#include <vector>

#include <boost/variant/get.hpp>

#include "ksp_fixture.h"
#include "rsa_check.h"

using cng_router::padding;

namespace {

// Threads that sign in each test; some tests add one more thread with a job of its own.
constexpr int signing_threads = 8;

// Opens one key on the fixture's provider before each test and frees it after, so all threads of a
// test share the same two handles.
class shared_provider_handle : public server_test {
protected:
    void SetUp() override
    {
        server_test::SetUp();
        key = open_key(key_name_of(identity(0).id));
    }
    void TearDown() override
    {
        ksp().free_key(provider, key);
        server_test::TearDown();
    }

    // The public blob the first certificate gives.
    bool is_first_public_blob(const std::vector<BYTE>& blob) const
    {
        // The blob's numbers are compared with those OpenSSL reads from the certificate, so the
        // check does not depend on the provider.
        const auto numbers = cng_router::parse_rsa_public_blob(blob);
        const auto expected = numbers_of_certificate(identity(0).cert_der);
        return numbers.modulus == expected.modulus && numbers.exponent == expected.exponent;
    }

    // A SHA-256-sized hash of its own for each thread and round; its last
    // byte is `tag`, which a rule of the server can read from the request.
    static std::vector<BYTE> hash_of(int thread, int round, BYTE tag)
    {
        // For example, thread 2, round 1 and tag 1 give 0x01, then thirty bytes of 0x42, then
        // 0x01. With 8 threads the filler runs from 0x40 to 0x47.
        std::vector<BYTE> hash(32, static_cast<BYTE>(0x40 + thread));
        hash[0] = static_cast<BYTE>(round);
        hash[31] = tag;
        return hash;
    }

    // Runs body(t) on n threads that start together.
    template <class Body> static void on_threads(int n, Body body)
    {
        // No thread passes the barrier until all n have arrived, so the calls overlap as much as
        // possible.
        std::barrier start(n);
        std::vector<std::thread> threads;
        for (int t = 0; t < n; ++t)
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                body(t);
            });
        for (auto& thread : threads)
            thread.join();
    }

    NCRYPT_KEY_HANDLE key = 0;
};

// Eight threads each sign 3 rounds with both paddings, 48 signatures in all, while a ninth thread
// exports the public blob 20 times.
TEST_F(shared_provider_handle, threads_sign_while_another_exports)
{
    constexpr int rounds = 3;
    constexpr int exports = 20;
    std::atomic<int> verified{0};
    std::atomic<int> wrong{0};
    std::atomic<int> exported{0};
    on_threads(signing_threads + 1, [&](int t) {
        if (t == signing_threads) {
            for (int i = 0; i < exports; ++i) {
                std::vector<BYTE> blob;
                if (ksp().export_public_blob(provider, key, blob) == ERROR_SUCCESS &&
                    is_first_public_blob(blob))
                    ++exported;
            }
            return;
        }
        for (int round = 0; round < rounds; ++round) {
            for (const padding scheme : {padding::pkcs1, padding::pss}) {
                // The last byte is 1 for PSS and 0 for PKCS#1, so no two of the 48 hashes are
                // equal.
                const auto hash = hash_of(t, round, static_cast<BYTE>(scheme == padding::pss));
                std::vector<BYTE> signature;
                const SECURITY_STATUS status =
                    ksp().sign_hash(provider, key, scheme, u"SHA256", hash, signature);
                // A success counts only if OpenSSL verifies the signature against the certificate.
                if (status == ERROR_SUCCESS &&
                    verify_signature(identity(0).cert_der, scheme, "SHA256", hash, signature))
                    ++verified;
                else
                    ++wrong;
            }
        }
    });
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(verified.load(), signing_threads * rounds * 2);
    EXPECT_EQ(exported.load(), exports);
    // Every signature asked once, the certificates once.
    server->wait_served(signing_threads * rounds * 2 + 1);
    EXPECT_EQ(server->requests_served(), std::size_t{signing_threads * rounds * 2 + 1});
}

// The certificates are asked for once, however many first exports race;
// a fetch that fails is tried again by the export that comes next.
TEST_F(shared_provider_handle, racing_first_exports_fetch_the_certificates_once)
{
    // Each pass opens a fresh provider, so its first export has to fetch the certificates again.
    for (const bool first_fetch_fails : {false, true}) {
        SCOPED_TRACE(first_fetch_fails ? "first fetch fails" : "first fetch succeeds");
        NCRYPT_PROV_HANDLE fresh = 0;
        ASSERT_EQ(ksp().open_provider(fresh), ERROR_SUCCESS);
        // The rule keeps its own copy of the pointer, so the counter lives as long as the server
        // keeps the rule.
        auto fetches = std::make_shared<std::atomic<int>>(0);
        server->answer_by_rule([=](const std::optional<ipc::request>&, std::size_t) {
            standin::answer a;
            // Only the first request sees 0 from fetch_add. When first_fetch_fails, that request
            // gets user_canceled_login and every later one the default answer.
            if (fetches->fetch_add(1) == 0 && first_fetch_fails) {
                a.mode = standin::behaviour::error;
                a.error_code = static_cast<std::int32_t>(ipc::error_code::user_canceled_login);
                a.error_text = "the user closed the login";
            }
            return a;
        });
        std::atomic<int> succeeded{0};
        std::atomic<int> cancelled{0};
        std::atomic<int> other{0};
        on_threads(signing_threads, [&](int) {
            std::vector<BYTE> blob;
            const SECURITY_STATUS status = ksp().export_public_blob(fresh, key, blob);
            if (status == ERROR_SUCCESS && is_first_public_blob(blob))
                ++succeeded;
            else if (status == NTE_USER_CANCELLED)
                ++cancelled;
            else
                ++other;
        });
        EXPECT_EQ(other.load(), 0);
        // With a failing first fetch, one thread gets the cancellation and the other 7 succeed
        // through a second fetch, making 2 fetches; otherwise all 8 succeed on 1 fetch.
        EXPECT_EQ(cancelled.load(), first_fetch_fails ? 1 : 0);
        EXPECT_EQ(succeeded.load(), signing_threads - cancelled.load());
        EXPECT_EQ(fetches->load(), first_fetch_fails ? 2 : 1);
        EXPECT_EQ(ksp().free_provider(fresh), ERROR_SUCCESS);
        world.lines();
    }
}

// Handles freed by one thread while others still call with them: a call
// that found its object finishes with it, a later one is refused.
TEST_F(shared_provider_handle, handles_freed_by_one_thread_while_others_use_them)
{
    // A provider and key of this test's own, so freeing them leaves the fixture's handles for
    // TearDown.
    NCRYPT_PROV_HANDLE doomed = 0;
    ASSERT_EQ(ksp().open_provider(doomed), ERROR_SUCCESS);
    NCRYPT_KEY_HANDLE doomed_key = 0;
    ASSERT_EQ(ksp().open_key(doomed, key_name_of(identity(0).id), doomed_key), ERROR_SUCCESS);
    std::atomic<int> started{0};
    std::atomic<int> unexpected{0};
    on_threads(signing_threads + 1, [&](int t) {
        if (t == signing_threads) {
            // The freeing thread waits until each of the eight has finished at least one call, so
            // the free happens while calls are running.
            while (started.load() < signing_threads)
                std::this_thread::yield();
            if (ksp().free_key(doomed, doomed_key) != ERROR_SUCCESS ||
                ksp().free_provider(doomed) != ERROR_SUCCESS)
                ++unexpected;
            return;
        }
        bool counted = false;
        for (int round = 0;; ++round) {
            SECURITY_STATUS status;
            // Even threads export and odd threads sign with PSS, so both kinds of call race the
            // free.
            if (t % 2 == 0) {
                std::vector<BYTE> blob;
                status = ksp().export_public_blob(doomed, doomed_key, blob);
                // A call that succeeds must still return the right data.
                if (status == ERROR_SUCCESS && !is_first_public_blob(blob))
                    ++unexpected;
            } else {
                const auto hash = hash_of(t, round, 0);
                std::vector<BYTE> signature;
                status =
                    ksp().sign_hash(doomed, doomed_key, padding::pss, u"SHA256", hash, signature);
                if (status == ERROR_SUCCESS && !verify_signature(identity(0).cert_der, padding::pss,
                                                                 "SHA256", hash, signature))
                    ++unexpected;
            }
            if (!counted) {
                counted = true;
                ++started;
            }
            // NTE_INVALID_HANDLE is the expected end of each loop once the free has taken effect;
            // any other failure is counted as unexpected.
            if (status == NTE_INVALID_HANDLE)
                break;
            if (status != ERROR_SUCCESS) {
                ++unexpected;
                break;
            }
        }
    });
    EXPECT_EQ(unexpected.load(), 0);
    // The provider was already freed by the ninth thread, so freeing it again is refused.
    EXPECT_EQ(ksp().free_provider(doomed), NTE_INVALID_HANDLE);
}

// What the server does with a sign request, chosen by the last byte of its
// data (the hash's last byte for both paddings).
enum fault : BYTE { none, cancelled, refused, dropped, cut_short, fault_count };

// The status a call must return for each fault; dropped and cut_short both fall to NTE_FAIL.
SECURITY_STATUS status_of(fault f)
{
    switch (f) {
    case none:
        return ERROR_SUCCESS;
    case cancelled:
        return NTE_USER_CANCELLED;
    case refused:
        return NTE_PERM;
    default:
        return NTE_FAIL;
    }
}

// Picks the answer by the last byte of a sign request's data modulo 5, so a tag of 3 means
// dropped. Other requests, a missing request or empty data get the default answer.
standin::answer answer_for(const std::optional<ipc::request>& request)
{
    standin::answer a;
    // boost::get on a pointer gives nullptr when the variant holds another type.
    const auto* sign = request ? boost::get<ipc::request_sign>(&*request) : nullptr;
    if (!sign || sign->data.data.empty())
        return a;
    switch (std::to_integer<BYTE>(sign->data.data.back()) % fault_count) {
    case cancelled:
        a.mode = standin::behaviour::error;
        a.error_code = static_cast<std::int32_t>(ipc::error_code::user_canceled_auth);
        a.error_text = "the user cancelled";
        break;
    case refused:
        a.mode = standin::behaviour::error;
        a.error_code = static_cast<std::int32_t>(ipc::error_code::auth_failed);
        a.error_text = "not allowed";
        break;
    case dropped:
        a.mode = standin::behaviour::read_and_close;
        break;
    case cut_short: {
        // A complete sign response with a 256-byte signature, encoded and then cut to half its
        // length, so the client receives a truncated message.
        auto bytes = standin::encode_response(
            ipc::response_sign{{std::vector<std::byte>(256, std::byte{0x5a})}});
        bytes.resize(bytes.size() / 2);
        a.mode = standin::behaviour::raw;
        a.raw = std::move(bytes);
        break;
    }
    default:
        break;
    }
    return a;
}

// Errors and dropped connections of some exchanges reach only the calls
// that made them.
TEST_F(shared_provider_handle, each_call_gets_the_status_of_its_own_exchange)
{
    constexpr int rounds = 10;
    auto fetches = std::make_shared<std::atomic<int>>(0);
    server->answer_by_rule([=](const std::optional<ipc::request>& request, std::size_t) {
        // Only the first certificate request is stopped; every other request goes to answer_for.
        if (request && boost::get<ipc::request_get_cert>(&*request) && fetches->fetch_add(1) == 0) {
            standin::answer a;
            a.mode = standin::behaviour::error;
            a.error_code = static_cast<std::int32_t>(ipc::error_code::stop_requested);
            a.error_text = "stopping";
            return a;
        }
        return answer_for(request);
    });
    std::atomic<int> mismatched{0};
    std::atomic<int> verified{0};
    // Written only by the exporting thread and read after all threads are joined.
    std::vector<SECURITY_STATUS> export_statuses;
    on_threads(signing_threads + 1, [&](int t) {
        if (t == signing_threads) {
            for (int i = 0; i < 5; ++i) {
                std::vector<BYTE> blob;
                export_statuses.push_back(ksp().export_public_blob(provider, key, blob));
            }
            return;
        }
        for (int round = 0; round < rounds; ++round) {
            for (const padding scheme : {padding::pkcs1, padding::pss}) {
                // The fault cycles with thread, round and padding: thread 3, round 4 and PSS give
                // (3+4+1) % 5 = 3, which is dropped. The same value becomes the hash's last byte,
                // which answer_for reads back.
                const auto f =
                    static_cast<fault>((t + round + (scheme == padding::pss)) % fault_count);
                const auto hash = hash_of(t, round, f);
                std::vector<BYTE> signature;
                const SECURITY_STATUS status =
                    ksp().sign_hash(provider, key, scheme, u"SHA256", hash, signature);
                // Compared with the exact expected status, so a fault reaching another thread's
                // call shows up as a mismatch.
                if (status != status_of(f))
                    ++mismatched;
                else if (f == none &&
                         verify_signature(identity(0).cert_der, scheme, "SHA256", hash, signature))
                    ++verified;
            }
        }
    });
    EXPECT_EQ(mismatched.load(), 0);
    // One in five signatures is answered normally.
    EXPECT_EQ(verified.load(), signing_threads * rounds * 2 / fault_count);
    // The first fetch was stopped; the next export fetched again.
    EXPECT_THAT(export_statuses, testing::ElementsAre(NTE_USER_CANCELLED, ERROR_SUCCESS,
                                                      ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS));
    // One fetch that was stopped and one that succeeded.
    EXPECT_EQ(fetches->load(), 2);
}

} // namespace
