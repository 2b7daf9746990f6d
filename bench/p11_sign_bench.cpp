// One C_Sign round trip through the loaded PKCS#11 module, against a
// stand-in local server that answers a fixed 256-byte signature, so the
// figure is the module's and the pipe's overhead rather than RSA. Each
// benchmark thread signs in a session of its own.
//
// Counters: items_per_second is signatures per second over all threads
// (wall clock); p50_us, p90_us and p99_us are percentiles of the time of
// one C_Sign call over every call of the run. A table of the same figures
// follows the benchmark output.
#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "cryptoki.h"
#include <benchmark/benchmark.h>
#include <boost/dll/shared_library.hpp>
#include <openssl/evp.h>

#include "digest_info.h"
#include "standin_environment.h"

namespace {

using clock_type = std::chrono::steady_clock;

void require(CK_RV rv, const char* what)
{
    if (rv != CKR_OK)
        throw std::runtime_error(std::string(what) + " failed: " + std::to_string(rv));
}

// The DigestInfo of the SHA-256 hash of a text.
std::vector<CK_BYTE> digest_info_of(const std::string& text)
{
    std::vector<CK_BYTE> hash(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), hash.data(), &length, EVP_sha256(), nullptr);
    hash.resize(length);
    return test_support::sha256_digest_info<CK_BYTE>(hash);
}

// Server, module and objects, set up once for every run of the program.
class sign_setup {
public:
    sign_setup()
    {
        const auto get_list = library_.get<CK_RV(CK_FUNCTION_LIST_PTR_PTR)>("C_GetFunctionList");
        require(get_list(&p11_), "C_GetFunctionList");
        require(p11_->C_Initialize(nullptr), "C_Initialize");
        CK_ULONG slots = 0;
        require(p11_->C_GetSlotList(CK_TRUE, nullptr, &slots), "C_GetSlotList");

        // The objects are fetched while the server still answers normally;
        // after that every request gets the fixed signature.
        CK_SESSION_HANDLE s = CK_INVALID_HANDLE;
        require(p11_->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &s), "C_OpenSession");
        CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE tmpl{CKA_CLASS, &cls, sizeof cls};
        CK_ULONG found = 0;
        require(p11_->C_FindObjectsInit(s, &tmpl, 1), "C_FindObjectsInit");
        require(p11_->C_FindObjects(s, &key_, 1, &found), "C_FindObjects");
        p11_->C_CloseSession(s);
        if (found != 1)
            throw std::runtime_error("no private key on the token");
        environment_.server.answer_signature(std::vector<std::byte>(256, std::byte{0x5a}));
    }

    ~sign_setup() { p11_->C_Finalize(nullptr); }

    CK_FUNCTION_LIST& p11() const { return *p11_; }
    CK_OBJECT_HANDLE key() const { return key_; }

private:
    standin_environment environment_;
    boost::dll::shared_library library_{TESSARINE_P11_MODULE_PATH,
                                        boost::dll::load_mode::rtld_now |
                                            boost::dll::load_mode::rtld_local};
    CK_FUNCTION_LIST* p11_ = nullptr;
    CK_OBJECT_HANDLE key_ = CK_INVALID_HANDLE;
};

sign_setup& setup()
{
    static sign_setup s;
    return s;
}

// The figures of one run over all its threads.
struct run_summary {
    std::size_t calls = 0;
    double seconds = 0;
    double p50_us = 0, p90_us = 0, p99_us = 0;
    double per_second() const { return seconds > 0 ? static_cast<double>(calls) / seconds : 0; }
};

// Collects the latencies and loop times of every thread of one run and
// summarises them once all threads have finished.
class latency_pool {
public:
    explicit latency_pool(int threads) : barrier_(threads, summary{this}) {}

    void finish(std::vector<double>&& mine, clock_type::time_point start,
                clock_type::time_point stop)
    {
        {
            std::lock_guard lock(mutex_);
            all_.insert(all_.end(), mine.begin(), mine.end());
            start_ = std::min(start_, start);
            stop_ = std::max(stop_, stop);
        }
        barrier_.arrive_and_wait();
    }

    // The last finished run; Google Benchmark reports its last run too.
    const run_summary& last() const { return last_; }

private:
    struct summary {
        latency_pool* pool;
        void operator()() const noexcept { pool->summarise(); }
    };

    void summarise() noexcept
    {
        std::sort(all_.begin(), all_.end());
        const auto at = [&](double p) {
            return all_.empty() ? 0.0
                                : all_[static_cast<std::size_t>(
                                      p / 100.0 * static_cast<double>(all_.size() - 1))];
        };
        last_ = {all_.size(), std::chrono::duration<double>(stop_ - start_).count(), at(50), at(90),
                 at(99)};
        all_.clear();
        start_ = clock_type::time_point::max();
        stop_ = clock_type::time_point::min();
    }

    std::mutex mutex_;
    std::vector<double> all_;
    clock_type::time_point start_ = clock_type::time_point::max();
    clock_type::time_point stop_ = clock_type::time_point::min();
    run_summary last_;
    std::barrier<summary> barrier_;
};

std::mutex pools_mutex;
std::map<int, std::unique_ptr<latency_pool>> pools;

latency_pool& pool_for(int threads)
{
    std::lock_guard lock(pools_mutex);
    auto& p = pools[threads];
    if (!p)
        p = std::make_unique<latency_pool>(threads);
    return *p;
}

void BM_C_Sign(benchmark::State& state)
{
    const sign_setup& s = setup();
    CK_FUNCTION_LIST& m = s.p11();
    latency_pool& pool = pool_for(state.threads());

    // Every thread must still enter the loop, which starts them together;
    // a skipped state runs it zero times.
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    if (m.C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK)
        state.SkipWithError("C_OpenSession failed");
    std::vector<CK_BYTE> data = digest_info_of("benchmark document");
    std::vector<CK_BYTE> signature(256);
    CK_MECHANISM mech{CKM_RSA_PKCS, nullptr, 0};
    std::vector<double> latencies;
    latencies.reserve(1 << 16);

    const auto loop_start = clock_type::now();
    for (auto _ : state) {
        if (m.C_SignInit(session, &mech, s.key()) != CKR_OK) {
            state.SkipWithError("C_SignInit failed");
            break;
        }
        CK_ULONG length = signature.size();
        const auto start = clock_type::now();
        const CK_RV rv = m.C_Sign(session, data.data(), data.size(), signature.data(), &length);
        const auto stop = clock_type::now();
        if (rv != CKR_OK) {
            state.SkipWithError("C_Sign failed");
            break;
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
    }
    const auto loop_stop = clock_type::now();
    if (session != CK_INVALID_HANDLE)
        m.C_CloseSession(session);

    pool.finish(std::move(latencies), loop_start, loop_stop);
    state.SetItemsProcessed(state.iterations());
    // Counters of all threads are summed: only the first reports the pool's.
    if (state.thread_index() == 0) {
        state.counters["p50_us"] = pool.last().p50_us;
        state.counters["p90_us"] = pool.last().p90_us;
        state.counters["p99_us"] = pool.last().p99_us;
    }
}

BENCHMARK(BM_C_Sign)->ThreadRange(1, 8)->UseRealTime();

void print_summary()
{
    std::lock_guard lock(pools_mutex);
    if (pools.empty())
        return;
    std::printf("\nC_Sign round trip (PKCS#1 v1.5, SHA-256 DigestInfo, fixed server signature)\n");
    std::printf("%8s %10s %14s %10s %10s %10s\n", "sessions", "calls", "signatures/s", "p50 us",
                "p90 us", "p99 us");
    for (const auto& [threads, pool] : pools) {
        const run_summary& r = pool->last();
        std::printf("%8d %10zu %14.0f %10.1f %10.1f %10.1f\n", threads, r.calls, r.per_second(),
                    r.p50_us, r.p90_us, r.p99_us);
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_summary();
    return 0;
}
