#include "allocation_watch.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> watching{false};
std::atomic<std::size_t> largest{0};

void note(std::size_t n)
{
    if (!watching.load(std::memory_order_relaxed))
        return;
    std::size_t seen = largest.load(std::memory_order_relaxed);
    while (n > seen && !largest.compare_exchange_weak(seen, n))
        ;
}

} // namespace

namespace allocation_watch {

void start()
{
    largest = 0;
    watching = true;
}

std::size_t stop()
{
    watching = false;
    return largest.load();
}

} // namespace allocation_watch

// Kept in a file of their own, so no call site sees malloc and free behind them.
void* operator new(std::size_t n)
{
    note(n);
    if (void* p = std::malloc(n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
