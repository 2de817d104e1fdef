// Counts heap allocations made through the global operator new while a scope is active.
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

 private:
  std::size_t startCount_;
};

}  // namespace kv30::test
