// Watches the sizes that operator new is asked for, to show that decoding
// allocates no more than the input pays for. Linking allocation_watch.cpp
// replaces the global operator new and delete of the test binary.
#pragma once

#include <cstddef>

namespace allocation_watch {

// Starts noting the largest single request from zero.
void start();
// Stops and returns the largest single request since start().
std::size_t stop();

} // namespace allocation_watch
