// The stand-in local server as a process, the way black-box scripts and
// benchmarks run it: its modes seen through the pipe client, and the
// certificate files it leaves for openssl.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "ipc_client.h"
#include "pipe_env.h"

namespace {

const auto* const environment = testing::AddGlobalTestEnvironment(new pipe_namespace_environment);

// Starts tessarine-standin-server with the given options in the test's pipe
// namespace; stops it with SIGTERM.
class server_process {
public:
    explicit server_process(const std::string& options)
        : out_(runtime_dir() / "server.out"), pid_file_(runtime_dir() / "server.pid")
    {
        std::filesystem::remove(out_);
        const std::string start = std::string(STANDIN_SERVER) + " --cert-dir " +
                                  cert_dir().string() + " " + options + " > " + out_.string() +
                                  " 2>&1 & echo $! > " + pid_file_.string();
        if (std::system(start.c_str()) != 0)
            throw std::runtime_error("cannot start the server");
        for (int i = 0; i < 300; ++i) {
            std::ifstream in(out_);
            std::string line;
            if (std::getline(in, line) && line == "ready")
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        throw std::runtime_error("the server never got ready");
    }
    ~server_process()
    {
        if (killed_)
            return;
        std::system(("kill -TERM $(cat " + pid_file_.string() + ")").c_str());
        for (int i = 0; i < 200 && std::filesystem::exists(ipc::pipe_name()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // SIGKILL: the server gets no chance to remove its socket file. Returns
    // once the process has ended (the kernel has closed its sockets then).
    void kill_hard()
    {
        std::string pid;
        std::ifstream(pid_file_) >> pid;
        if (pid.empty() || std::system(("kill -KILL " + pid).c_str()) != 0)
            throw std::runtime_error("cannot kill the server");
        killed_ = true;
        for (int i = 0; i < 200 && running(pid); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (running(pid))
            throw std::runtime_error("the killed server never ended");
    }

    static std::filesystem::path cert_dir() { return runtime_dir() / "certs"; }

private:
    // Still alive: neither gone nor a zombie waiting to be reaped. The
    // server has threads: its main thread can be a zombie while the others
    // are still ending and hold the descriptors (and the socket) open, so
    // a zombie counts as ended only once it is the last thread listed.
    static bool running(const std::string& pid)
    {
        std::ifstream in("/proc/" + pid + "/stat");
        std::string stat;
        if (!std::getline(in, stat))
            return false;
        const auto end_of_name = stat.rfind(')');
        if (end_of_name == std::string::npos || stat.compare(end_of_name, 3, ") Z") != 0)
            return true;
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + pid + "/task", ec))
            if (task.path().filename() != pid)
                return true;
        return false;
    }

    std::filesystem::path out_;
    std::filesystem::path pid_file_;
    bool killed_ = false;
};

std::vector<std::byte> file_bytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> out(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i)
        out[i] = static_cast<std::byte>(chars[i]);
    return out;
}

class standin_executable : public testing::Test {
protected:
    standin_executable() { s.exceptions(std::ios::failbit | std::ios::badbit); }
    ipc::stream s;
};

TEST_F(standin_executable, serves_its_certificates_and_writes_them_out)
{
    server_process server("--keys 2");
    const auto certs = get_certificates(s);
    ASSERT_EQ(certs.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const auto der = server_process::cert_dir() / ("cert-" + std::to_string(i + 1) + ".der");
        EXPECT_EQ(file_bytes(der), certs[static_cast<std::size_t>(i)].value.data) << der;
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(der).replace_extension(".pem")));
    }
    // openssl verifies a signature made through the pipe with cert-1.pem.
    std::vector<std::byte> hash(32, std::byte{0x42});
    const auto sig = get_signature(s, ipc::mechanism_pkcs1_pss{"sha256", "mgf1sha256", 32}, hash);
    std::ofstream(runtime_dir() / "hash.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(hash.data()), 32);
    std::ofstream(runtime_dir() / "sig.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(sig.data()), static_cast<std::streamsize>(sig.size()));
    const std::string d = runtime_dir().string();
    const std::string verify = "openssl x509 -in " + d + "/certs/cert-1.pem -pubkey -noout > " + d +
                               "/pub.pem && openssl pkeyutl -verify -pubin -inkey " + d +
                               "/pub.pem -in " + d + "/hash.bin -sigfile " + d +
                               "/sig.bin -pkeyopt digest:sha256 -pkeyopt rsa_padding_mode:pss "
                               "-pkeyopt rsa_pss_saltlen:32 > /dev/null";
    EXPECT_EQ(std::system(verify.c_str()), 0);
}

TEST_F(standin_executable, fixed_signature_mode_answers_a_constant)
{
    server_process server("--fixed-signature");
    const auto sig = get_signature(s, ipc::mechanism_pkcs1_v15{}, std::vector<std::byte>(51));
    EXPECT_EQ(sig, std::vector<std::byte>(256, std::byte{0x5a}));
}

TEST_F(standin_executable, error_mode_answers_the_given_error)
{
    server_process server("--error 4 'authorisation cancelled'");
    try {
        get_certificates(s);
        FAIL() << "no exception";
    } catch (const ipc::exception& e) {
        EXPECT_STREQ(e.what(), "authorisation cancelled");
        EXPECT_EQ(e.code(), ipc::error_code::user_canceled_auth);
    }
}

TEST_F(standin_executable, a_killed_server_is_absent_until_it_is_restarted)
{
    server_process first("--keys 1");
    EXPECT_TRUE(ipc::is_server_running());
    first.kill_hard();
    ASSERT_TRUE(std::filesystem::exists(ipc::pipe_name()))
        << "SIGKILL leaves the socket file behind";
    EXPECT_FALSE(ipc::is_server_running());
    EXPECT_FALSE(ipc::is_server_running());

    server_process second("--keys 1");
    EXPECT_TRUE(ipc::is_server_running());
    EXPECT_EQ(get_certificates(s).size(), 1u);
}

} // namespace
