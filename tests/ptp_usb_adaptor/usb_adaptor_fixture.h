#pragma once

// The USB adaptor plug-in driven only as a host drives it: loaded by path through the test host,
// over simulated cameras on the stand-in libusb bus. What a camera saw is read from its model.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testpeers/adaptor_host/AdaptorHost.h"
#include "testpeers/camera_model/camera_model.h"
#include "testpeers/fake_libusb/fake_usb_control.h"

namespace usb_adaptor_test {

namespace camsim = tamor::camsim;
namespace fakeusb = tamor::fakeusb;
using Bytes = std::vector<uint8_t>;

inline constexpr uint16_t kMakerVendorId = 0xFAD0;

// Bytes that tell their own position, so a misplaced or missing byte shows.
Bytes Pattern(size_t size, uint8_t seed = 0);
std::string Hex(const uint8_t* data, size_t size);
inline std::string Hex(const Bytes& bytes) {
    return Hex(bytes.data(), bytes.size());
}

// A camera with the content the operation tables read: captured image, live view, setup and
// FTP setting files, object 0x10 with a thumbnail property, vendor lists.
struct StockContent {
    Bytes capturedImage = Pattern(1000, 1);
    Bytes liveView = Pattern(500, 2);
    Bytes setupFile = Pattern(64, 3);
    Bytes ftpSettingFile = Pattern(32, 4);
    Bytes object10 = Pattern(4096, 5);
    Bytes thumbnail10 = Pattern(100, 6);
};
void Stock(camsim::CameraModel& model, const StockContent& content = StockContent());

class UsbAdaptorTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Plugs a camera of the maker in and returns its model.
    std::shared_ptr<camsim::CameraModel> Plug(const std::string& serial, uint16_t productId,
                                              const std::string& product = "QX-1",
                                              camsim::CameraIdentity identity = {},
                                              fakeusb::DeviceId* device = nullptr);
    // A whole host session over camera `index` of the enumeration; `operations` runs between
    // Connect and ReleaseConnection.
    adaptor_host::SessionReport Session(
        std::function<void(qalo_mandek::IDeviceConnection&)> operations, uint32_t index = 0,
        uint32_t openMode = 0, uint32_t logMask = 0);

    static const adaptor_host::AdaptorLibrary& Adaptor() { return *adaptor_; }

    std::shared_ptr<camsim::CameraModel> camera;  // the first camera, plugged by SetUp
    fakeusb::DeviceId cameraDevice = 0;

  private:
    static std::unique_ptr<adaptor_host::AdaptorLibrary> adaptor_;
};

// The host's side of one enumeration, released when it goes out of scope.
class Enumeration {
  public:
    explicit Enumeration(const adaptor_host::AdaptorLibrary& adaptor, uint32_t logMask = 0);
    ~Enumeration();
    int32_t Count() const { return count_; }
    qalo_mandek::CameraObjectInfo* Record(int32_t i) { return list_ + i; }

  private:
    const adaptor_host::AdaptorLibrary& adaptor_;
    qalo_mandek::CameraObjectInfo* list_ = nullptr;
    int32_t count_ = 0;
};

}  // namespace usb_adaptor_test
