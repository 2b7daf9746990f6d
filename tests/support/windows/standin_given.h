// The check a Windows test that needs the Linux stand-in behind the pipe
// relay starts with:
//   ASSERT_TRUE(relay::standin_given());
// Without the stand-in's ports (scripts/with-standin-tcp exports them;
// scripts/test-windows starts one itself) the test fails with a line saying
// how to run it: a test that needs the server never passes by skipping.
#pragma once

#include <gtest/gtest.h>

#include "standin_control_client.h"

namespace relay {

inline testing::AssertionResult standin_given()
{
    if (standin_tcp_port() != 0 && standin_control_port() != 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "no stand-in on the Linux side: TESSARINE_STANDIN_TCP_PORT and "
              "TESSARINE_STANDIN_CONTROL_PORT are not set (run scripts/test-windows, which "
              "starts one, or the program through scripts/with-standin-tcp)";
}

} // namespace relay
