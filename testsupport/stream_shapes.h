#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamor::sim {

// How a camera stamps its frames, for tests that play one stream with each: frame i is the i-th
// frame the camera sent (decode order) since it started. Cameras send B frames after the frames
// they are shown behind, reset or jump their clock and wrap it at 33 bits, so nothing ties pts
// to the order sent. dts is unique and grows with i in every shape, which lets a test know a
// frame by its dts whatever its pts, until the camera reboots: it stamps from frame 0 again. A
// shape may also have a camera with FEC send some frames without it.
struct StreamShape {
    const char* name;
    const char* id;  // letters and digits only, for test names
    int64_t (*ptsOf)(int64_t i);
    // Whether a camera with FEC sends frame i without it, as when its settings change while it
    // streams; none: it never turns FEC off.
    bool (*fecOffAt)(int64_t i) = nullptr;

    int64_t pts(int64_t i) const { return ptsOf(i); }
    bool fecOff(int64_t i) const { return fecOffAt != nullptr && fecOffAt(i); }
    static int64_t dts(int64_t i) { return i; }
};

// pts grow by 1000 a frame: pts = 1000 * (i + 1).
const StreamShape& growingShape();

// Every shape, the growing one first.
const std::vector<StreamShape>& streamShapes();

// A camera that reboots begins again as it first began: from its first sequence number, its
// frames stamped as the shape stamps them from frame 0, pts and dts alike. Only the frames are
// new: each growth bytes bigger than the one sent at its place before (0: the same sizes), and
// never the same bytes, or its datagrams would be the old ones again (repeats). A static scene
// makes them from the frame sent at their place before, with a few bytes changed in each of
// its datagrams: where a print that samples a few words of a datagram does not look.
struct Reboot {
    const char* name;
    int64_t growth;
    // The frame sent at its place before, changed (null: new bytes). unit: the frame's bytes a
    // datagram carries (the FEC unit; without FEC the frame's one datagram).
    std::vector<uint8_t> (*scene)(const std::vector<uint8_t>& before, size_t unit) = nullptr;
};

// The frame a rebooted camera of this kind sends at the place of before: new bytes of seed.
std::vector<uint8_t> rebootedFrame(const Reboot& kind, const std::vector<uint8_t>& before,
                                   size_t unit, uint32_t seed);

// Every reboot, the one with frames of the same sizes first.
const std::vector<Reboot>& reboots();

}  // namespace tamor::sim
