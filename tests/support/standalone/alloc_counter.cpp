// Kept out of the shared support library on purpose: it replaces the global operator new
// of every executable it is linked into, so only the allocation tests list it.
#include "support/alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> allocations{0};
std::atomic<std::size_t> allocatedBytes{0};
// Counters may overlap: the totals grow while at least one lives, and each counter subtracts the
// totals it saw at its start.
std::atomic<int> activeCounters{0};

// Per thread, so arming a failure here leaves allocations on other threads alone.
thread_local std::size_t failAt = 0;  // 0: no allocation fails
thread_local std::size_t seenSinceArmed = 0;
thread_local bool refused = false;

void* allocate(std::size_t size) {
  // Counted before the failure check, so a refused request is included in the totals.
  if (activeCounters.load(std::memory_order_relaxed) > 0) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    allocatedBytes.fetch_add(size, std::memory_order_relaxed);
  }
  // Equality makes exactly one request fail: with failAt 2 the first passes, the second throws and
  // the third passes again.
  if (failAt != 0 && ++seenSinceArmed == failAt) {
    refused = true;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would look like exhausted memory.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// A refusal must become null here, since an exception leaving a noexcept function ends the
// program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace kv30::test {

AllocationCounter::AllocationCounter() : startCount_(allocations.load()), startBytes_(allocatedBytes.load()) {
  activeCounters.fetch_add(1);
}
AllocationCounter::~AllocationCounter() { activeCounters.fetch_sub(1); }
std::size_t AllocationCounter::count() const { return allocations.load() - startCount_; }
std::size_t AllocationCounter::bytes() const { return allocatedBytes.load() - startBytes_; }

// Restarts the thread's count, so n is relative to this point; 0 arms nothing.
FailingAllocation::FailingAllocation(std::size_t n) {
  seenSinceArmed = 0;
  refused = false;
  failAt = n;
}
// Disarms only; the refused flag stays until the next arming.
FailingAllocation::~FailingAllocation() { failAt = 0; }
bool FailingAllocation::failed() const { return refused; }

}  // namespace kv30::test
