// C_Initialize and C_Finalize raced by many threads, as two libraries that
// load the module in one process do: one module state at a time, installed
// by exactly one of the racing initialisers and freed by exactly one
// finaliser, never while the caller that installed it still uses it.
#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "p11_module.h"
#include "rv_matcher.h"

namespace {

class p11_initialize_race : public testing::Test {
protected:
    // Whatever a failed test left behind, the next test starts uninitialised.
    void TearDown() override { f.C_Finalize(nullptr); }

    CK_FUNCTION_LIST& f = p11test::module();
};

struct round_tally {
    std::atomic<int> ok{0};
    std::atomic<int> already{0};
    std::atomic<int> other{0};
};

// Starts racers threads that set off together, each running body, and
// waits for them all.
template <typename Body> void race_together(int racers, Body body)
{
    std::barrier start(racers);
    std::vector<std::thread> threads;
    for (int t = 0; t < racers; ++t)
        threads.emplace_back([&] {
            start.arrive_and_wait();
            body();
        });
    for (auto& t : threads)
        t.join();
}

TEST_F(p11_initialize_race, of_racing_initialisers_exactly_one_installs_the_state)
{
    constexpr int racers = 16;
    constexpr int rounds = 300;
    std::vector<std::string> faults;
    round_tally tally;
    // The racers and this thread: one phase starts a round, the next ends it.
    std::barrier sync(racers + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < racers; ++t)
        threads.emplace_back([&] {
            for (int r = 0; r < rounds; ++r) {
                sync.arrive_and_wait();
                const CK_RV rv = f.C_Initialize(nullptr);
                if (rv == CKR_OK)
                    ++tally.ok;
                else if (rv == CKR_CRYPTOKI_ALREADY_INITIALIZED)
                    ++tally.already;
                else
                    ++tally.other;
                sync.arrive_and_wait();
            }
        });
    for (int r = 0; r < rounds; ++r) {
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        const CK_RV finalized = f.C_Finalize(nullptr);
        if (tally.ok != 1 || tally.already != racers - 1 || tally.other != 0 || finalized != CKR_OK)
            faults.push_back("round " + std::to_string(r) + ": " + std::to_string(tally.ok) +
                             " CKR_OK, " + std::to_string(tally.already) + " already, " +
                             std::to_string(tally.other) + " other, C_Finalize " +
                             p11test::rv_name(finalized));
        tally.ok = 0;
        tally.already = 0;
        tally.other = 0;
    }
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(faults.empty()) << faults.size() << " of " << rounds
                                << " rounds went wrong, the first: " << faults.front();
}

// Each thread that installed the state uses it (the presence refresh and the
// information functions) and then finalises; the others find it installed.
// A state replaced or freed by another thread's call shows as a use after
// free under AddressSanitizer, or as a second CKR_OK at a time.
TEST_F(p11_initialize_race, the_installing_caller_uses_its_state_until_it_finalises)
{
    constexpr int racers = 8;
    constexpr int tries = 400;
    std::atomic<int> owners{0};
    std::atomic<int> most_owners{0};
    std::atomic<int> installs{0};
    std::atomic<int> unexpected{0};
    race_together(racers, [&] {
        for (int i = 0; i < tries; ++i) {
            const CK_RV rv = f.C_Initialize(nullptr);
            if (rv == CKR_CRYPTOKI_ALREADY_INITIALIZED)
                continue;
            if (rv != CKR_OK) {
                ++unexpected;
                continue;
            }
            ++installs;
            const int now = ++owners;
            for (int seen = most_owners; now > seen;)
                most_owners.compare_exchange_weak(seen, now);
            CK_ULONG count = 7;
            if (f.C_GetSlotList(CK_FALSE, nullptr, &count) != CKR_OK || count != 1)
                ++unexpected;
            CK_SLOT_INFO slot;
            if (f.C_GetSlotInfo(0, &slot) != CKR_OK)
                ++unexpected;
            CK_INFO info;
            if (f.C_GetInfo(&info) != CKR_OK)
                ++unexpected;
            --owners;
            if (f.C_Finalize(nullptr) != CKR_OK)
                ++unexpected;
        }
    });
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(most_owners.load(), 1);
    EXPECT_GT(installs.load(), 0);
    EXPECT_THAT(f.C_Finalize(nullptr), p11test::RvIs(CKR_CRYPTOKI_NOT_INITIALIZED));
}

// Initialisers and finalisers that race without any other call: every
// state installed is taken out exactly once, so the successes of both add
// up, and the module ends in a state the next C_Initialize accepts.
TEST_F(p11_initialize_race, racing_initialise_and_finalise_pairs_balance)
{
    constexpr int racers = 8;
    constexpr int tries = 2000;
    std::atomic<int> installed{0};
    std::atomic<int> taken_out{0};
    std::atomic<int> unexpected{0};
    race_together(racers, [&] {
        for (int i = 0; i < tries; ++i) {
            const CK_RV init = f.C_Initialize(nullptr);
            if (init == CKR_OK)
                ++installed;
            else if (init != CKR_CRYPTOKI_ALREADY_INITIALIZED)
                ++unexpected;
            const CK_RV fin = f.C_Finalize(nullptr);
            if (fin == CKR_OK)
                ++taken_out;
            else if (fin != CKR_CRYPTOKI_NOT_INITIALIZED)
                ++unexpected;
        }
    });
    EXPECT_EQ(unexpected.load(), 0);
    const CK_RV last = f.C_Finalize(nullptr);
    if (last == CKR_OK)
        ++taken_out;
    EXPECT_THAT(last,
                testing::AnyOf(p11test::RvIs(CKR_OK), p11test::RvIs(CKR_CRYPTOKI_NOT_INITIALIZED)));
    EXPECT_EQ(installed.load(), taken_out.load());
    EXPECT_THAT(f.C_Initialize(nullptr), p11test::RvIs(CKR_OK));
    EXPECT_THAT(f.C_Finalize(nullptr), p11test::RvIs(CKR_OK));
}

} // namespace
