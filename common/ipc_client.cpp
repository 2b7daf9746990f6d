#include "ipc_client.h"

#include <atomic>
#include <stdexcept>
#include <system_error>

#include <boost/system/system_error.hpp>

#include "logger_client.h"
#include "platform/kernel_listener.h"
#include "platform/pipe_connection.h"
#include "platform/pipe_entry.h"
#include "platform/pipe_folder.h"
#include "platform/pipe_probe.h"
#include "portable_binary_iarchive.h"
#include "portable_binary_oarchive.h"
#include "serialization.h"

namespace {

constexpr const char* pipe_file_name = "t7hqm2xo9wrelu4dnc8fzb6yai3kpgs1";

// No output buffer; five input bytes of which four are putback, so every
// refill asks the device for exactly one byte. A response carries no length
// of its own and the device waits for every byte it is asked for: asked for
// more, it could wait for bytes past the end of the response that the server
// never sends while the connection stays open. One byte per read ends the
// exchange at the response's last byte, whatever the server does next.
constexpr std::streamsize stream_buffer_size = 0;
constexpr std::streamsize stream_putback_size = 4;

[[noreturn]] void throw_system_error(int code, const char* prefix)
{
    throw boost::system::system_error(
        boost::system::error_code(code, boost::system::system_category()), prefix);
}

} // namespace

namespace ipc {

device::device(std::shared_ptr<platform::pipe_connection> conn) : conn_(std::move(conn)) {}

std::streamsize device::read(char* s, std::streamsize n)
{
    // Fewer than n only at end of file.
    std::streamsize got = 0;
    while (got < n) {
        const std::size_t part = conn_->read_some(s + got, static_cast<std::size_t>(n - got));
        if (part == 0)
            break;
        got += static_cast<std::streamsize>(part);
    }
    // Iostreams' end of sequence.
    return got == 0 && n > 0 ? -1 : got;
}

std::streamsize device::write(const char* s, std::streamsize n)
{
    conn_->write(s, static_cast<std::size_t>(n));
    return n;
}

bool device::flush()
{
    conn_->flush();
    return true;
}

void device::close(std::ios_base::openmode)
{
    conn_->close();
}

const std::string& pipe_name()
{
    static const std::string name = platform::pipe_path(pipe_file_name);
    return name;
}

bool is_server_running()
{
    try {
        return is_server_running(pipe_name(), platform::kernel_listener);
    } catch (const std::exception& e) {
        LOG_EXCEPTION(e.what());
        return false;
    }
}

bool is_server_running(const std::string& pipe, kernel_listener_look look)
{
    try {
        if (const auto refusal = platform::pipe_folder_refusal(pipe)) {
            TESSARINE_LOG(*refusal);
            return false;
        }
        if (!platform::pipe_entry_listed(pipe))
            return false;
        // Where the kernel's table cannot be read, it shows nothing; that is
        // written once in a process (an application polling the slot list
        // would fill its log with it).
        static std::atomic<bool> unreadable_told{false};
        platform::kernel_listener_seen seen = platform::kernel_listener_seen::not_shown;
        try {
            seen = look(pipe);
        } catch (const platform::kernel_table_unreadable& e) {
            if (!unreadable_told.exchange(true))
                LOG_EXCEPTION(e.what());
        }
        switch (seen) {
        case platform::kernel_listener_seen::ours:
            return true;
        case platform::kernel_listener_seen::another_user:
        case platform::kernel_listener_seen::no_socket_file:
            return false;
        case platform::kernel_listener_seen::not_shown:
            // One dump of one network namespace can miss a live server: one
            // connection attempt decides before the token is called absent.
            return platform::pipe_answers(pipe);
        }
        return false;
    } catch (const std::exception& e) {
        LOG_EXCEPTION(e.what());
        return false;
    }
}

void connect(stream& s)
{
    LOG_CALL();

    // A fallback folder that another user could have made is not searched.
    if (const auto refusal = platform::pipe_folder_refusal(pipe_name())) {
        TESSARINE_LOG(*refusal);
        throw ipc::exception("CreateFileA", ipc::error_code::pipe_not_found);
    }

    // Once, never waiting for a free instance; the server must run as the
    // calling user (checked before a byte is written).
    platform::pipe_connect_result opened = platform::connect_pipe(pipe_name());
    switch (opened.status) {
    case platform::pipe_open_error::none:
        break;
    case platform::pipe_open_error::file_not_found:
        throw ipc::exception("CreateFileA", ipc::error_code::pipe_not_found);
    case platform::pipe_open_error::pipe_busy:
        throw ipc::exception("CreateFileA", ipc::error_code::pipe_busy);
    case platform::pipe_open_error::other:
        throw_system_error(opened.error.value(), "CreateFileA");
    }

    std::shared_ptr<platform::pipe_connection> conn = std::move(opened.connection);
    s.clear();
    s.open(ipc::device(std::move(conn)), stream_buffer_size, stream_putback_size);
}

void disconnect(stream& s) noexcept
{
    // Nothing may leave: not even a failed log line (this runs in
    // someone else's process, behind noexcept).
    try {
        LOG_CALL();
    } catch (...) {
    }
    try {
        if (s.is_open())
            s.close();
    } catch (const std::exception& e) {
        try {
            LOG_EXCEPTION(e.what());
        } catch (...) {
        }
    }
}

response exchange(stream& s, const request& request)
{
    connect(s);
    try {
        {
            portable_binary_oarchive out(*s.rdbuf());
            out << request;
        }
        s.flush();

        ipc::response response = ipc::response_error{};
        {
            portable_binary_iarchive in(*s.rdbuf());
            in >> response;
        }
        disconnect(s);
        return response;
    } catch (const std::exception& e) {
        LOG_EXCEPTION(e.what());
        disconnect(s);
        throw;
    }
}

std::vector<ipc::cert> get_certificates(ipc::stream& s)
{
    const ipc::request request = ipc::request_get_cert{};
    return ipc::check_response<ipc::response_get_cert>(exchange(s, request)).certs;
}

std::vector<std::byte> get_signature(ipc::stream& s, const ipc::mechanism& mechanism,
                                     std::vector<std::byte> data)
{
    const ipc::request request = ipc::request_sign{mechanism, buffer{std::move(data)}};
    return ipc::check_response<ipc::response_sign>(exchange(s, request)).signature.data;
}

} // namespace ipc
