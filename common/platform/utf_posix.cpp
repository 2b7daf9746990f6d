#include "platform/utf.h"

#include <climits>

namespace platform {

// Here the wide text is char16_t: the core's own conversion serves.
int utf8_length(wide_string_view text) noexcept
{
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        return 0;
    const std::optional<std::size_t> size = utf8_size(text);
    return !size || *size > static_cast<std::size_t>(INT_MAX) ? 0 : static_cast<int>(*size);
}

int utf16_to_utf8(wide_string_view text, char* out, int capacity) noexcept
{
    const int needed = utf8_length(text);
    if (needed == 0 || needed > capacity)
        return 0;
    write_utf8(text, out);
    return needed;
}

} // namespace platform
