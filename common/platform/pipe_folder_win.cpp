#include "platform/pipe_folder.h"

namespace platform {

// The pipe namespace "\\.\pipe\" belongs to no user.
std::optional<std::string> pipe_folder_refusal(const std::string&)
{
    return std::nullopt;
}

} // namespace platform
