#include "console.h"

#include <string>

#include "store_text.h"

namespace provreg {

void write_line(std::ostream& stream, std::string_view text)
{
    stream << text << '\n' << std::flush;
}

std::string narrow(std::u16string_view text)
{
    return bcrypt_store::to_utf8_lossy(text);
}

} // namespace provreg
