/*
 * Replaces the process's allocation entry points with counting versions that feed three counters:
 * a per-thread count, and two process-wide atomics for allocations and for mmap calls, each
 * counted only while its flag is set. In a plain build malloc, calloc, realloc, the aligned forms
 * and mmap are replaced, forwarding to the C library's internal allocator or the raw system call.
 * Under a sanitizer those stay untouched, and OpenSSL's memory hooks are counted instead. Global
 * operator new and delete are replaced in both builds. The scope classes snapshot a counter, set
 * its flag, and report the difference; a destructor clears the flag, so an inner scope would stop
 * an outer one.
 */
#include "tests/alloc/allocation_counter.h"

#include <openssl/crypto.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

// A sanitizer brings its own malloc, which must stay in place; then the allocations are counted
// one level up.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAMOR_ALLOC_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define TAMOR_ALLOC_SANITIZED 1
#endif
#endif
#ifndef TAMOR_ALLOC_SANITIZED
#define TAMOR_ALLOC_SANITIZED 0
#endif

namespace {

// Decides who counts a C++ allocation: in a plain build operator new reaches the counting malloc
// and must not count itself, otherwise it counts itself. Either way each allocation is counted
// once.
constexpr bool kCountMalloc = TAMOR_ALLOC_SANITIZED == 0;

// Thread-local, so an AllocationScope sees only its own thread's allocations.
thread_local bool counting = false;
thread_local int64_t allocations = 0;
// Allocations of every thread, counted while a process scope is open.
std::atomic<bool> countingProcess{false};
std::atomic<int64_t> processAllocations{0};
// Mappings of every thread, counted while a mapping scope is open.
std::atomic<bool> countingMappings{false};
std::atomic<int64_t> mappings{0};

void note() noexcept {
    if (counting) {
        ++allocations;
    }
    // Relaxed ordering is enough because only the total matters. The scopes read it afterwards
    // with default, sequentially consistent loads.
    if (countingProcess.load(std::memory_order_relaxed)) {
        processAllocations.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

#if !TAMOR_ALLOC_SANITIZED

// The C library's allocator under its internal names; every allocation of the process passes
// through these replacements (the dynamic linker binds other libraries to the executable's).
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);

void* malloc(size_t size) noexcept {
    note();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
    note();
    return __libc_calloc(count, size);
}
// Counted once per call, whether it grows, shrinks or acts as a fresh allocation on null.
void* realloc(void* p, size_t size) noexcept {
    note();
    return __libc_realloc(p, size);
}
// Frees are not counted; only allocations are.
void free(void* p) noexcept {
    __libc_free(p);
}
void* memalign(size_t alignment, size_t size) noexcept {
    note();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) noexcept {
    note();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    // Rejected before counting, so an invalid request adds nothing. For example, alignment 24
    // fails because 24 & 23 is 16, not 0. A failed allocation below is counted, and *out is left
    // untouched.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    note();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}
// Other libraries' mappings; the C library's own (its allocator, thread stacks) do not come
// through here.
void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) noexcept {
    // Counted before the call, so even a failed mapping counts.
    if (countingMappings.load(std::memory_order_relaxed)) {
        mappings.fetch_add(1, std::memory_order_relaxed);
    }
    // Issued as the raw system call so it does not re-enter the mmap that this definition
    // replaces.
    return reinterpret_cast<void*>(
        ::syscall(SYS_mmap, address, length, protection, flags, fd, offset));
}
}  // extern "C"

#else

namespace {

// The file and line arguments OpenSSL passes are ignored. std::malloc here is the sanitizer's
// allocator.
void* countedMalloc(size_t size, const char*, int) {
    note();
    return std::malloc(size);
}
void* countedRealloc(void* p, size_t size, const char*, int) {
    note();
    return std::realloc(p, size);
}
void countedFree(void* p, const char*, int) {
    std::free(p);
}

// OpenSSL accepts its hook only before its first allocation: set while the program starts.
const bool openSslHooked =
    CRYPTO_set_mem_functions(countedMalloc, countedRealloc, countedFree) != 0;

}  // namespace

#endif

namespace {

void* allocate(std::size_t size) {
    if (!kCountMalloc) {
        note();
    }
    // A zero-byte request is raised to 1 so that new still returns a distinct, non-null pointer.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void* allocateAligned(std::size_t size, std::align_val_t align) {
    if (!kCountMalloc) {
        note();
    }
    // Rounds the size up to a multiple of the alignment: a size of 10 at alignment 64 becomes (10
    // + 63) / 64 * 64 = 64.
    const auto a = static_cast<std::size_t>(align);
    // aligned_alloc wants a size that is a multiple of the alignment.
    void* p = std::aligned_alloc(a, (size + a - 1) / a * a);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
// The nothrow forms turn the bad_alloc from allocate into a null return.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t align) {
    return allocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return allocateAligned(size, align);
}
// Every delete form goes to std::free, which matches both allocate paths since they use malloc and
// aligned_alloc.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

namespace tamor::alloctest {

// Snapshots this thread's running total; count() subtracts it. The scope must therefore end on the
// thread that opened it.
AllocationScope::AllocationScope() : start_(allocations) {
    counting = true;
}

AllocationScope::~AllocationScope() {
    counting = false;
}

int64_t AllocationScope::count() const {
    return allocations - start_;
}

bool AllocationScope::countsMalloc() {
    return kCountMalloc;
}

const char* AllocationScope::counted() {
    return kCountMalloc ? "malloc calls" : "operator new and OpenSSL allocations";
}

// In a plain build this is true unconditionally. Under a sanitizer it reports whether the hook
// registration made during start-up succeeded.
bool AllocationScope::countsOpenSsl() {
#if TAMOR_ALLOC_SANITIZED
    return openSslHooked;
#else
    return true;
#endif
}

// The start snapshot is taken before counting is switched on.
ProcessAllocationScope::ProcessAllocationScope() : start_(processAllocations.load()) {
    countingProcess.store(true);
}

ProcessAllocationScope::~ProcessAllocationScope() {
    countingProcess.store(false);
}

int64_t ProcessAllocationScope::count() const {
    return processAllocations.load() - start_;
}

MappingScope::MappingScope() : start_(mappings.load()) {
    countingMappings.store(true);
}

MappingScope::~MappingScope() {
    countingMappings.store(false);
}

int64_t MappingScope::count() const {
    return mappings.load() - start_;
}

// mmap is replaced only in the plain build, so this follows the same flag as the malloc counting.
bool MappingScope::counts() {
    return kCountMalloc;
}

}  // namespace tamor::alloctest
