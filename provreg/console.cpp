#include "console.h"

#include <string>

#include "platform/utf.h"

namespace provreg {

void write_line(std::ostream& stream, std::string_view text)
{
    stream << text << '\n' << std::flush;
}

std::string narrow(std::u16string_view text)
{
    return platform::to_utf8_lossy(text);
}

} // namespace provreg
