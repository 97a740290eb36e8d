#pragma once

// One USB device as the adaptor sees it: libusb-1.0 bound at run time (dlopen of
// "libusb-1.0.so", never linked), the device's identity and endpoints, open and claim, bulk
// transfers with a fixed time-out waited for by handling libusb events on the caller's thread,
// halt detection and recovery, and the interrupt-IN transfer that carries camera events.
//
// No thread and no lock: calls on one object are made one at a time. Completions, and through
// the event transfer the delivery function, run on the thread that is inside libusb event
// handling for this object's own context (a bulk wait, GET_STATUS, clear-halt, or the short
// event handling when the event transfer stops).

#include <libusb-1.0/libusb.h>

#include <cstdint>
#include <memory>
#include <string>

#include "adaptor_common/MdLogUtil.h"

// Identity of an enumerated device, handed by value from the enumeration to USBDevice.
struct USB_DEVICE {
    uint16_t VendorId;
    uint16_t ProductId;
    uint8_t SerialIndex;
    uint8_t ProductIndex;
    uint8_t InterfaceClass;
    uint8_t InterfaceNumber;
    uint8_t BulkInEndpoint;       // 0 stands for 0x81
    uint8_t BulkOutEndpoint;      // 0 stands for 0x02
    uint8_t InterruptInEndpoint;  // 0 stands for 0x83
    libusb_device* Device;        // used only while the constructor reads the strings
};

class USBDevice;

// Context of one bulk transfer, on the caller's stack for the duration of sendDataBuffer.
struct ASYNC_CALL_BACK {
    USBDevice* Owner;
    int32_t Done;  // 0 until a completion ended the transfer; -1 when a zero-length retry failed
    uint8_t* UserBuffer;
    uint64_t Length;
    uint64_t BufferOffset;  // always 0
    uint64_t Transferred;
    int32_t RetryResult;    // libusb result of a failed zero-length retry
    uint32_t EmptyPackets;  // zero-length completions seen
    bool EmptyPacketEnds;   // a zero-length completion ends the transfer with no bytes
};

using UsbEventDelivery = void (*)(uint8_t* data, uint32_t length, void* user);

// Results of this layer beside libusb's own negative codes.
inline constexpr int kUsbHaltPending = -1;
inline constexpr int kUsbBadArgument = -2;
inline constexpr int kUsbDisconnected = -4;
inline constexpr int kUsbNotConnected = -5;
inline constexpr int kUsbNoTransfer = -11;
inline constexpr int kUsbOpenFailed = -101;
inline constexpr int kUsbLibraryMissing = -102;
inline constexpr int kUsbNotReady = -103;
inline constexpr int kUsbStoreNotAvailable = 0x2013;

// Zero-length completions a single bulk transfer accepts before it gives up: a device that only
// ever sends empty packets must not hold the caller for ever.
inline constexpr uint32_t kUsbMaxEmptyPackets = 64;

// Time-out of one bulk transfer, unless the caller gives a shorter one.
inline constexpr uint32_t kUsbBulkTimeoutMs = 300000;

// How a bulk transfer waits and what, beside moving bytes, ends it.
struct UsbTransferWait {
    uint32_t timeoutMs = kUsbBulkTimeoutMs;  // 1 or more; 0 would mean no limit and is taken as 1
    // A zero-length packet ends the transfer with no bytes (the device's transmission ended on a
    // packet boundary) instead of being waited through.
    bool emptyPacketEnds = false;
    // The caller only waits for the device to go quiet: a time-out is that, not a lost device.
    bool quietEnds = false;
};

class USBDevice {
  public:
    struct Functions;  // the 32 libusb entry points

    USBDevice();
    USBDevice(const USBDevice& other);
    USBDevice(USB_DEVICE device, void* libraryHandle);
    USBDevice& operator=(const USBDevice& other);
    ~USBDevice();

    void setlogger(qalo_mandek::MdLogUtil* logger) { logger_ = logger; }

    bool initLibusb();
    bool loadFunctions(void* libraryHandle);
    bool isFunctionReady() const;
    int initUSBDevice();
    bool CloseLibUSB();

    bool initWithDevice(USB_DEVICE device, void* libraryHandle);
    std::string getStringFromDescriptor(libusb_device_handle* handle, uint8_t index);
    int getDevice(libusb_device** device);
    int openUSBDevice();
    int closeUSBDevice();

    int sendDataBuffer(uint8_t* buffer, uint32_t length, bool in, int32_t& transferred,
                       UsbTransferWait wait = {});
    int getEpStatus(uint16_t endpoint, uint16_t& status);
    int clearHaltAll();
    int startInterruptTransfer(uint8_t* buffer, uint32_t length, UsbEventDelivery deliver,
                               void* user);
    int stopInterruptTransfer();

    static void LIBUSB_CALL libusb_callback_in(libusb_transfer* transfer);
    static void LIBUSB_CALL libusb_callback_out(libusb_transfer* transfer);
    static void LIBUSB_CALL libusb_callback_intr(libusb_transfer* transfer);
    static int TransterStatusToError(int status);
    static const char* strTrasferStatus(int status);

    int lastLibraryError() const { return lastLibraryError_; }
    uint32_t vendorId() const { return vendorId_; }
    uint32_t productId() const { return productId_; }
    uint32_t interfaceClass() const { return interfaceClass_; }
    uint32_t interfaceNumber() const { return interfaceNumber_; }
    uint32_t bulkInEndpoint() const { return bulkIn_; }
    uint32_t bulkOutEndpoint() const { return bulkOut_; }
    uint32_t interruptInEndpoint() const { return interruptIn_; }
    const std::string& nameText() const { return name_; }
    const std::string& idText() const { return id_; }
    bool connected() const { return connected_; }
    bool stalled() const { return stalled_; }
    bool isOpen() const { return deviceHandle_ != nullptr; }

  private:
    struct EventTransferContext {
        USBDevice* owner = nullptr;
        libusb_transfer* transfer = nullptr;
        uint8_t* buffer = nullptr;
        uint32_t length = 0;
        void* user = nullptr;
        UsbEventDelivery deliver = nullptr;
    };

    void copyIdentity(const USBDevice& other);
    void log(uint32_t category, const char* format, ...) const
        __attribute__((format(printf, 3, 4)));
    bool handleEventsReady() const;
    void createContext();
    // Waits, within a bound, while a cancelled transfer is still held by the library (`held`
    // is cleared by its completion); one that never completes is left to a completion that
    // frees it.
    void awaitCompletion(libusb_transfer* transfer, const bool& held);
    void resubmitInterrupt(libusb_transfer* transfer);

    int lastLibraryError_ = 0;
    void* library_ = nullptr;
    bool ownsLibrary_ = false;
    uint32_t vendorId_ = 0;
    uint32_t productId_ = 0;
    libusb_context* context_ = nullptr;
    std::string name_;
    std::string id_;
    uint32_t interfaceClass_ = 0;
    libusb_device_handle* deviceHandle_ = nullptr;
    uint32_t interfaceNumber_ = 0;
    uint32_t bulkIn_ = 0x81;
    uint32_t bulkOut_ = 0x02;
    uint32_t interruptIn_ = 0x83;
    EventTransferContext event_;
    bool eventInFlight_ = false;  // the event transfer is held by the library
    qalo_mandek::MdLogUtil* logger_ = nullptr;
    bool connected_ = false;
    bool stalled_ = false;
    bool cancel_ = false;
    std::unique_ptr<Functions> fn_;
};
