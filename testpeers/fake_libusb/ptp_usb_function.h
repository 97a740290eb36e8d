// The camera's end of PTP over USB: takes command and data containers from the bulk-OUT pipe,
// runs them on the camera model, and transmits data and response containers on the bulk-IN
// pipe and event containers on the interrupt pipe, playing out the model's injected faults.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "testpeers/camera_model/camera_model.h"
#include "testpeers/fake_libusb/in_pipe.h"

namespace tamor::fakeusb {

inline constexpr std::size_t kBulkPacketSize = 512;
inline constexpr std::size_t kInterruptPacketSize = 64;

class PtpUsbFunction {
  public:
    explicit PtpUsbFunction(std::shared_ptr<camsim::CameraModel> model);

    enum class OutOutcome { Accepted, Stall, Pending, NoDevice };
    // One bulk-OUT transfer from the host. Pending: the camera does not take the bytes (the
    // transfer waits for its time-out); the same bytes may be offered again.
    OutOutcome receiveOut(const uint8_t* data, std::size_t length);

    InPipe& bulkIn() { return bulkIn_; }
    InPipe& interruptIn() { return interruptIn_; }
    // Moves the model's queued events onto the interrupt pipe.
    void pollEvents();

    bool plugged() const { return model_->plugged(); }
    void unplug();
    bool outHalted() const { return outHalted_; }
    void clearOutHalt() { outHalted_ = false; }
    camsim::CameraModel& model() { return *model_; }

  private:
    struct PendingWrite {
        camsim::Operation op;
        camsim::Fault fault;
        uint32_t expected = 0;  // container length announced by the data container
        bool started = false;
    };

    OutOutcome takeCommand(const uint8_t* data, std::size_t length);
    OutOutcome takeData(const uint8_t* data, std::size_t length);
    void answer(camsim::Operation op, const camsim::Fault& fault);
    void pushResponse(uint16_t code, uint32_t transactionId, const std::vector<uint32_t>& params);
    // Plays out a fault of the given phase; false when the transaction ends there.
    bool playFault(const camsim::Fault& fault, camsim::Phase phase, uint32_t transactionId);

    std::shared_ptr<camsim::CameraModel> model_;
    InPipe bulkIn_{kBulkPacketSize};
    InPipe interruptIn_{kInterruptPacketSize};
    bool outHalted_ = false;
    bool outSilent_ = false;
    std::optional<PendingWrite> pendingWrite_;
};

}  // namespace tamor::fakeusb
