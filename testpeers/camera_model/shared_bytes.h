// A read-only view into bytes that it keeps alive: the model hands out objects and slices of them
// without copying, however large they are.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace tamor::camsim {

class SharedBytes {
  public:
    SharedBytes() = default;
    explicit SharedBytes(std::vector<uint8_t> bytes)
        : owner_(std::make_shared<const std::vector<uint8_t>>(std::move(bytes))),
          size_(owner_->size()) {}

    const uint8_t* data() const { return owner_ ? owner_->data() + offset_ : nullptr; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // The part from offset on, at most length bytes; clamped to what this view holds.
    SharedBytes slice(std::size_t offset, std::size_t length) const {
        SharedBytes s;
        s.owner_ = owner_;
        s.offset_ = offset_ + std::min(offset, size_);
        s.size_ = std::min(length, size_ - std::min(offset, size_));
        return s;
    }

    std::vector<uint8_t> toVector() const { return {data(), data() + size_}; }

  private:
    std::shared_ptr<const std::vector<uint8_t>> owner_;
    std::size_t offset_ = 0;
    std::size_t size_ = 0;
};

}  // namespace tamor::camsim
