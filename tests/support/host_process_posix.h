// A host process of its own for a test, on Linux only: Windows has no fork,
// there a host is a program of its own.
#pragma once

#include <functional>

namespace host_process {

struct child_result {
    long pid;
    bool exited;   // false: ended by a signal
    int exit_code; // or the signal
};

// Runs body in a child process that ends with exit(body's result), so the
// exit-time steps of loaded libraries run. A body that throws exits with 98.
child_result run_in_child_process(const std::function<int()>& body);

} // namespace host_process
