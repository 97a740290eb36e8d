#pragma once

#include <cstdint>
#include <string>

namespace tamor {

// Reed-Solomon erasure decoding of one block window in place: k data positions then m parity
// positions of equal length; slotMap holds k + m entries, 1 present and -1 lost.
class ErasureDecoder {
  public:
    virtual ~ErasureDecoder() = default;
    // 0 when every lost position was rebuilt, else a negative code.
    virtual int32_t decode(int32_t k, int32_t m, uint8_t* data, int32_t size,
                           const int32_t* slotMap) = 0;
    // Text of the last failure; empty when there is none.
    virtual std::string lastErrorMessage() const = 0;
};

}  // namespace tamor
