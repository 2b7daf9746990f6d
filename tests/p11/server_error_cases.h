// The local server's error codes and what each becomes for the application:
// the function's result and the session's device error. One table for every
// path that asks the server.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "cryptoki.h"

namespace p11test {

struct server_error_case {
    std::int32_t code;
    CK_RV rv;
    CK_ULONG device_error;
};

inline constexpr std::array<server_error_case, 11> server_error_cases{{
    // An error answer that names no error is still a failure.
    {0, CKR_FUNCTION_FAILED, 10},
    {3, CKR_FUNCTION_CANCELED, 3},
    {4, CKR_FUNCTION_CANCELED, 4}, // the user cancelled
    {5, CKR_FUNCTION_CANCELED, 5},
    {6, CKR_FUNCTION_REJECTED, 6},
    {7, CKR_FUNCTION_FAILED, 7},
    {8, CKR_FUNCTION_FAILED, 8},
    {9, CKR_FUNCTION_FAILED, 9},
    {10, CKR_FUNCTION_FAILED, 10},
    {42, CKR_FUNCTION_FAILED, 42},
    {-1, CKR_FUNCTION_FAILED, 0xFFFFFFFF},
}};

inline std::ostream& operator<<(std::ostream& os, const server_error_case& c)
{
    return os << "code " << c.code;
}

// "code_3", "code_minus_1": the case's name in the test list.
inline std::string server_error_case_name(const testing::TestParamInfo<server_error_case>& info)
{
    const std::int32_t code = info.param.code;
    return "code_" + std::string(code < 0 ? "minus_" : "") +
           std::to_string(code < 0 ? -static_cast<std::int64_t>(code) : code);
}

} // namespace p11test
