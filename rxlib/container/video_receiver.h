#pragma once

#include "rxlib/container/base_receiver.h"
#include "rxlib/include/tamor/tamor_api.h"

namespace tamor {

// The receiver of kind 1 with the stream's current video format.
class VideoReceiver final : public BaseReceiver {
  public:
    VideoReceiver(int32_t index, IRxInformation& rxInfo);

    // Written and read on this receiver's worker only (the container posts its updates there).
    ::TamorVideoFormat& videoFormat() noexcept { return videoFormat_; }

  private:
    ::TamorVideoFormat videoFormat_{};
};

}  // namespace tamor
