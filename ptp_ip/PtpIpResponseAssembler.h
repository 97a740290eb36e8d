// The camera's answer to one transaction, assembled from the bytes of the command connection.
// Pure: the receive loop asks where the next read goes (`readSpan`), reads, and reports the
// count (`consume`). Headers are read 8 bytes at a time and bodies exactly to their declared
// length; Data payloads go straight into the data buffer, bounded by the Start Data total.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ptp_ip/PtpIpPacket.h"

namespace ptpip {

// What happened on the last consume, for the caller's trace lines.
enum class AssemblyNote {
    None,
    HeaderDropped,  // unknown type
    StartData,
    Data,
    EndData,
    Response,
    Skipped,  // another transaction or a type the command connection ignores
};

class ResponseAssembler {
  public:
    // `scratch` (at least kMaxControlPacket bytes) holds bodies of control packets and skipped
    // payloads; `maxDataPhase` caps the Start Data total before anything is allocated.
    ResponseAssembler(uint32_t transactionId, uint8_t* scratch, uint64_t maxDataPhase);
    ~ResponseAssembler();
    ResponseAssembler(const ResponseAssembler&) = delete;
    ResponseAssembler& operator=(const ResponseAssembler&) = delete;

    struct Span {
        uint8_t* data;
        size_t size;
    };
    Span readSpan();

    // Accounts `n` bytes written into the last span (1 <= n <= span size). Returns true when
    // the transaction has ended; `result()` then holds the transport result.
    bool consume(size_t n);

    bool finished() const { return finished_; }
    int result() const { return result_; }
    // Response code of the matching Operation Response, or -2 after a short data phase.
    int lastResponseCode() const { return lastResponseCode_; }
    bool hasResponseCode() const { return hasResponseCode_; }
    AssemblyNote lastNote() const { return note_; }
    uint32_t lastPacketLength() const { return header_.length; }
    uint32_t lastPacketType() const { return header_.type; }
    uint64_t announcedLength() const { return announced_; }
    uint64_t receivedLength() const { return received_; }

    // Hands the data (malloc'd, may be null) to the caller: the data phase, or the response
    // parameters after an OK answer without data phase. `length` is the bytes present.
    uint8_t* takeData(uint64_t& length);

  private:
    enum class State { Header, DataId, DataPayload, Body };
    void startPacket();
    void finishBody();
    void finish(int result);

    uint32_t id_;
    uint8_t* scratch_;
    uint64_t maxDataPhase_;
    State state_ = State::Header;
    uint8_t head_[12] = {};
    size_t headFill_ = 0;
    PacketHeader header_{};
    size_t bodyFill_ = 0;
    size_t bodySize_ = 0;
    uint64_t payloadLeft_ = 0;
    bool payloadOurs_ = false;

    uint8_t* data_ = nullptr;
    uint64_t dataSize_ = 0;   // bytes allocated
    uint64_t announced_ = 0;  // Start Data total
    uint64_t received_ = 0;   // data-phase bytes written
    uint64_t paramLength_ = 0;

    bool finished_ = false;
    int result_ = 0;
    int lastResponseCode_ = 0;
    bool hasResponseCode_ = false;
    AssemblyNote note_ = AssemblyNote::None;
};

}  // namespace ptpip
