#pragma once

// Finds the cameras attached over USB: devices of the camera maker whose first interface is of
// the still-image class and that report both a serial number and a product name. Loads
// libusb-1.0 by itself and is meant for one enumeration: the walk closes the library again.

#include <cstdint>
#include <memory>
#include <vector>

#include "adaptor_common/MdLogUtil.h"
#include "ptp_usb/PTPCamera.h"
#include "ptp_usb/USBDevice.h"

// The camera maker's USB vendor ID.
inline constexpr uint16_t kCameraMakerVendorId = 0xFAD0;
inline constexpr uint8_t kStillImageClass = 6;

class PTPCameraBrowser {
  public:
    using DeviceList = std::vector<std::unique_ptr<USBDevice>>;
    using CameraList = std::vector<std::unique_ptr<PTPCamera>>;

    PTPCameraBrowser();
    PTPCameraBrowser(const PTPCameraBrowser&) = delete;
    PTPCameraBrowser& operator=(const PTPCameraBrowser&) = delete;
    ~PTPCameraBrowser();

    // Null when nothing was found or the walk failed.
    std::unique_ptr<DeviceList> FindUSBDeviceList(qalo_mandek::MdLogUtil& logger);
    // Null when no still-image camera qualified.
    std::unique_ptr<CameraList> BrowserConnectedDevices(uint32_t logMask);

    bool ready() const;

  private:
    struct Functions;

    void LoadFunctions();
    void closeLibrary();

    void* library_ = nullptr;
    std::unique_ptr<Functions> fn_;
};
