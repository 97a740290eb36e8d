/*
 * Reads and writes the 12-byte PTP container header and decides, from the bytes of one bulk read,
 * whether and where a container of the current transaction begins or ends. Checks past the read's
 * start try only 512-byte packet boundaries, because a transmission that filled whole packets
 * without a zero-length packet lets the next container start on such a boundary in the same read.
 * fitOwnData is the central test: beginsOwnData and ownCandidateIn apply it with the whole
 * container due, and it and ownResponseAt rely on isOwnResponse, which needs a response that ends
 * the read exactly.
 */
#include "ptp_usb/PtpContainer.h"

namespace ptp_usb::container {
namespace {

// Response containers carry at most five parameters.
constexpr uint32_t kMaxResponse = kHeader + 4 * 5;

// Standard response codes sit at 0x2000 to 0x2FFF and vendor ones at 0xA000 to 0xAFFF.
bool isResponseCode(uint16_t code) {
    return (code >= 0x2000 && code <= 0x2FFF) || (code >= 0xA000 && code <= 0xAFFF);
}

}  // namespace

Header readHeader(const uint8_t* p) {
    // Length at offset 0, type at 4, code at 6 and transaction id at 8, in the header's field
    // order.
    return {le32(p), le16(p + 4), le16(p + 6), le32(p + 8)};
}

void writeHeader(uint8_t* p, uint32_t length, uint16_t type, uint16_t code, uint32_t tid) {
    put32(p, length);
    put16(p + 4, type);
    put16(p + 6, code);
    put32(p + 8, tid);
}

bool beginsContainer(const uint8_t* bytes, int32_t got, uint32_t transactionId) {
    if (got < static_cast<int32_t>(kHeader)) {
        return false;
    }
    const uint16_t type = le16(bytes + 4);
    // A header of any other type still counts when it carries this transaction's id; its length
    // field is not looked at here.
    return (type >= kCommandType && type <= kEventType) || le32(bytes + 8) == transactionId;
}

bool isOwnResponse(const uint8_t* bytes, int64_t got, uint32_t transactionId) {
    // With at most five 4-byte parameters the read must be 12 to 32 bytes; 16 bytes holds one
    // parameter and passes the multiple-of-4 test, 14 does not.
    if (got < kHeader || got > kMaxResponse) {
        return false;
    }
    const Header h = readHeader(bytes);
    return h.length == got && (h.length - kHeader) % 4 == 0 && h.type == kResponseType &&
           h.transactionId == transactionId && isResponseCode(h.code);
}

int32_t ownResponseAt(const uint8_t* bytes, int32_t got, uint32_t transactionId, int32_t from) {
    // Each try needs the response to run exactly to got, so only the last container of a read can
    // match, and one starting mid-packet is never found.
    for (int32_t at = from; at < got; at += static_cast<int32_t>(kPacket)) {
        if (isOwnResponse(bytes + at, got - at, transactionId)) {
            return at;
        }
    }
    return got;
}

OwnFit fitOwnData(const uint8_t* bytes, int32_t got, int32_t ask, uint64_t left, uint32_t total,
                  uint32_t transactionId) {
    const auto n = static_cast<uint64_t>(got);
    if (left > n) {
        // A full read may stop inside the container; a short read means the transmission ended
        // early, which contradicts the length.
        return got == ask ? OwnFit::Continues : OwnFit::Refuted;
    }
    if (left == n) {
        return OwnFit::Ended;
    }
    // More bytes than the container: its response ran on into the read, which only a container
    // of whole packets left without its zero-length packet allows (unless it had ended before).
    const bool ranOn = left == 0 || total % kPacket == 0;
    return ranOn && isOwnResponse(bytes + left, got - static_cast<int64_t>(left), transactionId)
               ? OwnFit::Answered
               : OwnFit::Refuted;
}

bool fitsTruthful(int32_t got, int32_t ask, uint64_t left) {
    const auto n = static_cast<uint64_t>(got);
    return n <= left && (got == ask || n == left);
}

bool beginsOwnData(const uint8_t* bytes, int32_t got, int32_t ask, const Own& own) {
    if (got < static_cast<int32_t>(kHeader)) {
        return false;
    }
    const Header h = readHeader(bytes);
    return h.type == kDataType && h.code == own.opCode && h.transactionId == own.transactionId &&
           h.length >= kHeader &&
           fitOwnData(bytes, got, ask, h.length, h.length, own.transactionId) != OwnFit::Refuted;
}

bool beginsWholeContainer(const uint8_t* bytes, int32_t got, int32_t ask, uint32_t transactionId) {
    return beginsContainer(bytes, got, transactionId) && le32(bytes) >= kHeader &&
           fitsTruthful(got, ask, le32(bytes));
}

OwnCandidate ownCandidateIn(const uint8_t* bytes, int32_t got, int32_t ask, int32_t from,
                            const Own& own, bool another) {
    for (int32_t at = from; at + static_cast<int32_t>(kHeader) <= got;
         at += static_cast<int32_t>(kPacket)) {
        const Header h = readHeader(bytes + at);
        if (h.transactionId != own.transactionId) {
            if (another && (h.type == kDataType || h.type == kResponseType) &&
                h.length >= kHeader) {
                return {OwnCandidate::Kind::Another, at};
            }
            continue;
        }
        if (h.type == kDataType && h.length >= kHeader && h.code == own.opCode) {
            const OwnFit fit =
                fitOwnData(bytes + at, got - at, ask - at, h.length, h.length, own.transactionId);
            if (fit != OwnFit::Refuted) {
                return {OwnCandidate::Kind::Data, at, fit};
            }
        } else if (h.type == kResponseType) {
            if (isOwnResponse(bytes + at, got - at, own.transactionId)) {
                return {OwnCandidate::Kind::Response, at};
            }
        } else if (h.type != kDataType || h.length < kHeader) {
            return {OwnCandidate::Kind::Failing, at};
        }
    }
    return {};
}

}  // namespace ptp_usb::container
