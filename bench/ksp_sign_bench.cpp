// SignHash through the loaded key storage provider, against a stand-in local
// server that answers a fixed 256-byte signature, so the figure is the
// provider's and the pipe's rather than RSA's. Two ways a host signs from
// several threads: every thread with the one provider handle that the host
// opened (the router passes the same handle to every call), and every
// thread with a provider handle of its own. The two should scale alike.
//
// items_per_second is signatures per second over all threads (wall clock).
// A table of both follows the benchmark output (the median when run with
// --benchmark_repetitions).
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "cng_router.h"
#include "standin_environment.h"

namespace {

void require(SECURITY_STATUS status, const char* what)
{
    if (status != ERROR_SUCCESS)
        throw std::runtime_error(std::string(what) + " failed: " + std::to_string(status));
}

// Server, library and the shared handles, set up once for the program.
class sign_setup {
public:
    sign_setup()
    {
        require(ksp_.open_provider(shared_provider_), "OpenProvider");
        require(ksp_.open_key(shared_provider_, u"00", key_), "OpenKey");
        environment_.server.answer_signature(std::vector<std::byte>(256, std::byte{0x5a}));
    }

    ~sign_setup()
    {
        ksp_.free_key(shared_provider_, key_);
        ksp_.free_provider(shared_provider_);
    }

    const cng_router::key_storage& ksp() const { return ksp_; }
    NCRYPT_PROV_HANDLE shared_provider() const { return shared_provider_; }
    NCRYPT_KEY_HANDLE key() const { return key_; }

private:
    standin_environment environment_;
    cng_router::key_storage ksp_{TESSARINE_KSP_LIBRARY};
    NCRYPT_PROV_HANDLE shared_provider_ = 0;
    NCRYPT_KEY_HANDLE key_ = 0;
};

sign_setup& setup()
{
    static sign_setup s;
    return s;
}

std::mutex figures_mutex;
std::map<std::pair<bool, int>, double> figures; // (shared, threads) -> signatures/s

void sign_loop(benchmark::State& state, bool shared)
{
    const sign_setup& s = setup();
    const NCRYPT_KEY_STORAGE_FUNCTION_TABLE& table = s.ksp().table();

    NCRYPT_PROV_HANDLE provider = s.shared_provider();
    if (!shared && s.ksp().open_provider(provider) != ERROR_SUCCESS)
        state.SkipWithError("OpenProvider failed");
    std::vector<BYTE> hash(32, 0x11);
    std::vector<BYTE> signature(256);
    BCRYPT_PKCS1_PADDING_INFO padding{u"SHA256"};

    for (auto _ : state) {
        DWORD length = 0;
        if (table.SignHash(provider, s.key(), &padding, hash.data(),
                           static_cast<DWORD>(hash.size()), signature.data(),
                           static_cast<DWORD>(signature.size()), &length,
                           BCRYPT_PAD_PKCS1) != ERROR_SUCCESS) {
            state.SkipWithError("SignHash failed");
            break;
        }
    }
    if (!shared && provider)
        s.ksp().free_provider(provider);
    state.SetItemsProcessed(state.iterations());
}

void BM_SignHash_shared_provider_handle(benchmark::State& state)
{
    sign_loop(state, true);
}

void BM_SignHash_provider_handle_per_thread(benchmark::State& state)
{
    sign_loop(state, false);
}

BENCHMARK(BM_SignHash_shared_provider_handle)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_SignHash_provider_handle_per_thread)->ThreadRange(1, 8)->UseRealTime();

// Keeps each run's signatures per second for the table at the end.
class figure_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const auto found = run.counters.find("items_per_second");
            // With repetitions, the median stands for the run.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || found == run.counters.end() ||
                (run.run_type == Run::RT_Aggregate && !median))
                continue;
            const bool shared = run.run_name.function_name.find("shared") != std::string::npos;
            std::lock_guard lock(figures_mutex);
            figures[{shared, static_cast<int>(run.threads)}] = found->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void print_summary()
{
    std::lock_guard lock(figures_mutex);
    if (figures.empty())
        return;
    std::printf("\nSignHash (PKCS#1 v1.5, SHA-256, fixed server signature), signatures/s\n");
    std::printf("%8s %16s %16s\n", "threads", "shared handle", "own handles");
    for (int threads = 1; threads <= 8; threads *= 2) {
        const auto shared = figures.find({true, threads});
        const auto own = figures.find({false, threads});
        std::printf("%8d %16.0f %16.0f\n", threads, shared == figures.end() ? 0.0 : shared->second,
                    own == figures.end() ? 0.0 : own->second);
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    figure_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    print_summary();
    return 0;
}
