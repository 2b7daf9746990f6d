#include "platform/files.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

class file_descriptor {
public:
    explicit file_descriptor(int fd) : fd_(fd) {}
    ~file_descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    file_descriptor(const file_descriptor&) = delete;
    file_descriptor& operator=(const file_descriptor&) = delete;

    int get() const { return fd_; }
    // Closing is part of a successful write: its error counts.
    int close()
    {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

[[noreturn]] void fail(const std::string& call, const std::filesystem::path& path, int error)
{
    throw file_error(call + " " + path.string() + ": " + std::generic_category().message(error));
}

// Removes the temporary file unless it was renamed into place.
class temporary_file {
public:
    explicit temporary_file(std::string path) : path_(std::move(path)) {}
    ~temporary_file()
    {
        if (!kept_)
            ::unlink(path_.c_str());
    }
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;

    void keep() { kept_ = true; }

private:
    std::string path_;
    bool kept_ = false;
};

} // namespace

// Plays CreateFileW(OPEN_EXISTING) and ReadFile to the end.
std::optional<std::string> read_whole_file(const std::filesystem::path& path)
{
    // Non-blocking: a FIFO put in the file's place must not stall the open.
    file_descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        fail("open", path, errno);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        fail("fstat", path, errno);
    if (!S_ISREG(status.st_mode))
        throw file_error(path.string() + " is not a regular file");
    std::string text;
    char chunk[4096];
    while (true) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("read", path, errno);
        }
        if (n == 0)
            break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

// Plays a write-through temporary file and MoveFileExW(MOVEFILE_REPLACE_EXISTING
// | MOVEFILE_WRITE_THROUGH).
void replace_whole_file(const std::filesystem::path& path, std::string_view contents)
{
    std::filesystem::path folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        fail("create_directories", folder, ec.value());

    std::string name = path.string() + ".XXXXXX";
    file_descriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0)
        fail("mkostemp", name, errno);
    temporary_file temporary(name);

    if (::fchmod(fd.get(), 0644) != 0)
        fail("fchmod", name, errno);
    std::size_t written = 0;
    while (written < contents.size()) {
        ssize_t n = ::write(fd.get(), contents.data() + written, contents.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("write", name, errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0)
        fail("fsync", name, errno);
    if (fd.close() != 0)
        fail("close", name, errno);
    if (::rename(name.c_str(), path.c_str()) != 0)
        fail("rename", path, errno);
    temporary.keep();

    // The rename itself reaches the disk with the folder; a failure here
    // leaves the new file in place, so it is not reported.
    file_descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}

} // namespace platform
