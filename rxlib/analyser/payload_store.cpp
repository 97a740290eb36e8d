#include "rxlib/analyser/payload_store.h"

#include <cstring>
#include <new>

namespace tamor {

PayloadStore::PayloadStore(int32_t budget)
    : budget_(budget), account_(std::make_shared<Account>()) {}

std::optional<PacketDataInfo> PayloadStore::copy(const PacketDataInfo& packet) {
    const int32_t size = packet.size;
    // Only this thread adds, so the budget test cannot be overtaken; releases only lower it.
    if (int64_t{size} > budget_ - account_->inUse.load(std::memory_order_acquire)) {
        return std::nullopt;
    }
    // An empty payload still gets a byte of storage, so the copy's window lies inside it.
    const auto length = static_cast<size_t>(size > 0 ? size : 1);
    uint8_t* bytes = new (std::nothrow) uint8_t[length];
    if (bytes == nullptr) {
        return std::nullopt;
    }
    // Counted before the storage is made: when making it fails, the deleter runs and takes the
    // bytes off again.
    account_->inUse.fetch_add(size, std::memory_order_acq_rel);
    Buffer::Storage storage;
    try {
        storage = Buffer::Storage(bytes, [account = account_, size](uint8_t* p) {
            delete[] p;
            account->inUse.fetch_sub(size, std::memory_order_acq_rel);
        });
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    if (size > 0) {
        std::memcpy(bytes, packet.addressAt(0), static_cast<size_t>(size));
    }
    PacketDataInfo copy(Buffer(std::move(storage), static_cast<int32_t>(length), 0, size),
                        packet.receiveTime);
    copy.header = packet.header;
    copy.print = packet.print;
    return copy;
}

}  // namespace tamor
