// A fresh module state per test, with the stand-in local server running and
// the token found.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "p11_module.h"

namespace p11test {

class with_token : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(f.C_Initialize(nullptr), CKR_OK);
        server = start_server();
        ASSERT_EQ(refresh_presence(), 1u);
    }
    void TearDown() override { EXPECT_EQ(f.C_Finalize(nullptr), CKR_OK); }

    bool token_present()
    {
        CK_SLOT_INFO info;
        EXPECT_EQ(f.C_GetSlotInfo(0, &info), CKR_OK);
        return info.flags & CKF_TOKEN_PRESENT;
    }

    CK_FUNCTION_LIST& f = module();
    std::unique_ptr<standin::local_server> server;
};

} // namespace p11test
