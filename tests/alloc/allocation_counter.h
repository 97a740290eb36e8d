#pragma once

#include <cstdint>

namespace tamor::alloctest {

// Counts the global operator new calls made on the calling thread while a scope is open. The
// test executable replaces operator new and delete with counting versions (allocation_counter.cpp);
// other threads (the logging worker) are not counted. Scopes do not nest.
class AllocationScope {
  public:
    AllocationScope();
    ~AllocationScope();
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;

    // Allocations on this thread since the scope opened.
    int64_t count() const;

  private:
    int64_t start_;
};

}  // namespace tamor::alloctest
