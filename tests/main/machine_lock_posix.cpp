#include "machine_lock.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// The folder of the lock files, under /tmp, which everyone may write: made
// private if missing, refused if it is a link, another user's, or open to
// others, so that nobody else can plant or hold our lock files.
int open_lock_folder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        fail("mkdir " + path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        fail("open " + path);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        ::close(fd);
        throw std::runtime_error(path + " is not a private folder of this user");
    }
    return fd;
}

} // namespace

void hold_machine_lock(const std::string& name)
{
    const std::string folder = "/tmp/tessarine-test-locks-" + std::to_string(::geteuid());
    const int dir = open_lock_folder(folder);
    const std::string file = name + ".lock";
    const int fd = ::openat(dir, file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int open_errno = errno;
    ::close(dir);
    const std::string path = folder + "/" + file;
    if (fd < 0) {
        errno = open_errno;
        fail("open " + path);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            ::close(fd);
            fail("flock " + path);
        }
        std::fprintf(stderr, "waiting for %s: another test run uses the %s\n", path.c_str(),
                     name.c_str());
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd);
                fail("flock " + path);
            }
        }
    }
    // Never closed: the lock goes with the process.
}
