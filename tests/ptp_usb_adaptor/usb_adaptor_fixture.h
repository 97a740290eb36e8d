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

// Containers a phase skips before it gives up.
inline constexpr int kSkipLimit = 64;

// Reads through the host's interface into a block the host filled with kUntouched first.
inline constexpr uint32_t kBlock = 4096;
inline constexpr uint8_t kUntouched = 0x5A;
// GetImage, or GetLiveViewImage, into a block of `size` bytes; `out` receives the whole block and
// `received` (when given) the PTPRecvLength the call left, 0xFFFF when it set none.
uint32_t ReadObject(qalo_mandek::IDeviceConnection& c, Bytes& out, bool liveView,
                    uint32_t size = kBlock, uint32_t* received = nullptr);
// GetProperty into a block of kBlock bytes.
uint32_t ReadProperties(qalo_mandek::IDeviceConnection& c, Bytes& out);
// The block a successful call leaves: its data (as much as fits), then zeros.
Bytes Padded(const Bytes& data, size_t size = kBlock);
bool StartsWith(const Bytes& block, const Bytes& data);

// A call made after a lying answer: what it reads when it succeeds, and its code once the device
// is taken as gone.
struct Later {
    const char* name;
    // Runs the call into a block of kBlock bytes filled with kUntouched and returns its code.
    std::function<uint32_t(qalo_mandek::IDeviceConnection&, Bytes&)> run;
    Bytes own;         // its data when it succeeds
    uint32_t failure;  // its code once the device is taken as gone
};
// Live view, a property read and a GetImage that finds `newImage`, which the caller puts in
// place of the captured image; the camera's property 0xD2C1 must read 0x11223344.
std::vector<Later> LaterCalls(const StockContent& content, const Bytes& newImage);
// Sets property 0xD2C1 to 0x11223344, as LaterCalls expects.
uint32_t SetLaterProperty(qalo_mandek::IDeviceConnection& c);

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
