#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "rxlib/data/media_slice_info.h"
#include "rxlib/media/frame_dump.h"
#include "rxlib/media/restore_callback.h"
#include "rxlib/media/tamor_output_info.h"
#include "rxlib/utils/job_future.h"

namespace tamor {

class IRxInformation;
class Logger;

// The restorer's core: puts media slices back into slice order, assembles them into two
// alternating frame buffers and delivers finished frames. Runs on one thread (the restorer's
// worker in production, the test's thread in tests); it blocks only when a frame slot must be
// reused before the deliveries made from it have completed.
class FrameRestorer {
  public:
    // One frame slot with its own frame buffer (outputInfo.data).
    struct RestoreInfo {
        TamorOutputInfo outputInfo;
        TamorOutputInfo focalInfo;  // live view: the focal-frame record, a view on the same bytes
        JobFuture dataFuture;
        JobFuture focalFuture;
        int32_t tms = 0;
        int32_t lostCount = 0;
        bool discontinuity = false;
        bool needsReset = true;
    };

    static constexpr int32_t VIDEO_BUFFER_SIZE = 3'145'728;
    static constexpr int32_t AUDIO_BUFFER_SIZE = 512'000;
    static constexpr int32_t LIVE_VIEW_FORMAT = 3;
    static constexpr int32_t LIVE_VIEW_FRAME_RATE = 30;

    static int32_t frameBufferSize(int32_t kind);

    // Creates both frame buffers (std::bad_alloc passes out; nothing is left behind).
    FrameRestorer(int32_t kind, const std::string& name, IRxInformation& rxInfo, Logger& logger,
                  int32_t traceId);
    ~FrameRestorer();
    FrameRestorer(const FrameRestorer&) = delete;
    FrameRestorer& operator=(const FrameRestorer&) = delete;

    // Delivery targets and dump of a started stream; the first frame is probed again.
    void start(int32_t id, std::shared_ptr<RestoreCallback> dataCallback,
               std::shared_ptr<RestoreCallback> metaCallback, std::unique_ptr<FrameDump> dump);
    // Clears both slots without waiting for their deliveries, forgets slices set aside and
    // returns the dump for the caller to close.
    std::unique_ptr<FrameDump> stop();

    // Takes one slice; lost is the number of media slices lost within it.
    void request(const MediaSliceInfo& slice, int32_t lost);

    int64_t lastIndex() const { return lastIndex_; }
    size_t pendingCount() const { return pendingSlices_.size(); }

  private:
    void doRestoreData(const MediaSliceInfo& slice, int32_t lost);
    void resetSlot(RestoreInfo& s, const MediaSliceInfo& slice);
    // False when the slice's bytes cannot go into the frame: its window lies outside its own
    // storage or the frame buffer has no room for it.
    bool appendSlice(RestoreInfo& s, const MediaSliceInfo& slice);
    void completeFrame(RestoreInfo& s, const MediaSliceInfo& slice);
    void completeLiveView(RestoreInfo& s, const std::optional<TamorDataLostInfo>& lost,
                          bool damaged, int64_t pts);
    void completeH264(RestoreInfo& s, const std::optional<TamorDataLostInfo>& lost, bool damaged);
    void completeAudio(RestoreInfo& s, const std::optional<TamorDataLostInfo>& lost);
    void deliver(RestoreInfo& s, const std::optional<TamorDataLostInfo>& lost);
    void dump(const RestoreInfo& s);
    static bool headIsZero(const Buffer& frame);
    void clearSlot(RestoreInfo& s);

    const int32_t kind_;
    IRxInformation& rxInfo_;
    Logger& logger_;
    const int32_t traceId_;

    RestoreInfo restoreInfo1_;
    RestoreInfo restoreInfo2_;
    RestoreInfo* currentInfo_ = &restoreInfo1_;

    std::shared_ptr<RestoreCallback> dataCallback_;
    std::shared_ptr<RestoreCallback> metaCallback_;
    std::unique_ptr<FrameDump> dataFile_;
    int32_t startedId_ = -1;
    bool firstFrame_ = false;

    int64_t lastIndex_ = -1;
    std::deque<std::pair<MediaSliceInfo, int32_t>> pendingSlices_;
};

}  // namespace tamor
