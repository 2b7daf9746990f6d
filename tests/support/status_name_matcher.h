// A matcher of status codes that names them on failure ("which is
// CKR_FUNCTION_CANCELED (0x50)"): a bare number says little in a table test.
// Each interface supplies the names of its codes (tests/p11/rv_matcher.h, tests/ksp/nte_matcher.h).
#pragma once

#include <gmock/gmock.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <type_traits>

namespace status_matching {

// Name(code) gives the code's name and number.
template <class Status, std::string (*Name)(Status)>
class matcher : public testing::MatcherInterface<Status> {
public:
    explicit matcher(Status expected) : expected_(expected) {}

    bool MatchAndExplain(Status actual, testing::MatchResultListener* listener) const override
    {
        *listener << "which is " << Name(actual);
        return actual == expected_;
    }
    void DescribeTo(std::ostream* os) const override { *os << "is " << Name(expected_); }
    void DescribeNegationTo(std::ostream* os) const override { *os << "isn't " << Name(expected_); }

private:
    Status expected_;
};

template <class Status, std::string (*Name)(Status)>
testing::Matcher<Status> status_is(Status expected)
{
    return testing::MakeMatcher(new matcher<Status, Name>(expected));
}

// "<name> (0x<hex>)", or "0x<hex>" for a code without a name.
template <class Status> std::string name_and_number(const char* name, Status code)
{
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%llX",
                  static_cast<unsigned long long>(static_cast<std::make_unsigned_t<Status>>(code)));
    return name ? std::string(name) + " (" + hex + ")" : std::string(hex);
}

} // namespace status_matching
