#pragma once

// A simulated camera on the stand-in USB bus, found through the enumeration as the adaptor
// finds a real one, and helpers that run one transaction with request and response records.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "ptp_usb/PTPCamera.h"
#include "ptp_usb/PTPCameraBrowser.h"
#include "ptp_usb/UsbPause.h"
#include "testpeers/camera_model/camera_model.h"
#include "testpeers/fake_libusb/fake_usb_control.h"

namespace ptp_usb_test {

namespace camsim = tamor::camsim;
namespace fakeusb = tamor::fakeusb;

// Bytes that tell their own position, so every read checks itself.
std::vector<uint8_t> pattern(std::size_t size, uint8_t seed = 0);

// A request and a response record in C-allocated, zero-filled memory, as the connection makes
// them.
class Records {
  public:
    Records(uint16_t op, std::vector<uint32_t> params, uint32_t phase, uint32_t readRoom,
            const std::vector<uint8_t>& writeData = {});
    ~Records();
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;

    tagCAutoCoTaskMem& in() { return in_; }
    tagCAutoCoTaskMem& out() { return out_; }
    tagPTPVendorDataIn& request() { return *static_cast<tagPTPVendorDataIn*>(in_.Memory); }
    tagPTPVendorDataOut& response() { return *static_cast<tagPTPVendorDataOut*>(out_.Memory); }
    const uint8_t* readData() const { return static_cast<const uint8_t*>(out_.Memory) + 30; }
    uint32_t readRoom() const { return out_.MemSize - 30; }

  private:
    tagCAutoCoTaskMem in_{};
    tagCAutoCoTaskMem out_{};
};

struct Outcome {
    int result = -1;
    uint16_t responseCode = 0;
    int32_t received = -1;
    uint32_t written = 0;
    uint32_t transactionId = 0;
    std::vector<uint32_t> params;  // all five
};

Outcome run(PTPCamera& camera, Records& records);

fakeusb::UsbIdentity cameraUsb(uint16_t productId = 0x0100);

// Little-endian container bytes for scripted answers.
std::vector<uint8_t> container(uint32_t length, uint16_t type, uint16_t code, uint32_t tid,
                               std::vector<uint32_t> params = {});

class UsbCameraTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces the bus with one fresh simulated camera.
    void plugFreshCamera();
    // Enumerates and returns the camera with this serial number, not yet open.
    std::unique_ptr<PTPCamera> find(const std::string& serial);
    // Enumerates the simulated camera and opens it with a session.
    void openCamera();
    Outcome transact(uint16_t op, std::vector<uint32_t> params, uint32_t phase,
                     uint32_t readRoom = 0, const std::vector<uint8_t>& writeData = {});

    std::shared_ptr<camsim::CameraModel> model;
    fakeusb::DeviceId device = 0;
    std::unique_ptr<PTPCamera> camera;
};

}  // namespace ptp_usb_test
