#pragma once

#include <cstdint>

namespace tamor {

// The two packet kinds of an FEC block.
enum class DataType : int32_t {
    MS = 0,  // media slice
    PP = 1,  // parity packet
};

// Packet type 240 is a parity packet; every other type a media slice.
constexpr DataType dataTypeOf(int32_t ptype) noexcept {
    return ptype == 240 ? DataType::PP : DataType::MS;
}

}  // namespace tamor
