// A "libusb-1.0.so" that cannot be loaded comes first in the search path: the enumeration finds
// nothing and a camera object refuses every operation with clear codes.
#include <gtest/gtest.h>

#include "adaptor_common/MdError.h"
#include "ptp_usb/PTPCameraBrowser.h"

TEST(NoLibusb, EnumerationIsNotReadyAndFindsNothing) {
    PTPCameraBrowser browser;
    EXPECT_FALSE(browser.ready());
    EXPECT_EQ(browser.BrowserConnectedDevices(0x2000), nullptr);
}

TEST(NoLibusb, CameraObjectReportsTheMissingLibrary) {
    USBDevice device;
    EXPECT_EQ(device.lastLibraryError(), kUsbLibraryMissing);
    EXPECT_FALSE(device.isFunctionReady());
    EXPECT_EQ(device.initUSBDevice(), kUsbLibraryMissing);
    EXPECT_EQ(device.openUSBDevice(), kUsbNotReady);
    uint8_t b[4] = {};
    int32_t got = 0;
    EXPECT_EQ(device.sendDataBuffer(b, 4, true, got), -1);
    EXPECT_EQ(device.clearHaltAll(), 0);
    PTPCamera camera(device);
    EXPECT_EQ(camera.openCameraDevice(0), qalo_mandek::MdError_OpenFailed);
    EXPECT_FALSE(camera.IsConnected());
}
