/*
 * Builds the fixture's helpers: position-telling byte patterns, little-endian PTP containers, and
 * request and response records in zero-filled C memory that run hands to PTPCamera::escapeCommand,
 * copying back the result, response code, transaction id and all five response parameters.
 * UsbCameraTest::SetUp swaps the USB pause for a no-op and plugs one fresh simulated camera, and
 * openCamera then finds it by serial number through the real enumeration and opens a session.
 * TearDown drops the camera first, so by then every libusb context, handle, transfer and device
 * reference counted by the fake bus must be released.
 */
#include "tests/ptp_usb/usb_camera_fixture.h"

#include <cstdlib>
#include <cstring>

#include "ptp_usb/UsbPause.h"

namespace ptp_usb_test {

std::vector<uint8_t> pattern(std::size_t size, uint8_t seed) {
    std::vector<uint8_t> b(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The i >> 9 term shifts each 512-byte block, so equal offsets in different packets
        // differ: at i = 513 with seed 0, 15903 + 1 = 15904, which truncates to 32.
        b[i] = static_cast<uint8_t>(i * 31 + (i >> 9) + seed);
    }
    return b;
}

Records::Records(uint16_t op, std::vector<uint32_t> params, uint32_t phase, uint32_t readRoom,
                 const std::vector<uint8_t>& writeData) {
    // The request record takes the first 38 bytes and any write data follows at offset 38; calloc
    // leaves unset fields zero.
    in_.MemSize = static_cast<uint32_t>(38 + writeData.size());
    in_.Memory = std::calloc(1, in_.MemSize);
    // The response record takes 30 bytes, the same offset readData and readRoom use.
    out_.MemSize = 30 + readRoom;
    out_.Memory = std::calloc(1, out_.MemSize);
    auto& r = request();
    r.OpCode = op;
    r.NumParams = static_cast<uint32_t>(params.size());
    // At most five parameters are copied.
    for (std::size_t i = 0; i < params.size() && i < 5; ++i) {
        r.Params[i] = params[i];
    }
    r.NextPhase = phase;
    if (!writeData.empty()) {
        std::memcpy(static_cast<uint8_t*>(in_.Memory) + 38, writeData.data(), writeData.size());
    }
}

Records::~Records() {
    std::free(in_.Memory);
    std::free(out_.Memory);
}

Outcome run(PTPCamera& camera, Records& records) {
    Outcome o;
    o.result = camera.escapeCommand(records.in(), records.out(), o.written, &o.received);
    o.responseCode = records.response().ResponseCode;
    o.transactionId = records.request().TransactionId;
    for (std::size_t i = 0; i < 5; ++i) {
        const uint32_t p = records.response().Params[i];  // packed: copied, never bound
        o.params.push_back(p);
    }
    return o;
}

fakeusb::UsbIdentity cameraUsb(uint16_t productId) {
    fakeusb::UsbIdentity usb;
    usb.vendorId = kCameraMakerVendorId;
    usb.productId = productId;
    return usb;
}

std::vector<uint8_t> container(uint32_t length, uint16_t type, uint16_t code, uint32_t tid,
                               std::vector<uint32_t> params) {
    camsim::LeWriter w;
    w.u32(length).u16(type).u16(code).u32(tid);
    for (uint32_t p : params) {
        w.u32(p);
    }
    return w.take();
}

void UsbCameraTest::SetUp() {
    SetUsbPauseForTest([](uint32_t) {});
    plugFreshCamera();
}

void UsbCameraTest::plugFreshCamera() {
    // The old camera is released before its bus is reset and a new model plugged in.
    camera.reset();
    fakeusb::resetBus();
    camsim::CameraIdentity identity;
    identity.serialNumber = "SN-0001";
    identity.model = "QX-1";
    model = std::make_shared<camsim::CameraModel>(identity);
    device = fakeusb::plugCamera(model, cameraUsb());
}

void UsbCameraTest::TearDown() {
    camera.reset();
    const fakeusb::Counters c = fakeusb::counters();
    EXPECT_EQ(c.contexts, 0);
    EXPECT_EQ(c.openHandles, 0);
    EXPECT_EQ(c.transfersAllocated, 0);
    EXPECT_EQ(c.devicesReferenced, 0);
    fakeusb::resetBus();
    SetUsbPauseForTest(nullptr);
}

std::unique_ptr<PTPCamera> UsbCameraTest::find(const std::string& serial) {
    PTPCameraBrowser browser;
    auto cameras = browser.BrowserConnectedDevices(0);
    if (!cameras) {
        return nullptr;
    }
    for (auto& c : *cameras) {
        if (c->GetCameraID() == serial) {
            return std::make_unique<PTPCamera>(*c);
        }
    }
    return nullptr;
}

void UsbCameraTest::openCamera() {
    camera = find(model->identity().serialNumber);
    ASSERT_NE(camera, nullptr);
    ASSERT_EQ(camera->openCameraDevice(0), 0);
    ASSERT_TRUE(model->sessionOpen());
}

Outcome UsbCameraTest::transact(uint16_t op, std::vector<uint32_t> params, uint32_t phase,
                                uint32_t readRoom, const std::vector<uint8_t>& writeData) {
    Records records(op, std::move(params), phase, readRoom, writeData);
    Outcome o = run(*camera, records);
    return o;
}

}  // namespace ptp_usb_test
