#include "platform/kernel_listener.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform {

namespace {

// The kernel puts at most 32 KiB of a dump into one datagram.
constexpr std::size_t reply_buffer_size = 32768;

// Netlink messages and their attributes start on 4-byte boundaries.
constexpr std::size_t align4(std::size_t n) noexcept
{
    return (n + 3) & ~std::size_t{3};
}

constexpr std::size_t message_header_size = align4(sizeof(nlmsghdr));
constexpr std::size_t attribute_header_size = align4(sizeof(rtattr));

[[noreturn]] void fail(int e, const char* what)
{
    throw kernel_table_unreadable(e, std::system_category(), what);
}

[[noreturn]] void malformed()
{
    fail(EBADMSG, "SOCK_DIAG_BY_FAMILY reply");
}

// The wanted socket as the socket diagnostics name it: the file's inode cut
// to 32 bits, its device in the kernel's own encoding (major << 20 | minor,
// not the encoding stat reports), and the path it was bound to. The file's
// owner stands for the socket's where the kernel does not give that.
struct wanted_socket {
    std::uint32_t inode;
    std::uint32_t device;
    std::string_view path;
    std::uint32_t file_owner;
    std::uint32_t user;
};

wanted_socket wanted_at(const std::string& path, const struct stat& st, std::uint32_t user) noexcept
{
    return {static_cast<std::uint32_t>(st.st_ino),
            static_cast<std::uint32_t>((major(st.st_dev) << 20) | minor(st.st_dev)), path,
            static_cast<std::uint32_t>(st.st_uid), user};
}

class descriptor {
public:
    explicit descriptor(int fd) noexcept : fd_(fd) {}
    ~descriptor() { ::close(fd_); }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;

    int get() const noexcept { return fd_; }

private:
    int fd_;
};

descriptor open_diagnostics_socket()
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        fail(errno, "socket(AF_NETLINK, NETLINK_SOCK_DIAG)");
    return descriptor(fd);
}

// Asks for every listening Unix socket with the file it is bound to, its
// bound name and its owner; the kernel leaves out the others (connected,
// unbound, closed) itself. A kernel that does not know one of the show flags
// leaves its attribute out.
void ask_for_listeners(int fd)
{
    struct {
        nlmsghdr header;
        unix_diag_req body;
    } request{};
    static_assert(sizeof request == sizeof(nlmsghdr) + sizeof(unix_diag_req));
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.sdiag_family = AF_UNIX;
    request.body.udiag_states = 1u << TCP_LISTEN;
    request.body.udiag_show = UDIAG_SHOW_VFS | UDIAG_SHOW_NAME | UDIAG_SHOW_UID;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = ::sendto(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
                        sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
        fail(errno, "sendto(SOCK_DIAG_BY_FAMILY)");
    if (static_cast<std::size_t>(sent) != sizeof request)
        fail(EMSGSIZE, "sendto(SOCK_DIAG_BY_FAMILY)");
}

// What one socket of the dump is to the wanted one.
enum class match { other, ours, another_user };

// The attributes of one socket that tell which file it is bound to and whose
// it is.
struct socket_attributes {
    std::optional<unix_diag_vfs> file;
    std::optional<std::string_view> name; // into the reply
    std::optional<std::uint32_t> owner;
};

socket_attributes attributes_of(const std::byte* p, std::size_t n, std::size_t at)
{
    socket_attributes a;
    while (at + sizeof(rtattr) <= n) {
        rtattr attribute;
        std::memcpy(&attribute, p + at, sizeof attribute);
        if (attribute.rta_len < sizeof attribute || attribute.rta_len > n - at)
            malformed();
        const std::byte* value = p + at + attribute_header_size;
        const std::size_t value_size = attribute.rta_len > attribute_header_size
                                           ? attribute.rta_len - attribute_header_size
                                           : 0;
        switch (attribute.rta_type) {
        case UNIX_DIAG_VFS:
            if (value_size < sizeof(unix_diag_vfs))
                malformed();
            a.file.emplace();
            std::memcpy(&*a.file, value, sizeof(unix_diag_vfs));
            break;
        case UNIX_DIAG_NAME: {
            // The address as bound; a path's ends with its terminating zero.
            std::string_view name(reinterpret_cast<const char*>(value), value_size);
            while (!name.empty() && name.back() == '\0')
                name.remove_suffix(1);
            a.name = name;
            break;
        }
        case UNIX_DIAG_UID: {
            std::uint32_t owner;
            if (value_size < sizeof owner)
                malformed();
            std::memcpy(&owner, value, sizeof owner);
            a.owner = owner;
            break;
        }
        default:
            break;
        }
        at += align4(attribute.rta_len);
    }
    return a;
}

// One socket of the dump: a listening stream socket bound to the wanted file?
match match_of(const std::byte* p, std::size_t n, const wanted_socket& wanted)
{
    unix_diag_msg socket_info;
    if (n < sizeof socket_info)
        malformed();
    std::memcpy(&socket_info, p, sizeof socket_info);
    if (socket_info.udiag_family != AF_UNIX || socket_info.udiag_type != SOCK_STREAM ||
        socket_info.udiag_state != TCP_LISTEN)
        return match::other;

    const socket_attributes a = attributes_of(p, n, align4(sizeof socket_info));
    if (!a.file) // bound to no file: an abstract name
        return match::other;
    if (a.file->udiag_vfs_ino != wanted.inode || a.file->udiag_vfs_dev != wanted.device)
        return match::other;
    // The inode is cut to 32 bits: on a file system with wider ones, another
    // file can share it. The bound name tells them apart.
    if (a.name && *a.name != wanted.path)
        return match::other;
    const std::uint32_t owner = a.owner.value_or(wanted.file_owner);
    return owner == wanted.user ? match::ours : match::another_user;
}

enum class scan_result { more, ours, another_user, done };

// Walks the messages of one datagram of the dump.
scan_result scan(const std::byte* data, std::size_t size, const wanted_socket& wanted)
{
    for (std::size_t at = 0; at + sizeof(nlmsghdr) <= size;) {
        nlmsghdr header;
        std::memcpy(&header, data + at, sizeof header);
        if (header.nlmsg_len < message_header_size || header.nlmsg_len > size - at)
            malformed();
        const std::byte* payload = data + at + message_header_size;
        const std::size_t payload_size = header.nlmsg_len - message_header_size;

        if (header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR) {
            // Both start with the error number, negative; 0 on NLMSG_DONE is
            // the dump's normal end.
            int error = 0;
            if (payload_size >= sizeof error)
                std::memcpy(&error, payload, sizeof error);
            else if (header.nlmsg_type == NLMSG_ERROR)
                malformed();
            if (error < 0)
                fail(-error, "SOCK_DIAG_BY_FAMILY");
            if (header.nlmsg_type == NLMSG_DONE)
                return scan_result::done;
        } else if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY) {
            switch (match_of(payload, payload_size, wanted)) {
            case match::ours:
                return scan_result::ours;
            case match::another_user:
                return scan_result::another_user;
            case match::other:
                break;
            }
        }
        at += align4(header.nlmsg_len);
    }
    return scan_result::more;
}

kernel_listener_seen look_up(const wanted_socket& wanted)
{
    const descriptor diagnostics = open_diagnostics_socket();
    ask_for_listeners(diagnostics.get());

    const auto buffer = std::make_unique_for_overwrite<std::byte[]>(reply_buffer_size);
    for (;;) {
        sockaddr_nl sender{};
        iovec io{buffer.get(), reply_buffer_size};
        msghdr message{};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        ssize_t got;
        do {
            got = ::recvmsg(diagnostics.get(), &message, 0);
        } while (got < 0 && errno == EINTR);
        if (got < 0)
            fail(errno, "recvmsg(SOCK_DIAG_BY_FAMILY)");
        if (message.msg_flags & MSG_TRUNC)
            fail(EMSGSIZE, "recvmsg(SOCK_DIAG_BY_FAMILY)");
        if (sender.nl_pid != 0)
            continue; // not from the kernel
        if (got == 0)
            malformed();
        // Found: closing the socket drops the rest of the dump.
        switch (scan(buffer.get(), static_cast<std::size_t>(got), wanted)) {
        case scan_result::ours:
            return kernel_listener_seen::ours;
        case scan_result::another_user:
            return kernel_listener_seen::another_user;
        case scan_result::done:
            return kernel_listener_seen::not_shown;
        case scan_result::more:
            break;
        }
    }
}

} // namespace

kernel_listener_seen kernel_listener(const std::string& pipe_path)
{
    // lstat, not stat: the server binds the file itself, so a symbolic link
    // in its place is not its pipe, wherever it points.
    struct stat st {};
    if (::lstat(pipe_path.c_str(), &st) != 0) {
        const int e = errno;
        if (e == ENOENT || e == ENOTDIR)
            return kernel_listener_seen::no_socket_file; // gone since it was listed
        throw std::system_error(e, std::system_category(), "lstat");
    }
    if (!S_ISSOCK(st.st_mode))
        return kernel_listener_seen::no_socket_file;
    return look_up(wanted_at(pipe_path, st, static_cast<std::uint32_t>(::geteuid())));
}

} // namespace platform
