// How the exports print their arguments in diagnostic lines. Each form is a
// small view over the caller's memory that is read only when a record is
// written; nothing here ever writes the caller's memory.
#pragma once

#include <ostream>

#include "cryptoki.h"
#include "logger_base.h"

namespace ck::forms {

// A CK_BBOOL byte as a number (any value as it stands).
struct boolean {
    CK_BBOOL value;
};

// The value a pointer points to: for an array its first element. `present`
// says whether the caller's count admits that element; a missing one is not
// read and prints "empty".
struct value_at {
    const CK_ULONG* pointer;
    bool present = true;
};

// A callback pointer in "%p" form, or "null" when null_text is set and the
// pointer is null.
struct code_pointer {
    const void* pointer;
    bool null_text = true;
};

template <class Function> code_pointer code(Function* f, bool null_text = true) noexcept
{
    return {reinterpret_cast<const void*>(f), null_text};
}

struct initialize_args {
    const CK_C_INITIALIZE_ARGS* args;
};

struct mechanism {
    const CK_MECHANISM* value;
};

struct attribute_array {
    const CK_ATTRIBUTE* attributes;
    CK_ULONG count;
};

std::ostream& operator<<(std::ostream& os, boolean v);
std::ostream& operator<<(std::ostream& os, value_at v);
std::ostream& operator<<(std::ostream& os, code_pointer v);
std::ostream& operator<<(std::ostream& os, initialize_args v);
std::ostream& operator<<(std::ostream& os, mechanism v);
std::ostream& operator<<(std::ostream& os, attribute_array v);

} // namespace ck::forms
