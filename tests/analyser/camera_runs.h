#pragma once

// Frames a simulated camera sends, numbered on from run to run of its numbering, for the chain
// tests: what was sent, frame by frame, with the bytes of each. A frame is known by its dts,
// which is its index here: its pts follow one of the stream shapes, which need not grow.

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

    // The camera rebooted: the next frame is stamped as its very first was.
    void reboot() { shapeStart = frames.size(); }
};

// Sends frames more frames from camera, numbered on from the frames already in s: frame i has
// dts i, across a reboot too, and the shape's pts for its place since the camera's start; FEC
// off where the shape turns it off. Without FEC a frame is one datagram unless the camera cuts
// it in pieces.
inline void sendInto(CameraRuns& s, sim::StreamSimulator& camera, int frames,
                     sim::SeededRandom& rng, const sim::StreamShape& shape = sim::growingShape()) {
    const sim::StreamConfig& config = camera.config();
    const int32_t unit = config.unitSize();
    const auto first = static_cast<int64_t>(s.frames.size());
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
        s.bytes.push_back(sim::patternBytes(size, static_cast<uint32_t>(index + 7)));
        const int64_t pts = shape.pts(place);
        for (sim::Datagram& d : camera.sendFrame(s.bytes.back(), pts, index)) {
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

// The frames delivered, by dts, into left; a failure where one left twice or out of the order
// sent, with another pts than it was sent with, or marked clean without its bytes. A frame in
// orderFree may leave out of order: only pts, which promise no order, could place it.
inline ::testing::AssertionResult leftOnceInOrder(
    const fectest::RecordingChain& out, const CameraRuns& s,
    std::map<int64_t, const fectest::DeliveredFrame*>& left,
    const std::set<int64_t>& orderFree = {}) {
    int64_t before = -1;
    for (const fectest::DeliveredFrame& f : out.delivered) {
        if (left.count(f.dts) != 0) {
            return ::testing::AssertionFailure() << "frame " << f.dts << " left twice";
        }
        if (f.dts <= before && orderFree.count(f.dts) == 0 && orderFree.count(before) == 0) {
            return ::testing::AssertionFailure() << "frame " << f.dts << " after frame " << before;
        }
        before = f.dts;
        left[f.dts] = &f;
        if (f.dts >= static_cast<int64_t>(s.frames.size())) {
            return ::testing::AssertionFailure() << "dts " << f.dts << " was never sent";
        }
        const auto index = static_cast<size_t>(f.dts);
        if (f.pts != s.frames[index].pts) {
            return ::testing::AssertionFailure() << "frame " << index << " left with pts " << f.pts
                                                 << ", sent with " << s.frames[index].pts;
        }
        if (f.lost == 0 && f.bytes != s.bytes[index]) {
            return ::testing::AssertionFailure()
                   << "frame " << index << " marked clean, other bytes";
        }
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
