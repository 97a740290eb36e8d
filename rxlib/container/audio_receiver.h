#pragma once

#include "rxlib/container/base_receiver.h"
#include "rxlib/container/guarded_format.h"
#include "rxlib/include/tamor/tamor_api.h"

namespace tamor {

// The receiver of kind 2 with the stream's current audio format.
class AudioReceiver final : public BaseReceiver {
  public:
    AudioReceiver(int32_t index, IRxInformation& rxInfo);

    GuardedFormat<::TamorAudioFormat> format;
};

}  // namespace tamor
