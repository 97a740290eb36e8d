// The device end of one IN pipe: what the device transmits, cut into packets the way a USB
// host controller delivers them into transfers. A transmission ends with a short packet, or
// with a zero-length packet when its length is a multiple of the packet size; a transfer ends
// when its buffer is full or such an end arrives; a packet that does not fit the rest of the
// buffer overflows the transfer. A transmission of whole packets that the device leaves without
// its zero-length packet ends nothing: the next one goes on into the same transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "testpeers/camera_model/shared_bytes.h"

namespace tamor::fakeusb {

struct InOutcome {
    enum class Kind { NotReady, Done } kind = Kind::NotReady;
    int status = 0;  // libusb transfer status
    std::size_t length = 0;
};

class InPipe {
  public:
    explicit InPipe(std::size_t packetSize) : packetSize_(packetSize) {}

    // One transmission made of segments (for a container: header, payload, surplus).
    void pushData(std::vector<camsim::SharedBytes> segments);
    // A container the camera sends where it does not belong (another transaction's response),
    // ready `gapMs` after the pipe first offers it to a transfer. Strays are counted.
    void pushStray(camsim::SharedBytes container, uint64_t gapMs);
    void pushStall();
    void pushSilence();
    void pushUnplug();
    // A scripted transmission; these go before the device's own. With a status other than
    // COMPLETED it is the whole outcome of the next transfer instead. It is ready `gapMs` after
    // the pipe first offers it; `unterminated`: no zero-length packet follows it.
    void pushScripted(camsim::SharedBytes bytes, int status, uint64_t gapMs = 0,
                      bool unterminated = false);

    // Moves what the device has into a transfer of `capacity` bytes at bus time `nowMs`.
    // `unplug` is set when the device vanishes at this point.
    InOutcome read(uint8_t* dst, std::size_t capacity, bool& unplug, uint64_t nowMs);
    // When the next transmission becomes ready, if it waits for the clock; 0 otherwise.
    uint64_t waitingUntilMs() const;
    std::size_t scriptedPending() const { return scripted_.size(); }
    int straysSent() const { return straysSent_; }
    int straysPending() const;

    bool halted() const { return halted_; }
    void clearHalt() { halted_ = false; }
    void clear();

  private:
    struct Unit {
        enum class Kind { Data, Stall, Silence, Unplug } kind = Kind::Data;
        std::vector<camsim::SharedBytes> segments;
        std::size_t length = 0;
        std::size_t pos = 0;
        int status = 0;  // LIBUSB_TRANSFER_COMPLETED, or the scripted outcome
        bool stray = false;
        uint64_t gapMs = 0;         // ready this long after it is first offered
        uint64_t readyMs = 0;       // set when first offered
        bool unterminated = false;  // no zero-length packet after a last full packet
    };

    void copyOut(Unit& u, uint8_t* dst, std::size_t n);
    // Whether the next transmission can go on into a transfer that one without its zero-length
    // packet left open.
    bool readyToRunOn(uint64_t nowMs) const;

    const std::size_t packetSize_;
    bool halted_ = false;
    int straysSent_ = 0;
    std::deque<Unit> units_;
    std::deque<Unit> scripted_;
};

}  // namespace tamor::fakeusb
