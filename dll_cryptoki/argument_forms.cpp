/*
 * Writes the argument forms onto a stream. A missing struct or array prints as "null". An
 * attribute value is read by its length: one byte prints as a number, a CK_ULONG-sized value is
 * copied out bytewise, and any other length prints only as a pointer. A template that a call
 * handed back is printed against the lengths that given_lengths captured before the call, so a
 * value the call did not fit into the caller's buffer is never read. Both template forms print
 * entries numbered from 1.
 */
#include "argument_forms.h"

#include <cstring>

#include "logger_base.h"

namespace ck::forms {

namespace {

constexpr const char* null_text = "null";

// An attribute value need not be aligned for a CK_ULONG.
CK_ULONG unaligned_ulong(const void* p) noexcept
{
    // memcpy copies sizeof(CK_ULONG) bytes into an aligned local, so pValue may sit at any
    // address; the caller must ensure that many bytes exist, which print_attribute does by length.
    CK_ULONG v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

std::ostream& operator<<(std::ostream& os, boolean v)
{
    return os << static_cast<unsigned>(v.value);
}

std::ostream& operator<<(std::ostream& os, code_pointer v)
{
    // A null pointer becomes the word only when null_text is set; otherwise pointer_text prints
    // it, null or not, as the initialize_args form asks for.
    if (!v.pointer && v.null_text)
        return os << null_text;
    return os << pointer_text{v.pointer};
}

std::ostream& operator<<(std::ostream& os, initialize_args v)
{
    if (!v.args)
        return os << null_text;
    const CK_C_INITIALIZE_ARGS& a = *v.args;
    // All four callbacks and pReserved pass null_text false, so each shows in the pointer form
    // even when null.
    return os << "[create mutex] = " << code(a.CreateMutex, false)
              << " | [destroy mutex] = " << code(a.DestroyMutex, false)
              << " | [lock mutex] = " << code(a.LockMutex, false)
              << " | [unlock mutex] = " << code(a.UnlockMutex, false) << " | [flags] = " << a.flags
              << " | [reserved] = " << code_pointer{a.pReserved, false};
}

std::ostream& operator<<(std::ostream& os, mechanism v)
{
    if (!v.value)
        return os << null_text;
    const CK_MECHANISM& m = *v.value;
    os << "type: " << m.mechanism << " | len: " << m.ulParameterLen << "\nparam: ";
    // Only a PSS mechanism whose parameter length is exactly the PSS struct's size is decoded; any
    // other type or length prints as an opaque pointer, so a short buffer is never read as the
    // struct.
    if (m.mechanism == CKM_RSA_PKCS_PSS && m.ulParameterLen == sizeof(CK_RSA_PKCS_PSS_PARAMS)) {
        if (!m.pParameter)
            return os << null_text;
        CK_RSA_PKCS_PSS_PARAMS p;
        // Copying into a local avoids reading an unaligned pParameter through a struct pointer.
        std::memcpy(&p, m.pParameter, sizeof p);
        return os << "[hash alg] = " << p.hashAlg << " | [mgf] = " << p.mgf
                  << " | [salt len] = " << p.sLen;
    }
    return os << opaque_text{m.pParameter};
}

namespace {

// One attribute's line; its value is read only when `readable`.
void print_attribute(std::ostream& os, CK_ULONG position, const CK_ATTRIBUTE& a, bool readable)
{
    os << '\n' << position << ") type: " << a.type << " | len: " << a.ulValueLen << " | val: ";
    // With CK_ULONG 4 bytes wide on Windows, any readable 4-byte value prints as a number whatever
    // its attribute type, and a 1-byte value prints its first byte.
    if (readable && a.ulValueLen == sizeof(CK_BBOOL))
        os << first_byte_text{a.pValue};
    else if (readable && a.ulValueLen == sizeof(CK_ULONG) && a.pValue)
        os << unaligned_ulong(a.pValue);
    else
        os << opaque_text{a.pValue};
}

} // namespace

std::ostream& operator<<(std::ostream& os, attribute_array v)
{
    os << "array len: " << v.count;
    if (!v.attributes)
        return os << '\n' << null_text;
    for (CK_ULONG i = 0; i < v.count; ++i)
        print_attribute(os, i + 1, v.attributes[i], true);
    return os;
}

std::vector<CK_ULONG> given_lengths(const CK_ATTRIBUTE* attributes, CK_ULONG count)
{
    std::vector<CK_ULONG> lengths;
    // A null template yields no lengths, so the returned form reads no value for any index; count
    // alone is not used.
    if (!attributes)
        return lengths;
    lengths.reserve(count);
    for (CK_ULONG i = 0; i < count; ++i)
        lengths.push_back(attributes[i].ulValueLen);
    return lengths;
}

std::ostream& operator<<(std::ostream& os, const returned_attribute_array& v)
{
    os << "array len: " << v.count;
    if (!v.attributes)
        return os << '\n' << null_text;
    for (CK_ULONG i = 0; i < v.count; ++i) {
        const CK_ATTRIBUTE& a = v.attributes[i];
        // An entry is read only if a length was captured for its index and the written length fits
        // within it. For example, a caller buffer of 4 for which the call wrote 256 prints only
        // the pointer. An empty given prints every entry as a pointer.
        const bool within_buffer = i < v.given.size() && a.ulValueLen <= v.given[i];
        print_attribute(os, i + 1, a, within_buffer);
    }
    return os;
}

} // namespace ck::forms
