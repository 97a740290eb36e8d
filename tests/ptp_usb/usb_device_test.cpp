// USBDevice over the stand-in: argument and state checks, halt detection and recovery,
// time-outs and waits for quiet, Store_Not_Available detection and the event transfer's life.
#include <libusb-1.0/libusb.h>

#include "tests/ptp_usb/usb_camera_fixture.h"

namespace ptp_usb_test {
namespace {

class UsbDeviceTest : public UsbCameraTest {
  protected:
    // Installs a pause hook that does nothing, resets the bus and plugs one camera with its own
    // serial and product. The ASSERTs require enumeration to find exactly that one device, which
    // is then initialized and opened, so every test starts from an open device.
    void SetUp() override {
        SetUsbPauseForTest([](uint32_t) {});
        fakeusb::resetBus();
        fakeusb::UsbIdentity usb = cameraUsb();
        usb.serial = "DEV-1";
        usb.product = "QX-D";
        device = fakeusb::plugDevice(usb);
        PTPCameraBrowser browser;
        qalo_mandek::MdLogUtil logger;
        auto list = browser.FindUSBDeviceList(logger);
        ASSERT_TRUE(list);
        ASSERT_EQ(list->size(), 1u);
        // The ASSERTs above end SetUp before this dereference if the list is null or does not hold
        // exactly one record.
        usbDevice = std::make_unique<USBDevice>(*list->front());
        ASSERT_EQ(usbDevice->initUSBDevice(), 0);
        ASSERT_EQ(usbDevice->openUSBDevice(), 0);
    }
    void TearDown() override {
        // The device is reset before the base class's teardown runs, so it is closed first.
        usbDevice.reset();
        UsbCameraTest::TearDown();
    }
    // Zeroes a buffer of the requested length and runs one transfer with the flag the tests use
    // for reads. got receives the byte count, and the return value is the result code.
    int read(uint32_t length, int32_t& got) {
        buffer.assign(length, 0);
        return usbDevice->sendDataBuffer(buffer.data(), length, true, got);
    }
    // Queues one completion for the next inbound transfer: these bytes with the given transfer
    // status, which is completed by default.
    void script(std::vector<uint8_t> bytes, int status = LIBUSB_TRANSFER_COMPLETED) {
        fakeusb::scriptIn(device, {camsim::SharedBytes(std::move(bytes)), status});
    }

    std::unique_ptr<USBDevice> usbDevice;
    std::vector<uint8_t> buffer;
};

TEST_F(UsbDeviceTest, ArgumentsAndStateAreCheckedBeforeTheBus) {
    int32_t got = -5;
    EXPECT_EQ(usbDevice->sendDataBuffer(nullptr, 10, true, got), kUsbBadArgument);
    uint8_t b[4];
    // A zero length is refused like a null buffer, and got keeps its -5 through both refusals.
    EXPECT_EQ(usbDevice->sendDataBuffer(b, 0, true, got), kUsbBadArgument);
    EXPECT_EQ(got, -5);  // not written on failure
    fakeusb::failGetStatus(device, LIBUSB_ERROR_IO);
    // The same zero-length call now returns LIBUSB_ERROR_IO, so the failed status query is
    // reported ahead of the length check and leaves the device disconnected.
    EXPECT_EQ(usbDevice->sendDataBuffer(b, 0, true, got), LIBUSB_ERROR_IO);
    EXPECT_FALSE(usbDevice->connected());
    EXPECT_EQ(usbDevice->sendDataBuffer(b, 4, true, got), kUsbDisconnected);

    usbDevice->closeUSBDevice();
    // Closing changes the answer for the same call from kUsbDisconnected to kUsbHaltPending.
    EXPECT_EQ(usbDevice->sendDataBuffer(b, 4, true, got), kUsbHaltPending);  // no handle for
                                                                             // GET_STATUS
}

TEST_F(UsbDeviceTest, EndpointsDefaultWhenTheRecordLeavesThemZero) {
    // Every endpoint field in the record is zero, so the accessors below must give the defaults
    // 0x81, 0x02 and 0x83.
    USB_DEVICE record{kCameraMakerVendorId, 0x0100, 0, 0, 6, 0, 0, 0, 0, nullptr};
    // A null device cannot be opened, but the endpoints are taken before that.
    libusb_context* ctx = nullptr;
    libusb_init(&ctx);
    libusb_device** list = nullptr;
    // A separate context must list exactly the one device SetUp plugged, which supplies a real
    // device pointer for the record.
    ASSERT_EQ(libusb_get_device_list(ctx, &list), 1);
    record.Device = list[0];
    // The second argument is null, and only the endpoint accessors and lastLibraryError are read,
    // so nothing here needs an open handle.
    USBDevice d(record, nullptr);
    EXPECT_EQ(d.bulkInEndpoint(), 0x81u);
    EXPECT_EQ(d.bulkOutEndpoint(), 0x02u);
    EXPECT_EQ(d.interruptInEndpoint(), 0x83u);
    EXPECT_EQ(d.lastLibraryError(), 0);
    libusb_free_device_list(list, 1);
    libusb_exit(ctx);
}

TEST_F(UsbDeviceTest, HaltIsFlaggedRefusedAndClearedOnce) {
    int32_t got = 0;
    script({}, LIBUSB_TRANSFER_STALL);
    // A stall returns -12 and sets stalled(). The next read is refused with kUsbHaltPending before
    // it reaches the bus.
    EXPECT_EQ(read(64, got), -12);
    EXPECT_TRUE(usbDevice->stalled());
    EXPECT_EQ(read(64, got), kUsbHaltPending);
    // Clear-halt calls are counted as a difference, so calls made in SetUp do not count.
    const int clears = fakeusb::counters().clearHaltCalls;
    EXPECT_EQ(usbDevice->clearHaltAll(), 0);
    EXPECT_EQ(fakeusb::counters().clearHaltCalls - clears, 3);
    EXPECT_EQ(usbDevice->clearHaltAll(), 0);  // nothing pending: nothing done
    EXPECT_EQ(fakeusb::counters().clearHaltCalls - clears, 3);
    script({1, 2, 3});
    // After the clear, a scripted three-byte completion reads normally.
    EXPECT_EQ(read(64, got), 0);
    EXPECT_EQ(got, 3);
}

TEST_F(UsbDeviceTest, TimeOutOnAClearEndpointMarksTheDeviceDisconnected) {
    int32_t got = 0;
    const uint64_t before = fakeusb::nowMs();
    // Nothing is scripted, so the read times out. The bus clock advances by exactly 300000 ms with
    // no pause.
    EXPECT_EQ(read(64, got), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(fakeusb::nowMs() - before, 300000u);
    EXPECT_FALSE(usbDevice->connected());
    script({1});
    // A time-out on an endpoint that is not halted leaves the device disconnected, so the queued
    // byte is not read.
    EXPECT_EQ(read(64, got), kUsbDisconnected);
    usbDevice->closeUSBDevice();
    // Closing and reopening restores the connected state, and the next read succeeds.
    ASSERT_EQ(usbDevice->openUSBDevice(), 0);
    EXPECT_EQ(read(64, got), 0);
}

TEST_F(UsbDeviceTest, TransferStatusesMapToResults) {
    const std::pair<int, int> rows[] = {{LIBUSB_TRANSFER_ERROR, -1},
                                        {LIBUSB_TRANSFER_CANCELLED, -10},
                                        {LIBUSB_TRANSFER_OVERFLOW, -8},
                                        {LIBUSB_TRANSFER_NO_DEVICE, -4},
                                        {77, -99}};
    // The status is streamed into the failure message so that a failing row names itself. The
    // unknown status 77 falls through to -99.
    for (auto [status, result] : rows) {
        int32_t got = 0;
        script({}, status);
        EXPECT_EQ(read(64, got), result) << status;
    }
    EXPECT_STREQ(USBDevice::strTrasferStatus(4), "LIBUSB_TRANSFER_STALL");
    // Status 9 has no name of its own, so the unknown name is returned.
    EXPECT_STREQ(USBDevice::strTrasferStatus(9), "LIBUSB_TRANSFER_UNKNOWN");
}

TEST_F(UsbDeviceTest, StoreNotAvailableIsTheWholeTwelveByteContainerOnly) {
    int32_t got = 0;
    script(container(12, 3, 0x2013, 5));
    // Only a read that returns exactly these twelve bytes gives kUsbStoreNotAvailable, with got
    // still set to 12.
    EXPECT_EQ(read(1024, got), kUsbStoreNotAvailable);
    EXPECT_EQ(got, 12);
    auto longer = container(12, 3, 0x2013, 5);
    longer.push_back(0);
    script(longer);
    EXPECT_EQ(read(1024, got), 0);  // thirteen bytes: not one container
    script({12, 0, 0});
    EXPECT_EQ(read(1024, got), 0);  // too short to hold a header: not read as one
    EXPECT_EQ(got, 3);
}

TEST_F(UsbDeviceTest, ZeroLengthCompletionsAreRetriedWithinABound) {
    int32_t got = 0;
    // Five empty completions in a row are skipped, and the following byte is returned with got
    // equal to 1.
    for (int i = 0; i < 5; ++i) {
        script({});
    }
    script({9});
    EXPECT_EQ(read(64, got), 0);
    EXPECT_EQ(got, 1);
    // The loop runs from 0 to kUsbMaxEmptyPackets inclusive, which is one more empty completion
    // than the bound allows, so the read must fail.
    for (uint32_t i = 0; i <= kUsbMaxEmptyPackets; ++i) {
        script({});
    }
    EXPECT_NE(read(64, got), 0);
}

// A transfer that only waits for the device to end its transmission or go quiet: a zero-length
// packet ends it with no bytes, and its time-out is quiet, not a lost device.
TEST_F(UsbDeviceTest, AWaitForQuietEndsAtAnEmptyPacketOrItsOwnTimeOut) {
    // This is a 200 ms wait whose two flags, as this test shows, let an empty packet end the
    // transfer and keep the device connected when the wait runs out.
    const UsbTransferWait quiet{200, true, true};
    int32_t got = -1;
    buffer.assign(64, 0);
    // Two completions are queued: the empty one ends the first transfer, and the 9 is left for the
    // second.
    script({});
    script({9});
    EXPECT_EQ(usbDevice->sendDataBuffer(buffer.data(), 64, true, got, quiet), 0);
    EXPECT_EQ(got, 0) << "the zero-length packet did not end the transfer";
    const uint64_t before = fakeusb::nowMs();
    EXPECT_EQ(usbDevice->sendDataBuffer(buffer.data(), 64, true, got, quiet), 0);
    EXPECT_EQ(got, 1);
    // With nothing queued, this call runs out after exactly its own 200 ms, not the 300000 ms of a
    // plain read.
    EXPECT_EQ(usbDevice->sendDataBuffer(buffer.data(), 64, true, got, quiet), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(fakeusb::nowMs() - before, 200u);
    EXPECT_TRUE(usbDevice->connected()) << "quiet taken for a lost device";
    // A plain read afterwards still succeeds, which confirms that the quiet time-out did not
    // disconnect the device.
    script({7});
    EXPECT_EQ(read(64, got), 0);
    EXPECT_EQ(got, 1);
}

// This event callback discards every event, because the test only counts transfers.
void ignoreEvent(uint8_t*, uint32_t, void*) {}

TEST_F(UsbDeviceTest, EventTransferStartsOnceAndIsFreedOnlyAfterItsCompletion) {
    uint8_t events[24];
    EXPECT_EQ(usbDevice->startInterruptTransfer(events, 24, ignoreEvent, nullptr), 0);
    EXPECT_EQ(fakeusb::counters().transfersInFlight, 1);
    // A second start while one transfer is in flight returns 0 and allocates nothing.
    EXPECT_EQ(usbDevice->startInterruptTransfer(events, 24, ignoreEvent, nullptr), 0);
    EXPECT_EQ(fakeusb::counters().transfersAllocated, 1);
    EXPECT_EQ(usbDevice->stopInterruptTransfer(), 0);
    EXPECT_EQ(fakeusb::counters().transfersAllocated, 0);
    // Restartable once freed; a stalled event pipe is cleared and the loop goes on.
    EXPECT_EQ(usbDevice->startInterruptTransfer(events, 24, ignoreEvent, nullptr), 0);
    // The interrupt endpoint completes with a stall. The bulk read that follows lets that
    // completion be handled, after which one transfer is in flight again and endpoint 0x83 is not
    // halted.
    fakeusb::scriptInterrupt(device, {camsim::SharedBytes(), LIBUSB_TRANSFER_STALL});
    int32_t got = 0;
    script({1});
    EXPECT_EQ(read(64, got), 0);
    EXPECT_EQ(fakeusb::counters().transfersInFlight, 1);
    EXPECT_FALSE(fakeusb::endpointHalted(device, 0x83));
}

TEST_F(UsbDeviceTest, UnpluggedDeviceIsReleasedAndClosedAnyway) {
    uint8_t events[24];
    usbDevice->startInterruptTransfer(events, 24, ignoreEvent, nullptr);
    fakeusb::unplug(device);
    int32_t got = 0;
    // Unplugging with an event transfer pending makes the read return LIBUSB_ERROR_NO_DEVICE.
    // Close still leaves the device not open and no handle open.
    EXPECT_EQ(read(64, got), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_FALSE(usbDevice->connected());
    usbDevice->closeUSBDevice();
    EXPECT_FALSE(usbDevice->isOpen());
    EXPECT_EQ(fakeusb::counters().openHandles, 0);
}

}  // namespace
}  // namespace ptp_usb_test
