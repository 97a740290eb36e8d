// PTP/IP packet layout: types, fixed sizes, little-endian builders and the header check that
// every packet read from the camera passes before anything is allocated for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ptpip {

enum PacketType : uint32_t {
    kInitCommandRequest = 1,
    kInitCommandAck = 2,
    kInitEventRequest = 3,
    kInitEventAck = 4,
    kInitFail = 5,
    kOperationRequest = 6,
    kOperationResponse = 7,
    kEvent = 8,
    kStartData = 9,
    kData = 10,
    kCancel = 11,
    kEndData = 12,
    kProbeRequest = 13,
    kProbeResponse = 14,
};

inline constexpr size_t kHeaderSize = 8;
inline constexpr uint32_t kProtocolVersion = 0x00010000;
inline constexpr uint32_t kDataPhaseNone = 1;
inline constexpr uint32_t kDataPhaseOut = 2;
inline constexpr int kMaxOperationParams = 5;
inline constexpr size_t kGuidSize = 16;

// Largest packet other than Data that the client accepts from the camera; Data payloads are
// streamed and bounded by the Start Data announcement instead.
inline constexpr uint32_t kMaxControlPacket = 1024 * 1024;

// Smallest length a packet of each type can have and still hold its fixed fields.
uint32_t minimumPacketLength(uint32_t type);
bool isKnownPacketType(uint32_t type);

struct PacketHeader {
    uint32_t length = 0;
    uint32_t type = 0;
};

uint16_t readLe16(const uint8_t* p);
uint32_t readLe32(const uint8_t* p);
uint64_t readLe64(const uint8_t* p);
void writeLe16(uint8_t* p, uint16_t v);
void writeLe32(uint8_t* p, uint32_t v);
void writeLe64(uint8_t* p, uint64_t v);

PacketHeader readHeader(const uint8_t* eightBytes);

// Builders return the whole packet, header included.
std::vector<uint8_t> buildInitCommandRequest(const uint8_t (&guid)[kGuidSize],
                                             const uint16_t* nameUnits, uint16_t unitCount);
std::vector<uint8_t> buildInitEventRequest(uint32_t connectionNumber);
std::vector<uint8_t> buildOperationRequest(uint32_t dataPhase, uint16_t code,
                                           uint32_t transactionId, const uint32_t* params,
                                           int paramCount);
std::vector<uint8_t> buildStartData(uint32_t transactionId, uint64_t totalLength);
// Header and transaction id of a Data packet; the payload follows on the wire separately.
std::vector<uint8_t> buildDataHeader(uint32_t transactionId, uint64_t payloadLength);
std::vector<uint8_t> buildEndData(uint32_t transactionId);
std::vector<uint8_t> buildProbe(uint32_t type);

}  // namespace ptpip
