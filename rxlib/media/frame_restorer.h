#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "rxlib/data/media_slice_info.h"
#include "rxlib/logging/repeat_counter.h"
#include "rxlib/media/frame_dump.h"
#include "rxlib/media/restore_callback.h"
#include "rxlib/report/tamor_output_info.h"
#include "rxlib/utils/job_future.h"

namespace tamor {

class IRxInformation;
class Logger;

// The restorer's core: puts media slices back into slice order, assembles them into two
// alternating frame buffers and delivers finished frames. Runs on one thread (the restorer's
// worker in production, the test's thread in tests); it blocks only when a frame slot must be
// reused before the deliveries made from it have completed.
//
// A host that falls behind: while the backlog probe says so, the oldest delivery not yet started
// is cancelled instead of waited for, so the restorer keeps pace with the stream and waits at
// most for the one host call in progress. A unit is dropped only while none of its deliveries
// has begun: one the host got a part of goes whole. A dropped unit counts as lost in the statistics
// (IRxInformation::notifyUndelivered), and its media slices in the loss record of the next unit
// delivered (both in total and lost). So do the slices of units dropped at intake that a slice
// says came before it.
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
        int32_t carried = 0;  // slices of units dropped before this one, in its loss record
        bool discontinuity = false;
        bool needsReset = true;
    };

    static constexpr int32_t LIVE_VIEW_FORMAT = 3;
    static constexpr int32_t LIVE_VIEW_FRAME_RATE = 30;

    // Creates both frame buffers (std::bad_alloc passes out; nothing is left behind).
    FrameRestorer(StreamKind kind, const std::string& name, IRxInformation& rxInfo, Logger& logger,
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

    // Tells whether the host is behind (the backlog in front of this restorer is over its
    // bounds); asked whenever a frame slot is still in use. Never behind by default.
    void setBacklogProbe(std::function<bool()> behind) { behind_ = std::move(behind); }
    // Units dropped undelivered since construction.
    int64_t undeliveredCount() const { return undelivered_; }

    int64_t lastIndex() const { return lastIndex_; }
    size_t pendingCount() const { return pendingSlices_.size(); }

  private:
    void doRestoreData(const MediaSliceInfo& slice, int32_t lost);
    void resetSlot(RestoreInfo& s, const MediaSliceInfo& slice);
    // The slot for a new frame: the current one, or while the host is behind and the current
    // one is in its hands, the other one once its queued delivery is cancelled.
    RestoreInfo& slotForNewFrame();
    // Cancels the slot's deliveries that have not started (the stream is stopping).
    void cancelQueued(RestoreInfo& s);
    // True when some delivery of the slot has not completed.
    static bool inUse(const RestoreInfo& s);
    // True when the unit's data delivery (the frame, or a live-view frame's JPEG picture) waits
    // and none of its deliveries has begun.
    static bool unitQueued(const RestoreInfo& s);
    // Cancels the slot's unit when none of its deliveries has begun; true then. A unit of which
    // the host got a part (its picture, or a focal record that came first) is not dropped: a
    // picture cancelled just as its focal record began goes again, as it was.
    bool cancelUnit(RestoreInfo& s);
    // Waits until nothing of the slot is in the host's hands; cancels what has not started
    // whenever the host is behind.
    void releaseSlot(RestoreInfo& s);
    // Drops the slot's unit when none of its deliveries has started yet; true then. Its slices
    // go into the loss record of the next unit delivered: the other slot's, newer, when that
    // one is still queued (its deliveries are made again with the drop in their record).
    bool dropQueued(RestoreInfo& s);
    // Counts the slot's unit as dropped.
    void countUndelivered(RestoreInfo& s);
    // Makes the slot's deliveries again, with what it carries in their loss record.
    void redeliver(RestoreInfo& s, bool focal);
    RestoreInfo& otherSlot(const RestoreInfo& s) {
        return &s == &restoreInfo1_ ? restoreInfo2_ : restoreInfo1_;
    }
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

    const StreamKind kind_;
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

    std::function<bool()> behind_ = [] { return false; };
    int32_t undeliveredSlices_ = 0;  // of units dropped since the last delivery
    int64_t undelivered_ = 0;
    RepeatCounter undeliveredLog_;  // the line is logged at the 1st, 10th, 100th ... drop
};

}  // namespace tamor
