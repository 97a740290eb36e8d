// The virtual bus behind the stand-in libusb: simulated devices, the libusb objects the host
// holds, transfers in flight and the virtual clock. One lock guards it all; completion
// callbacks run without it.
#pragma once

#include <libusb-1.0/libusb.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "testpeers/fake_libusb/fake_usb_control.h"
#include "testpeers/fake_libusb/ptp_usb_function.h"

namespace tamor::fakeusb {

struct SimDevice {
    DeviceId id = 0;
    UsbIdentity usb;
    bool scriptedOnly = false;  // no camera: OUT taken, IN only as scripted
    PtpUsbFunction function;
    std::deque<int> outScript;
    std::vector<SentOut> sent;
    int getStatusError = 0;
    int getStatusFailures = 0;

    SimDevice(DeviceId i, UsbIdentity u, std::shared_ptr<camsim::CameraModel> m)
        : id(i), usb(std::move(u)), function(std::move(m)) {}
};

struct TransferState {
    libusb_context* ctx = nullptr;
    bool inFlight = false;
    bool cancelRequested = false;
    uint64_t deadlineMs = 0;  // 0: none
};

struct Bus {
    std::recursive_mutex mutex;
    std::vector<std::shared_ptr<SimDevice>> devices;
    std::map<libusb_transfer*, TransferState> transfers;
    uint64_t clockMs = 0;
    int nextId = 1;
    Counters counters;
};

Bus& bus();
std::shared_ptr<SimDevice> findDevice(DeviceId id);

}  // namespace tamor::fakeusb

// The opaque libusb objects of the stand-in.
struct libusb_context {
    std::vector<libusb_transfer*> inFlight;  // in submission order
};

struct libusb_device {
    libusb_context* ctx = nullptr;
    std::shared_ptr<tamor::fakeusb::SimDevice> sim;
    int refs = 1;
    uint8_t address = 0;
};

struct libusb_device_handle {
    libusb_device* dev = nullptr;
    uint32_t claimed = 0;  // bit per interface number
    bool driverDetached = false;
};
