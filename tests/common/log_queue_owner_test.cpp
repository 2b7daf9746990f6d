// The log queue is a file in /dev/shm, where every user may create files:
// the libraries look at whose it is before they open it, and keep logging off
// when it is not their user's own or others may write to it.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <boost/log/utility/ipc/reliable_message_queue.hpp>
#include <boost/log/utility/open_mode.hpp>
#include <boost/log/utility/permissions.hpp>

#include "log_collector.h"
#include "logger_client.h"

namespace {

namespace fs = std::filesystem;
using queue_t = boost::log::ipc::reliable_message_queue;

constexpr unsigned nobody = 65534;

// Where the queue's shared-memory object lives: shm_open's name without its
// slash, in /dev/shm.
fs::path queue_path()
{
    return fs::path("/dev/shm") / (::logging::log_queue_name().c_str() + 1);
}

std::string file_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, const std::string& bytes)
{
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string octal(unsigned mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

// The one line that refuses the object, with its line number as "N".
std::string refusal(unsigned owner, unsigned mode, const std::string& fault)
{
    return "logger_client (N) initialize | log queue not used: " + queue_path().string() +
           ": owner " + std::to_string(owner) + ", mode " + octal(mode) + ": " + fault +
           " (calling user " + std::to_string(::geteuid()) + ")\n";
}

class log_queue_owner : public testing::Test {
protected:
    // More records than the other user's queue below has blocks.
    static constexpr int records = 64;

    void TearDown() override
    {
        ::logging::global_logger().reset();
        std::error_code ignored;
        fs::remove(queue_path(), ignored);
    }

    // Turns logging on as a library's attach step does and writes the
    // records; returns what went to standard error, line numbers as "N".
    static std::string initialize_and_log()
    {
        testing::internal::CaptureStderr();
        ::logging::initialize("pkcs11", true);
        for (int i = 0; i < records; ++i)
            TESSARINE_LOG("record ", i);
        return log_collector::without_line_number(testing::internal::GetCapturedStderr());
    }
};

// Modes of an object of our own: others may read, but never write.
struct own_mode_case {
    unsigned mode;
    bool used;
};

std::ostream& operator<<(std::ostream& os, const own_mode_case& c)
{
    return os << "mode " << octal(c.mode) << (c.used ? ", used" : ", refused");
}

class log_queue_own_modes : public log_queue_owner,
                            public testing::WithParamInterface<own_mode_case> {};

TEST_P(log_queue_own_modes, others_may_not_write_to_it)
{
    const auto [mode, used] = GetParam();
    log_collector collector;
    ASSERT_EQ(fs::symlink_status(queue_path()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write)
        << "the collector makes the queue for its owner alone";
    ASSERT_EQ(::chmod(queue_path().c_str(), mode), 0);

    const std::string err = initialize_and_log();
    const auto lines = collector.lines();
    if (used) {
        EXPECT_EQ(err, "");
        EXPECT_TRUE(::logging::global_logger());
        EXPECT_EQ(lines.size(), static_cast<std::size_t>(records));
    } else {
        EXPECT_EQ(err, refusal(::geteuid(), mode, "writable by others"));
        EXPECT_FALSE(::logging::global_logger());
        EXPECT_TRUE(lines.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(modes, log_queue_own_modes,
                         testing::Values(own_mode_case{0644, true}, own_mode_case{0604, true},
                                         own_mode_case{0660, false}, own_mode_case{0620, false},
                                         own_mode_case{0602, false}, own_mode_case{0666, false},
                                         own_mode_case{0622, false}));

// The queue made by a process of another user, which holds it open (the
// last one to close the queue removes its object) until destroyed.
class other_users_queue {
public:
    other_users_queue(unsigned uid, unsigned mode, std::uint32_t capacity)
    {
        int ready[2], done[2];
        if (::pipe(ready) != 0 || ::pipe(done) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe");
        const auto native =
            boost::log::ipc::object_name::from_native(::logging::log_queue_name().c_str());
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready[0]);
            ::close(done[1]);
            char status = 'f';
            if (::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0) {
                ::umask(0);
                try {
                    queue_t queue(boost::log::open_mode::create_only, native, capacity, 1024u,
                                  queue_t::block_on_overflow, boost::log::permissions(mode));
                    status = 'r';
                    (void)!::write(ready[1], &status, 1);
                    char byte;
                    (void)!::read(done[0], &byte, 1); // until the test lets go
                    ::_exit(0);
                } catch (...) {
                }
            }
            (void)!::write(ready[1], &status, 1);
            ::_exit(1);
        }
        ::close(ready[1]);
        ::close(done[0]);
        done_ = done[1];
        char status = 0;
        created_ = child_ > 0 && ::read(ready[0], &status, 1) == 1 && status == 'r';
        ::close(ready[0]);
    }

    ~other_users_queue()
    {
        ::close(done_);
        if (child_ > 0)
            ::waitpid(child_, nullptr, 0);
    }

    other_users_queue(const other_users_queue&) = delete;
    other_users_queue& operator=(const other_users_queue&) = delete;

    bool created() const { return created_; }

private:
    pid_t child_ = -1;
    int done_ = -1;
    bool created_ = false;
};

// Another user's queue, given a capacity far beyond its mapping: opened, the
// sends would go on past the mapping's end.
struct foreign_mode_case {
    unsigned mode;
};

std::ostream& operator<<(std::ostream& os, const foreign_mode_case& c)
{
    return os << "mode " << octal(c.mode);
}

class log_queue_foreign : public log_queue_owner,
                          public testing::WithParamInterface<foreign_mode_case> {};

TEST_P(log_queue_foreign, is_never_opened)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "creating the queue as another user (uid " << nobody
                     << ") needs root, and this test runs as uid " << ::geteuid();
    const unsigned mode = GetParam().mode;
    constexpr std::uint32_t capacity = 5;
    other_users_queue foreign(nobody, mode, capacity);
    ASSERT_TRUE(foreign.created());
    struct stat st {};
    ASSERT_EQ(::lstat(queue_path().c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, nobody);
    ASSERT_EQ(st.st_mode & 07777, mode);

    // The capacity field: the one 32-bit word of the header that holds it.
    const std::string original = file_bytes(queue_path());
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i + 4 <= 256 && i + 4 <= original.size(); i += 4) {
        std::uint32_t word;
        std::memcpy(&word, original.data() + i, 4);
        if (word == capacity)
            at.push_back(i);
    }
    ASSERT_EQ(at.size(), 1u) << "the capacity field is not found in the header";
    std::string hostile = original;
    const std::uint32_t huge = 0x7fffffff;
    std::memcpy(hostile.data() + at[0], &huge, 4);
    write_bytes(queue_path(), hostile);

    EXPECT_EQ(initialize_and_log(), refusal(nobody, mode, "not owned by the calling user"));
    EXPECT_FALSE(::logging::global_logger());
    EXPECT_TRUE(file_bytes(queue_path()) == hostile) << "the other user's object was written to";
    write_bytes(queue_path(), original);
}

INSTANTIATE_TEST_SUITE_P(modes, log_queue_foreign,
                         testing::Values(foreign_mode_case{0666}, foreign_mode_case{0644},
                                         foreign_mode_case{0600}));

TEST_F(log_queue_owner, a_link_is_not_followed)
{
    // A queue of our own under another name, and our name linked to it.
    const auto target_name = boost::log::ipc::object_name::from_native("/tessarine_link_target");
    queue_t::remove(target_name);
    queue_t target(boost::log::open_mode::create_only, target_name, 16u, 1024u,
                   queue_t::block_on_overflow, boost::log::permissions(0600));
    queue_t::remove(::logging::log_queue_name());
    fs::create_symlink("tessarine_link_target", queue_path());

    EXPECT_EQ(initialize_and_log(), refusal(::geteuid(), 0777, "a symbolic link"));
    EXPECT_FALSE(::logging::global_logger());
    std::string message;
    EXPECT_FALSE(target.try_receive(message)) << message;
    target.close();
    queue_t::remove(target_name);
}

TEST_F(log_queue_owner, a_folder_in_its_place_is_refused)
{
    queue_t::remove(::logging::log_queue_name());
    fs::create_directory(queue_path());
    fs::permissions(queue_path(), fs::perms::owner_all);

    EXPECT_EQ(initialize_and_log(), refusal(::geteuid(), 0700, "not a regular file"));
    EXPECT_FALSE(::logging::global_logger());
}

} // namespace
