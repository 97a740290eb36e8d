/*
 * Constructs the video receiver by handing the video kind to BaseReceiver.
 */
#include "rxlib/container/video_receiver.h"

namespace tamor {

VideoReceiver::VideoReceiver(int32_t index, IRxInformation& rxInfo)
    : BaseReceiver(index, rxInfo, TAMOR_KIND_VIDEO) {}

}  // namespace tamor
