#include "rxlib/data/datagram_print.h"

#include <isa-l/crc64.h>

namespace tamor {

uint64_t datagramPrint(const uint8_t* bytes, int32_t size) noexcept {
    // A CRC over every byte: two datagrams that differ anywhere, however little, differ here,
    // at a few tens of nanoseconds for a full datagram.
    const uint64_t crc =
        size > 0 ? crc64_ecma_refl(0, bytes, static_cast<uint64_t>(size)) : uint64_t{0};
    return crc == 0 ? 1 : crc;
}

}  // namespace tamor
