/*
 * Starts a program as a child process with a command line built here, stdin on NUL and stdout and
 * stderr on two pipes, then collects both streams and the exit code. run quotes each word, makes
 * pipes whose write ends alone are inheritable, and closes its own copies of those write ends
 * after CreateProcess so that reads end once the child's copies close. It reads stderr on a second
 * thread while it reads stdout. handle closes the HANDLE it holds when it leaves scope, and fail
 * turns a failed call into an exception carrying GetLastError.
 */
#include "windows_child_process.h"

#include <windows.h>

#include <stdexcept>
#include <thread>

namespace windows_child {

namespace {

// Both null and INVALID_HANDLE_VALUE count as empty, so reset closes nothing twice.
struct handle {
    HANDLE h = nullptr;
    handle() = default;
    explicit handle(HANDLE value) : h(value) {}
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    ~handle() { reset(); }
    void reset()
    {
        if (h && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        h = nullptr;
    }
};

void fail(const char* what)
{
    throw std::runtime_error(std::string(what) + " failed: " + std::to_string(GetLastError()));
}

// The C runtime's rule: backslashes are literal unless they precede a quote.
std::string quoted(const std::string& arg)
{
    std::string q = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // A quote's preceding backslashes are doubled and one more escapes it: a\"b becomes
        // "a\\\"b".
        if (c == '"')
            q.append(backslashes * 2 + 1, '\\');
        else
            q.append(backslashes, '\\');
        backslashes = 0;
        q += c;
    }
    q.append(backslashes * 2, '\\');
    return q + '"';
}

// A pipe whose write end the child inherits.
void make_pipe(handle& read_end, handle& write_end)
{
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    if (!CreatePipe(&r, &w, &sa, 0))
        fail("CreatePipe");
    read_end.h = r;
    write_end.h = w;
    // Were the read end inherited, the child would keep the pipe open and drain would never see
    // its end.
    if (!SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0))
        fail("SetHandleInformation");
}

std::string drain(HANDLE h)
{
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    // ReadFile fails once every write end is closed, which ends the loop.
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    return text;
}

} // namespace

result run(const std::filesystem::path& program, const std::string& argv0,
           const std::vector<std::string>& args)
{
    std::string command_line = quoted(argv0);
    for (const auto& a : args)
        command_line += ' ' + quoted(a);

    handle out_read, out_write, err_read, err_write;
    make_pipe(out_read, out_write);
    make_pipe(err_read, err_write);
    // Reading from NUL gives the child an immediate end of input.
    handle in(CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr));
    if (in.h == INVALID_HANDLE_VALUE)
        fail("CreateFile(NUL)");
    SetHandleInformation(in.h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in.h;
    si.hStdOutput = out_write.h;
    si.hStdError = err_write.h;
    PROCESS_INFORMATION pi{};
    const std::string application = program.string();
    if (!CreateProcessA(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                        nullptr, nullptr, &si, &pi))
        fail("CreateProcess");
    handle process(pi.hProcess);
    handle thread(pi.hThread);
    // Only the child holds the write ends now: the reads end when it does.
    out_write.reset();
    err_write.reset();

    result r;
    r.pid = pi.dwProcessId;
    // Reading one pipe after the other could hang if the child fills the unread pipe's buffer and
    // blocks.
    std::thread err_reader([&] { r.err = drain(err_read.h); });
    r.out = drain(out_read.h);
    err_reader.join();
    WaitForSingleObject(process.h, INFINITE);
    if (!GetExitCodeProcess(process.h, &r.exit_code))
        fail("GetExitCodeProcess");
    return r;
}

std::filesystem::path own_folder()
{
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A result of MAX_PATH means the path was cut short.
    if (n == 0 || n == MAX_PATH)
        fail("GetModuleFileName");
    return std::filesystem::path(std::string(path, n)).parent_path();
}

} // namespace windows_child
