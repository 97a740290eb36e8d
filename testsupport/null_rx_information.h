/*
 * Gives every IRxInformation callback an empty body, so a pipeline stage can be driven in a test
 * with a report sink that keeps no state and records nothing of what it is told.
 */
#pragma once

#include "rxlib/report/rx_information.h"

namespace tamor::sim {

// A stream container that takes every report of the pipeline stages and drops it.
class NullRxInformation : public IRxInformation {
  public:
    // The parameters of these overrides are left unnamed because no body reads them, which also
    // keeps unused-parameter warnings away.
    void downTimeElapsed() override {}
    void notifyAuthFailed(int32_t) override {}
    void notifyDecryptFailed(int32_t) override {}
    void notifyFecRecover(int32_t, bool) override {}
    void notifyFecRecoverFailed(int32_t) override {}
    void notifyHeavyPacketLoss(int32_t) override {}
    void notifyUndelivered(int32_t, int32_t) override {}
    void notifyRefusedPackets(int32_t, int32_t) override {}
    void notifyJpegSliceError(int32_t) override {}
    void notifyMetaSliceError(int32_t) override {}
    void updateAudioFormat(int32_t) override {}
    void updateResolutionAndRate(int32_t, int32_t, int32_t) override {}
    void updateSampleRateAndChannel(int32_t, int32_t) override {}
    void updateVideoFormat(int32_t) override {}
};

}  // namespace tamor::sim
