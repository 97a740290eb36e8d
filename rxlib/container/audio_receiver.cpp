/*
 * Builds the audio receiver as a base receiver fixed to the audio kind.
 */
#include "rxlib/container/audio_receiver.h"

namespace tamor {

AudioReceiver::AudioReceiver(int32_t index, IRxInformation& rxInfo)
    : BaseReceiver(index, rxInfo, TAMOR_KIND_AUDIO) {}

}  // namespace tamor
