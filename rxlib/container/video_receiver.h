#pragma once

#include "rxlib/container/base_receiver.h"
#include "rxlib/container/guarded_format.h"
#include "rxlib/include/tamor/tamor_api.h"

namespace tamor {

// The receiver of kind 1 with the stream's current video format.
class VideoReceiver final : public BaseReceiver {
  public:
    VideoReceiver(int32_t index, IRxInformation& rxInfo);

    GuardedFormat<::TamorVideoFormat> format;
};

}  // namespace tamor
