#pragma once

// Frames a simulated camera sends, numbered on from run to run of its numbering, for the chain
// tests: what was sent, frame by frame, with the bytes of each. Its pts and dts follow one of the
// stream shapes from the camera's start, so a frame's dts is its index here until it reboots.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "rxlib/data/sequence_number.h"
#include "tests/fec/recording_chain.h"

#include "testsupport/media_samples.h"
#include "testsupport/seeded_random.h"
#include "testsupport/stream_shapes.h"
#include "testsupport/stream_simulator.h"

namespace tamor::test {

struct CameraRuns {
    std::vector<sim::Datagram> sent;
    std::vector<sim::SentFrame> frames;
    std::vector<std::vector<uint8_t>> bytes;
    // The frame the shape's frame 0 fell on: the camera stamps frames from there as the shape
    // does from its start.
    size_t shapeStart = 0;
    // The camera's start before its last reboot, and that reboot's kind (none: null).
    size_t startBefore = 0;
    const sim::Reboot* rebooted = nullptr;
    // Its decoding clock goes on across a reboot, which stamps only pts from the start again.
    bool dtsGoesOn = false;

    // The camera rebooted: the next frame is stamped as its very first was. Its frames are new
    // ones, made by kind from the one sent at its place after the start before.
    void reboot(const sim::Reboot& kind) {
        startBefore = shapeStart;
        shapeStart = frames.size();
        rebooted = &kind;
    }
};

// Sends frames more frames from camera, numbered on from the frames already in s: frame i has
// the shape's pts and dts for its place since the camera's start; FEC off where the shape turns
// it off. Without FEC a frame is one datagram unless the camera cuts it in pieces. A frame is
// never the same bytes as another.
inline void sendInto(CameraRuns& s, sim::StreamSimulator& camera, int frames,
                     sim::SeededRandom& rng, const sim::StreamShape& shape = sim::growingShape()) {
    const sim::StreamConfig& config = camera.config();
    const int32_t unit = config.unitSize();
    const auto first = static_cast<int64_t>(s.frames.size());
    const size_t firstSent = s.sent.size();
    for (int f = 0; f < frames; ++f) {
        const int64_t index = first + f;
        const int64_t place = index - static_cast<int64_t>(s.shapeStart);
        camera.setFecOff(shape.fecOff(place));
        size_t size = 0;
        if (camera.sendsFec()) {
            const auto slices = static_cast<int32_t>(1 + rng.below(3 * config.fecMediaPerBlock));
            size = static_cast<size_t>(slices * unit - static_cast<int32_t>(rng.below(unit)));
        } else {
            size = static_cast<size_t>(1 + rng.below(3 * unit));
        }
        // The size drawn all the same, so that what follows draws as it would without a reboot.
        const size_t before = s.startBefore + static_cast<size_t>(place);
        const auto seed = static_cast<uint32_t>(index + 7);
        if (s.rebooted != nullptr && before < s.shapeStart) {
            const int32_t tag = config.authenticated() ? sim::kTagSize : 0;
            const auto share = static_cast<size_t>(
                camera.sendsFec()
                    ? unit
                    : config.noFecDatagramSize - static_cast<int32_t>(sim::kHeaderSize) - tag);
            s.bytes.push_back(sim::rebootedFrame(*s.rebooted, s.bytes[before], share, seed));
        } else {
            s.bytes.push_back(sim::patternBytes(size, seed));
        }
        for (sim::Datagram& d :
             camera.sendFrame(s.bytes.back(), shape.pts(place),
                              s.dtsGoesOn ? index : sim::StreamShape::dts(place))) {
            d.frameIndex = index;
            s.sent.push_back(std::move(d));
        }
    }
    const std::vector<sim::SentFrame>& sent = camera.sentFrames();
    for (auto it = sent.end() - frames; it != sent.end(); ++it) {
        s.frames.push_back(*it);
        s.frames.back().index = static_cast<int64_t>(s.frames.size() - 1);
    }
    // A datagram at a number sent before with the very same bytes is a repeat, not a new one.
    if (s.rebooted != nullptr) {
        std::multimap<int64_t, const sim::Datagram*> earlier;
        for (size_t i = 0; i < firstSent; ++i) {
            earlier.emplace(s.sent[i].fullSeq, &s.sent[i]);
        }
        for (size_t i = firstSent; i < s.sent.size(); ++i) {
            const auto [from, to] = earlier.equal_range(s.sent[i].fullSeq);
            for (auto it = from; it != to; ++it) {
                ASSERT_NE(it->second->bytes, s.sent[i].bytes)
                    << "datagram " << s.sent[i].fullSeq << " sent again the same";
            }
        }
    }
}

// The frames delivered, by their index in s, into left; a failure where one left twice or out of
// the order sent, with another pts than it was sent with, or marked clean without its bytes. A
// frame is known by its dts and, marked clean, by its bytes: after a reboot dts come again. A
// frame with loss is taken for the first of its dts not left after the frame that left before
// it. A frame in orderFree may leave out of order: only pts, which promise no order, could
// place it.
inline ::testing::AssertionResult leftOnceInOrder(
    const fectest::RecordingChain& out, const CameraRuns& s,
    std::map<int64_t, const fectest::DeliveredFrame*>& left,
    const std::set<int64_t>& orderFree = {}) {
    const auto frameCount = static_cast<int64_t>(s.frames.size());
    const std::vector<fectest::DeliveredFrame>& delivered = out.delivered;
    std::vector<int64_t> frameOf(delivered.size(), -1);
    const auto ofDts = [&](int64_t i, const fectest::DeliveredFrame& f) {
        return s.frames[static_cast<size_t>(i)].dts == f.dts;
    };
    // Clean frames first: no two frames sent have the same bytes.
    for (size_t d = 0; d < delivered.size(); ++d) {
        const fectest::DeliveredFrame& f = delivered[d];
        for (int64_t i = 0; f.lost == 0 && i < frameCount && frameOf[d] < 0; ++i) {
            if (ofDts(i, f) && f.bytes == s.bytes[static_cast<size_t>(i)]) {
                if (left.count(i) != 0) {
                    return ::testing::AssertionFailure() << "frame " << i << " left twice";
                }
                frameOf[d] = i;
                left[i] = &f;
            }
        }
        if (f.lost == 0 && frameOf[d] < 0) {
            return ::testing::AssertionFailure()
                   << "a frame with dts " << f.dts
                   << " marked clean, other bytes than every frame sent with it";
        }
    }
    int64_t before = -1;
    for (size_t d = 0; d < delivered.size(); ++d) {
        const fectest::DeliveredFrame& f = delivered[d];
        for (int64_t i = before + 1; i < frameCount && frameOf[d] < 0; ++i) {
            frameOf[d] = ofDts(i, f) && left.count(i) == 0 ? i : -1;
        }
        for (int64_t i = 0; i < before && frameOf[d] < 0; ++i) {
            const bool free = orderFree.count(i) != 0 || orderFree.count(before) != 0;
            frameOf[d] = free && ofDts(i, f) && left.count(i) == 0 ? i : -1;
        }
        if (frameOf[d] < 0) {
            return ::testing::AssertionFailure()
                   << "a frame with dts " << f.dts << " and loss after frame " << before
                   << ": no frame sent with that dts is left to be it (twice, out of order, or "
                      "never sent)";
        }
        const int64_t i = frameOf[d];
        left[i] = &f;
        if (i <= before && orderFree.count(i) == 0 && orderFree.count(before) == 0) {
            return ::testing::AssertionFailure() << "frame " << i << " after frame " << before;
        }
        const sim::SentFrame& sent = s.frames[static_cast<size_t>(i)];
        if (f.pts != sent.pts) {
            return ::testing::AssertionFailure()
                   << "frame " << i << " left with pts " << f.pts << ", sent with " << sent.pts;
        }
        before = i;
    }
    return ::testing::AssertionSuccess();
}

// Frames with a number that a frame of another run of the camera also had: when both runs
// overlap in time, numbers cannot order them. runStarts: index in s.sent of each run's first.
inline std::set<int64_t> framesSharingNumbers(const CameraRuns& s,
                                              const std::vector<size_t>& runStarts) {
    std::map<int32_t, std::set<size_t>> runsOf;  // wire number -> runs that sent it
    size_t run = 0;
    for (size_t i = 0; i < s.sent.size(); ++i) {
        while (run + 1 < runStarts.size() && runStarts[run + 1] <= i) {
            ++run;
        }
        runsOf[SequenceNumber(s.sent[i].fullSeq).seq31()].insert(run);
    }
    std::set<int64_t> shared;
    for (const sim::Datagram& d : s.sent) {
        if (runsOf[SequenceNumber(d.fullSeq).seq31()].size() > 1) {
            shared.insert(d.frameIndex);
        }
    }
    return shared;
}

// For tests that play every shape: the parameter is a shape's place in sim::streamShapes().
inline std::string shapeName(const ::testing::TestParamInfo<size_t>& info) {
    return sim::streamShapes()[info.param].id;
}

}  // namespace tamor::test
