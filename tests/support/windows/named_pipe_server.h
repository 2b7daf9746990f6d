// The local server's named pipe, served by a thread of the test process: the
// Windows form of the stand-in server's faults that need no keys. Every
// connection gets the same treatment.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace standin {

class named_pipe_server {
public:
    enum class fault {
        answer,              // reads request_size bytes, writes the answer, closes
        close_after_request, // reads request_size bytes, closes without answering
        close_at_first_byte, // closes as soon as a byte arrives, reading none
    };

    // The pipe exists when the constructor returns.
    named_pipe_server(std::string path, fault f, std::size_t request_size = 0,
                      std::vector<std::uint8_t> answer = {});
    ~named_pipe_server();
    named_pipe_server(const named_pipe_server&) = delete;
    named_pipe_server& operator=(const named_pipe_server&) = delete;

    // Connections served to their end so far.
    std::size_t served() const { return served_; }

private:
    void run(void* first);
    void serve(void* pipe);

    std::string path_;
    fault fault_;
    std::size_t request_size_;
    std::vector<std::uint8_t> answer_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> served_{0};
    std::thread thread_;
};

// A pipe of one instance whose instance this object holds as a client: the
// next client finds every instance busy.
class busy_pipe {
public:
    explicit busy_pipe(const std::string& path);
    ~busy_pipe();
    busy_pipe(const busy_pipe&) = delete;
    busy_pipe& operator=(const busy_pipe&) = delete;

private:
    void* server_;
    void* client_;
};

} // namespace standin
