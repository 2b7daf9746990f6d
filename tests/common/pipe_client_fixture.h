// The pipe client's tests against the stand-in local server: a pipe
// namespace of the process's own and a server per test.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "ipc_client.h"
#include "pipe_env.h"
#include "stand_in_server.h"

class pipe_client : public testing::Test {
protected:
    pipe_client() { s.exceptions(std::ios::failbit | std::ios::badbit); }

    standin::local_server server{runtime_dir()};
    ipc::stream s;
};

inline std::vector<std::byte> some_bytes(std::size_t n, int seed = 1)
{
    std::vector<std::byte> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::byte>((i * 131 + static_cast<std::size_t>(seed)) & 0xff);
    return v;
}
