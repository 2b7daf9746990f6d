/*
 * Formats the key storage entries' text and padding arguments for log records. Wide text is
 * converted to UTF-8, and padding information is cast to the PKCS#1 or PSS structure that the
 * flags select before its fields are printed.
 */
#include "argument_text.h"

#include <string_view>

#include "conversion.h"
#include "logger_base.h"

namespace ksp {

std::ostream& operator<<(std::ostream& os, wide_text v)
{
    if (!v.value)
        return os << "null";
    return os << conversion::to_utf8(platform::wide_string_view(v.value));
}

std::ostream& operator<<(std::ostream& os, padding_text v)
{
    if (v.flags & BCRYPT_PAD_PKCS1) {
        os << "PKCS#1 | ";
        if (!v.info)
            return os << "null";
        const auto* info = static_cast<const BCRYPT_PKCS1_PADDING_INFO*>(v.info);
        return os << "[alg id] = " << wide_text{info->pszAlgId};
    }
    if (v.flags & BCRYPT_PAD_PSS) {
        os << "PSS | ";
        if (!v.info)
            return os << "null";
        const auto* info = static_cast<const BCRYPT_PSS_PADDING_INFO*>(v.info);
        return os << "[alg id] = " << wide_text{info->pszAlgId}
                  << " | [salt len] = " << info->cbSalt;
    }
    // PKCS#1 is tested first, so flags with both bits set print as PKCS#1. Any other flags print
    // only the pointer in opaque form.
    return os << "unknown | " << opaque_text{v.info};
}

} // namespace ksp
