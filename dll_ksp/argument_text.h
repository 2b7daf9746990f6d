// The printed forms of the key storage entries' argument values. Each is a
// small wrapper formatted only when a log record is really written, and none
// reads more of the caller's memory than its form needs. The forms both
// libraries print (opaque pointers, first bytes of buffers) are the core's.
#pragma once

#include <ostream>

#include "cng.h"
#include "logger_base.h"

// A pointer to a caller's handle variable: "null" or the handle stored there.
struct handle_pointer_text {
    const ULONG_PTR* value;
};

// A pointer to a caller's 32-bit number: "null" or the number stored there.
struct number_pointer_text {
    const DWORD* value;
};

// Zero-terminated UTF-16 text: "null" or its UTF-8 form.
struct wide_text {
    LPCWSTR value;
};

// The address of a caller's pointer variable: "null" or the pointer stored
// there, as "%p" prints it.
struct pointer_pointer_text {
    const void* const* value;
};

// The padding information of a signature, read as the flags say.
struct padding_text {
    DWORD flags;
    const void* info;
};

std::ostream& operator<<(std::ostream& os, handle_pointer_text v);
std::ostream& operator<<(std::ostream& os, number_pointer_text v);
std::ostream& operator<<(std::ostream& os, wide_text v);
std::ostream& operator<<(std::ostream& os, pointer_pointer_text v);
std::ostream& operator<<(std::ostream& os, padding_text v);
