#include "rxlib/data/tamor_header.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <new>

#include "rxlib/data/buffer.h"

namespace tamor {

namespace {

// Every datagram gets a parsed record, so the records (each in one block with its shared count)
// are recycled instead of going back to the heap. Each thread keeps a short list of free blocks;
// its surplus, and the whole list when the thread ends, go to a shared list from which a thread
// with none left takes a batch. Records are often released on another thread than the one that
// parsed them, so blocks travel between the lists. Blocks are never returned to the heap: their
// number is bounded by the most records alive at once plus the short lists.
constexpr std::size_t kBlockSize = 128;
constexpr std::size_t kBatch = 64;

struct FreeBlock {
    FreeBlock* next;
};

struct FreeList {
    FreeBlock* head = nullptr;
    std::size_t count = 0;

    void push(FreeBlock* b) noexcept {
        b->next = head;
        head = b;
        ++count;
    }
    FreeBlock* pop() noexcept {
        FreeBlock* b = head;
        head = b->next;
        --count;
        return b;
    }
};

class SharedBlocks {
  public:
    // Moves up to `n` blocks to `to`.
    void takeBatch(FreeList& to, std::size_t n) {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < n && list_.head != nullptr; ++i) {
            to.push(list_.pop());
        }
    }
    // Moves up to `n` blocks from `from`.
    void giveBatch(FreeList& from, std::size_t n) {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < n && from.head != nullptr; ++i) {
            list_.push(from.pop());
        }
    }

  private:
    std::mutex mutex_;
    FreeList list_;
};

// Never destroyed: records may be released during static destruction.
SharedBlocks& sharedBlocks() {
    static auto* blocks = new SharedBlocks;
    return *blocks;
}

// Trivially destructible, so it stays usable while its thread ends; `ended` then sends every
// block straight to the shared list.
struct LocalBlocks {
    FreeList list;
    bool flushRegistered = false;
    bool ended = false;
};
thread_local LocalBlocks localBlocks;

struct LocalFlush {
    ~LocalFlush() {
        sharedBlocks().giveBatch(localBlocks.list, localBlocks.list.count);
        localBlocks.ended = true;
    }
    void arm() noexcept {}
};
thread_local LocalFlush localFlush;

// The calling thread's list, with its flush at thread end set up on first use.
LocalBlocks& threadBlocks() {
    LocalBlocks& local = localBlocks;
    if (!local.flushRegistered) {
        local.flushRegistered = true;
        localFlush.arm();
    }
    return local;
}

void* takeBlock() {
    LocalBlocks& local = threadBlocks();
    if (local.list.head == nullptr) {
        // A thread past its flush keeps nothing of its own.
        sharedBlocks().takeBatch(local.list, local.ended ? 1 : kBatch);
    }
    if (local.list.head == nullptr) {
        return ::operator new(kBlockSize);
    }
    FreeBlock* block = local.list.pop();
    ASAN_UNPOISON_MEMORY_REGION(block, kBlockSize);
    return block;
}

void giveBlock(void* p) {
    LocalBlocks& local = threadBlocks();
    auto* block = new (p) FreeBlock{};
    // A stale record reference shows up as a use after free under ASan.
    ASAN_POISON_MEMORY_REGION(reinterpret_cast<std::byte*>(p) + sizeof(FreeBlock),
                              kBlockSize - sizeof(FreeBlock));
    local.list.push(block);
    if (local.ended) {
        sharedBlocks().giveBatch(local.list, local.list.count);
    } else if (local.list.count >= 2 * kBatch) {
        sharedBlocks().giveBatch(local.list, kBatch);
    }
}

// Hands the blocks of allocate_shared (one object at a time) out of the lists above.
template <typename T>
struct RecordAllocator {
    using value_type = T;

    RecordAllocator() = default;
    template <typename U>
    RecordAllocator(const RecordAllocator<U>&) noexcept {}

    T* allocate(std::size_t) {
        static_assert(sizeof(T) <= kBlockSize && alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
        return static_cast<T*>(takeBlock());
    }
    void deallocate(T* p, std::size_t) noexcept { giveBlock(p); }

    friend bool operator==(const RecordAllocator&, const RecordAllocator&) noexcept { return true; }
};

}  // namespace

TamorHeaderRef TamorHeader::parse(const Buffer& packet) {
    if (!hasHeader(packet)) {
        return nullptr;
    }
    auto h = std::allocate_shared<TamorHeader>(RecordAllocator<TamorHeader>{});
    h->readFields(packet);
    return h;
}

bool TamorHeader::read(const Buffer& packet, TamorHeader& out) {
    if (!hasHeader(packet)) {
        return false;
    }
    out.readFields(packet);
    return true;
}

bool TamorHeader::hasHeader(const Buffer& packet) {
    if (packet.size < SIZE) {
        return false;
    }
    // A producer's window that claims bytes outside its storage carries no header we can trust.
    if (packet.index < 0 || int64_t{packet.index} + SIZE > packet.capacity()) {
        return false;
    }
    const uint8_t* p = packet.addressAt(0);
    return std::equal(MAGIC.begin(), MAGIC.end(), p);
}

void TamorHeader::readFields(const Buffer& packet) {
    ver = packet.getByte(5);
    ptype = packet.getUByte(6);
    rc = packet.getByte(7);
    seq = packet.getIntBE(8);
    seqb = packet.getIntBE(12);
    fbs = packet.getUByte(16);
    pp = packet.getByte(17);
    tms = packet.getShortBE(18);
    spare = packet.getIntBE(20);
    padding = packet.getShortBE(24);
    pts = packet.getLongBE(32);
    dts = packet.getLongBE(40);
    cryptAlgo = packet.getByte(56);
    keyLength = packet.getByte(57);
    auth = packet.getByte(58);
    fullSeqNum = SequenceNumber::fromWire(rc, seq);
    seqNumBase = SequenceNumber::blockBase(rc, seq, seqb);
}

}  // namespace tamor
