#include "rxlib/intake/receive_array_pool.h"

#include "rxlib/data/mapped_bytes.h"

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

    // A spare of this capacity, or null. Spares of another capacity (from before a resize) are
    // freed.
    uint8_t* takeSpare(int32_t capacity) {
        uint8_t* found = nullptr;
        std::vector<std::pair<int32_t, uint8_t*>> stale;
        {
            std::lock_guard lock(mutex);
            for (auto& spare : spares) {
                if (found == nullptr && spare.first == capacity) {
                    found = spare.second;
                } else if (spare.first != capacity) {
                    stale.push_back(spare);
                } else {
                    continue;
                }
                spare.second = nullptr;
            }
            std::erase_if(spares, [](const auto& s) { return s.second == nullptr; });
        }
        for (auto& [c, array] : stale) {
            mapped_bytes::release(array, static_cast<std::size_t>(c));
        }
        return found;
    }

    const std::size_t maxSpare;
    std::mutex mutex;  // guards spares
    std::vector<std::pair<int32_t, uint8_t*>> spares;
};

ReceiveArrayPool::ReceiveArrayPool(std::size_t maxSpare)
    : shelf_(std::make_shared<Shelf>(maxSpare)) {}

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
