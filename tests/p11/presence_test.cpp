// Token presence follows a local server listening on its socket in the pipe
// namespace, not the socket file alone.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <sched.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <gtest/gtest.h>

#include "listener_process.h"
#include "p11_fixture.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;
using p11test::module;
using p11test::open_session;
using p11test::refresh_presence;

// Unlike with_token, it neither starts a server nor refreshes presence, so each test decides when
// the server runs and when presence is looked at.
class p11_presence : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(f.C_Initialize(nullptr), CKR_OK); }
    void TearDown() override { EXPECT_EQ(f.C_Finalize(nullptr), CKR_OK); }

    bool token_present()
    {
        CK_SLOT_INFO info;
        EXPECT_EQ(f.C_GetSlotInfo(0, &info), CKR_OK);
        return info.flags & CKF_TOKEN_PRESENT;
    }

    // Returns the raw result so tests can expect failures, where open_session only expects CKR_OK.
    CK_RV open(CK_SESSION_HANDLE& h)
    {
        return f.C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &h);
    }

    CK_FUNCTION_LIST& f = module();
};

TEST_F(p11_presence, absent_until_looked_for_then_present)
{
    auto server = p11test::start_server();
    CK_SESSION_HANDLE h = 0;
    // A running server is not enough: presence is learned only at a refresh, so opening fails
    // until refresh_presence runs.
    EXPECT_EQ(open(h), CKR_TOKEN_NOT_PRESENT);
    EXPECT_FALSE(token_present());
    EXPECT_EQ(refresh_presence(), 1u);
    EXPECT_TRUE(token_present());
    EXPECT_EQ(open(h), CKR_OK);
}

TEST_F(p11_presence, a_refresh_without_the_server_closes_every_session)
{
    auto server = p11test::start_server();
    refresh_presence();
    const CK_SESSION_HANDLE a = open_session();
    const CK_SESSION_HANDLE b = open_session();
    server.reset();

    // Stays present until something looks again.
    EXPECT_TRUE(token_present());
    CK_SESSION_INFO info;
    EXPECT_EQ(f.C_GetSessionInfo(a, &info), CKR_OK);

    // Preset to 9 so that the written count shows. A slot list without the present-only filter
    // still counts the one slot, yet the call also looks again: afterwards the token is gone and
    // both sessions are invalid.
    CK_ULONG count = 9;
    EXPECT_EQ(f.C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_FALSE(token_present());
    EXPECT_EQ(f.C_GetSessionInfo(a, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(f.C_GetSessionInfo(b, &info), CKR_SESSION_HANDLE_INVALID);
    CK_SESSION_HANDLE h = 0;
    EXPECT_EQ(open(h), CKR_TOKEN_NOT_PRESENT);
    // Closing all sessions of an absent slot reports the absence rather than CKR_OK.
    EXPECT_EQ(f.C_CloseAllSessions(0), CKR_TOKEN_NOT_PRESENT);

    server = p11test::start_server();
    EXPECT_EQ(refresh_presence(), 1u);
    EXPECT_EQ(open(h), CKR_OK);
    // Handles are not reused after the sessions were closed; the next one follows the last handed
    // out.
    EXPECT_EQ(h, b + 1);
}

TEST_F(p11_presence, a_session_operation_that_finds_no_server_closes_every_session)
{
    auto server = p11test::start_server();
    refresh_presence();
    const CK_SESSION_HANDLE a = open_session();
    const CK_SESSION_HANDLE b = open_session();
    server.reset();

    // The failed call reports its own session as invalid and closes session b as well.
    EXPECT_EQ(f.C_FindObjectsInit(a, nullptr, 0), CKR_SESSION_HANDLE_INVALID);
    EXPECT_FALSE(token_present());
    CK_SESSION_INFO info;
    EXPECT_EQ(f.C_GetSessionInfo(b, &info), CKR_SESSION_HANDLE_INVALID);

    // Back: the next search of a new session fetches the objects.
    server = p11test::start_server();
    refresh_presence();
    const CK_SESSION_HANDLE c = open_session();
    ASSERT_EQ(f.C_FindObjectsInit(c, nullptr, 0), CKR_OK);
    CK_OBJECT_HANDLE found[8];
    CK_ULONG n = 0;
    EXPECT_EQ(f.C_FindObjects(c, found, 8, &n), CKR_OK);
    // The default two identities give four objects, a certificate and a key each.
    EXPECT_EQ(n, 4u);
}

TEST_F(p11_presence, a_signature_that_finds_no_server_closes_every_session)
{
    auto server = p11test::start_server();
    refresh_presence();
    const CK_SESSION_HANDLE a = open_session();
    const CK_SESSION_HANDLE b = open_session();
    CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
    // Handle 2 is the first identity's private key.
    ASSERT_EQ(f.C_SignInit(a, &m, 2), CKR_OK);
    server.reset();

    auto data = p11test::sha256_digest_info("gone");
    CK_BYTE sig[256];
    CK_ULONG len = sizeof sig;
    // The signature call that finds the server gone ends like any other session call: invalid
    // handle, and every session closed.
    EXPECT_EQ(f.C_Sign(a, data.data(), data.size(), sig, &len), CKR_SESSION_HANDLE_INVALID);
    EXPECT_FALSE(token_present());
    CK_SESSION_INFO info;
    EXPECT_EQ(f.C_GetSessionInfo(a, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(f.C_GetSessionInfo(b, &info), CKR_SESSION_HANDLE_INVALID);
}

// A socket file whose listener is gone, as a killed server leaves it.
void leave_socket_file_behind(const fs::path& p)
{
    // When the acceptor is destroyed at return its socket closes, but the path is not unlinked, so
    // a socket file stays without a listener.
    boost::asio::io_context io;
    boost::asio::local::stream_protocol::acceptor stale(io);
    stale.open();
    stale.bind(p.string());
    stale.listen();
}

TEST_F(p11_presence, a_file_left_by_a_dead_server_is_no_token)
{
    auto server = p11test::start_server();
    ASSERT_EQ(refresh_presence(), 1u);
    const CK_SESSION_HANDLE a = open_session();
    server.reset();
    // The server's own path, so the stale file takes its place.
    const fs::path pipe = p11test::runtime_dir() / standin::pipe_file_name;
    leave_socket_file_behind(pipe);

    EXPECT_EQ(refresh_presence(), 0u);
    EXPECT_FALSE(token_present());
    CK_SESSION_INFO info;
    EXPECT_EQ(f.C_GetSessionInfo(a, &info), CKR_SESSION_HANDLE_INVALID);
    CK_SESSION_HANDLE h = 0;
    EXPECT_EQ(open(h), CKR_TOKEN_NOT_PRESENT);
    // The stale file is still there, so each later look finds no listener behind it.
    EXPECT_EQ(refresh_presence(), 0u) << "and at every refresh after";

    // A new server on the same path.
    server = p11test::start_server();
    EXPECT_EQ(refresh_presence(), 1u);
    EXPECT_EQ(open(h), CKR_OK);
}

TEST_F(p11_presence, only_a_listening_socket_of_the_exact_name_counts)
{
    // An upper-case copy of the name: a file under it must not count, so the name match is
    // case-sensitive.
    std::string upper = standin::pipe_file_name;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    const fs::path other = p11test::runtime_dir() / upper;
    // The temporary stream creates the file, writes one byte and closes at the end of the
    // statement.
    std::ofstream(other).put('x');
    EXPECT_EQ(refresh_presence(), 0u);

    const fs::path exact = p11test::runtime_dir() / standin::pipe_file_name;
    std::ofstream(exact).put('x');
    EXPECT_EQ(refresh_presence(), 0u) << "a plain file";
    fs::remove(exact);
    // The exact name again, this time as a directory.
    fs::create_directory(exact);
    EXPECT_EQ(refresh_presence(), 0u) << "a directory";
    fs::remove(exact);
    fs::remove(other);

    auto server = p11test::start_server();
    EXPECT_EQ(refresh_presence(), 1u);
}

TEST_F(p11_presence, an_unlistable_namespace_counts_as_absent)
{
    auto server = p11test::start_server();
    ASSERT_EQ(refresh_presence(), 1u);
    const fs::path dir = p11test::runtime_dir();
    const fs::path aside = dir.string() + ".aside";
    // Moving the folder away makes the namespace unlistable while the server still runs inside it.
    fs::rename(dir, aside);
    EXPECT_EQ(refresh_presence(), 0u);
    fs::rename(aside, dir);
    EXPECT_EQ(refresh_presence(), 1u);
}

TEST_F(p11_presence, a_busy_server_fails_the_call_and_keeps_the_token)
{
    auto server = p11test::start_server();
    refresh_presence();
    const CK_SESSION_HANDLE h = open_session();
    // While the server holds its slots, presence still holds, but the call fails with
    // CKR_FUNCTION_FAILED, the session survives and its device error records the busy pipe.
    server->hold_all_slots(true);
    EXPECT_EQ(refresh_presence(), 1u);
    EXPECT_EQ(f.C_FindObjectsInit(h, nullptr, 0), CKR_FUNCTION_FAILED);
    server->hold_all_slots(false);
    EXPECT_TRUE(token_present());
    CK_SESSION_INFO info;
    ASSERT_EQ(f.C_GetSessionInfo(h, &info), CKR_OK);
    EXPECT_EQ(info.ulDeviceError, 2u); // pipe_busy
    EXPECT_EQ(f.C_FindObjectsInit(h, nullptr, 0), CKR_OK);
}

// The stand-in local server with its socket made in a network namespace of
// its own (a container or sandbox sharing the runtime folder): the kernel's
// table of this namespace does not show it, a connection reaches it.
std::unique_ptr<standin::local_server> start_server_in_another_network_namespace()
{
    std::unique_ptr<standin::local_server> server;
    std::string failure;
    // A thread of its own enters the namespace; the socket stays in it.
    std::thread([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            failure = "unshare(CLONE_NEWNET) failed";
            return;
        }
        server = p11test::start_server();
    }).join();
    // Reached with no server only after unshare failed, so failure holds the reason.
    if (!server)
        throw std::runtime_error(failure);
    return server;
}

TEST_F(p11_presence, a_server_in_another_network_namespace_holds_the_token)
{
    if (!testenv::running_as_root())
        GTEST_SKIP() << "making a network namespace needs root";
    auto server = start_server_in_another_network_namespace();
    EXPECT_EQ(refresh_presence(), 1u);
    // The kernel's table of this namespace does not show the server, so the
    // look connected once; it sent no request.
    server->wait_served(1);
    EXPECT_TRUE(server->last_request_bytes().empty()) << "the look wrote nothing";
    const CK_SESSION_HANDLE h = open_session();
    ASSERT_EQ(f.C_FindObjectsInit(h, nullptr, 0), CKR_OK);
    CK_OBJECT_HANDLE found[8];
    CK_ULONG n = 0;
    EXPECT_EQ(f.C_FindObjects(h, found, 8, &n), CKR_OK);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(refresh_presence(), 1u) << "and at every refresh after";
}

// Another user listening on the pipe's path is not the local server, even
// where we may connect to it: no token, no session.
TEST_F(p11_presence, another_users_listener_on_the_pipe_is_no_token)
{
    if (!testenv::running_as_root())
        GTEST_SKIP() << "listening as another user needs root";
    const fs::path dir = p11test::runtime_dir();
    const auto mode = fs::status(dir).permissions();
    // Opens the folder to everyone so that another user can bind there; the old mode is put back
    // after the loop.
    fs::permissions(dir, fs::perms::all, fs::perm_options::replace);
    // Once with the listener in this network namespace and once in its own.
    for (bool elsewhere : {false, true}) {
        testenv::listener_options o;
        o.own_network_namespace = elsewhere;
        o.user = 65534;
        testenv::listener_process theirs(dir / standin::pipe_file_name, o);
        EXPECT_EQ(refresh_presence(), 0u) << (elsewhere ? "in another network namespace" : "");
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(open(h), CKR_TOKEN_NOT_PRESENT);
        // The listener's socket file is removed so that the next listener, and then the server,
        // can bind the path.
        fs::remove(dir / standin::pipe_file_name);
    }
    fs::permissions(dir, mode, fs::perm_options::replace);
    auto server = p11test::start_server();
    EXPECT_EQ(refresh_presence(), 1u);
}

// Sockets closed and bound again while the kernel's table is read can hide
// the server from one dump; the token never goes, and no session closes.
TEST_F(p11_presence, the_token_stays_while_other_listeners_churn)
{
    auto server = p11test::start_server();
    ASSERT_EQ(refresh_presence(), 1u);
    const CK_SESSION_HANDLE h = open_session();
    testenv::temp_dir crowd;
    // Listeners in a folder of their own keep closing and binding while 500 refreshes run; not one
    // may miss the token.
    testenv::churning_listeners churn(crowd.path(), 3000);
    int absent = 0;
    for (int i = 0; i < 500; ++i)
        if (refresh_presence() != 1u)
            ++absent;
    // Without any churn the loop would prove nothing.
    EXPECT_GT(churn.rounds(), 0) << "the listeners did not churn";
    EXPECT_EQ(absent, 0);
    CK_SESSION_INFO info;
    EXPECT_EQ(f.C_GetSessionInfo(h, &info), CKR_OK);
}

} // namespace
