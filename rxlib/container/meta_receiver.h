#pragma once

#include "rxlib/container/base_receiver.h"

namespace tamor {

// The receiver of kind 3 (metadata; also the live-view focal-frame records of the video chain).
class MetaReceiver final : public BaseReceiver {
  public:
    MetaReceiver(int32_t index, IRxInformation& rxInfo);
};

}  // namespace tamor
