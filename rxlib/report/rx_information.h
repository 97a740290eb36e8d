#pragma once

#include <cstdint>

namespace tamor {

// How the pipeline stages of one stream report to the container that owns them.
// Every operation may be called from any pipeline worker of the stream, also concurrently,
// and returns at once: format updates are handed on as jobs, counters are single atomic adds.
// A kind is 1 video, 2 audio, 3 metadata; a counting call with any other kind changes nothing.
class IRxInformation {
  public:
    virtual ~IRxInformation() = default;

    // A packet monitor stopped because no packet arrived within the down-time limit.
    virtual void downTimeElapsed() = 0;
    virtual void notifyAuthFailed(int32_t kind) = 0;
    virtual void notifyDecryptFailed(int32_t kind) = 0;
    // needed: the block went to recovery; otherwise it was complete.
    virtual void notifyFecRecover(int32_t kind, bool needed) = 0;
    virtual void notifyFecRecoverFailed(int32_t kind) = 0;
    virtual void notifyHeavyPacketLoss(int32_t kind) = 0;
    // Media slices of units dropped undelivered because the host fell behind; they count as
    // lost in the kind's statistics.
    virtual void notifyUndelivered(int32_t kind, int32_t slices) = 0;
    // Packets that came but are refused for good (FEC with a parity count other than the
    // stream's); they count as lost in the kind's statistics.
    virtual void notifyRefusedPackets(int32_t kind, int32_t packets) = 0;
    virtual void notifyJpegSliceError(int32_t kind) = 0;
    virtual void notifyMetaSliceError(int32_t kind) = 0;
    virtual void updateAudioFormat(int32_t value) = 0;
    virtual void updateResolutionAndRate(int32_t width, int32_t height, int32_t rate) = 0;
    virtual void updateSampleRateAndChannel(int32_t sampleRate, int32_t channel) = 0;
    virtual void updateVideoFormat(int32_t value) = 0;
};

}  // namespace tamor
