#pragma once

#include <mutex>

#include "rxlib/container/base_receiver.h"
#include "rxlib/include/tamor/tamor_api.h"

namespace tamor {

// The receiver of kind 1 with the stream's current video format.
class VideoReceiver final : public BaseReceiver {
  public:
    VideoReceiver(int32_t index, IRxInformation& rxInfo);

    // Updates come as jobs on this receiver's worker (the container posts them there); a host
    // callback of another receiver reads a copy without waiting for this worker.
    ::TamorVideoFormat videoFormat() const {
        std::lock_guard lock(formatMutex_);
        return videoFormat_;
    }
    template <class Change>
    void updateVideoFormat(Change&& change) {
        std::lock_guard lock(formatMutex_);
        change(videoFormat_);
    }

  private:
    mutable std::mutex formatMutex_;
    ::TamorVideoFormat videoFormat_{};  // guarded by formatMutex_
};

}  // namespace tamor
