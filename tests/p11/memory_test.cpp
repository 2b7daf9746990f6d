// A failure that is not the server's never answers with the code of an
// earlier server call. One allocation of a chosen size is made to fail.
// The replacement operators below pair malloc with free by design.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "p11_fixture.h"

namespace {

std::atomic<std::size_t> failing_size{0};

} // namespace

void* operator new(std::size_t size)
{
    if (size != 0 && size == failing_size.load(std::memory_order_relaxed)) {
        failing_size = 0;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

class p11_memory : public p11test::with_token {};

TEST_F(p11_memory, running_out_while_copying_the_data_is_reported_as_such)
{
    const CK_SESSION_HANDLE h = p11test::open_session();
    CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};

    // A cancelled signature leaves its code in the session.
    ASSERT_EQ(f.C_SignInit(h, &m, 2), CKR_OK);
    server->answer_error(4, "cancelled");
    std::vector<CK_BYTE> data(83, 0x30); // a SHA-512 DigestInfo's length
    std::vector<CK_BYTE> sig(256);
    CK_ULONG len = sig.size();
    ASSERT_EQ(f.C_Sign(h, data.data(), data.size(), sig.data(), &len), CKR_FUNCTION_CANCELED);

    server->answer_normally();
    ASSERT_EQ(f.C_SignInit(h, &m, 2), CKR_OK);
    failing_size = data.size();
    len = sig.size();
    EXPECT_EQ(f.C_Sign(h, data.data(), data.size(), sig.data(), &len), CKR_HOST_MEMORY);
    failing_size = 0;

    CK_SESSION_INFO info;
    ASSERT_EQ(f.C_GetSessionInfo(h, &info), CKR_OK);
    EXPECT_EQ(info.ulDeviceError, 4u); // no server call since
    EXPECT_EQ(f.C_Sign(h, data.data(), data.size(), sig.data(), &len),
              CKR_OPERATION_NOT_INITIALIZED);
}

} // namespace
