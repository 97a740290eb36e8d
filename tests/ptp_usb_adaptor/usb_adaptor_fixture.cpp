/*
 * Helpers and the gtest fixture that drive the USB adaptor library the way a host does. The suite
 * loads the library once into a static. Each test starts from a reset simulated bus with one
 * camera plugged in and stocked, and runs host sessions or enumerations against it. On teardown it
 * checks that the four resource counters are back to zero before resetting the bus again.
 * ReadObject and ReadProperties prefill their buffers with kUntouched so a test can see exactly
 * which bytes a call wrote. LaterCalls pairs such reads with the data they should return and the
 * code they should fail with.
 */
#include "tests/ptp_usb_adaptor/usb_adaptor_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace usb_adaptor_test {

// Loaded once per process by SetUpTestSuite and kept for every later test and suite, since it is
// only loaded while null.
std::unique_ptr<adaptor_host::AdaptorLibrary> UsbAdaptorTest::adaptor_;

Bytes Pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        // Alone, i * 131 repeats every 256 bytes in 8 bits, so the (i >> 8) * 7 term breaks that
        // period and i >> 16 breaks the next one at 65536. With seed 0, byte 1 is 131 and byte 256
        // is 33543 mod 256 = 7 rather than 0, so a block shifted by 256 bytes does not match.
        bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 8) * 7 + (i >> 16) + seed);
    }
    return bytes;
}

std::string Hex(const uint8_t* data, size_t size) {
    std::string text;
    // Two hex digits plus the terminating zero; for {0x0a, 0xff} the result is "0aff", and an
    // empty range gives an empty string.
    char digits[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", data[i]);
        text += digits;
    }
    return text;
}

void Stock(camsim::CameraModel& model, const StockContent& content) {
    // Each object is stored under a fixed handle and file name, with its bytes wrapped in
    // SharedBytes.
    auto put = [&model](uint32_t handle, const char* name, const Bytes& data) {
        camsim::StoredObject object;
        object.info.filename = name;
        object.data = camsim::SharedBytes(data);
        model.putObject(handle, std::move(object));
    };
    put(camsim::handle::CapturedImage, "IMG_0001.JPG", content.capturedImage);
    put(camsim::handle::LiveView, "LV.JPG", content.liveView);
    put(camsim::handle::SetupFile, "SETUP.DAT", content.setupFile);
    put(camsim::handle::FtpTransferSettingFile, "FTP.DAT", content.ftpSettingFile);
    put(0x10, "DSC0010.JPG", content.object10);
    // Object 0x10 also gets content.thumbnail10 as the value of its property 0xDC01.
    model.setObjectPropValue(0x10, 0xDC01, content.thumbnail10);
    // Each vendor list operation answers with a short byte list whose values appear in no other
    // list, so a reply shows which operation it came from.
    model.setDataSet(camsim::op::GetDisplayStringList, {1, 2, 3, 4});
    model.setDataSet(camsim::op::GetLensInfo, {5, 6});
    model.setDataSet(camsim::op::GetFtpSettingList, {7});
    model.setDataSet(camsim::op::GetFtpJobList, {8, 9});
    model.setDataSet(camsim::op::GetPresetInfoList, {10, 11, 12});
    model.setDataSet(camsim::op::GetObjectPropList, {13, 14, 15, 16});
}

uint32_t ReadObject(qalo_mandek::IDeviceConnection& c, Bytes& out, bool liveView, uint32_t size,
                    uint32_t* received) {
    // The 0xFFFF preset is what `received` reports when the call leaves the receive length alone.
    qalo_mandek::ImageDataBlock block{
        0, size, static_cast<uint8_t*>(std::malloc(size)), 0xFFFF, {}};
    // Prefilling with kUntouched lets a test tell bytes the call wrote from bytes it skipped.
    std::memset(block.Data, kUntouched, size);
    const uint32_t result = liveView ? c.GetLiveViewImage(&block) : c.GetImage(&block);
    // The whole block is copied, not just the received length, before the buffer is freed.
    out.assign(block.Data, block.Data + size);
    if (received != nullptr) {
        *received = block.PTPRecvLength;
    }
    std::free(block.Data);
    return result;
}

uint32_t ReadProperties(qalo_mandek::IDeviceConnection& c, Bytes& out) {
    // The block is sized kBlock and filled with kUntouched, and that size is passed to GetProperty
    // as its limit.
    out.assign(kBlock, kUntouched);
    return c.GetProperty(kBlock, out.data());
}

Bytes Padded(const Bytes& data, size_t size) {
    Bytes block(size, 0);
    // Longer data is cut at size and shorter data is zero-filled: data {1,2,3} with size 5 gives
    // {1,2,3,0,0}.
    std::memcpy(block.data(), data.data(), std::min(data.size(), size));
    return block;
}

bool StartsWith(const Bytes& block, const Bytes& data) {
    // The size check comes first so std::equal never reads past the end of block; empty data
    // matches any block.
    return block.size() >= data.size() && std::equal(data.begin(), data.end(), block.begin());
}

std::vector<Later> LaterCalls(const StockContent& content, const Bytes& newImage) {
    // Property 0xD2C1 = 0x11223344, as the camera lists all properties: count, then code, size
    // and value of each.
    const Bytes properties = {1, 0, 0, 0, 0xC1, 0xD2, 4, 0, 0x44, 0x33, 0x22, 0x11};
    // Only content.liveView is taken from content; GetImage expects newImage, and 0x8709 and
    // 0x8702 are the failure codes each Later carries.
    return {
        {"live view",
         [](qalo_mandek::IDeviceConnection& c, Bytes& out) { return ReadObject(c, out, true); },
         content.liveView, 0x8709},
        {"property read", ReadProperties, properties, 0x8702},
        {"another GetImage",
         [](qalo_mandek::IDeviceConnection& c, Bytes& out) { return ReadObject(c, out, false); },
         newImage, 0x8709},
    };
}

uint32_t SetLaterProperty(qalo_mandek::IDeviceConnection& c) {
    uint32_t property[] = {0xD2C1};
    // The one-element property list matches the count of 1, and the value is sent as UInt32.
    return c.SetProperty(property, 1, qalo_mandek::MdDataType_UInt32, 0x11223344);
}

void UsbAdaptorTest::SetUpTestSuite() {
    // The null check keeps one loaded library across suites; a failed ASSERT returns early, and if
    // adaptor_ is left null each test's SetUp then reports it.
    if (adaptor_ == nullptr) {
        std::string error;
        adaptor_ = adaptor_host::AdaptorLibrary::Load(USB_ADAPTOR_PATH, &error);
        ASSERT_NE(adaptor_, nullptr) << error;
        ASSERT_EQ(adaptor_->Kind(), adaptor_host::AdaptorKind::Usb);
    }
}

void UsbAdaptorTest::SetUp() {
    ASSERT_NE(adaptor_, nullptr);
    // The bus is reset before plugging so no device from an earlier test is still attached.
    fakeusb::resetBus();
    camera = Plug("SN-0001", 0x0100, "QX-1", {}, &cameraDevice);
    Stock(*camera);
}

void UsbAdaptorTest::TearDown() {
    // Every context, handle and transfer the adaptor took is given back.
    const fakeusb::Counters counters = fakeusb::counters();
    EXPECT_EQ(counters.contexts, 0);
    EXPECT_EQ(counters.openHandles, 0);
    EXPECT_EQ(counters.transfersAllocated, 0);
    EXPECT_EQ(counters.devicesReferenced, 0);
    fakeusb::resetBus();
}

std::shared_ptr<camsim::CameraModel> UsbAdaptorTest::Plug(const std::string& serial,
                                                          uint16_t productId,
                                                          const std::string& product,
                                                          camsim::CameraIdentity identity,
                                                          fakeusb::DeviceId* device) {
    // Serial and product override whatever the caller put in identity, which is taken by value;
    // the USB side always uses the maker's vendor id.
    identity.serialNumber = serial;
    identity.model = product;
    auto model = std::make_shared<camsim::CameraModel>(identity);
    fakeusb::UsbIdentity usb;
    usb.vendorId = kMakerVendorId;
    usb.productId = productId;
    usb.serial = serial;
    usb.product = product;
    const fakeusb::DeviceId id = fakeusb::plugCamera(model, usb);
    if (device != nullptr) {
        *device = id;
    }
    return model;
}

adaptor_host::SessionReport UsbAdaptorTest::Session(
    std::function<void(qalo_mandek::IDeviceConnection&)> operations, uint32_t index,
    uint32_t openMode, uint32_t logMask) {
    // Each session builds a fresh CoreHost.
    adaptor_host::CoreHost core;
    adaptor_host::SessionPlan plan;
    plan.cameraIndex = index;
    plan.openMode = openMode;
    plan.logMask = logMask;
    plan.operations = std::move(operations);
    return adaptor_host::RunSession(*adaptor_, core, plan);
}

Enumeration::Enumeration(const adaptor_host::AdaptorLibrary& adaptor, uint32_t logMask)
    : adaptor_(adaptor) {
    // count_ is whatever EnumCameraObjects returns, and list_ points at the records it hands out.
    count_ = adaptor_.EnumCameraObjects(&list_, 1, logMask);
}

Enumeration::~Enumeration() {
    // A negative count is released as 0 records.
    adaptor_.ReleaseEnum(list_, static_cast<uint32_t>(count_ > 0 ? count_ : 0));
}

}  // namespace usb_adaptor_test
