// The console of the tool. Its wide output streams are the process's
// standard output and error carrying UTF-8.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "platform/utf.h"

namespace provreg {

// One line of narrow text. Its bytes pass unchanged: widening each char and
// encoding the result as UTF-8 again would garble non-ASCII arguments.
void write_line(std::ostream& stream, std::string_view text);

// Wide text as UTF-8 (an unpaired surrogate shows as U+FFFD).
std::string narrow(platform::wide_string_view text);

} // namespace provreg
