/*
 * Defines the fixed layout of PTP/IP packets: minimum lengths per type, little-endian readers and
 * writers, and builders that return a whole packet, header included. Every builder starts from
 * start(), which sizes a zero-filled vector and writes the length and type into its first 8 bytes,
 * then fills the fields at fixed offsets behind them.
 */
#include "ptp_ip/PtpIpPacket.h"

#include <cstring>

namespace ptpip {

uint32_t minimumPacketLength(uint32_t type) {
    switch (type) {
        case kInitCommandRequest:
            return 28;
        case kInitCommandAck:
            return 28;
        case kInitEventRequest:
            return 12;
        case kInitFail:
            return 12;
        case kOperationRequest:
            return 18;
        case kOperationResponse:
            return 14;
        case kEvent:
            return 10;
        case kStartData:
            return 20;
        case kData:
        case kCancel:
        case kEndData:
            return 12;
        // Types with no fixed fields here, such as the probes and Init Event Ack, need only the
        // 8-byte header.
        default:
            return 8;
    }
}

bool isKnownPacketType(uint32_t type) {
    // Matches the numbering of PacketType, 1 through 14; the response assembler drops any header
    // whose type fails this test without trusting its length.
    return type >= 1 && type <= 14;
}

uint16_t readLe16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t readLe64(const uint8_t* p) {
    return uint64_t(readLe32(p)) | uint64_t(readLe32(p + 4)) << 32;
}
void writeLe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void writeLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
void writeLe64(uint8_t* p, uint64_t v) {
    writeLe32(p, uint32_t(v));
    writeLe32(p + 4, uint32_t(v >> 32));
}

PacketHeader readHeader(const uint8_t* b) {
    return {readLe32(b), readLe32(b + 4)};
}

namespace {
std::vector<uint8_t> start(uint32_t length, uint32_t type) {
    std::vector<uint8_t> p(length);
    writeLe32(p.data(), length);
    writeLe32(p.data() + 4, type);
    return p;
}
}  // namespace

std::vector<uint8_t> buildInitCommandRequest(const uint8_t (&guid)[kGuidSize],
                                             const uint16_t* nameUnits, uint16_t unitCount) {
    // Layout: header, GUID at 8, the name units at 24, and the protocol version after them; with 5
    // units the packet is 38 bytes and the version sits at 34.
    auto p = start(28 + 2 * uint32_t(unitCount), kInitCommandRequest);
    std::memcpy(p.data() + 8, guid, kGuidSize);
    for (uint16_t i = 0; i < unitCount; ++i)
        writeLe16(p.data() + 24 + 2 * i, nameUnits[i]);
    writeLe32(p.data() + 24 + 2 * unitCount, kProtocolVersion);
    return p;
}

std::vector<uint8_t> buildInitEventRequest(uint32_t connectionNumber) {
    auto p = start(12, kInitEventRequest);
    writeLe32(p.data() + 8, connectionNumber);
    return p;
}

std::vector<uint8_t> buildOperationRequest(uint32_t dataPhase, uint16_t code,
                                           uint32_t transactionId, const uint32_t* params,
                                           int paramCount) {
    // Counts outside 0..kMaxOperationParams are clamped, so at most 5 parameters follow the fixed
    // 18 bytes; 3 parameters give a 30-byte packet.
    if (paramCount < 0)
        paramCount = 0;
    if (paramCount > kMaxOperationParams)
        paramCount = kMaxOperationParams;
    auto p = start(18 + 4 * uint32_t(paramCount), kOperationRequest);
    writeLe32(p.data() + 8, dataPhase);
    writeLe16(p.data() + 12, code);
    writeLe32(p.data() + 14, transactionId);
    for (int i = 0; i < paramCount; ++i)
        writeLe32(p.data() + 18 + 4 * i, params[i]);
    return p;
}

std::vector<uint8_t> buildStartData(uint32_t transactionId, uint64_t totalLength) {
    auto p = start(20, kStartData);
    writeLe32(p.data() + 8, transactionId);
    // The 64-bit total follows the transaction id, giving the 20 bytes that minimumPacketLength
    // requires for Start Data.
    writeLe64(p.data() + 12, totalLength);
    return p;
}

std::vector<uint8_t> buildDataHeader(uint32_t transactionId, uint64_t payloadLength) {
    // The caller has checked that payloadLength + 12 fits the 32-bit length field.
    auto p = start(12, kData);
    // The length field covers the payload too, although only the 12 header bytes are built here: a
    // 1000-byte payload is announced as 1012.
    writeLe32(p.data(), uint32_t(payloadLength + 12));
    writeLe32(p.data() + 8, transactionId);
    return p;
}

std::vector<uint8_t> buildEndData(uint32_t transactionId) {
    auto p = start(12, kEndData);
    writeLe32(p.data() + 8, transactionId);
    return p;
}

// Probes carry no body: the 8-byte header alone.
std::vector<uint8_t> buildProbe(uint32_t type) {
    return start(8, type);
}

}  // namespace ptpip
