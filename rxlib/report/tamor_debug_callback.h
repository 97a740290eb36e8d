#pragma once

#include <cstdint>

namespace tamor {

// Counters of one stream kind over one second. The C record of the same name carries the
// first seven fields; the last two give fecNeededRatio.
struct TamorDebugEventInfo {
    float fecNeededRatio = 0.0F;
    int32_t fecRecoverFailed = 0;
    int32_t decryptFailed = 0;
    int32_t authFailed = 0;
    int32_t heavyPacketLoss = 0;
    int32_t jpegSliceError = 0;
    int32_t metaSliceError = 0;
    int32_t fecNeededBlocks = 0;
    int32_t fecCleanBlocks = 0;
};

// The debug reports of one kind. The receivers' debug proxies implement it and post each call
// to the receiver worker, so none of them blocks the caller.
class ITamorDebugCallback {
  public:
    virtual ~ITamorDebugCallback() = default;

    // info stays unchanged for one second after the call (the monitor reuses the record the
    // second after next); copy it before then.
    virtual void onNotifyDebugEvent(int32_t id, const TamorDebugEventInfo& info) = 0;
    virtual void onNotifyPacketInfo(int32_t id, int64_t bitRate, int32_t packets, int32_t lost,
                                    float lossRate) = 0;
    virtual void onNotifyPacketSpec(int32_t id, int32_t parityPackets, int32_t cryptAlgo,
                                    int32_t keyLength, int32_t auth, int32_t hasAuth) = 0;
};

}  // namespace tamor
