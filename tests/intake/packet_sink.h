#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "rxlib/analyser/packet_source.h"
#include "rxlib/data/packet_data_info.h"
#include "rxlib/utils/worker.h"
#include "rxlib/utils/worker_utils.h"

namespace tamor::test {

// Plays an analyser for a dispatcher: a worker of its own and a consumer that keeps every
// packet it is given (so the receive arrays stay referenced) and checks it runs on that worker.
class PacketSink {
  public:
    explicit PacketSink(const char* name) : worker_(Worker::start(name)) {}
    ~PacketSink() { worker_->end(); }

    const WorkerHandle& worker() const { return worker_; }

    PacketConsumer consumer() {
        return [this](const PacketDataInfo& p) {
            EXPECT_TRUE(worker_->isCurrent());
            std::lock_guard lock(mutex_);
            packets_.push_back(p);
            changed_.notify_all();
        };
    }

    // Waits until at least n packets arrived. The bound only keeps a broken test from hanging.
    bool waitFor(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return packets_.size() >= n; });
    }

    // Every job posted to the worker so far has run.
    void drain() {
        WorkerUtils::runOnWorker(*worker_, [] {});
    }

    std::vector<PacketDataInfo> packets() const {
        std::lock_guard lock(mutex_);
        return packets_;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return packets_.size();
    }

  private:
    WorkerHandle worker_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<PacketDataInfo> packets_;
};

// A datagram that tells who sent it and which one it is: tag, number, then bytes derived from
// both, so every record can be checked for overwritten bytes.
inline std::vector<uint8_t> taggedDatagram(uint8_t tag, uint32_t number, std::size_t size) {
    std::vector<uint8_t> out(size);
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<uint8_t>(tag * 31 + number * 7 + i);
    }
    out[0] = tag;
    std::memcpy(out.data() + 1, &number, sizeof number);
    return out;
}

// The tag of a record, after checking every byte; -1 when a byte was overwritten.
inline int32_t checkedTag(const PacketDataInfo& p) {
    const std::vector<uint8_t> bytes = p.toByteArray();
    if (bytes.size() < 5) {
        return -1;
    }
    uint32_t number = 0;
    std::memcpy(&number, bytes.data() + 1, sizeof number);
    return bytes == taggedDatagram(bytes[0], number, bytes.size()) ? bytes[0] : -1;
}

}  // namespace tamor::test
