#include "rxlib/media/frame_restorer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "rxlib/logging/logger.h"
#include "rxlib/media/frame_dump.h"
#include "rxlib/parser/aac_parser.h"
#include "rxlib/parser/buffer_window.h"
#include "rxlib/parser/h264_parser.h"
#include "rxlib/parser/live_view_parser.h"
#include "rxlib/report/rx_information.h"
#include "rxlib/trace/trace.h"

namespace tamor {

namespace {

const char* boolText(bool b) {
    return b ? "true" : "false";
}

std::string partError(const char* what, const LiveViewParser::Part& part, int32_t dataSize,
                      int64_t pts) {
    return std::string(what) + " Slice Error. index=" + std::to_string(part.offset) +
           " size=" + std::to_string(part.size) + " dataSize=" + std::to_string(dataSize) +
           " pts=" + std::to_string(pts);
}

}  // namespace

FrameRestorer::FrameRestorer(StreamKind kind, const std::string& name, IRxInformation& rxInfo,
                             Logger& logger, int32_t traceId)
    : kind_(kind),
      rxInfo_(rxInfo),
      logger_(logger),
      traceId_(traceId),
      dataCallback_(RestoreCallback::noop()),
      metaCallback_(RestoreCallback::noop()) {
    const int32_t capacity = traitsOf(kind).frameSize;
    int n = 1;
    for (RestoreInfo* s : {&restoreInfo1_, &restoreInfo2_}) {
        s->outputInfo.data = Buffer::create(capacity, name + "-" + std::to_string(n++));
        s->outputInfo.pts = -1;
        s->outputInfo.kind = apiKindOf(kind);
        s->focalInfo.data = s->outputInfo.data;
        s->focalInfo.kind = apiKindOf(StreamKind::Metadata);
    }
}

FrameRestorer::~FrameRestorer() = default;

void FrameRestorer::start(int32_t id, std::shared_ptr<RestoreCallback> dataCallback,
                          std::shared_ptr<RestoreCallback> metaCallback,
                          std::unique_ptr<FrameDump> dump) {
    startedId_ = id;
    dataCallback_ = std::move(dataCallback);
    metaCallback_ = std::move(metaCallback);
    dataFile_ = std::move(dump);
    firstFrame_ = true;
}

std::unique_ptr<FrameDump> FrameRestorer::stop() {
    clearSlot(restoreInfo1_);
    clearSlot(restoreInfo2_);
    currentInfo_ = &restoreInfo1_;
    lastIndex_ = -1;
    undeliveredSlices_ = 0;
    // Slices set aside belong to the stopped stream; the next start counts from 0 again.
    pendingSlices_.clear();
    startedId_ = -1;
    dataCallback_ = RestoreCallback::noop();
    metaCallback_ = RestoreCallback::noop();
    return std::move(dataFile_);
}

void FrameRestorer::clearSlot(RestoreInfo& s) {
    Buffer& b = s.outputInfo.data;
    b.setWindow(0, 0);
    s.outputInfo.pts = 0;
    s.tms = 0;
    s.lostCount = 0;
    s.carried = 0;
    s.discontinuity = false;
    s.focalInfo.data = b;
    // Deliveries not started yet are discarded: the stream is stopping.
    cancelQueued(s);
    s.dataFuture = JobFuture();
    s.focalFuture = JobFuture();
    s.needsReset = true;
}

void FrameRestorer::request(const MediaSliceInfo& slice, int32_t lost) {
    if (slice.sliceIndex != lastIndex_ + 1) {
        pendingSlices_.emplace_back(slice, lost);
        Trace::recordNow(traceId_, Trace::RD_DEFER_MS, static_cast<int32_t>(slice.sliceIndex), 0);
        return;
    }
    doRestoreData(slice, lost);
    ++lastIndex_;
    // The checker and the recoverer each hand over their slices in increasing order, so the
    // slices set aside stay in order and only the first one can be next.
    for (size_t waiting = pendingSlices_.size(); waiting > 0 && !pendingSlices_.empty();
         --waiting) {
        if (pendingSlices_.front().first.sliceIndex != lastIndex_ + 1)
            break;
        auto [next, nextLost] = std::move(pendingSlices_.front());
        pendingSlices_.pop_front();
        doRestoreData(next, nextLost);
        ++lastIndex_;
    }
}

void FrameRestorer::doRestoreData(const MediaSliceInfo& slice, int32_t lost) {
    Trace::recordNow(traceId_, Trace::RD_DO_RESTORE_START, static_cast<int32_t>(slice.sliceIndex),
                     lost);
    const bool newFrame = currentInfo_->needsReset;
    if (newFrame) {
        currentInfo_ = &slotForNewFrame();
    }
    RestoreInfo& s = *currentInfo_;
    Buffer& b = s.outputInfo.data;
    const int64_t pts = slice.pts;

    if (newFrame) {
        resetSlot(s, slice);
    } else if (slice.firstOfFrame || pts > s.outputInfo.pts) {
        // A slice of another frame before the current one was complete: a newer one, or one the
        // checker marks as a frame's first, whatever its pts (which go back with B frames, or
        // stay the same).
        logger_.w([&] {
            return "Frame data is dropped. pts=" + std::to_string(pts) +
                   " curPts=" + std::to_string(s.outputInfo.pts);
        });
        const int64_t droppedPts = s.outputInfo.pts;
        b.resize(0);
        s.outputInfo.pts = pts;
        if (slice.firstOfFrame) {
            // The whole frame is to come: its record is its own (one after a frame without FEC
            // cut at a switch to FEC has another slice count).
            s.tms = slice.tms;
            s.lostCount = 0;
            s.discontinuity = slice.discontinuity;
        }
        Trace::record(pts, traceId_, Trace::RD_DROP_DATA, droppedPts);
    }

    // Units dropped at intake came after those the slot's release may have dropped, whose slices
    // can go into the record of an older unit still queued.
    undeliveredSlices_ += slice.droppedSlicesBefore;
    if (lost > 0)
        s.lostCount += lost;

    if (slice.size == 0 || appendSlice(s, slice)) {
        Trace::recordNow(traceId_, Trace::RD_APPEND_TO_DATA, b.size, s.lostCount);
    } else {
        // The slice's bytes are gone from this frame: it must not look clean.
        s.lostCount += 1;
    }

    if (slice.isLast)
        completeFrame(s, slice);
}

bool FrameRestorer::inUse(const RestoreInfo& s) {
    return (s.dataFuture.valid() && s.dataFuture.status() == JobStatus::Pending) ||
           (s.focalFuture.valid() && s.focalFuture.status() == JobStatus::Pending);
}

void FrameRestorer::cancelQueued(RestoreInfo& s) {
    for (JobFuture* f : {&s.dataFuture, &s.focalFuture}) {
        if (f->cancel()) {
            *f = JobFuture();
        }
    }
}

bool FrameRestorer::cancelUnit(RestoreInfo& s) {
    // A unit whose picture the host began has reached it; its focal record goes as well.
    if (s.focalFuture.started() || !s.dataFuture.cancel()) {
        return false;
    }
    if (s.focalFuture.valid() && !s.focalFuture.cancel()) {
        redeliver(s, false);
        return false;
    }
    s.dataFuture = JobFuture();
    s.focalFuture = JobFuture();
    return true;
}

FrameRestorer::RestoreInfo& FrameRestorer::slotForNewFrame() {
    RestoreInfo& current = *currentInfo_;
    if (!inUse(current) || !behind_()) {
        return current;
    }
    if (dropQueued(current)) {
        return current;
    }
    // The current slot is in the host's hands: the newer frame queued behind it goes instead.
    RestoreInfo& other = otherSlot(current);
    dropQueued(other);
    return inUse(other) ? current : other;
}

bool FrameRestorer::unitQueued(const RestoreInfo& s) {
    return s.dataFuture.status() == JobStatus::Pending && !s.dataFuture.started() &&
           !s.focalFuture.started();
}

bool FrameRestorer::dropQueued(RestoreInfo& s) {
    if (!unitQueued(s)) {
        return false;  // nothing to drop: the newer unit is left where it is
    }
    // The newer unit's delivery is held back first: once the dropped unit's is cancelled, the
    // host's worker goes on to the newer one at once, before its loss record could take the
    // drop. Only a unit whose data delivery has not started can be the newer one: a started one
    // reached the host before the dropped unit would have. The slot about to be refilled holds
    // the older unit; the other one's has none newer.
    RestoreInfo* newer = &s == currentInfo_ ? &otherSlot(s) : nullptr;
    const bool held = newer != nullptr && newer->dataFuture.cancel();
    const bool focalHeld = held && newer->focalFuture.cancel();
    const bool dropped = cancelUnit(s);
    if (dropped) {
        countUndelivered(s);
    }
    if (held) {
        if (dropped) {
            newer->carried += std::exchange(undeliveredSlices_, 0);
        }
        redeliver(*newer, focalHeld);
    }
    return dropped;
}

void FrameRestorer::countUndelivered(RestoreInfo& s) {
    const int32_t slices = std::max(1, s.tms);
    // What this unit's loss record carried is lost with it.
    undeliveredSlices_ += slices + std::exchange(s.carried, 0);
    ++undelivered_;
    rxInfo_.notifyUndelivered(apiKindOf(kind_), slices);
    if (!undeliveredLog_.count()) {
        return;
    }
    logger_.w([&] {
        return "The host is behind: an undelivered unit is dropped. pts=" +
               std::to_string(s.outputInfo.pts) + " count=" + std::to_string(undelivered_);
    });
}

void FrameRestorer::redeliver(RestoreInfo& s, bool focal) {
    std::optional<TamorDataLostInfo> lost;
    if (s.lostCount != 0 || s.carried != 0) {
        lost = TamorDataLostInfo{s.tms + s.carried, s.lostCount + s.carried};
    }
    s.dataFuture = dataCallback_->onReceiveData(startedId_, s.outputInfo, lost);
    if (focal) {
        s.focalFuture = metaCallback_->onReceiveData(startedId_, s.focalInfo, lost);
    }
}

void FrameRestorer::releaseSlot(RestoreInfo& s) {
    if (!inUse(s)) {
        return;
    }
    Trace::recordNow(traceId_, Trace::RD_WAIT_CALL_ON_RECEIVE_DATA, 0, 0);
    // A host call in progress is waited for; a delivery still queued is polled, so that a host
    // falling behind meanwhile is noticed and the queued one cancelled instead.
    while (inUse(s)) {
        if (behind_() && dropQueued(s)) {
            continue;
        }
        // Only a call still in progress is waited for: one that ended returns at once, and a
        // picture that ended while its focal record is still queued would spin here.
        bool waited = false;
        for (const JobFuture* f : {&s.dataFuture, &s.focalFuture}) {
            if (f->started() && f->status() == JobStatus::Pending) {
                f->wait();
                waited = true;
            }
        }
        if (!waited) {
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }
}

void FrameRestorer::resetSlot(RestoreInfo& s, const MediaSliceInfo& slice) {
    // The slot's last frame may still be in the host's hands. A cancelled delivery (its
    // receiver ended) releases the slot as well.
    releaseSlot(s);

    Buffer& b = s.outputInfo.data;
    b.setWindow(0, 0);
    s.focalInfo.data = b;
    s.dataFuture = JobFuture();
    s.focalFuture = JobFuture();
    s.needsReset = false;
    s.tms = slice.tms;
    s.lostCount = 0;
    s.carried = 0;
    s.outputInfo.pts = slice.pts;
    s.discontinuity = slice.discontinuity;
    Trace::record(slice.pts, traceId_, Trace::RD_INIT_DATA, 0, slice.tms);
}

bool FrameRestorer::appendSlice(RestoreInfo& s, const MediaSliceInfo& slice) {
    Buffer& b = s.outputInfo.data;
    const int64_t n = slice.size;
    const int64_t traceTime = static_cast<int64_t>(slice.index) * (int64_t{1} << 24) + slice.size;
    if (n < 0 || slice.index < 0 || slice.index + n > slice.capacity()) {
        logger_.e([&] {
            return "Invalid media slice. index=" + std::to_string(slice.index) +
                   " size=" + std::to_string(slice.size) +
                   " storage=" + std::to_string(slice.capacity()) +
                   " pts=" + std::to_string(slice.pts);
        });
        Trace::record(traceTime, traceId_, Trace::RD_APPEND_TO_DATA_FAILED, b.size, 0);
        return false;
    }
    if (int64_t{b.index} + b.size + n > b.capacity()) {
        logger_.e([&] {
            return "Frame data overflow. totalMs=" + std::to_string(slice.tms) +
                   " pts=" + std::to_string(slice.pts) + " lastMs=" + boolText(slice.isLast) +
                   " buffer size=" + std::to_string(b.capacity()) +
                   " curSize=" + std::to_string(b.size) + " appendSize=" + std::to_string(n) +
                   " index=" + std::to_string(slice.index);
        });
        Trace::record(traceTime, traceId_, Trace::RD_APPEND_TO_DATA_FAILED, b.size, 0);
        return false;
    }
    std::memcpy(b.addressAt(b.size), slice.addressAt(0), static_cast<size_t>(n));
    b.resize(b.size + static_cast<int32_t>(n));
    return true;
}

void FrameRestorer::completeFrame(RestoreInfo& s, const MediaSliceInfo& slice) {
    currentInfo_ = &s == &restoreInfo1_ ? &restoreInfo2_ : &restoreInfo1_;
    currentInfo_->needsReset = true;
    s.outputInfo.dts = slice.dts;
    s.outputInfo.kind = apiKindOf(slice.kind);
    s.outputInfo.format = slice.format;

    std::optional<TamorDataLostInfo> lost;
    // A frame never lost more slices than it had, whatever its packets claimed.
    if (s.tms > 0 && s.lostCount > s.tms)
        s.lostCount = s.tms;
    if (s.lostCount != 0 || undeliveredSlices_ != 0)
        lost = TamorDataLostInfo{s.tms + undeliveredSlices_, s.lostCount + undeliveredSlices_};
    const bool damaged = lost && (headIsZero(s.outputInfo.data) || s.discontinuity);

    switch (kind_) {
        case StreamKind::Video:
            if (slice.format == LIVE_VIEW_FORMAT) {
                completeLiveView(s, lost, damaged, slice.pts);
            } else {
                completeH264(s, lost, damaged);
            }
            break;
        case StreamKind::Audio:
            completeAudio(s, lost);
            break;
        default:
            dump(s);
            s.outputInfo.frameType = 0;
            firstFrame_ = false;
            deliver(s, lost);
            break;
    }
}

void FrameRestorer::completeLiveView(RestoreInfo& s, const std::optional<TamorDataLostInfo>& lost,
                                     bool damaged, int64_t pts) {
    Buffer& b = s.outputInfo.data;
    s.outputInfo.frameType = 0;
    dump(s);
    if (damaged) {
        // Without a trustworthy directory the frame goes out whole.
        s.dataFuture = dataCallback_->onReceiveData(startedId_, s.outputInfo, lost);
        s.carried = std::exchange(undeliveredSlices_, 0);
        firstFrame_ = false;
        return;
    }
    Buffer& focal = s.focalInfo.data;
    focal = Buffer(b, b.index, b.size);

    const auto jpeg = LiveViewParser::jpegPart(b);
    if (!jpeg.valid) {
        rxInfo_.notifyJpegSliceError(apiKindOf(kind_));
        logger_.w([&] { return partError("LiveViewImage", jpeg, b.size, pts); });
        Trace::record(jpeg.size, traceId_, Trace::RD_JPEG_SLICE_ERROR, jpeg.offset, 0);
        return;
    }
    b.narrow(jpeg.offset, jpeg.size);

    if (firstFrame_) {
        const auto size =
            LiveViewParser::readJpegSize(b, [this](const std::string& text) { logger_.w(text); });
        if (!size)
            return;
        rxInfo_.updateResolutionAndRate(size->width, size->height, LIVE_VIEW_FRAME_RATE);
    }
    deliver(s, lost);

    const auto part = LiveViewParser::focalPart(focal);
    if (!part.valid) {
        rxInfo_.notifyMetaSliceError(apiKindOf(kind_));
        logger_.w([&] { return partError("MetaFocalFrameInfo", part, focal.size, pts); });
        Trace::record(part.size, traceId_, Trace::RD_META_SLICE_ERROR, part.offset, 0);
        return;
    }
    focal.narrow(part.offset, part.size);
    Trace::recordNow(traceId_, Trace::RD_ON_RECEIVE_DATA_META, focal.size, s.lostCount);
    s.focalFuture = metaCallback_->onReceiveData(startedId_, s.focalInfo, lost);
    firstFrame_ = false;
}

void FrameRestorer::completeH264(RestoreInfo& s, const std::optional<TamorDataLostInfo>& lost,
                                 bool damaged) {
    dump(s);
    const auto frame = bufferWindow(s.outputInfo.data);
    const int32_t format = s.outputInfo.format;
    auto frameType = FrameType::None;
    if (!damaged) {
        frameType = H264Parser::getFrameType(frame, format);
        if (frameType == FrameType::None) {
            logger_.w([&] {
                return "couldn't analyse video frame type. pts=" + std::to_string(s.outputInfo.pts);
            });
        }
    }
    s.outputInfo.frameType = static_cast<int32_t>(frameType);
    if (firstFrame_) {
        // Nothing goes out before an IDR frame that tells the picture size.
        if (frameType != FrameType::Idr)
            return;
        const auto sps = H264Parser::getSps(frame, format);
        if (!sps) {
            logger_.w("couldn't analyse sps information.");
            return;
        }
        rxInfo_.updateResolutionAndRate(sps->width, sps->height,
                                        static_cast<int32_t>(sps->frameRate));
        firstFrame_ = false;
    }
    deliver(s, lost);
}

void FrameRestorer::completeAudio(RestoreInfo& s, const std::optional<TamorDataLostInfo>& lost) {
    dump(s);
    s.outputInfo.frameType = 0;
    if (firstFrame_) {
        const auto info = AACParser::getADTSInfo(
            s.outputInfo.data, [this](const std::string& text) { logger_.w(text); });
        if (!info)
            return;
        rxInfo_.updateSampleRateAndChannel(info->sampleRate, info->channels);
        firstFrame_ = false;
    }
    deliver(s, lost);
}

void FrameRestorer::deliver(RestoreInfo& s, const std::optional<TamorDataLostInfo>& lost) {
    Trace::recordNow(traceId_, Trace::RD_ON_RECEIVE_DATA, s.outputInfo.data.size, s.lostCount);
    s.dataFuture = dataCallback_->onReceiveData(startedId_, s.outputInfo, lost);
    s.carried = std::exchange(undeliveredSlices_, 0);
}

void FrameRestorer::dump(const RestoreInfo& s) {
    if (dataFile_)
        dataFile_->write(s.outputInfo, s.tms, s.lostCount);
}

bool FrameRestorer::headIsZero(const Buffer& frame) {
    // Bytes the frame does not have count as zero.
    const auto bytes = bufferWindow(frame);
    for (size_t i = 0; i < 4 && i < bytes.size(); ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

}  // namespace tamor
