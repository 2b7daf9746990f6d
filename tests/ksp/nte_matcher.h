// StatusIs(NTE_...): a SECURITY_STATUS matcher that shows the NTE_ names on
// failure.
#pragma once

#include <string>
#include <utility>

#include "cng.h"
#include "status_name_matcher.h"

inline std::string status_name(SECURITY_STATUS status)
{
// The macro pairs each status with its own spelling via #name, so a code and its text cannot drift
// apart.
#define TESSARINE_STATUS(name) std::pair<SECURITY_STATUS, const char*>(name, #name)
    static const std::pair<SECURITY_STATUS, const char*> names[] = {
        TESSARINE_STATUS(ERROR_SUCCESS),
        TESSARINE_STATUS(NTE_BAD_KEY),
        TESSARINE_STATUS(NTE_BAD_TYPE),
        TESSARINE_STATUS(NTE_PERM),
        TESSARINE_STATUS(NTE_FAIL),
        TESSARINE_STATUS(NTE_SILENT_CONTEXT),
        TESSARINE_STATUS(NTE_INVALID_HANDLE),
        TESSARINE_STATUS(NTE_INVALID_PARAMETER),
        TESSARINE_STATUS(NTE_BUFFER_TOO_SMALL),
        TESSARINE_STATUS(NTE_NOT_SUPPORTED),
        TESSARINE_STATUS(NTE_DEVICE_NOT_READY),
        TESSARINE_STATUS(NTE_DEVICE_NOT_FOUND),
        TESSARINE_STATUS(NTE_USER_CANCELLED),
    };
#undef TESSARINE_STATUS
    // Linear search: the first entry whose code equals the status gives the name.
    for (const auto& [code, name] : names)
        if (code == status)
            return status_matching::name_and_number(name, status);
    // Codes not in the table pass a null name to name_and_number.
    return status_matching::name_and_number(nullptr, status);
}

// Lets EXPECT_THAT(status, StatusIs(NTE_...)) print mismatches through status_name.
inline testing::Matcher<SECURITY_STATUS> StatusIs(SECURITY_STATUS expected)
{
    return status_matching::status_is<SECURITY_STATUS, status_name>(expected);
}
