#include "ptp_usb/PtpContainer.h"

namespace ptp_usb::container {
namespace {

// Whether bytes inside a read, at a packet boundary, begin a container of this transaction's:
// a header with its id, of its data or response, or of any type when it announces exactly the
// rest of the read, where the transmission ended. Skipped image bytes hold this id by chance at
// far more such boundaries than a read has beginnings; the type or length must agree too.
bool beginsOwnInside(const uint8_t* bytes, int32_t rest, uint32_t transactionId) {
    if (!beginsOwnHeader(bytes, rest, transactionId)) {
        return false;
    }
    const uint16_t type = le16(bytes + 4);
    return type == kDataType || type == kResponseType || le32(bytes) == static_cast<uint32_t>(rest);
}

}  // namespace

Header readHeader(const uint8_t* p) {
    return {le32(p), le16(p + 4), le16(p + 6), le32(p + 8)};
}

void writeHeader(uint8_t* p, uint32_t length, uint16_t type, uint16_t code, uint32_t tid) {
    put32(p, length);
    put16(p + 4, type);
    put16(p + 6, code);
    put32(p + 8, tid);
}

bool beginsOwnHeader(const uint8_t* bytes, int32_t got, uint32_t transactionId) {
    return got >= static_cast<int32_t>(kHeader) && le32(bytes + 8) == transactionId;
}

// A transmission of whole packets that the camera leaves without its zero-length packet ends no
// transfer, so the next one goes on in the same read, from a packet boundary. A read's first
// bytes with this id begin a container of ours whatever its type, as they always have.
int32_t ownHeaderAt(const uint8_t* bytes, int32_t got, uint32_t transactionId, int32_t from) {
    for (int32_t at = from; at < got; at += static_cast<int32_t>(kPacket)) {
        if (at == 0 ? beginsOwnHeader(bytes, got, transactionId)
                    : beginsOwnInside(bytes + at, got - at, transactionId)) {
            return at;
        }
    }
    return got;
}

bool beginsContainer(const uint8_t* bytes, int32_t got, uint32_t transactionId) {
    if (got < static_cast<int32_t>(kHeader)) {
        return false;
    }
    const uint16_t type = le16(bytes + 4);
    return (type >= kCommandType && type <= kEventType) ||
           beginsOwnHeader(bytes, got, transactionId);
}

}  // namespace ptp_usb::container
