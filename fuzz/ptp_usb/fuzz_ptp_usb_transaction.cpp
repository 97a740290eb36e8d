// Arbitrary device answers to one PTP transaction over USB: the input is a series of bulk-IN
// and interrupt transfers (their bytes and libusb transfer statuses) that a scripted device
// gives, in order, after the session is open. Every outcome must be a result code, within the
// virtual clock's time-outs, with nothing written outside the response record.
//
// Input: byte 0 picks the next phase and the room of the response record; then records of
//   [flags: bit 0 interrupt pipe, bits 1-3 transfer status, bit 4 whole packets left without
//   their zero-length packet] [length: uint16 LE] [bytes].
#include <libusb-1.0/libusb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ptp_usb/PTPCameraBrowser.h"
#include "ptp_usb/UsbPause.h"
#include "testpeers/fake_libusb/fake_usb_control.h"

namespace {

namespace fakeusb = tamor::fakeusb;
namespace camsim = tamor::camsim;

std::vector<uint8_t> okResponse(uint32_t tid) {
    camsim::LeWriter w;
    w.u32(12).u16(3).u16(0x2001).u32(tid);
    return w.take();
}

void ignoreEvent(void*, uint16_t, uint32_t, uint32_t, uint32_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    SetUsbPauseForTest([](uint32_t) {});
    fakeusb::resetBus();
    fakeusb::UsbIdentity usb;
    usb.vendorId = kCameraMakerVendorId;
    usb.productId = 1;
    usb.serial = "FUZZ";
    usb.product = "QX-F";
    const fakeusb::DeviceId device = fakeusb::plugDevice(usb);
    std::unique_ptr<PTPCamera> camera;
    {
        PTPCameraBrowser browser;
        auto cameras = browser.BrowserConnectedDevices(0);
        if (!cameras) {
            abort();
        }
        camera = std::make_unique<PTPCamera>(*cameras->front());
    }
    fakeusb::scriptIn(device, {camsim::SharedBytes(okResponse(1)), 0});
    if (camera->openCameraDevice(0) != 0) {
        abort();
    }
    camera->SetEventHandler(nullptr, ignoreEvent);

    const uint8_t mode = data[0];
    std::size_t at = 1;
    while (at + 3 <= size) {
        const uint8_t flags = data[at];
        const std::size_t length =
            std::min<std::size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
        at += 3;
        camsim::SharedBytes bytes(std::vector<uint8_t>(data + at, data + at + length));
        at += length;
        const int status = (flags >> 1) & 7;  // 0..7: every libusb status and one unknown
        if ((flags & 1) != 0) {
            fakeusb::scriptInterrupt(device, {bytes, status});
        } else {
            fakeusb::scriptIn(device, {bytes, status, 0, (flags & 0x10) != 0});
        }
    }

    static const uint32_t kRooms[] = {0, 1, 100, 1012, 1013, 4096};
    const uint32_t room = kRooms[(mode >> 2) % 6];
    const uint32_t phase = (mode & 3) == 0   ? NextPhaseNone
                           : (mode & 3) == 1 ? NextPhaseWrite
                                             : NextPhaseRead;
    const uint32_t writeBytes = phase == NextPhaseWrite ? room : 0;
    tagCAutoCoTaskMem in{std::calloc(1, 38 + writeBytes), 38 + writeBytes};
    tagCAutoCoTaskMem out{std::calloc(1, 30 + room), 30 + room};
    auto* request = static_cast<tagPTPVendorDataIn*>(in.Memory);
    request->OpCode = 0x1009;
    request->NumParams = 1;
    request->Params[0] = 7;
    request->NextPhase = phase;
    uint32_t written = 0;
    int32_t received = -1;
    camera->escapeCommand(in, out, written, &received);
    if (received > static_cast<int64_t>(room)) {
        abort();  // more reported stored than the record holds
    }
    std::free(in.Memory);
    std::free(out.Memory);
    camera->closeCameraDevice();
    camera.reset();
    const fakeusb::Counters c = fakeusb::counters();
    if (c.openHandles != 0 || c.transfersAllocated != 0 || c.contexts != 0) {
        abort();
    }
    return 0;
}
