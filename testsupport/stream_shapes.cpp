#include "testsupport/stream_shapes.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>

#include "testsupport/media_samples.h"

namespace tamor::sim {

namespace {

constexpr int64_t kFrameTicks = 1000;
constexpr int64_t kTenSeconds = 900'000;  // on the 90 kHz clock
constexpr int64_t kPtsWrap = int64_t{1} << 33;

// The place in showing order of the frame sent i-th, where each anchor (I or P) is sent ahead of
// the bs B frames shown before it: I0 P3 B1 B2 P6 B4 B5 ... for bs 2.
int64_t shownBehindAnchors(int64_t i, int64_t bs) {
    if (i == 0) {
        return 0;
    }
    const int64_t group = (i - 1) / (bs + 1);
    const int64_t at = (i - 1) % (bs + 1);
    return group * (bs + 1) + (at == 0 ? bs + 1 : at);
}

int64_t growing(int64_t i) {
    return kFrameTicks * (i + 1);
}

int64_t ipbb(int64_t i) {
    return kFrameTicks * (shownBehindAnchors(i, 2) + 1);
}

int64_t ipbbb(int64_t i) {
    return kFrameTicks * (shownBehindAnchors(i, 3) + 1);
}

// Each P frame, then the seven B frames shown before it, the middle one first: P8 B4 B2 B1 B3
// B6 B5 B7.
int64_t pyramidOf8(int64_t i) {
    constexpr std::array<int64_t, 8> kSent = {8, 4, 2, 1, 3, 6, 5, 7};
    const int64_t shown =
        i == 0 ? 0 : (i - 1) / 8 * 8 + kSent[static_cast<std::size_t>((i - 1) % 8)];
    return kFrameTicks * (shown + 1);
}

// Every anchor comes before the two B frames shown ahead of it, from the stream's very first
// frame on: I2 B0 B1 P5 B3 B4 ...
int64_t openGop(int64_t i) {
    const int64_t group = i / 3;
    const int64_t at = i % 3;
    return kFrameTicks * (3 * group + (at == 0 ? 2 : at - 1) + 1);
}

int64_t constantZero(int64_t) {
    return 0;
}

// All bytes FF.
int64_t constantMinusOne(int64_t) {
    return -1;
}

// The dts of the frame shown i-th, behind anchors of seven B frames: pts go back by seven
// frames after each anchor, and by one tick a frame.
int64_t reorderedDts(int64_t i) {
    return StreamShape::dts(shownBehindAnchors(i, 7));
}

// Ten seconds on at frame 5, and again every ten frames.
int64_t jumpAhead(int64_t i) {
    return kFrameTicks * (i + 1) + kTenSeconds * ((i + 5) / 10);
}

// Ten seconds back at frame 5, and again every ten frames; from far enough on that they stay
// positive for a thousand frames.
int64_t jumpBack(int64_t i) {
    return 100 * kTenSeconds + kFrameTicks * (i + 1) - kTenSeconds * ((i + 5) / 10);
}

// Just below 2^33 up to frame 4, from 500 on after it.
int64_t wrap33(int64_t i) {
    return (kPtsWrap - 4500 + kFrameTicks * i) % kPtsWrap;
}

// Three frames with FEC, three without, and so on.
bool threeOffThreeOn(int64_t i) {
    return i % 6 >= 3;
}

}  // namespace

const std::vector<StreamShape>& streamShapes() {
    static const std::vector<StreamShape> shapes = {
        {"growing", "Growing", growing},
        {"I P B B", "IPBB", ipbb},
        {"I P B B B", "IPBBB", ipbbb},
        {"pyramid of 8", "PyramidOf8", pyramidOf8},
        {"open GOP", "OpenGop", openGop},
        {"constant 0", "Constant0", constantZero},
        {"constant -1", "ConstantMinus1", constantMinusOne},
        {"pts = dts reordered", "PtsIsReorderedDts", reorderedDts},
        {"jump +10 s", "JumpAhead10s", jumpAhead},
        {"jump -10 s", "JumpBack10s", jumpBack},
        {"33-bit wrap", "Wrap33Bits", wrap33},
        {"pyramid of 8, FEC off and on", "PyramidOf8FecOffAndOn", pyramidOf8, threeOffThreeOn},
    };
    return shapes;
}

namespace {

// A changed byte stays non-zero when it was, so an H.264 slice gains no start code.
uint8_t changed(uint8_t b) {
    return b == 0xFF ? 1 : static_cast<uint8_t>(b + 1);
}

// 150 bytes more at the end, in the last slice where its padding has room: every datagram of
// the frame has another header (padding or slice count), its payloads the same but the last's.
std::vector<uint8_t> longerInTheLastSlice(const std::vector<uint8_t>& before, size_t) {
    std::vector<uint8_t> out = before;
    const std::vector<uint8_t> more = patternBytes(150, static_cast<uint32_t>(before.size()));
    std::transform(more.begin(), more.end(), std::back_inserter(out),
                   [](uint8_t b) { return b == 0 ? uint8_t{1} : b; });
    return out;
}

// One byte a quarter into each datagram's share of the frame: past its first eight bytes and
// before its middle.
std::vector<uint8_t> aByteInEachDatagram(const std::vector<uint8_t>& before, size_t unit) {
    std::vector<uint8_t> out = before;
    for (size_t from = 0; from < out.size(); from += unit) {
        const size_t at = from + std::min(unit, out.size() - from) / 4;
        out[at] = changed(out[at]);
    }
    return out;
}

// Bytes 21 and 42 of every 64 of each datagram's share, which no FEC unit of 1408 bytes (22
// times 64) has among its first, middle or last eight; a share too short for them its last.
std::vector<uint8_t> twoIn64(const std::vector<uint8_t>& before, size_t unit) {
    std::vector<uint8_t> out = before;
    for (size_t from = 0; from < out.size(); from += unit) {
        const size_t to = std::min(out.size(), from + unit);
        if (to - from <= 21) {
            out[to - 1] = changed(out[to - 1]);
        }
        for (size_t at = from; at < to; ++at) {
            const size_t in64 = (at - from) % 64;
            if (in64 == 21 || in64 == 42) {
                out[at] = changed(out[at]);
            }
        }
    }
    return out;
}

}  // namespace

std::vector<uint8_t> rebootedFrame(const Reboot& kind, const std::vector<uint8_t>& before,
                                   size_t unit, uint32_t seed) {
    if (kind.scene != nullptr) {
        return kind.scene(before, unit);
    }
    return patternBytes(before.size() + static_cast<size_t>(kind.growth), seed);
}

const std::vector<Reboot>& reboots() {
    // About one FEC unit more a frame, two and five: with FEC, the frames after the first land
    // on other numbers than those sent at their place before. The static scenes last, so that
    // a test that plays some of them by seed plays the others as before.
    static const std::vector<Reboot> kinds = {
        {"a reboot, frames of the same sizes", 0},
        {"a reboot, frames 1,400 bytes bigger", 1400},
        {"a reboot, frames 2,900 bytes bigger", 2900},
        {"a reboot, frames 7,000 bytes bigger", 7000},
        {"a reboot, a static scene, 150 bytes more in the last slice", 150, longerInTheLastSlice},
        {"a reboot, a static scene, a byte changed in each datagram", 0, aByteInEachDatagram},
        {"a reboot, a static scene, 2 bytes in 64 changed", 0, twoIn64},
    };
    return kinds;
}

const StreamShape& growingShape() {
    return streamShapes().front();
}

}  // namespace tamor::sim
