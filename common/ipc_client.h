// The pipe client: one connection per request to the local server.
#pragma once

#include <cstddef>
#include <ios>
#include <memory>
#include <string>
#include <vector>

#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/stream.hpp>

#include "messages.h"

namespace platform {
class pipe_connection; // the open pipe to the local server
}

namespace ipc {

// Bidirectional, closable, flushable device over one connection. Copies
// share the connection.
class device {
public:
    using char_type = char;
    struct category : boost::iostreams::bidirectional_device_tag,
                      boost::iostreams::closable_tag,
                      boost::iostreams::flushable_tag {};

    explicit device(std::shared_ptr<platform::pipe_connection> conn);

    std::streamsize read(char* s, std::streamsize n);
    std::streamsize write(const char* s, std::streamsize n);
    bool flush();
    void close(std::ios_base::openmode which);

private:
    std::shared_ptr<platform::pipe_connection> conn_;
};

// Owners create it closed, with the exception mask failbit | badbit; it is
// open only from connect to disconnect.
using stream = boost::iostreams::stream<device>;

// The full name of the local server's pipe: "\\.\pipe\" and the fixed name
// on Windows; here the pipe namespace ($XDG_RUNTIME_DIR, else
// /tmp/tessarine-<uid>), "/" and the fixed name.
// Computed at its first use and kept for the life of the process.
const std::string& pipe_name();

// True when the local server runs: the pipe namespace lists an entry named
// exactly like the pipe, and a listening socket is bound to that very file
// (a file a dead server left behind does not count). Opens no connection.
// Throws nothing: a failed listing is logged and counts as false; when the
// kernel's table of sockets cannot be read, that is logged and the listing
// alone decides.
bool is_server_running();

// The same with the look at the kernel's table of sockets given (tests give
// one that cannot read the table): it answers for the pipe's path, or throws
// when it cannot tell.
using pipe_listener_probe = bool (*)(const std::string& pipe_path);
bool is_server_running(pipe_listener_probe has_listener);

// Opens a new connection to the pipe and the stream on it. Throws on failure.
void connect(stream& s);
// Closes the stream and its connection. Never throws.
void disconnect(stream& s) noexcept;
// One request and its response on a connection of its own; the stream is
// closed again when it returns or throws.
response exchange(stream& s, const request& request);

// The two calls to the local server. Their failures pass on as they were
// raised: a server's error answer, the pipe's, the stream's or the
// archive's own exception.
std::vector<cert> get_certificates(stream& s);
std::vector<std::byte> get_signature(stream& s, const mechanism& mechanism,
                                     std::vector<std::byte> data);

// Runs one call to the local server (get_certificates, get_signature) for an
// operation. Every failure leaves in one form, an ipc::exception whose code
// names an error (rethrow_as_server_failure), so an operation answers a
// failed call from the code alone.
template <class Call> auto call_server(Call&& call) -> decltype(call())
{
    try {
        return call();
    } catch (...) {
        rethrow_as_server_failure();
    }
}

} // namespace ipc
