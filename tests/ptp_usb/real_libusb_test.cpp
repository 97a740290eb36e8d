// The enumeration against the system's libusb-1.0: no camera is attached here, so the result is
// the empty one, reached without a crash.
#include <gtest/gtest.h>

#include "adaptor_common/MdError.h"
#include "ptp_usb/PTPCameraBrowser.h"

TEST(RealLibusb, EnumerationFindsNoCamera) {
    PTPCameraBrowser browser;
    ASSERT_TRUE(browser.ready()) << "the system's libusb-1.0 should load";
    EXPECT_EQ(browser.BrowserConnectedDevices(0x3000), nullptr);
    PTPCameraBrowser again;
    qalo_mandek::MdLogUtil logger;
    EXPECT_EQ(again.FindUSBDeviceList(logger), nullptr);
}

TEST(RealLibusb, CameraObjectBindsTheLibraryAndFindsNothingToOpen) {
    USBDevice device;
    EXPECT_EQ(device.lastLibraryError(), 0);
    EXPECT_TRUE(device.isFunctionReady());
    EXPECT_EQ(device.initUSBDevice(), 0);
    EXPECT_EQ(device.openUSBDevice(), kUsbNotConnected);
    PTPCamera camera(device);
    EXPECT_EQ(camera.openCameraDevice(0), qalo_mandek::MdError_OpenFailed);
    EXPECT_FALSE(camera.IsConnected());
}
