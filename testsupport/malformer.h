#pragma once

#include "testsupport/sent_records.h"

namespace tamor::sim {

// Ways to spoil a packet's header while keeping the datagram.
enum class Malform {
    BadMagic,     // fifth magic byte changed: the receiver sees no header
    Short,        // cut to 63 bytes: too short for a header
    SignedFlags,  // cryptAlgo 0x80 and auth 0xFF: negative, so no decryption is asked for
    WildBase,     // seqb 1000 above seq: a block base in the future
};
inline constexpr int kMalformKinds = 4;

// A copy of d spoiled as asked. A datagram without a header is only cut (Short) or returned
// unchanged.
Datagram malform(const Datagram& d, Malform kind);

}  // namespace tamor::sim
