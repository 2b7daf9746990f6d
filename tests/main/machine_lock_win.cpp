/*
 * Takes a named lock shared by a user's processes on Windows, as a file in the user's temporary
 * folder. The file is opened with full sharing so that every process waiting for the lock can open
 * it too, and then its first byte is locked exclusively. The first attempt does not wait; if
 * another process holds the byte, a message goes to stderr and a blocking attempt follows. The
 * handle is never closed, so the system releases the lock only when the process ends.
 */
#include "machine_lock.h"

#include <cstdio>
#include <stdexcept>
#include <system_error>

#include <windows.h>

namespace {

[[noreturn]] void fail(const std::string& what)
{
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

// The user's temporary folder (under Wine: the prefix's, the scope of the
// Wine server's queue, pipe and per-user folder).
std::wstring lock_folder()
{
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    // GetTempPathW returns the size it needs when the buffer is too small, so a length over
    // MAX_PATH means the path did not fit.
    if (length == 0 || length > MAX_PATH)
        fail("GetTempPathW");
    std::wstring folder(temp, length);
    folder += L"tessarine-test-locks";
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        fail("CreateDirectoryW");
    return folder;
}

} // namespace

void hold_machine_lock(const std::string& name)
{
    const std::wstring path =
        lock_folder() + L"\\" + std::wstring(name.begin(), name.end()) + L".lock";
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        fail("CreateFileW " + name + ".lock");
    OVERLAPPED at{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        if (GetLastError() != ERROR_LOCK_VIOLATION) {
            CloseHandle(file);
            fail("LockFileEx " + name + ".lock");
        }
        std::fprintf(stderr, "waiting for %s.lock: another test run uses the %s\n", name.c_str(),
                     name.c_str());
        at = OVERLAPPED{};
        if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
            CloseHandle(file);
            fail("LockFileEx " + name + ".lock");
        }
    }
    // Never closed: the lock goes with the process.
}
