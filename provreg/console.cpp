/*
 * Writes narrow text to the tool's streams one flushed line at a time, and narrows platform wide
 * text to UTF-8.
 */
#include "console.h"

#include <string>

#include "platform/utf.h"

namespace provreg {

void write_line(std::ostream& stream, std::string_view text)
{
    stream << text << '\n' << std::flush;
}

std::string narrow(platform::wide_string_view text)
{
    return platform::to_utf8_lossy(platform::to_u16string(text));
}

} // namespace provreg
