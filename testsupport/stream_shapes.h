#pragma once

#include <cstdint>
#include <vector>

namespace tamor::sim {

// How a camera stamps its frames, for tests that play one stream with each: frame i is the i-th
// frame the camera sent (decode order) since it started. Cameras send B frames after the frames
// they are shown behind, reset or jump their clock and wrap it at 33 bits, so nothing ties pts
// to the order sent. dts is unique and grows with i in every shape, which lets a test know a
// frame by its dts whatever its pts. A shape may also have a camera with FEC send some frames
// without it.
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

}  // namespace tamor::sim
