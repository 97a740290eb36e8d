#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "rxlib/container/receiver_await.h"
#include "rxlib/container/receiver_data_callback.h"
#include "rxlib/media/restore_callback.h"

namespace tamor {

// One receiver's data callback as another receiver's chain hands units to it: the video
// restorer delivers the focal records of live-view frames through the metadata receiver, and
// waits for those deliveries before it reuses their frame slot. Each delivery carries the
// chain's receiver, so a host call inside it counts as holding that receiver up too.
class ChainDelivery final : public RestoreCallback {
  public:
    // target itself when it delivers on no receiver worker (the no-op of a stream without
    // metadata). chain outlives the target's worker.
    static std::shared_ptr<RestoreCallback> forChain(std::shared_ptr<RestoreCallback> target,
                                                     const ReceiverAwait& chain);

    ChainDelivery(std::shared_ptr<ReceiverDataCallback> target, const ReceiverAwait& chain)
        : target_(std::move(target)), chain_(chain) {}

    JobFuture onReceiveData(int32_t id, const TamorOutputInfo& info,
                            const std::optional<TamorDataLostInfo>& lost) override {
        return target_->onReceiveDataFor(chain_, id, info, lost);
    }

  private:
    const std::shared_ptr<ReceiverDataCallback> target_;
    const ReceiverAwait& chain_;
};

inline std::shared_ptr<RestoreCallback> ChainDelivery::forChain(
    std::shared_ptr<RestoreCallback> target, const ReceiverAwait& chain) {
    if (auto receiverCallback = std::dynamic_pointer_cast<ReceiverDataCallback>(target)) {
        return std::make_shared<ChainDelivery>(std::move(receiverCallback), chain);
    }
    return target;
}

}  // namespace tamor
