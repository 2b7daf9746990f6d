// What the two portable binary archives agree on beyond Boost's own header.
#pragma once

#include <cstdint>

// The format's own library version. Debian's Boost 1.74 calls itself 18;
// the local server expects 19 whatever Boost we are built with, and the
// reader takes no newer one.
inline constexpr std::int64_t format_library_version = 19;
