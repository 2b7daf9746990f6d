// A call to the local server that must fail at the pipe's open: the
// exception's code and text, and the stream closed again.
#pragma once

#include <gtest/gtest.h>

#include "ipc_client.h"

template <class Call>
void expect_open_failure(ipc::stream& s, Call call, ipc::error_code code, const char* text)
{
    try {
        call(s);
        ADD_FAILURE() << "no exception";
    } catch (const ipc::exception& e) {
        EXPECT_EQ(e.code(), code);
        EXPECT_STREQ(e.what(), text);
    }
    EXPECT_FALSE(s.is_open());
}
