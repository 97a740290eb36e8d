// Enumeration of cameras on the stand-in bus: which devices qualify, what identity they carry,
// and a camera that goes away between enumeration and open.
#include "adaptor_common/MdError.h"
#include "tests/adaptor_common/syslog_capture.h"
#include "tests/ptp_usb/usb_camera_fixture.h"

namespace ptp_usb_test {
namespace {

// Every test starts on an empty simulated bus with an empty log capture, and with the USB pause
// replaced by a function that does nothing.
class Browser : public UsbCameraTest {
  protected:
    void SetUp() override {
        SetUsbPauseForTest([](uint32_t) {});
        fakeusb::resetBus();
        syslog_capture::Clear();
    }
    // The serial and product go into the simulated camera's identity, plugged with the USB
    // identity that cameraUsb gives for the product id.
    fakeusb::DeviceId plugCameraNamed(const std::string& serial, const std::string& product,
                                      uint16_t pid) {
        camsim::CameraIdentity id;
        id.serialNumber = serial;
        id.model = product;
        return fakeusb::plugCamera(std::make_shared<camsim::CameraModel>(id), cameraUsb(pid));
    }
    // True when any captured log line contains the text.
    bool logged(const std::string& text) {
        for (const auto& line : syslog_capture::Lines()) {
            if (line.text.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

// A bus holding only another vendor's device gives nullptr rather than an empty list.
TEST_F(Browser, NoCameraGivesNullNotAnEmptyList) {
    fakeusb::UsbIdentity other;
    other.vendorId = 0x1234;
    other.productId = 1;
    other.serial = "X";
    other.product = "Mouse";
    fakeusb::plugDevice(other);
    PTPCameraBrowser browser;
    EXPECT_EQ(browser.BrowserConnectedDevices(0), nullptr);
}

// Cameras come back in the order they were plugged, each with its own serial as ID and its product
// as name, and enumeration logs each device it adds to the list.
TEST_F(Browser, TwoCamerasCarryTheirOwnSerialNumbersAndNames) {
    plugCameraNamed("SN-A", "QX-1", 0x0101);
    plugCameraNamed("SN-B", "QX-2", 0x0102);
    PTPCameraBrowser browser;
    auto cameras = browser.BrowserConnectedDevices(0x1000);
    ASSERT_TRUE(cameras);
    ASSERT_EQ(cameras->size(), 2u);
    EXPECT_EQ((*cameras)[0]->GetCameraID(), "SN-A");
    EXPECT_EQ((*cameras)[0]->GetCameraName(), "QX-1");
    EXPECT_EQ((*cameras)[0]->GetCameraPid(), 0x0101u);
    EXPECT_EQ((*cameras)[1]->GetCameraID(), "SN-B");
    EXPECT_EQ((*cameras)[1]->GetCameraName(), "QX-2");
    EXPECT_TRUE(logged("libusb: Add the device list: fad0 &  102"));

    // Each opens its own device: a session on one leaves the other alone.
    PTPCamera second(*(*cameras)[1]);
    // The list is dropped before opening, so the open relies only on what second holds.
    cameras.reset();
    EXPECT_EQ(second.openCameraDevice(0), 0);
    EXPECT_EQ(second.closeCameraDevice(), 0);
}

// A device without a serial or product string, or one that cannot be opened, is not listed. A
// vendor-class device is listed by FindUSBDeviceList but does not count as a camera.
TEST_F(Browser, DevicesWithoutStringsOrStillImageClassAreLeftOut) {
    fakeusb::UsbIdentity noSerial = cameraUsb(1);
    noSerial.product = "QX-N";
    fakeusb::plugDevice(noSerial);
    fakeusb::UsbIdentity noName = cameraUsb(2);
    noName.serial = "SN-N";
    fakeusb::plugDevice(noName);
    fakeusb::UsbIdentity locked = cameraUsb(3);
    locked.serial = "SN-L";
    locked.product = "QX-L";
    locked.openable = false;
    fakeusb::plugDevice(locked);
    fakeusb::UsbIdentity vendorClass = cameraUsb(4);
    vendorClass.serial = "SN-V";
    vendorClass.product = "QX-V";
    vendorClass.interfaceClass = 0xFF;
    fakeusb::plugDevice(vendorClass);

    {
        PTPCameraBrowser browser;
        qalo_mandek::MdLogUtil logger;
        auto devices = browser.FindUSBDeviceList(logger);
        ASSERT_TRUE(devices);
        ASSERT_EQ(devices->size(), 1u);  // examined and listed, not of the still-image class
        EXPECT_EQ(devices->front()->idText(), "SN-V");
    }
    // A new browser, since one browser enumerates only once.
    PTPCameraBrowser browser;
    EXPECT_EQ(browser.BrowserConnectedDevices(0), nullptr);
}

// From the first interface a bulk in, a bulk out and an interrupt in endpoint are taken. Of two
// bulk in endpoints, the later one, 0x84, is kept. With no endpoints or no interface the values
// are 0x81, 0x02 and 0x83, and no interface reads as class 0.
TEST_F(Browser, EndpointsComeFromTheFirstInterface) {
    fakeusb::UsbIdentity twoIn = cameraUsb(1);
    twoIn.serial = "SN-2";
    twoIn.product = "QX";
    twoIn.interfaceNumber = 2;
    twoIn.endpoints = {{0x81, 2}, {0x84, 2}, {0x05, 2}, {0x86, 3}, {0x07, 3}};
    fakeusb::plugDevice(twoIn);
    fakeusb::UsbIdentity none = cameraUsb(2);
    none.serial = "SN-0";
    none.product = "QX";
    none.endpoints = {};
    fakeusb::plugDevice(none);
    fakeusb::UsbIdentity noInterface = cameraUsb(3);
    noInterface.serial = "SN-I";
    noInterface.product = "QX";
    noInterface.hasInterface = false;
    fakeusb::plugDevice(noInterface);

    PTPCameraBrowser browser;
    qalo_mandek::MdLogUtil logger;
    auto devices = browser.FindUSBDeviceList(logger);
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 3u);
    const USBDevice& a = *(*devices)[0];
    EXPECT_EQ(a.bulkInEndpoint(), 0x84u);
    EXPECT_EQ(a.bulkOutEndpoint(), 0x05u);
    EXPECT_EQ(a.interruptInEndpoint(), 0x86u);
    EXPECT_EQ(a.interfaceNumber(), 2u);
    for (int i : {1, 2}) {
        const USBDevice& d = *(*devices)[i];
        EXPECT_EQ(d.bulkInEndpoint(), 0x81u);
        EXPECT_EQ(d.bulkOutEndpoint(), 0x02u);
        EXPECT_EQ(d.interruptInEndpoint(), 0x83u);
    }
    EXPECT_EQ((*devices)[2]->interfaceClass(), 0u);
}

// The second call on the same browser returns nothing and logs that libusb is not ready.
TEST_F(Browser, ABrowserEnumeratesOnce) {
    plugCameraNamed("SN-A", "QX-1", 1);
    PTPCameraBrowser browser;
    qalo_mandek::MdLogUtil logger(0, 0x2000);
    EXPECT_TRUE(browser.FindUSBDeviceList(logger));
    EXPECT_FALSE(browser.FindUSBDeviceList(logger));
    EXPECT_TRUE(logged("libusb: libusb is not ready."));
}

// Unplugging after enumeration makes the listed camera's open fail with the open-failed error.
TEST_F(Browser, CameraUnpluggedBetweenEnumerationAndOpenFailsToOpen) {
    const fakeusb::DeviceId id = plugCameraNamed("SN-A", "QX-1", 1);
    PTPCameraBrowser browser;
    auto cameras = browser.BrowserConnectedDevices(0);
    ASSERT_TRUE(cameras);
    fakeusb::unplug(id);
    EXPECT_EQ(cameras->front()->openCameraDevice(0), qalo_mandek::MdError_OpenFailed);
}

// A new camera with the same model and product id but another serial is not opened in place of the
// listed one.
TEST_F(Browser, CameraReplacedByAnotherWithTheSameModelIsNotTakenForIt) {
    const fakeusb::DeviceId id = plugCameraNamed("SN-A", "QX-1", 1);
    PTPCameraBrowser browser;
    auto cameras = browser.BrowserConnectedDevices(0);
    ASSERT_TRUE(cameras);
    fakeusb::unplug(id);
    plugCameraNamed("SN-B", "QX-1", 1);
    EXPECT_EQ(cameras->front()->openCameraDevice(0), qalo_mandek::MdError_OpenFailed);
}

}  // namespace
}  // namespace ptp_usb_test
