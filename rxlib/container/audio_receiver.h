#pragma once

#include "rxlib/container/base_receiver.h"
#include "rxlib/include/tamor/tamor_api.h"

namespace tamor {

// The receiver of kind 2 with the stream's current audio format.
class AudioReceiver final : public BaseReceiver {
  public:
    AudioReceiver(int32_t index, IRxInformation& rxInfo);

    // Written and read on this receiver's worker only (the container posts its updates there).
    ::TamorAudioFormat& audioFormat() noexcept { return audioFormat_; }

  private:
    ::TamorAudioFormat audioFormat_{};
};

}  // namespace tamor
