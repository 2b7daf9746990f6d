// The stand-in server's codec, written straight from the byte format and
// independent of the project's archives, so each checks the other. Needs
// nothing of the server itself (no keys, no sockets).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "messages.h"

namespace standin {

// encode_response: the complete message (header and object).
std::vector<std::uint8_t> encode_response(const ipc::response& r);
// An error response with any code and text (what() of ipc::exception adds a
// prefix to locally built errors; the server's text goes as it is).
std::vector<std::uint8_t> encode_error_response(std::int32_t code, const std::string& text);
// encode_request: the same for requests (golden tests of the client's writer).
std::vector<std::uint8_t> encode_request(const ipc::request& r);

// Decodes a complete request. Returns nullopt when the bytes end before the
// request is complete; throws std::runtime_error when they are malformed.
std::optional<ipc::request> decode_request(const std::vector<std::uint8_t>& bytes);

} // namespace standin
