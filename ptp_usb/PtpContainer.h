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

// Standard and vendor operation codes, which command and data containers carry.
inline bool isOperationCode(uint16_t code) {
    return (code >= 0x1000 && code <= 0x1FFF) || (code >= 0x9000 && code <= 0x9FFF);
}

// Both take kHeader bytes at `p`.
Header readHeader(const uint8_t* p);
void writeHeader(uint8_t* p, uint32_t length, uint16_t type, uint16_t code, uint32_t tid);

// Whether a read begins a container: a header of one of the four container types, or one
// carrying this transaction's id.
bool beginsContainer(const uint8_t* bytes, int32_t got, uint32_t transactionId);

// The transaction a read phase belongs to.
struct Own {
    uint32_t transactionId;
    uint16_t opCode;
};

// Whether `got` bytes are exactly one response container of this transaction's: a response ends
// its transmission with a short packet, so nothing of it is cut off and nothing follows it.
bool isOwnResponse(const uint8_t* bytes, int64_t got, uint32_t transactionId);

// Where in a read a response of this transaction's begins that ends the read, at the first packet
// boundary from `from` on; `got` when none does.
int32_t ownResponseAt(const uint8_t* bytes, int32_t got, uint32_t transactionId, int32_t from);

// What a read of `got` bytes out of `ask` says of this transaction's data container of `total`
// bytes when `left` of them are still due at the read's start. A transmission ends a transfer
// with a short packet, or with nothing when it ends on whole packets without its zero-length
// packet; then the next one (the response) goes on in the same transfer.
enum class OwnFit {
    Refuted,    // the read cannot hold that container's rest
    Continues,  // the read is full of it and more is due
    Ended,      // it ends exactly with the read; its response is due next
    Answered,   // it ends inside the read and its response follows there, ending the read
};
OwnFit fitOwnData(const uint8_t* bytes, int32_t got, int32_t ask, uint64_t left, uint32_t total,
                  uint32_t transactionId);

// Whether a read fits the skipped container being truthful, `left` of its bytes due at the
// read's start: it is full of them, or ends exactly where the container does.
bool fitsTruthful(int32_t got, int32_t ask, uint64_t left);

// Whether a read begins with this transaction's data container whose end fits the read.
bool beginsOwnData(const uint8_t* bytes, int32_t got, int32_t ask, const Own& own);

// Whether a read begins a container (beginsContainer) whose length fits the read as a truthful
// one's would.
bool beginsWholeContainer(const uint8_t* bytes, int32_t got, int32_t ask, uint32_t transactionId);

// A container of this transaction's that a read of skipped bytes may hold from a packet boundary
// on, found only where all it implies fits the read: its data with its operation code and a
// length whose end fits (fitOwnData), its response ending the read, or a container of its id that
// fails the phase (an unknown type, data shorter than its header). With `another`, the header of
// another transaction's data or response ends the search too (Another).
struct OwnCandidate {
    enum class Kind { None, Data, Response, Failing, Another } kind = Kind::None;
    int32_t at = 0;
    OwnFit fit = OwnFit::Refuted;  // for Data
};
OwnCandidate ownCandidateIn(const uint8_t* bytes, int32_t got, int32_t ask, int32_t from,
                            const Own& own, bool another);

}  // namespace ptp_usb::container
