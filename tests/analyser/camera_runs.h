#pragma once

// Frames a simulated camera sends, numbered on from run to run of its numbering, for the chain
// tests: what was sent, frame by frame, with the bytes of each.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "tests/fec/recording_chain.h"

#include "testsupport/media_samples.h"
#include "testsupport/seeded_random.h"
#include "testsupport/stream_simulator.h"

namespace tamor::test {

struct CameraRuns {
    std::vector<sim::Datagram> sent;
    std::vector<sim::SentFrame> frames;
    std::vector<std::vector<uint8_t>> bytes;
};

// Sends frames more frames from camera, numbered on from the frames already in s (their pts
// too: frame i has pts 1000 * (i + 1)). Without FEC a frame is one datagram unless the camera
// cuts it in pieces.
inline void sendInto(CameraRuns& s, sim::StreamSimulator& camera, int frames,
                     sim::SeededRandom& rng) {
    const sim::StreamConfig& config = camera.config();
    const int32_t unit = config.unitSize();
    const auto first = static_cast<int64_t>(s.frames.size());
    for (int f = 0; f < frames; ++f) {
        const int64_t index = first + f;
        size_t size = 0;
        if (config.usesFec()) {
            const auto slices = static_cast<int32_t>(1 + rng.below(3 * config.fecMediaPerBlock));
            size = static_cast<size_t>(slices * unit - static_cast<int32_t>(rng.below(unit)));
        } else {
            size = static_cast<size_t>(1 + rng.below(3 * unit));
        }
        s.bytes.push_back(sim::patternBytes(size, static_cast<uint32_t>(index + 7)));
        for (sim::Datagram& d : camera.sendFrame(s.bytes.back(), 1000 * (index + 1), index)) {
            d.frameIndex = index;
            s.sent.push_back(std::move(d));
        }
    }
    const std::vector<sim::SentFrame>& sent = camera.sentFrames();
    for (auto it = sent.end() - frames; it != sent.end(); ++it) {
        s.frames.push_back(*it);
        s.frames.back().index = static_cast<int64_t>(s.frames.size() - 1);
    }
}

// The frames delivered, by pts, into left; a failure where one left twice or out of the order
// sent, or marked clean without its bytes.
inline ::testing::AssertionResult leftOnceInOrder(
    const fectest::RecordingChain& out, const CameraRuns& s,
    std::map<int64_t, const fectest::DeliveredFrame*>& left) {
    int64_t before = 0;
    for (const fectest::DeliveredFrame& f : out.delivered) {
        if (f.pts <= before) {
            return ::testing::AssertionFailure() << "pts " << f.pts << " after pts " << before;
        }
        before = f.pts;
        left[f.pts] = &f;
        const auto index = static_cast<size_t>(f.pts / 1000 - 1);
        if (index >= s.frames.size()) {
            return ::testing::AssertionFailure() << "pts " << f.pts << " was never sent";
        }
        if (f.lost == 0 && f.bytes != s.bytes[index]) {
            return ::testing::AssertionFailure()
                   << "frame " << index << " marked clean, other bytes";
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace tamor::test
