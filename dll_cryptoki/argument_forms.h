// How the exports print their arguments in diagnostic lines. Each form is a
// small view over the caller's memory that is read only when a record is
// written; nothing here ever writes the caller's memory. The forms both
// libraries print (opaque pointers, values behind pointers, first bytes of
// buffers) are the core's.
#pragma once

#include <ostream>
#include <vector>

#include "cryptoki.h"
#include "logger_base.h"

namespace ck::forms {

// A CK_BBOOL byte as a number (any value as it stands).
struct boolean {
    CK_BBOOL value;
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

// An attribute template as the caller gives it: each length is the caller's
// own, so a value is read as far as its length says.
struct attribute_array {
    const CK_ATTRIBUTE* attributes;
    CK_ULONG count;
};

// The lengths the caller gave for the buffers of a template, taken before a
// call replaces them with the lengths it needs.
std::vector<CK_ULONG> given_lengths(const CK_ATTRIBUTE* attributes, CK_ULONG count);

// The same template as a call handed it back. A length the call wrote may be
// more than the caller's buffer holds (a buffer too small gets the needed
// length and no value), so a value is read only where it fits within the
// length the caller gave; any other prints as a pointer. Without a given
// length no value is read.
struct returned_attribute_array {
    const CK_ATTRIBUTE* attributes;
    CK_ULONG count;
    const std::vector<CK_ULONG>& given;
};

std::ostream& operator<<(std::ostream& os, boolean v);
std::ostream& operator<<(std::ostream& os, code_pointer v);
std::ostream& operator<<(std::ostream& os, initialize_args v);
std::ostream& operator<<(std::ostream& os, mechanism v);
std::ostream& operator<<(std::ostream& os, attribute_array v);
std::ostream& operator<<(std::ostream& os, const returned_attribute_array& v);

} // namespace ck::forms
