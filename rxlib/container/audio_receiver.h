#pragma once

#include <mutex>

#include "rxlib/container/base_receiver.h"
#include "rxlib/include/tamor/tamor_api.h"

namespace tamor {

// The receiver of kind 2 with the stream's current audio format.
class AudioReceiver final : public BaseReceiver {
  public:
    AudioReceiver(int32_t index, IRxInformation& rxInfo);

    // Updates come as jobs on this receiver's worker (the container posts them there); a host
    // callback of another receiver reads a copy without waiting for this worker.
    ::TamorAudioFormat audioFormat() const {
        std::lock_guard lock(formatMutex_);
        return audioFormat_;
    }
    template <class Change>
    void updateAudioFormat(Change&& change) {
        std::lock_guard lock(formatMutex_);
        change(audioFormat_);
    }

  private:
    mutable std::mutex formatMutex_;
    ::TamorAudioFormat audioFormat_{};  // guarded by formatMutex_
};

}  // namespace tamor
