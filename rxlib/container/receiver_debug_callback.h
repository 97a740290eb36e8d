#pragma once

#include <cstdint>
#include <memory>

#include "rxlib/container/tamor_callback.h"
#include "rxlib/report/tamor_debug_callback.h"
#include "rxlib/utils/worker.h"

namespace tamor {

// A receiver's debug callback: every report of the analyser and the monitor becomes a job on the
// receiver worker with its own copy of the arguments, so it never blocks the reporter and the
// host sees the reports of one kind on one thread, in order. destroy runs on the receiver
// worker; reports still queued afterwards call nothing.
class ReceiverDebugCallback : public ITamorDebugCallback,
                              public IDestroyable,
                              public std::enable_shared_from_this<ReceiverDebugCallback> {
  public:
    explicit ReceiverDebugCallback(WorkerHandle worker);

    void onNotifyDebugEvent(int32_t id, const TamorDebugEventInfo& info) final;
    void onNotifyPacketInfo(int32_t id, int64_t bitRate, int32_t packets, int32_t lost,
                            float lossRate) final;
    void onNotifyPacketSpec(int32_t id, int32_t parityPackets, int32_t cryptAlgo, int32_t keyLength,
                            int32_t auth, int32_t hasAuth) final;
    void destroy() final;

  protected:
    // The host calls, on the receiver worker.
    virtual void notifyDebugEvent(int32_t id, const TamorDebugEventInfo& info) = 0;
    virtual void notifyPacketInfo(int32_t id, int64_t bitRate, int32_t packets, int32_t lost,
                                  float lossRate) = 0;
    virtual void notifyPacketSpec(int32_t id, int32_t parityPackets, int32_t cryptAlgo,
                                  int32_t keyLength, int32_t auth, int32_t hasAuth) = 0;
    virtual void release() = 0;

  private:
    template <class F>
    void post(F&& call);

    const WorkerHandle worker_;
    bool released_ = false;  // receiver worker only
};

}  // namespace tamor
