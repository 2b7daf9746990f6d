// The printed forms of the key storage entries' argument values. Each is a
// small wrapper formatted only when a log record is really written, and none
// reads more of the caller's memory than its form needs. The forms both
// libraries print (opaque pointers, values behind pointers, first bytes of
// buffers) are the core's.
#pragma once

#include <ostream>

#include "cng.h"
#include "logger_base.h"

namespace ksp {

// Zero-terminated UTF-16 text: "null" or its UTF-8 form.
struct wide_text {
    LPCWSTR value;
};

// The padding information of a signature, read as the flags say.
struct padding_text {
    DWORD flags;
    const void* info;
};

std::ostream& operator<<(std::ostream& os, wide_text v);
std::ostream& operator<<(std::ostream& os, padding_text v);

} // namespace ksp
