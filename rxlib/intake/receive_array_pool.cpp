#include "rxlib/intake/receive_array_pool.h"

#include "rxlib/data/mapped_bytes.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace tamor {

// The returned arrays. The mutex also orders a returning holder's last reads before the next
// writer's first writes.
struct ReceiveArrayPool::Shelf {
    explicit Shelf(std::size_t maxSpare) : maxSpare(maxSpare) { spares.reserve(maxSpare); }
    ~Shelf() {
        for (auto& [capacity, array] : spares) {
            mapped_bytes::release(array, static_cast<std::size_t>(capacity));
        }
    }

    void giveBack(uint8_t* array, int32_t capacity) noexcept {
        {
            std::lock_guard lock(mutex);
            if (spares.size() < maxSpare) {
                spares.emplace_back(capacity, array);  // reserved: cannot throw
                return;
            }
        }
        mapped_bytes::release(array, static_cast<std::size_t>(capacity));
    }

    // Frees the spares of another capacity; the number of this capacity that are left.
    std::size_t dropOtherSizes(int32_t capacity) {
        std::vector<std::pair<int32_t, uint8_t*>> stale;
        std::size_t left = 0;
        {
            std::lock_guard lock(mutex);
            for (auto& spare : spares) {
                if (spare.first != capacity) {
                    stale.push_back(spare);
                    spare.second = nullptr;
                } else {
                    ++left;
                }
            }
            std::erase_if(spares, [](const auto& s) { return s.second == nullptr; });
        }
        for (auto& [c, array] : stale) {
            mapped_bytes::release(array, static_cast<std::size_t>(c));
        }
        return left;
    }

    // A spare of this capacity, or null. Spares of another capacity (from before a resize) are
    // freed.
    uint8_t* takeSpare(int32_t capacity) {
        if (dropOtherSizes(capacity) == 0) {
            return nullptr;
        }
        std::lock_guard lock(mutex);
        for (auto& spare : spares) {
            if (spare.first == capacity) {
                uint8_t* found = std::exchange(spare.second, nullptr);
                std::erase_if(spares, [](const auto& s) { return s.second == nullptr; });
                return found;
            }
        }
        return nullptr;
    }

    const std::size_t maxSpare;
    std::mutex mutex;  // guards spares
    std::vector<std::pair<int32_t, uint8_t*>> spares;
};

ReceiveArrayPool::ReceiveArrayPool(std::size_t maxSpare)
    : shelf_(std::make_shared<Shelf>(maxSpare)) {}

void ReceiveArrayPool::reserve(int32_t capacity, std::size_t count) {
    const int32_t size = capacity > 0 ? capacity : 1;
    const std::size_t wanted = std::min(count, shelf_->maxSpare);
    for (std::size_t have = shelf_->dropOtherSizes(size); have < wanted; ++have) {
        shelf_->giveBack(mapped_bytes::allocate(static_cast<std::size_t>(size)), size);
    }
}

Buffer ReceiveArrayPool::take(int32_t capacity) {
    const int32_t size = capacity > 0 ? capacity : 1;
    uint8_t* array = shelf_->takeSpare(size);
    if (array == nullptr) {
        array = mapped_bytes::allocate(static_cast<std::size_t>(size));
    }
    // The deleter keeps the shelf alive, so arrays may outlive the pool.
    Buffer::Storage storage(array,
                            [shelf = shelf_, size](uint8_t* a) { shelf->giveBack(a, size); });
    return Buffer::wrap(std::move(storage), size);
}

}  // namespace tamor
