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
#include "platform/kernel_listener.h"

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
// exactly like the pipe, and a server of the calling user holds that very
// file. The kernel's table of sockets confirms it without a connection (a
// file a dead server left behind does not count, nor a listener of another
// user); where the table shows no listener on the socket file, one
// connection attempt decides (refused: absent; accepted from a server of the
// calling user, or busy: present), closed at once without a byte written.
// A fallback pipe folder that is not safely the caller's own finds nothing.
// Throws nothing: a failure is logged and counts as false; when the kernel's
// table cannot be read, that is logged once in the process and the
// connection attempt decides.
bool is_server_running();

// The same for a given pipe path, with the look at the kernel's table of
// sockets given (tests give one that cannot read the table): it answers for
// the pipe's path, or throws platform::kernel_table_unreadable.
using kernel_listener_look = platform::kernel_listener_seen (*)(const std::string& pipe_path);
bool is_server_running(const std::string& pipe_path, kernel_listener_look look);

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
