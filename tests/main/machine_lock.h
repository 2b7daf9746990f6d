// A lock that every test program of this user on this machine shares by
// name, for what is machine-wide (the log queue, the per-user config.ini, the
// server's pipe): two test runs at once wait for each other there. Held from
// construction until destruction or the end of the process.
#pragma once

#include <cstdint>
#include <string>

class machine_lock {
public:
    // Waits, saying so on stderr, while another process holds it.
    explicit machine_lock(const std::string& name);
    ~machine_lock();

    machine_lock(const machine_lock&) = delete;
    machine_lock& operator=(const machine_lock&) = delete;

private:
    std::intptr_t handle_;
};
