#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "testsupport/header_fields.h"

namespace tamor::sim {

// Payload bytes of one FEC unit: every media slice and parity packet of a block carries exactly
// one unit (after the tag is removed when the stream is authenticated).
inline constexpr int32_t kUnitSize = 1408;
inline constexpr int32_t kAuthUnitSize = 1376;
inline constexpr int32_t kTagSize = 32;
inline constexpr int32_t kUsbPieceSize = 65536;

// How one simulated camera stream (one kind) is sent.
struct StreamConfig {
    uint8_t ptype = kPtypeH264;  // packet type of media slices; parity packets always use 0xF0
    uint8_t version = 1;

    // FEC: a frame is cut into units and grouped into blocks of at most fecMediaPerBlock media
    // slices, each followed by fecParity parity packets (the frame's last block may be shorter).
    // fecMediaPerBlock 0 sends the stream without FEC.
    int32_t fecMediaPerBlock = 0;
    int32_t fecParity = 0;

    // Without FEC a frame is sent as one packet with the header followed, when it does not fit,
    // by header-less continuation datagrams. This is the size of each datagram, header included
    // for the first. It must stay 65536 for a USB stream (the intake cuts packets into 65536-byte
    // pieces); over UDP it must be at most 65507.
    int32_t noFecDatagramSize = kUsbPieceSize;

    // Protection. cryptAlgo 1 = AES-CTR (key 16 or 32 bytes); an authKey of 32 bytes sets the
    // header's auth byte and appends a 32-byte HMAC tag to every payload.
    uint8_t cryptAlgo = 0;
    std::vector<uint8_t> key;
    std::array<uint8_t, 8> iv{};
    std::vector<uint8_t> authKey;

    // Full sequence number (rollover count * 2^31 + seq) of the first packet; start near
    // 2^31 to cross the rollover.
    int64_t firstSeq = 0;

    // Applied to every header just before it is written (after the simulator set its fields):
    // lets a test send odd values such as ver 0x7F, spare bits or a cryptAlgo byte of 0x80.
    // Only the header bytes change; payloads are still sealed as the fields above say.
    std::function<void(HeaderFields&)> headerHook;

    bool usesFec() const { return fecMediaPerBlock > 0; }
    bool authenticated() const { return !authKey.empty(); }
    int32_t unitSize() const { return authenticated() ? kAuthUnitSize : kUnitSize; }
};

}  // namespace tamor::sim
