// Feeds arbitrary bytes to the response decoder, as a local server could
// send them. Any exception derived from std::exception is a clean refusal;
// a crash, a leak, a sanitizer report or an allocation beyond what the
// input pays for is a finding.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "messages.h"
#include "portable_binary_iarchive.h"
#include "serialization.h"

namespace {

void decode(const std::string& bytes, unsigned size_limit)
{
    std::stringbuf sb(bytes, std::ios::in | std::ios::binary);
    ipc::response r = ipc::response_error{};
    try {
        portable_binary_iarchive ar(sb, 0, size_limit);
        ar >> r;
    } catch (const std::exception&) {
        return;
    }
    // What the callers do next with a decoded response.
    try {
        if (r.which() == 1)
            (void)ipc::check_response<ipc::response_get_cert>(std::move(r));
        else
            (void)ipc::check_response<ipc::response_sign>(std::move(r));
    } catch (const std::exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    decode(bytes, portable_binary_iarchive::default_size_limit);
    decode(bytes, 4); // the 32-bit library's limit
    return 0;
}
