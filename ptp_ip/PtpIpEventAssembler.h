// Packets of the event connection, assembled from its bytes. Pure, like the response
// assembler: the event thread asks for the next read span and reports what it read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ptpip {

struct EventPacket {
    uint32_t type = 0;
    uint16_t code = 0;
    uint32_t params[3] = {0, 0, 0};
    int paramCount = 0;
};

class EventAssembler {
  public:
    // Reads of one packet body are at most this long.
    static constexpr size_t kReadChunk = 4096;
    // Largest event packet accepted; a header declaring more (or less than a header) is dropped.
    static constexpr uint32_t kMaxEventPacket = 1024 * 1024;

    struct Span {
        uint8_t* data;
        size_t size;
    };
    Span readSpan();

    enum class Outcome {
        More,           // packet not complete yet
        Packet,         // `packet()` holds a complete packet
        HeaderDropped,  // declared length out of range: header dropped
        ShortDropped,   // a non-probe packet too short to hold an event code
    };
    Outcome consume(size_t n);
    const EventPacket& packet() const { return packet_; }
    uint32_t droppedLength() const { return length_; }

  private:
    uint8_t head_[8] = {};
    size_t headFill_ = 0;
    bool inBody_ = false;
    uint32_t length_ = 0;
    uint32_t type_ = 0;
    std::vector<uint8_t> body_;
    size_t bodyFill_ = 0;
    EventPacket packet_;
    Outcome complete();
};

}  // namespace ptpip
