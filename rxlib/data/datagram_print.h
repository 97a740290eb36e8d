#pragma once

#include <cstdint>

namespace tamor {

// A fingerprint of all of a datagram's wire bytes, header and payload: a network repeat has the
// print of the datagram it repeats, and a datagram that differs in any byte has another (a camera
// that started again with its first numbers and pts, a corrupted or forged copy). Never 0.
uint64_t datagramPrint(const uint8_t* bytes, int32_t size) noexcept;

}  // namespace tamor
