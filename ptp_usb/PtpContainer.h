#pragma once

// The PTP container header as it travels on the USB bulk pipes, and where in the bytes of one
// read a container begins: a read may hold the end of one transmission and the start of the
// next, when the camera leaves a transmission of whole packets without its zero-length packet.

#include <cstdint>
#include <cstring>

namespace ptp_usb::container {

inline constexpr uint32_t kHeader = 12;
inline constexpr uint32_t kPacket = 512;
inline constexpr uint16_t kCommandType = 1, kDataType = 2, kResponseType = 3, kEventType = 4;

inline uint32_t le32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint16_t le16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void put32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}
inline void put16(uint8_t* p, uint16_t v) {
    std::memcpy(p, &v, 2);
}

struct Header {
    uint32_t length;
    uint16_t type;
    uint16_t code;
    uint32_t transactionId;
};

// Both take kHeader bytes at `p`.
Header readHeader(const uint8_t* p);
void writeHeader(uint8_t* p, uint32_t length, uint16_t type, uint16_t code, uint32_t tid);

// Whether a read of `got` bytes begins with a header carrying this transaction's id, whatever
// its type.
bool beginsOwnHeader(const uint8_t* bytes, int32_t got, uint32_t transactionId);

// Where in a read of `got` skipped bytes a container of this transaction's begins, at the first
// packet boundary from `from` on; `got` when none does.
int32_t ownHeaderAt(const uint8_t* bytes, int32_t got, uint32_t transactionId, int32_t from);

// Whether a read begins a container: a header of one of the four container types, or one
// carrying this transaction's id.
bool beginsContainer(const uint8_t* bytes, int32_t got, uint32_t transactionId);

}  // namespace ptp_usb::container
