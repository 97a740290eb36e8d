#pragma once

#include <cstdint>

namespace tamor::alloctest {

// Counts the heap allocations made on the calling thread while a scope is open. The test
// executable replaces the allocation functions with counting versions (allocation_counter.cpp):
// in a plain build malloc, calloc, realloc and the aligned forms, which every library and
// operator new go through; under a sanitizer, which owns malloc, operator new and OpenSSL's
// allocations. Other threads (the logging worker) are not counted. Scopes do not nest.
class AllocationScope {
  public:
    AllocationScope();
    ~AllocationScope();
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;

    // Allocations on this thread since the scope opened.
    int64_t count() const;

    // True when every malloc of the process is counted, false when only operator new and
    // OpenSSL's allocations are.
    static bool countsMalloc();
    // What is counted, for the test's printout.
    static const char* counted();
    // OpenSSL's allocations are counted (through malloc, or through OpenSSL's own hook, which
    // can only be set before its first allocation).
    static bool countsOpenSsl();

  private:
    int64_t start_;
};

// Counts the heap allocations of every thread of the process while the scope is open (what is
// counted as for AllocationScope). Scopes do not nest.
class ProcessAllocationScope {
  public:
    ProcessAllocationScope();
    ~ProcessAllocationScope();
    ProcessAllocationScope(const ProcessAllocationScope&) = delete;
    ProcessAllocationScope& operator=(const ProcessAllocationScope&) = delete;

    int64_t count() const;

  private:
    int64_t start_;
};

// Counts the memory mappings (mmap calls) that every thread of the process makes through the C
// library's entry while the scope is open. Only where the executable replaces the allocation
// functions: under a sanitizer, which owns mmap, nothing is counted (counts() is false).
// Scopes do not nest.
class MappingScope {
  public:
    MappingScope();
    ~MappingScope();
    MappingScope(const MappingScope&) = delete;
    MappingScope& operator=(const MappingScope&) = delete;

    int64_t count() const;

    static bool counts();

  private:
    int64_t start_;
};

}  // namespace tamor::alloctest
