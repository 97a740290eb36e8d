#pragma once

#include <cstdint>
#include <vector>

namespace tamor::sim {

// How a camera stamps its frames, for tests that play one stream with each: frame i is the i-th
// frame the camera sent (decode order) since it started. Cameras send B frames after the frames
// they are shown behind, reset or jump their clock and wrap it at 33 bits, so nothing ties pts
// to the order sent. dts is unique and grows with i in every shape, which lets a test know a
// frame by its dts whatever its pts.
struct StreamShape {
    const char* name;
    const char* id;  // letters and digits only, for test names
    int64_t (*ptsOf)(int64_t i);

    int64_t pts(int64_t i) const { return ptsOf(i); }
    static int64_t dts(int64_t i) { return i; }
};

// pts grow by 1000 a frame: pts = 1000 * (i + 1).
const StreamShape& growingShape();

// Every shape, the growing one first.
const std::vector<StreamShape>& streamShapes();

}  // namespace tamor::sim
