/*
 * Runs a test body in a forked child and gives the parent its end: an exit code when the child
 * exited, else the signal that ended it. The parent repeats waitpid until it returns.
 */
#include "host_process_posix.h"

#include <cstdlib>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

namespace host_process {

child_result run_in_child_process(const std::function<int()>& body)
{
    // Plays CreateProcess of a host application and waiting for its end.
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // 99 is only a starting value: the body's result, or 98 when it throws, replaces it before
        // exit.
        int code = 99;
        try {
            code = body();
        } catch (...) {
            code = 98;
        }
        std::exit(code);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status))
        return {pid, true, WEXITSTATUS(status)};
    return {pid, false, WIFSIGNALED(status) ? WTERMSIG(status) : status};
}

} // namespace host_process
