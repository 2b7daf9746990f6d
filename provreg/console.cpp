#include "console.h"

#include <string>

#include "platform/utf.h"

namespace provreg {

void write_line(std::ostream& stream, std::string_view text)
{
    stream << text << '\n' << std::flush;
}

std::string narrow(wide_view text)
{
    // Code unit by code unit: both are UTF-16.
    const std::u16string units(text.begin(), text.end());
    return platform::to_utf8_lossy(units);
}

} // namespace provreg
