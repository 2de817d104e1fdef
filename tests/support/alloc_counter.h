// Counts heap allocations (and their bytes) made through the global operator new while a scope
// is active, and makes one of them fail on purpose.
// Linking this file replaces the global operator new and delete of the test executable.
#pragma once

#include <cstddef>

namespace kv30::test {

// Counts allocations from construction to destruction (any thread).
class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;
  std::size_t count() const;
  std::size_t bytes() const;  // requested in all, whether freed since or not

 private:
  std::size_t startCount_;
  std::size_t startBytes_;
};

// While it lives, the n-th allocation (counted from 1) that this thread makes throws
// std::bad_alloc, as when memory runs out. Other threads are not affected.
class FailingAllocation {
 public:
  explicit FailingAllocation(std::size_t n);
  ~FailingAllocation();
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
  bool failed() const;  // the n-th allocation came and was refused
};

}  // namespace kv30::test
