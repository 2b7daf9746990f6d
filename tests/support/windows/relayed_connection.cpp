#include "relayed_connection.h"

#include <boost/asio/write.hpp>

namespace relay {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// pipe_ is declared before tcp_, so it has been moved in by the time tcp_ takes its executor; both
// then complete their handlers through the same executor.
relayed_connection::relayed_connection(asio::windows::stream_handle pipe, std::uint16_t tcp_port)
    : pipe_(std::move(pipe)), tcp_(pipe_.get_executor()), tcp_port_(tcp_port)
{
}

void relayed_connection::start()
{
    tcp_.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), tcp_port_),
                       [self = shared_from_this()](const error_code& ec) {
                           if (ec) {
                               // No stand-in: the client sees the pipe closed.
                               self->end();
                               return;
                           }
                           // The client writes a byte at a time; each goes on at once.
                           error_code ignored;
                           self->tcp_.set_option(tcp::no_delay(true), ignored);
                           self->pipe_to_tcp();
                           self->tcp_to_pipe();
                       });
}

void relayed_connection::stop()
{
    // Closing cancels the pending reads and writes; their handlers see the error and stop looping.
    end();
}

void relayed_connection::pipe_to_tcp()
{
    pipe_.async_read_some(asio::buffer(from_pipe_),
                          [self = shared_from_this()](const error_code& ec, std::size_t n) {
                              if (ec) {
                                  // The client closed its end (ERROR_BROKEN_PIPE): the stand-in
                                  // sees the end of the request stream, as from a socket client.
                                  error_code ignored;
                                  self->tcp_.shutdown(tcp::socket::shutdown_send, ignored);
                                  return;
                              }
                              asio::async_write(self->tcp_, asio::buffer(self->from_pipe_, n),
                                                [self](const error_code& write_error, std::size_t) {
                                                    // A failed write: the stand-in is gone, and the
                                                    // other direction's read says so and ends.
                                                    if (!write_error)
                                                        self->pipe_to_tcp();
                                                });
                          });
}

void relayed_connection::tcp_to_pipe()
{
    tcp_.async_read_some(asio::buffer(from_tcp_),
                         [self = shared_from_this()](const error_code& ec, std::size_t n) {
                             if (ec) {
                                 self->end();
                                 return;
                             }
                             asio::async_write(self->pipe_, asio::buffer(self->from_tcp_, n),
                                               [self](const error_code& write_error, std::size_t) {
                                                   if (write_error)
                                                       self->end();
                                                   else
                                                       self->tcp_to_pipe();
                                               });
                         });
}

void relayed_connection::end()
{
    // end can run more than once, from stop and from a failing handler, so errors from closing are
    // ignored.
    error_code ignored;
    pipe_.close(ignored);
    tcp_.close(ignored);
}

} // namespace relay
