#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "rxlib/data/media_slice_info.h"
#include "rxlib/media/restore_callback.h"
#include "rxlib/stage/factories.h"
#include "rxlib/stage/stage_shell.h"

namespace tamor {

class FrameRestorer;
class IRxInformation;

// The last stage of one kind's receive chain: takes media slices from the in-order checker and
// the FEC recoverer, assembles frames on its own worker "Tamor-RD<kind letter>-<slot>" and hands
// them to the receivers. Frames are also written to the frame dump when "save-data" is set.
//
// The backlog of slices queued in front of the worker is bounded (in bytes and in whole units,
// per kind; see maxBacklog): beyond it the host counts as behind, and the restorer drops the
// oldest units not yet delivered instead of waiting for the host (FrameRestorer).
//
// request may be called from any thread (it only posts). start, stop and destroy run on their
// caller's thread and wait for the worker; don't call stop from inside a delivery of this
// restorer's frames: the worker may be waiting for that very delivery.
class RestoreData : protected StageShell {
  public:
    using Callback = RestoreCallback;

    struct BacklogLimit {
        int64_t bytes;
        int32_t units;
        int64_t copiedBytes;  // of slices that are the analyser's copies (streams without FEC)
    };
    // Far above what a host that keeps up ever leaves queued (a second of units at the highest
    // frame rates, and more bytes than a second of the fastest stream's frames).
    static BacklogLimit maxBacklog(int32_t kind);

    // Starts the worker and creates both frame buffers. Throws TamorError -4 when the worker
    // cannot be made and std::bad_alloc when a frame buffer cannot.
    RestoreData(int32_t slot, IRxInformation& rxInfo, int32_t kind);
    virtual ~RestoreData();
    RestoreData(const RestoreData&) = delete;
    RestoreData& operator=(const RestoreData&) = delete;

    // Ends the worker (queued slices are discarded) and frees the frame buffers. 0.
    virtual int32_t destroy();
    // One media slice; lost is the number of media slices lost within it.
    virtual void request(const MediaSliceInfo& slice, int32_t lost);
    // metaCallback takes the focal-frame records of live-view frames (video only). 0.
    virtual int32_t start(int32_t id, std::shared_ptr<Callback> dataCallback,
                          std::shared_ptr<Callback> metaCallback);
    // Discards every slice posted before and every delivery not yet started, clears both frame
    // slots and closes the dump. -8 when not started, else 0. Waits at most for the host call
    // in progress.
    virtual int32_t stop();

  private:
    // Bytes of slices that may wait in the queue without waking the worker.
    static constexpr int64_t kQuietBytes = 256 * 1024;

    std::unique_ptr<FrameRestorer> core_;  // used only on worker_ once construction is done

    // Slices posted and not yet taken by the worker.
    const BacklogLimit limit_;
    std::atomic<int64_t> backlogBytes_{0};
    std::atomic<int32_t> backlogUnits_{0};
    std::atomic<int64_t> backlogCopies_{0};
    std::atomic<bool> stopping_{false};  // set while stop runs the queue empty

    std::mutex requestMutex_;  // serialises request's test and its queueing
    // Slice index of the newest frame end requested; guarded by requestMutex_.
    int64_t lastFrameEnd_ = -1;
};

}  // namespace tamor
