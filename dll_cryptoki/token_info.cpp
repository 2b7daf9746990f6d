/*
 * Fills the fixed PKCS#11 description structures for the library, its slot, its token and its
 * mechanisms from constants. Every text field is blank-padded to its full width with no
 * terminator. Only two values come from the caller: whether a token is present and the current
 * session count.
 */
#include "token_info.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace ck {

namespace {

constexpr std::string_view manufacturer = "Valmorex";
constexpr std::string_view product = "Tessarine Marlox";
constexpr std::string_view description = "Tessarine Marlox PKCS#11";
constexpr CK_VERSION version_1_0{1, 0};

// PKCS#11 texts: the text, then blanks to the field's end, no terminator.
template <std::size_t N> void blank_padded(CK_UTF8CHAR (&field)[N], std::string_view text) noexcept
{
    static_assert(N > 0);
    std::memset(field, ' ', N);
    // A text longer than the field is cut at N bytes. A shorter text leaves the blanks written by
    // the memset after it.
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

} // namespace

void fill_info(CK_INFO& info) noexcept
{
    info.cryptokiVersion = {CRYPTOKI_VERSION_MAJOR, CRYPTOKI_VERSION_MINOR};
    blank_padded(info.manufacturerID, manufacturer);
    info.flags = 0;
    blank_padded(info.libraryDescription, description);
    info.libraryVersion = version_1_0;
}

void fill_slot_info(CK_SLOT_INFO& info, bool token_present) noexcept
{
    blank_padded(info.slotDescription, product);
    blank_padded(info.manufacturerID, manufacturer);
    // The slot always reports itself removable, and CKF_TOKEN_PRESENT is added only when the
    // caller says a token is present.
    info.flags = CKF_REMOVABLE_DEVICE | (token_present ? CKF_TOKEN_PRESENT : 0);
    info.hardwareVersion = version_1_0;
    info.firmwareVersion = version_1_0;
}

void fill_token_info(CK_TOKEN_INFO& info, CK_ULONG session_count) noexcept
{
    blank_padded(info.label, product);
    blank_padded(info.manufacturerID, manufacturer);
    // An empty text leaves the field entirely blanks.
    blank_padded(info.model, "");
    blank_padded(info.serialNumber, "");
    // Clients refuse a token without CKF_TOKEN_INITIALIZED, although its
    // objects are usable.
    info.flags = CKF_WRITE_PROTECTED | CKF_PROTECTED_AUTHENTICATION_PATH | CKF_TOKEN_INITIALIZED;
    info.ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
    info.ulSessionCount = session_count;
    // Read-write session counts are reported as unavailable, which matches the CKF_WRITE_PROTECTED
    // flag set above.
    info.ulMaxRwSessionCount = CK_UNAVAILABLE_INFORMATION;
    info.ulRwSessionCount = CK_UNAVAILABLE_INFORMATION;
    info.ulMaxPinLen = 0;
    info.ulMinPinLen = 0;
    info.ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    info.ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    info.ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info.ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info.hardwareVersion = version_1_0;
    info.firmwareVersion = version_1_0;
    // The field is exactly filled by sixteen '0' characters, so no blank padding remains.
    blank_padded(info.utcTime, "0000000000000000");
}

bool fill_mechanism_info(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO& info) noexcept
{
    if (std::find(mechanisms.begin(), mechanisms.end(), type) == mechanisms.end())
        return false;
    // Both offered mechanisms report the same information: 2048-bit keys only, done in hardware,
    // for signing.
    info.ulMinKeySize = 2048;
    info.ulMaxKeySize = 2048;
    info.flags = CKF_HW | CKF_SIGN;
    return true;
}

} // namespace ck
