/*
 * Records how the library's video callback delivered each frame index. The constructor points the
 * video table at onVideo and the audio and meta tables at a no-op. onVideo checks each output
 * against the bytes the stream rebuilds for that index and stamps its arrival time. Duplicate and
 * out-of-range deliveries only bump counters and never touch the per-frame records.
 */
#include "bench/e2e/frame_ledger.h"

#include <algorithm>

#include "bench/e2e/paced_sender.h"

namespace tamor::bench {

FrameLedger::FrameLedger(const BenchStream& stream, int64_t frames)
    : stream_(stream), seen_(static_cast<size_t>(frames)) {
    info_.videoCb = {this, &video_};
    info_.audioCb = {this, &other_};
    info_.metaCb = {this, &other_};
}

void FrameLedger::onVideo(void* user, int32_t, const TamorOutputInfo* out,
                          const TamorDataLostInfo* lost) {
    // The clock is read before any byte comparison, so the stamp marks the callback's entry.
    const int64_t now = monotonicNs();
    auto* self = static_cast<FrameLedger*>(user);
    const int64_t index = out->pts;
    // pts carries the frame index; an index outside the run leaves no record and counts as
    // unexpected.
    if (index < 0 || index >= static_cast<int64_t>(self->seen_.size())) {
        ++self->unexpected_;
    } else if (Seen& s = self->seen_[static_cast<size_t>(index)]; s.state != kNone) {
        ++self->duplicates_;
    } else {
        s.callbackNs = now;
        s.size = out->size;
        // A loss record takes precedence, so a frame delivered with lost data is never judged
        // kExact or kMismatch.
        s.state = lost != nullptr ? kLossRecord
                  : self->stream_.matches(index, out->data, static_cast<size_t>(out->size))
                      ? kExact
                      : kMismatch;
        if (s.state == kMismatch) {
            s.firstDiff = self->firstDifference(index, *out);
            // Scans up to 256 frames either side for one whose bytes these are; for example, index
            // 10 scans 0 to 265, and the first match wins.
            for (int64_t k = std::max<int64_t>(0, index - 256); k < index + 256; ++k) {
                if (self->stream_.matches(k, out->data, static_cast<size_t>(out->size))) {
                    s.sameAs = k;
                    break;
                }
            }
        }
    }
    // The release store pairs with the acquire in delivered(), so a reader who sees the count also
    // sees the records written before it.
    self->delivered_.fetch_add(1, std::memory_order_release);
}

int32_t FrameLedger::firstDifference(int64_t index, const TamorOutputInfo& out) const {
    const std::vector<uint8_t> sent = stream_.frame(index);
    // Compares only over the shorter length; a negative delivered size compares nothing and gives
    // 0.
    const auto n = std::min(sent.size(), static_cast<size_t>(std::max(out.size, 0)));
    const auto diff =
        std::mismatch(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(n), out.data);
    // When one buffer is a prefix of the other, the result is the shorter length.
    return static_cast<int32_t>(diff.first - sent.begin());
}

}  // namespace tamor::bench
