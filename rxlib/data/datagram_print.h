#pragma once

#include <cstdint>

namespace tamor {

// A fingerprint of a datagram's wire bytes, header included: a network repeat has the print of
// the datagram it repeats, and another datagram has another, whatever its header says (a camera
// that started again with its first numbers and pts). It reads the authentication tag where the
// header says there is one, else the length and a few bytes from fixed places; never 0.
uint64_t datagramPrint(const uint8_t* bytes, int32_t size) noexcept;

}  // namespace tamor
