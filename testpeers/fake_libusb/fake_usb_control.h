// Test control of the stand-in libusb-1.0: plug simulated cameras into a virtual bus, script
// what the device answers, and read the virtual clock on which transfer time-outs run.
//
// The stand-in is a shared library with the SONAME "libusb-1.0.so". A test links it and puts
// its directory first in LD_LIBRARY_PATH, so that code which loads "libusb-1.0.so" at run time
// gets this same instance. All functions are thread-safe.
//
// Time: the virtual clock moves only when libusb event handling has nothing to complete; it then
// jumps to the next transfer deadline, or to when a camera's held-back container is ready (or by
// the event-handling time-out), so a five-minute transfer time-out passes at once and always the
// same way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testpeers/camera_model/camera_model.h"

#define FAKEUSB_API __attribute__((visibility("default")))

namespace tamor::fakeusb {

inline constexpr uint8_t kTransferBulk = 2;
inline constexpr uint8_t kTransferInterrupt = 3;

struct EndpointSpec {
    uint8_t address = 0;
    uint8_t type = kTransferBulk;  // low two bits of bmAttributes
};

// The USB face of a simulated device.
struct UsbIdentity {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string serial;   // empty: no serial string (iSerialNumber 0)
    std::string product;  // empty: no product string (iProduct 0)
    uint8_t interfaceClass = 6;
    uint8_t interfaceNumber = 0;
    bool hasInterface = true;  // false: a configuration without interfaces
    std::vector<EndpointSpec> endpoints{
        {0x81, kTransferBulk}, {0x02, kTransferBulk}, {0x83, kTransferInterrupt}};
    bool openable = true;  // false: libusb_open answers LIBUSB_ERROR_ACCESS
    bool kernelDriverActive = false;
};

// One scripted outcome of a bulk-IN or interrupt transfer: the bytes it delivers (cut to the
// transfer's length) and its libusb transfer status. Scripted outcomes go before the camera's.
// With status COMPLETED the bytes are one transmission of the device's, cut into packets like
// the camera's own.
struct ScriptedIn {
    camsim::SharedBytes bytes;
    int status = 0;  // LIBUSB_TRANSFER_COMPLETED
    // The device is silent this long (bus time) before it sends the transmission.
    uint64_t gapMs = 0;
    // A transmission ending on a packet boundary is not followed by its zero-length packet: the
    // device just stops sending, and a transfer with room left goes on with its next one.
    bool unterminated = false;
};

// What the host sent on the bulk-OUT pipe in one transfer: its first bytes and its length.
struct SentOut {
    std::vector<uint8_t> head;  // at most the first 1024 bytes
    std::size_t length = 0;
};

struct Counters {
    int contexts = 0;           // libusb_init without libusb_exit
    int openHandles = 0;        // libusb_open without libusb_close
    int devicesReferenced = 0;  // libusb_device objects alive
    int transfersAllocated = 0;
    int transfersInFlight = 0;
    int clearHaltCalls = 0;
    int getStatusCalls = 0;
    int submitCalls = 0;
};

using DeviceId = int;

// Plugs a camera in; the model answers its PTP operations. Serial and product default to the
// model's identity when empty in `usb` and `usb.vendorId` is not 0.
FAKEUSB_API DeviceId plugCamera(std::shared_ptr<camsim::CameraModel> model, UsbIdentity usb);
// A USB device without a camera behind it: it takes every bulk-OUT transfer and answers only
// with what the test scripts.
FAKEUSB_API DeviceId plugDevice(UsbIdentity usb);
// The device disappears from later device lists; its transfers end with NO_DEVICE.
FAKEUSB_API void unplug(DeviceId id);
// Removes every device and sets the clock back to 0; checks nothing else.
FAKEUSB_API void resetBus();

FAKEUSB_API void scriptIn(DeviceId id, ScriptedIn outcome);
// Scripted bulk-IN outcomes not yet delivered in full.
FAKEUSB_API std::size_t scriptedInPending(DeviceId id);
FAKEUSB_API void scriptInterrupt(DeviceId id, ScriptedIn outcome);
// The next bulk-OUT transfer ends with this status, its bytes are not taken.
FAKEUSB_API void scriptOut(DeviceId id, int status);
FAKEUSB_API std::vector<SentOut> sentOut(DeviceId id);
FAKEUSB_API void clearSentOut(DeviceId id);
FAKEUSB_API bool endpointHalted(DeviceId id, uint8_t endpoint);
// The next `count` GET_STATUS requests to the device fail with this libusb error code.
FAKEUSB_API void failGetStatus(DeviceId id, int error, int count = 1);

// Containers a camera sent where they did not belong (stale responses, a trickle of strays), and
// those it still holds back.
struct Strays {
    int sent = 0;
    int pending = 0;
};
FAKEUSB_API Strays strays(DeviceId id);

FAKEUSB_API uint64_t nowMs();
FAKEUSB_API Counters counters();

}  // namespace tamor::fakeusb
