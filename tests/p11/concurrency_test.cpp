// Sessions opened, used and closed on several threads while another thread
// refreshes token presence and closes every session. Built on its own so
// that it also runs under ThreadSanitizer.
#include <atomic>
#include <barrier>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "p11_fixture.h"

namespace {

class p11_concurrency : public p11test::with_token {};

// A session that another thread closed answers CKR_SESSION_HANDLE_INVALID;
// every other answer is the one a lone caller would get.
bool acceptable(CK_RV rv, CK_RV expected)
{
    return rv == expected || rv == CKR_SESSION_HANDLE_INVALID;
}

TEST_F(p11_concurrency, sessions_survive_close_all_and_refreshes_on_other_threads)
{
    constexpr int workers = 4;
    constexpr int rounds = 40;
    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0};
    std::atomic<int> signatures{0};
    const auto data = p11test::sha256_digest_info("concurrent");

    auto check = [&](CK_RV rv, CK_RV expected) {
        if (!acceptable(rv, expected))
            ++unexpected;
        return rv == expected;
    };

    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                CK_SESSION_HANDLE h = 0;
                if (f.C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &h) != CKR_OK) {
                    ++unexpected;
                    continue;
                }
                CK_SESSION_INFO info;
                check(f.C_GetSessionInfo(h, &info), CKR_OK);
                if (check(f.C_FindObjectsInit(h, nullptr, 0), CKR_OK)) {
                    CK_OBJECT_HANDLE found[8];
                    CK_ULONG n = 0;
                    if (check(f.C_FindObjects(h, found, 8, &n), CKR_OK) && n != 4)
                        ++unexpected;
                    check(f.C_FindObjectsFinal(h), CKR_OK);
                }
                CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
                if (check(f.C_SignInit(h, &m, 2), CKR_OK)) {
                    CK_BYTE sig[256];
                    CK_ULONG len = sizeof sig;
                    auto d = data;
                    const CK_RV rv = f.C_Sign(h, d.data(), d.size(), sig, &len);
                    if (check(rv, CKR_OK))
                        ++signatures;
                }
                check(f.C_CloseSession(h), CKR_OK);
            }
        });
    }
    std::thread closer([&] {
        while (!done) {
            CK_ULONG count = 0;
            if (f.C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count != 1)
                ++unexpected;
            CK_TOKEN_INFO info;
            if (f.C_GetTokenInfo(0, &info) != CKR_OK)
                ++unexpected;
            if (f.C_CloseAllSessions(0) != CKR_OK)
                ++unexpected;
            std::this_thread::yield();
        }
    });
    for (auto& t : threads)
        t.join();
    done = true;
    closer.join();

    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_TRUE(token_present());
    EXPECT_EQ(f.C_CloseAllSessions(0), CKR_OK);
    CK_TOKEN_INFO info;
    ASSERT_EQ(f.C_GetTokenInfo(0, &info), CKR_OK);
    EXPECT_EQ(info.ulSessionCount, 0u);
}

TEST_F(p11_concurrency, sessions_opened_side_by_side_get_distinct_handles)
{
    constexpr int workers = 8;
    constexpr int per_worker = 50;
    std::vector<std::vector<CK_SESSION_HANDLE>> handles(workers);
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < per_worker; ++i) {
                CK_SESSION_HANDLE h = 0;
                if (f.C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &h) == CKR_OK)
                    handles[w].push_back(h);
            }
        });
    for (auto& t : threads)
        t.join();
    std::set<CK_SESSION_HANDLE> all;
    for (const auto& v : handles)
        all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), std::size_t{workers * per_worker});
    EXPECT_EQ(*all.begin(), 1u);
    EXPECT_EQ(*all.rbegin(), CK_SESSION_HANDLE{workers * per_worker});
}

TEST_F(p11_concurrency, the_first_searches_of_many_sessions_fetch_the_certificates_once)
{
    constexpr int workers = 8;
    std::vector<CK_SESSION_HANDLE> sessions;
    for (int w = 0; w < workers; ++w)
        sessions.push_back(p11test::open_session());
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (CK_SESSION_HANDLE h : sessions)
        threads.emplace_back([&, h] {
            if (f.C_FindObjectsInit(h, nullptr, 0) != CKR_OK)
                ++failures;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    server->wait_served(1u);
    EXPECT_EQ(server->requests_served(), 1u);
}

// Runs body(i) for each of n sessions on threads that start together.
template <class Body> void on_threads(const std::vector<CK_SESSION_HANDLE>& sessions, Body body)
{
    std::barrier start(static_cast<std::ptrdiff_t>(sessions.size()));
    std::vector<std::thread> threads;
    for (CK_SESSION_HANDLE h : sessions)
        threads.emplace_back([&, h] {
            start.arrive_and_wait();
            body(h);
        });
    for (auto& t : threads)
        t.join();
}

// The object table's one-time fill, raced by attribute reads of many
// sessions: a failed fill is answered to the session that ran it and tried
// again by the next, and every other read sees the whole table.
TEST_F(p11_concurrency, a_failed_first_fill_of_the_objects_is_repeated_by_a_racing_session)
{
    constexpr int workers = 8;
    std::vector<CK_SESSION_HANDLE> sessions;
    for (int w = 0; w < workers; ++w)
        sessions.push_back(p11test::open_session());
    auto fetches = std::make_shared<std::atomic<int>>(0);
    server->answer_by_rule([=](const std::optional<ipc::request>&, std::size_t) {
        standin::answer a;
        if (fetches->fetch_add(1) == 0) {
            a.mode = standin::behaviour::error;
            a.error_code = static_cast<std::int32_t>(ipc::error_code::user_canceled_login);
            a.error_text = "no login";
        }
        return a;
    });
    std::atomic<int> read{0};
    std::atomic<int> cancelled{0};
    std::atomic<int> other{0};
    on_threads(sessions, [&](CK_SESSION_HANDLE h) {
        CK_OBJECT_CLASS cls = 0;
        CK_ATTRIBUTE a{CKA_CLASS, &cls, sizeof cls};
        const CK_RV rv = f.C_GetAttributeValue(h, 2, &a, 1);
        if (rv == CKR_OK && cls == CKO_PRIVATE_KEY)
            ++read;
        else if (rv == CKR_FUNCTION_CANCELED)
            ++cancelled;
        else
            ++other;
    });
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(cancelled.load(), 1);
    EXPECT_EQ(read.load(), workers - 1);
    EXPECT_EQ(fetches->load(), 2);
    CK_TOKEN_INFO info;
    ASSERT_EQ(f.C_GetTokenInfo(0, &info), CKR_OK);
    EXPECT_EQ(info.ulSessionCount, CK_ULONG{workers});
}

// The server goes away while sessions sign on several threads and another
// thread refreshes presence: the sessions that find the pipe gone mark the
// token absent and end every session, side by side with the refreshes.
TEST_F(p11_concurrency, the_server_going_away_ends_every_session_while_others_sign)
{
    constexpr int workers = 6;
    std::vector<CK_SESSION_HANDLE> sessions;
    for (int w = 0; w < workers; ++w)
        sessions.push_back(p11test::open_session());
    std::atomic<int> unexpected{0};
    std::atomic<int> signed_before{0};
    std::atomic<bool> stop_refreshing{false};
    const auto data = p11test::sha256_digest_info("going away");

    std::thread refresher([&] {
        while (!stop_refreshing) {
            CK_ULONG count = 0;
            if (f.C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count > 1)
                ++unexpected;
            CK_SLOT_INFO info;
            if (f.C_GetSlotInfo(0, &info) != CKR_OK)
                ++unexpected;
            std::this_thread::yield();
        }
    });
    std::thread stopper([&] {
        while (signed_before.load() < workers)
            std::this_thread::yield();
        server.reset();
    });
    on_threads(sessions, [&](CK_SESSION_HANDLE h) {
        // Until the session is ended by the token's absence: each answer is
        // a signature, a broken exchange, or the ended session.
        bool counted = false;
        for (;;) {
            CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
            CK_RV rv = f.C_SignInit(h, &m, 2);
            if (rv == CKR_OK) {
                CK_BYTE sig[256];
                CK_ULONG len = sizeof sig;
                auto d = data;
                rv = f.C_Sign(h, d.data(), d.size(), sig, &len);
            }
            if (rv == CKR_SESSION_HANDLE_INVALID)
                break;
            if (rv == CKR_OK && !counted) {
                counted = true;
                ++signed_before;
            } else if (rv != CKR_OK && rv != CKR_FUNCTION_FAILED) {
                ++unexpected;
                break;
            }
        }
    });
    stopper.join();
    stop_refreshing = true;
    refresher.join();

    EXPECT_EQ(unexpected.load(), 0);
    // A refresh that looked while the server was still there may land after
    // the sessions found it gone; the next one sees it gone.
    CK_ULONG count = 7;
    EXPECT_EQ(f.C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(token_present());
    for (CK_SESSION_HANDLE h : sessions) {
        CK_SESSION_INFO info;
        EXPECT_EQ(f.C_GetSessionInfo(h, &info), CKR_SESSION_HANDLE_INVALID);
    }
}

} // namespace
