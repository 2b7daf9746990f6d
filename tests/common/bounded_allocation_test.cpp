// Lengths and counts announced by the local server cost no memory ahead of
// the bytes that back them: a short message announcing gigabytes allocates
// little and ends in "input stream error".
#include <gtest/gtest.h>

#include "allocation_watch.h"
#include "wire_bytes.h"

namespace {

struct announce_case {
    const char* label;
    const char* body; // after the header
};

std::ostream& operator<<(std::ostream& os, const announce_case& c)
{
    return os << c.label;
}

class announced_size : public testing::TestWithParam<announce_case> {};

TEST_P(announced_size, allocates_only_what_the_input_pays_for)
{
    const wire::bytes message = wire::concat(wire::header, wire::hex(GetParam().body));
    allocation_watch::start();
    std::string what;
    try {
        wire::read_response(message);
    } catch (const std::exception& e) {
        what = e.what();
    }
    const std::size_t largest = allocation_watch::stop();
    EXPECT_EQ(what, "input stream error");
    EXPECT_LT(largest, 64u * 1024) << "largest single allocation";
}

INSTANTIATE_TEST_SUITE_P(
    responses, announced_size,
    testing::Values(
        // An error text of 2^38 characters, 3 of them present.
        announce_case{"error_text", "01 01 00 00 00 00 00 00 00 05 00 00 00 00 40 64 65 6e"},
        // A signature of 2^62 bytes, one present.
        announce_case{"signature",
                      "01 01 00 00 01 02 00 00 00 00 00 00 08 00 00 00 00 00 00 00 40 00 01 5a"},
        // 2^32 certificates, the first one cut short.
        announce_case{"certificates",
                      "01 01 00 00 01 01 00 00 00 00 05 00 00 00 00 01 00 00 00 00 00 00 00 01 01"},
        // A certificate whose value announces 2^40 bytes.
        announce_case{"certificate_value",
                      "01 01 00 00 01 01 00 00 00 00 01 01 00 00 00 00 00 00 00 01 01 00 01 ab "
                      "06 00 00 00 00 00 01 00 01 30"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(announced_size, a_long_signature_that_arrives_is_read_whole)
{
    // Growth must not stop real data: 1 MiB of signature bytes.
    std::vector<std::byte> big(1 << 20, std::byte{0x42});
    const wire::bytes message = wire::write(ipc::response{ipc::response_sign{{big}}});
    const ipc::response r = wire::read_response(message);
    ASSERT_EQ(r.which(), 2);
    EXPECT_EQ(boost::get<ipc::response_sign>(r).signature.data, big);
}

} // namespace
