/*
 * Binds libusb-1.0 at run time and drives one USB device through it. The constructors dlopen the
 * library or borrow a handle, resolve every entry point into the Functions table, and record the
 * device's identity and endpoints. openUSBDevice finds the device again by vendor, product and
 * serial, detaches any kernel driver and claims the interface; closeUSBDevice stops the event
 * transfer before releasing it. sendDataBuffer submits one asynchronous bulk transfer and runs
 * libusb event handling on the caller's thread until a completion settles the stack-held
 * ASYNC_CALL_BACK, then turns a failure into a halt or disconnect state through GET_STATUS. The
 * interrupt-IN transfer resubmits itself from its completion until stopInterruptTransfer sets
 * cancel_.
 */
#include "ptp_usb/USBDevice.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "ptp_usb/UsbPause.h"
#include "xp/XpString.h"

using qalo_mandek::MdLog_ClockTime;
using qalo_mandek::MdLog_Usb;

namespace {

constexpr uint32_t kLogTimed = MdLog_ClockTime | MdLog_Usb;
// Bounds the GET_STATUS control transfer that sendDataBuffer and the interrupt completion use to
// probe the device, so a silent device costs at most one second.
constexpr unsigned kGetStatusTimeoutMs = 1000;
// Pause after all three halts are cleared, before stalled_ is dropped and bulk transfers are
// accepted again.
constexpr uint32_t kHaltPauseUs = 100000;
// Length of one event-handling round while a cancelled transfer is awaited; with kCancelWaitRounds
// of 10 the wait lasts at most about one second.
constexpr suseconds_t kCancelWaitUs = 100000;
// Rounds of 100 ms event handling a cancelled transfer is given to complete before it is left
// to free itself.
constexpr int kCancelWaitRounds = 10;

constexpr const char* kLibraryName = "libusb-1.0.so";

void LIBUSB_CALL freeOrphan(libusb_transfer* transfer);

// The status as the integer the library stored: a value outside the enumeration must not be
// loaded as one.
int statusOf(const libusb_transfer* transfer) {
    int status;
    static_assert(sizeof(status) == sizeof(transfer->status));
    // The static_assert above guarantees the copy fills the int exactly, so any stored value comes
    // back unchanged.
    std::memcpy(&status, &transfer->status, sizeof(status));
    return status;
}

}  // namespace

// Single list of the entry points, expanded once into typed fields, once into the completeness
// check and once into the dlsym loads, so the three cannot drift apart.
#define USB_FUNCTIONS(X)                  \
    X(libusb_init)                        \
    X(libusb_open)                        \
    X(libusb_open_device_with_vid_pid)    \
    X(libusb_get_device_list)             \
    X(libusb_get_device_descriptor)       \
    X(libusb_get_string_descriptor_ascii) \
    X(libusb_free_device_list)            \
    X(libusb_exit)                        \
    X(libusb_release_interface)           \
    X(libusb_close)                       \
    X(libusb_kernel_driver_active)        \
    X(libusb_detach_kernel_driver)        \
    X(libusb_claim_interface)             \
    X(libusb_bulk_transfer)               \
    X(libusb_clear_halt)                  \
    X(libusb_set_debug)                   \
    X(libusb_set_option)                  \
    X(libusb_strerror)                    \
    X(libusb_handle_events)               \
    X(libusb_control_transfer)            \
    X(libusb_reset_device)                \
    X(libusb_ref_device)                  \
    X(libusb_unref_device)                \
    X(libusb_get_device)                  \
    X(libusb_dev_mem_alloc)               \
    X(libusb_dev_mem_free)                \
    X(libusb_alloc_transfer)              \
    X(libusb_free_transfer)               \
    X(libusb_submit_transfer)             \
    X(libusb_cancel_transfer)             \
    X(libusb_interrupt_event_handler)     \
    X(libusb_handle_events_timeout_completed)

// libusb_set_debug is deprecated in the headers but still one of the entry points required.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct USBDevice::Functions {
// Each field has the exact pointer type of the libusb declaration, so calls through fn_ are
// checked against the header's prototypes.
#define USB_FUNCTION_FIELD(name) decltype(&::name) name = nullptr;
    USB_FUNCTIONS(USB_FUNCTION_FIELD)
#undef USB_FUNCTION_FIELD

    bool complete() const {
        // True only when every one of the listed symbols resolved; a library lacking any one of
        // them is refused as a whole, including the ones this file never calls.
        bool all = true;
#define USB_FUNCTION_PRESENT(name) all = all && name != nullptr;
        USB_FUNCTIONS(USB_FUNCTION_PRESENT)
#undef USB_FUNCTION_PRESENT
        return all;
    }
};
#pragma GCC diagnostic pop

namespace {

void LIBUSB_CALL freeOrphan(libusb_transfer* transfer) {
    // The owner gave up waiting; the library that completes it frees it. The pointer to the
    // free function travels in user_data because the owner's table may be gone by now.
    auto freeTransfer = reinterpret_cast<void (*)(libusb_transfer*)>(transfer->user_data);
    // The function pointer was stored by awaitCompletion; it is the library's own free routine, so
    // this needs nothing from the USBDevice that started the transfer.
    freeTransfer(transfer);
}

}  // namespace

// Loads and owns the library at once; no context is created and no device is bound until a later
// call does so.
USBDevice::USBDevice() : fn_(std::make_unique<Functions>()) {
    initLibusb();
}

// Shares nothing with other: it loads its own library handle and copies only identity and
// endpoints, so the copy starts unopened, without a context and without a logger.
USBDevice::USBDevice(const USBDevice& other) : USBDevice() {
    copyIdentity(other);
}

// A null handle makes this object load and own the library; a given handle is borrowed and never
// dlclosed here.
USBDevice::USBDevice(USB_DEVICE device, void* libraryHandle) : fn_(std::make_unique<Functions>()) {
    if (libraryHandle == nullptr) {
        initLibusb();
        libraryHandle = library_;
    } else {
        library_ = libraryHandle;
        ownsLibrary_ = false;
    }
    // Only success or failure is kept: any failure of initWithDevice, including kUsbOpenFailed, is
    // recorded as kUsbLibraryMissing.
    lastLibraryError_ = initWithDevice(device, libraryHandle) ? 0 : kUsbLibraryMissing;
}

USBDevice& USBDevice::operator=(const USBDevice& other) {
    if (this != &other) {
        // The device this object held is released first; its library, context and logger stay as
        // they were, and only identity is taken from other.
        closeUSBDevice();
        connected_ = false;
        copyIdentity(other);
    }
    return *this;
}

USBDevice::~USBDevice() {
    // The order matters: the interface is released and the context ended through the library's
    // functions before the library itself may be unloaded.
    closeUSBDevice();
    if (context_ != nullptr && fn_->libusb_exit != nullptr) {
        fn_->libusb_exit(context_);
    }
    if (ownsLibrary_ && library_ != nullptr) {
        dlclose(library_);
    }
}

// Handles, context, library, event transfer and the connected and stalled flags are deliberately
// left out, so the receiving object must open the device itself.
void USBDevice::copyIdentity(const USBDevice& other) {
    vendorId_ = other.vendorId_;
    productId_ = other.productId_;
    interfaceClass_ = other.interfaceClass_;
    interfaceNumber_ = other.interfaceNumber_;
    bulkIn_ = other.bulkIn_;
    bulkOut_ = other.bulkOut_;
    interruptIn_ = other.interruptIn_;
    id_ = other.id_;
    name_ = other.name_;
}

void USBDevice::log(uint32_t category, const char* format, ...) const {
    // Checking IsEnabled first skips the cost of formatting when the category is off or no logger
    // was set.
    if (logger_ == nullptr || !logger_->IsEnabled(category)) {
        return;
    }
    va_list args;
    va_start(args, format);
    logger_->OutputMdLogFileV(category, format, args);
    va_end(args);
}

bool USBDevice::initLibusb() {
    // An already set handle is treated as borrowed: its symbols are loaded but ownsLibrary_ is
    // cleared, so neither CloseLibUSB nor the destructor will dlclose it.
    if (library_ != nullptr) {
        ownsLibrary_ = false;
        return loadFunctions(library_);
    }
    const XpStringT<char> name(kLibraryName);
    // RTLD_GLOBAL makes libusb's symbols visible to other libraries loaded later in the process.
    library_ = dlopen(name, RTLD_LAZY | RTLD_GLOBAL);
    if (library_ == nullptr) {
        lastLibraryError_ = kUsbLibraryMissing;
        return false;
    }
    ownsLibrary_ = true;
    if (!loadFunctions(library_)) {
        return false;
    }
    lastLibraryError_ = 0;
    return true;
}

bool USBDevice::loadFunctions(void* libraryHandle) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// Every slot is overwritten, so a handle lacking a symbol leaves that slot null and
// isFunctionReady false rather than keeping a stale pointer.
#define USB_FUNCTION_LOAD(name) \
    fn_->name = reinterpret_cast<decltype(&::name)>(dlsym(libraryHandle, #name));
    USB_FUNCTIONS(USB_FUNCTION_LOAD)
#undef USB_FUNCTION_LOAD
#pragma GCC diagnostic pop
    if (!isFunctionReady()) {
        lastLibraryError_ = kUsbLibraryMissing;
        return false;
    }
    return true;
}

bool USBDevice::isFunctionReady() const {
    return fn_->complete();
}

void USBDevice::createContext() {
    if (context_ == nullptr) {
        // On failure the context stays null, so a later call to createContext or initUSBDevice
        // tries libusb_init again.
        if (fn_->libusb_init(&context_) != 0) {
            context_ = nullptr;
        }
    }
}

// Returns libusb_init's result when a context is made; an existing context is kept and reported as
// 0.
int USBDevice::initUSBDevice() {
    if (library_ == nullptr && !initLibusb()) {
        return kUsbLibraryMissing;
    }
    if (!isFunctionReady()) {
        return 0;
    }
    if (context_ != nullptr) {
        return 0;
    }
    const int rc = fn_->libusb_init(&context_);
    if (rc != 0) {
        context_ = nullptr;
    }
    return rc;
}

bool USBDevice::CloseLibUSB() {
    closeUSBDevice();
    if (context_ != nullptr && fn_->libusb_exit != nullptr) {
        fn_->libusb_exit(context_);
    }
    context_ = nullptr;
    // A borrowed library is left loaded and counts as success; only an owned one is dlclosed, and
    // the result reports whether dlclose succeeded.
    if (!ownsLibrary_ || library_ == nullptr) {
        return true;
    }
    const bool closed = dlclose(library_) == 0;
    library_ = nullptr;
    ownsLibrary_ = false;
    return closed;
}

bool USBDevice::initWithDevice(USB_DEVICE device, void* libraryHandle) {
    lastLibraryError_ = 0;
    vendorId_ = device.VendorId;
    productId_ = device.ProductId;
    interfaceClass_ = device.InterfaceClass;
    interfaceNumber_ = device.InterfaceNumber;
    // Zero endpoint fields fall back to the usual layout: 0x81 is endpoint 1 IN (bit 7 set means
    // IN), 0x02 endpoint 2 OUT, 0x83 endpoint 3 IN.
    bulkIn_ = device.BulkInEndpoint != 0 ? device.BulkInEndpoint : 0x81;
    bulkOut_ = device.BulkOutEndpoint != 0 ? device.BulkOutEndpoint : 0x02;
    interruptIn_ = device.InterruptInEndpoint != 0 ? device.InterruptInEndpoint : 0x83;
    if (libraryHandle == nullptr) {
        lastLibraryError_ = kUsbLibraryMissing;
        return false;
    }
    // Symbols already loaded, for example by the constructor's initLibusb, are not read again from
    // libraryHandle.
    if (!isFunctionReady() && !loadFunctions(libraryHandle)) {
        lastLibraryError_ = kUsbLibraryMissing;
        return false;
    }
    if (library_ != nullptr) {
        createContext();
    } else if (initLibusb() && isFunctionReady()) {
        createContext();
    }
    libusb_device_handle* handle = nullptr;
    // The device is opened only long enough to read its serial and product strings and is closed
    // again below; openUSBDevice later finds it anew by vendor, product and serial.
    if (fn_->libusb_open(device.Device, &handle) != 0 || handle == nullptr) {
        lastLibraryError_ = kUsbOpenFailed;
        return false;
    }
    std::string serial = getStringFromDescriptor(handle, device.SerialIndex);
    // An empty or unreadable string keeps the earlier id_ or name_ instead of clearing it.
    if (!serial.empty()) {
        id_ = serial;
    }
    std::string product = getStringFromDescriptor(handle, device.ProductIndex);
    if (!product.empty()) {
        name_ = product;
    }
    fn_->libusb_close(handle);
    return true;
}

std::string USBDevice::getStringFromDescriptor(libusb_device_handle* handle, uint8_t index) {
    // The buffer holds at most 127 characters plus the terminator; a longer descriptor is cut, for
    // example 128 returned characters become a 127-character string.
    unsigned char text[128] = {};
    const int n = fn_->libusb_get_string_descriptor_ascii(handle, index, text, sizeof(text));
    if (n <= 0) {
        return {};
    }
    // The copy does not have to leave a terminator when it fills the buffer, so the last byte is
    // forced to zero before the std::string is built from it.
    text[sizeof(text) - 1] = 0;
    return std::string(reinterpret_cast<const char*>(text));
}

int USBDevice::getDevice(libusb_device** device) {
    if (!isFunctionReady()) {
        return kUsbNotReady;
    }
    if (device == nullptr) {
        return kUsbBadArgument;
    }
    *device = nullptr;
    libusb_device** list = nullptr;
    // A negative count is a listing failure and is reported as kUsbNotConnected, the same as when
    // no device matches.
    const ssize_t count = fn_->libusb_get_device_list(context_, &list);
    if (count < 0) {
        return kUsbNotConnected;
    }
    int rc = kUsbNotConnected;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor desc{};
        if (fn_->libusb_get_device_descriptor(list[i], &desc) != 0 || desc.idVendor != vendorId_ ||
            desc.idProduct != productId_) {
            continue;
        }
        libusb_device_handle* handle = nullptr;
        // Devices that match vendor and product but cannot be opened are skipped, so a second
        // identical camera can still be found.
        if (fn_->libusb_open(list[i], &handle) != 0 || handle == nullptr) {
            continue;
        }
        const std::string serial = getStringFromDescriptor(handle, desc.iSerialNumber);
        fn_->libusb_close(handle);
        // An empty id_ accepts the first vendor and product match; otherwise the serial must equal
        // id_ exactly, so with id_ "A1" a device reporting "A1 " is passed over.
        if (id_.empty() || serial == id_) {
            *device = fn_->libusb_ref_device(list[i]);
            rc = 0;
            break;
        }
    }
    // Freeing with unref drops the list's references; the extra reference taken on the chosen
    // device keeps it alive, and the caller must unref it.
    fn_->libusb_free_device_list(list, 1);
    return rc;
}

int USBDevice::openUSBDevice() {
    if (!isFunctionReady()) {
        connected_ = false;
        return kUsbNotReady;
    }
    if (deviceHandle_ != nullptr) {
        closeUSBDevice();  // opened again: the handle held so far is not left behind
    }
    libusb_device* device = nullptr;
    int rc = getDevice(&device);
    if (rc != 0) {
        connected_ = false;
        return rc;
    }
    // Each exit below unrefs device, balancing the reference getDevice took.
    if (fn_->libusb_open(device, &deviceHandle_) != 0 || deviceHandle_ == nullptr) {
        deviceHandle_ = nullptr;
        fn_->libusb_unref_device(device);
        return kUsbOpenFailed;
    }
    const int iface = static_cast<int>(interfaceNumber_);
    // A return of 1 means a kernel driver holds the interface, which must be detached before the
    // claim can succeed.
    if (fn_->libusb_kernel_driver_active(deviceHandle_, iface) == 1) {
        rc = fn_->libusb_detach_kernel_driver(deviceHandle_, iface);
        if (rc < 0) {
            fn_->libusb_close(deviceHandle_);
            deviceHandle_ = nullptr;
            fn_->libusb_unref_device(device);
            return rc;
        }
    }
    // Only a successful claim sets connected_; a failed one closes the handle, so isOpen turns
    // false.
    rc = fn_->libusb_claim_interface(deviceHandle_, iface);
    if (rc < 0) {
        fn_->libusb_close(deviceHandle_);
        deviceHandle_ = nullptr;
    } else if (rc == 0) {
        connected_ = true;
    }
    fn_->libusb_unref_device(device);
    return rc;
}

int USBDevice::closeUSBDevice() {
    int rc = 0;
    if (isFunctionReady() && deviceHandle_ != nullptr) {
        // The interrupt transfer is stopped first because its completion resubmits on this handle.
        stopInterruptTransfer();
        rc = fn_->libusb_release_interface(deviceHandle_, static_cast<int>(interfaceNumber_));
        // On NO_DEVICE the handle is still closed; on any other failure it is kept, so a later
        // closeUSBDevice can try the release again.
        if (rc == 0 || rc == LIBUSB_ERROR_NO_DEVICE) {
            if (rc == 0) {
                log(MdLog_Usb, "USBDevice::closeUSBDevice dylibHandle = %x\n",
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(library_)));
            } else {
                // The device is gone: nothing is left to release, but the handle still is.
                log(MdLog_Usb, "USBDevice::closeUSBDevice: release_interface faild = %dn", rc);
            }
            fn_->libusb_close(deviceHandle_);
            deviceHandle_ = nullptr;
        } else {
            log(MdLog_Usb, "USBDevice::closeUSBDevice: release_interface faild = %dn", rc);
        }
    }
    // Cleared whatever the release returned, so sendDataBuffer refuses transfers until
    // openUSBDevice succeeds again.
    connected_ = false;
    return rc;
}

// Maps a transfer status to a negative code; the timed-out case gives -7, which the timeout check
// at the end of sendDataBuffer recognises as LIBUSB_ERROR_TIMEOUT.
int USBDevice::TransterStatusToError(int status) {
    switch (status) {
        case LIBUSB_TRANSFER_COMPLETED:
            return 0;
        case LIBUSB_TRANSFER_ERROR:
            return -1;
        case LIBUSB_TRANSFER_TIMED_OUT:
            return -7;
        case LIBUSB_TRANSFER_CANCELLED:
            return -10;
        case LIBUSB_TRANSFER_STALL:
            return -12;
        case LIBUSB_TRANSFER_NO_DEVICE:
            return -4;
        case LIBUSB_TRANSFER_OVERFLOW:
            return -8;
        default:
            return -99;
    }
}

const char* USBDevice::strTrasferStatus(int status) {
    static const char* const names[] = {"LIBUSB_TRANSFER_COMPLETED", "LIBUSB_TRANSFER_ERROR",
                                        "LIBUSB_TRANSFER_TIMED_OUT", "LIBUSB_TRANSFER_CANCELLED",
                                        "LIBUSB_TRANSFER_STALL",     "LIBUSB_TRANSFER_NO_DEVICE",
                                        "LIBUSB_TRANSFER_OVERFLOW"};
    // The table is indexed by the status value, COMPLETED (0) to OVERFLOW (6); anything outside
    // that range has no name.
    if (status < 0 || status > 6) {
        return "LIBUSB_TRANSFER_UNKNOWN";
    }
    return names[status];
}

void USBDevice::awaitCompletion(libusb_transfer* transfer, const bool& held) {
    // Each round handles events for at most kCancelWaitRounds of 100 ms and stops early once the
    // completion has cleared held.
    for (int round = 0; round < kCancelWaitRounds && held; ++round) {
        timeval tv{0, kCancelWaitUs};
        fn_->libusb_handle_events_timeout_completed(context_, &tv, nullptr);
    }
    if (held) {
        // The completion still to come then finds freeOrphan and the library's own free routine,
        // and never touches held or the caller's frame, which may be gone by then.
        transfer->callback = freeOrphan;
        transfer->user_data = reinterpret_cast<void*>(fn_->libusb_free_transfer);
    }
}

int USBDevice::sendDataBuffer(uint8_t* buffer, uint32_t length, bool in, int32_t& transferred,
                              UsbTransferWait wait) {
    log(kLogTimed, "USBDevice::sendDataBuffer:Called\n");
    // The direction picks both the endpoint and the completion, so a read uses bulkIn_ with
    // libusb_callback_in.
    const uint32_t endpoint = in ? bulkIn_ : bulkOut_;
    libusb_transfer_cb_fn completion = in ? libusb_callback_in : libusb_callback_out;
    int rc = 0;
    bool submitted = false;
    // The transfer's user_data points at this stack object, so the function must not return while
    // the library still holds the transfer; the cancellation path below makes sure of that.
    ASYNC_CALL_BACK call{this, 0, buffer, length, 0, 0, 0, 0, wait.emptyPacketEnds};
    libusb_transfer* transfer = nullptr;

    // The refusals in this chain come before allocation, so none of them leaves a transfer to
    // free.
    if (buffer == nullptr || length == 0) {
        rc = kUsbBadArgument;
    } else if (!isFunctionReady() || deviceHandle_ == nullptr) {
        rc = kUsbNotReady;
    } else if (!connected_) {
        log(MdLog_Usb, "USBDevice::sendDataBuffer:The usb cable may has been disconnected\n");
        rc = kUsbDisconnected;
    } else if (stalled_) {
        log(MdLog_Usb,
            "USBDevice::sendDataBuffer:The STALL has been detected. It must be cleared with "
            "clearHalt function\n");
        rc = kUsbHaltPending;
    } else if ((transfer = fn_->libusb_alloc_transfer(0)) == nullptr) {
        rc = kUsbNoTransfer;
    } else {
        // The fill helper is inline in the libusb header and needs no loaded symbol; the timeout
        // is raised to at least 1 ms because 0 would mean no limit.
        libusb_fill_bulk_transfer(transfer, deviceHandle_, static_cast<unsigned char>(endpoint),
                                  call.UserBuffer + call.BufferOffset, static_cast<int>(length),
                                  completion, &call, std::max<uint32_t>(wait.timeoutMs, 1));
        rc = fn_->libusb_submit_transfer(transfer);
        if (rc != 0) {
            log(MdLog_Usb, "USBDevice::sendDataBuffer:libusb_submit_transfer:failed(0x%x)\n", rc);
            fn_->libusb_free_transfer(transfer);
        } else {
            submitted = true;
            // The completion sets Done; a completion with any other status leaves the transfer
            // in the library's hands no more, so its status can be read here.
            bool inFlight = true;
            // Each pass handles one batch of events; zero-length completions resubmit the same
            // transfer, so several passes may go by. For example, two empty reads followed by 512
            // bytes leave EmptyPackets at 2, then Transferred at 512 and Done at 1.
            for (;;) {
                if (call.Done == -1) {
                    rc = call.RetryResult;
                    inFlight = false;
                    break;
                }
                // Stall and error completions only log and leave Done at 0, so the failure is
                // found here from the status on the next pass.
                if (statusOf(transfer) != LIBUSB_TRANSFER_COMPLETED) {
                    log(MdLog_Usb, "USBDevice::sendDataBuffer:isRetrayable:False(status = %s)\n",
                        strTrasferStatus(statusOf(transfer)));
                    rc = TransterStatusToError(statusOf(transfer));
                    inFlight = false;
                    break;
                }
                // Blocks on the caller's thread until some event is handled; the completions run
                // inside this call.
                const int events = fn_->libusb_handle_events(context_);
                if (events != 0) {
                    log(MdLog_Usb, "USBDevice::sendDataBuffer:Unretryable result(%d)\n", events);
                    rc = events;
                    break;
                }
                if (call.Done == 1) {
                    transferred = static_cast<int32_t>(call.Transferred);
                    rc = 0;
                    inFlight = false;
                    break;
                }
            }
            if (inFlight) {
                // Event handling failed with the transfer still held by the library: cancel it
                // and let its completion run before the transfer and this stack frame go.
                bool held = true;
                fn_->libusb_cancel_transfer(transfer);
                // The swap comes right after the cancel: no events are handled between the two
                // calls, so the old completion cannot run against the caller's ASYNC_CALL_BACK.
                transfer->user_data = &held;
                transfer->callback = [](libusb_transfer* t) {
                    *static_cast<bool*>(t->user_data) = false;
                };
                awaitCompletion(transfer, held);
                // A transfer still held after the wait is freed later by freeOrphan, so freeing it
                // here as well is skipped.
                if (!held) {
                    fn_->libusb_free_transfer(transfer);
                }
            } else {
                fn_->libusb_free_transfer(transfer);
            }
        }
    }

    // A finished read that delivered exactly one 12-byte response container with code
    // Store_Not_Available is the camera's; the header is read only when it was delivered whole.
    if (submitted && rc == 0 && in && call.Transferred == 12) {
        uint32_t containerLength = 0;
        uint16_t type = 0, code = 0;
        std::memcpy(&containerLength, buffer, 4);
        std::memcpy(&type, buffer + 4, 2);
        std::memcpy(&code, buffer + 6, 2);
        // The container must also declare its own length as 12, and type 3 marks a PTP response
        // container.
        if (containerLength == 12 && type == 3 && code == kUsbStoreNotAvailable) {
            rc = kUsbStoreNotAvailable;
        }
    }

    // Every failure except Store_Not_Available is checked against the endpoint's GET_STATUS word
    // to decide between a lost device, a halt and a plain failure.
    if (rc != 0 && rc != kUsbStoreNotAvailable) {
        uint16_t status = 0;
        const int st = getEpStatus(static_cast<uint16_t>(endpoint), status);
        // The endpoint cannot be queried: the device is taken as lost and the status query's
        // result replaces rc.
        if (st != 0) {
            connected_ = false;
            rc = st;
        } else if (status != 0) {
            // A non-zero status word means the endpoint is halted; later transfers return
            // kUsbHaltPending until clearHaltAll succeeds.
            stalled_ = true;
        } else if (rc == LIBUSB_ERROR_TIMEOUT && !wait.quietEnds) {
            connected_ = false;
            log(MdLog_Usb, "L881:USBDevice::sendDataBuffer:You shold do device reset!!!!!!!!!!!\n");
        }
    }
    log(kLogTimed, "L735:USBDevice::sendDataBuffer:Done(%d)\n", rc);
    return rc;
}

namespace {

void countBytes(libusb_transfer* transfer) {
    auto* call = static_cast<ASYNC_CALL_BACK*>(transfer->user_data);
    // The count is added rather than assigned, and Done=1 ends the waiting loop in sendDataBuffer.
    call->Transferred += static_cast<uint64_t>(transfer->actual_length);
    call->Done = 1;
}

}  // namespace

void LIBUSB_CALL USBDevice::libusb_callback_in(libusb_transfer* transfer) {
    auto* call = static_cast<ASYNC_CALL_BACK*>(transfer->user_data);
    USBDevice& self = *call->Owner;
    switch (statusOf(transfer)) {
        case LIBUSB_TRANSFER_COMPLETED:
            // With EmptyPacketEnds a zero-length read still counts, adding 0 bytes and ending the
            // transfer at once.
            if (transfer->actual_length > 0 || call->EmptyPacketEnds) {
                countBytes(transfer);
            } else if (++call->EmptyPackets > kUsbMaxEmptyPackets) {
                call->RetryResult = LIBUSB_ERROR_TIMEOUT;
                call->Done = -1;
            } else if (const int rc = self.fn_->libusb_submit_transfer(transfer); rc != 0) {
                self.log(MdLog_Usb, "libusb_callback_in:Retry failed(%d)\n", rc);
                call->RetryResult = rc;
                call->Done = -1;
            }
            break;
        // Neither case sets Done; sendDataBuffer finds the non-completed status itself on its next
        // pass.
        case LIBUSB_TRANSFER_STALL:
            self.log(MdLog_Usb, "libusb_callback_in:Stall detected(status = %d)\n",
                     statusOf(transfer));
            break;
        default:
            self.log(MdLog_Usb, "libusb_callback_in:Error detected(status = %d)\n",
                     statusOf(transfer));
            break;
    }
}

void LIBUSB_CALL USBDevice::libusb_callback_out(libusb_transfer* transfer) {
    auto* call = static_cast<ASYNC_CALL_BACK*>(transfer->user_data);
    USBDevice& self = *call->Owner;
    switch (statusOf(transfer)) {
        case LIBUSB_TRANSFER_COMPLETED:
            // Unlike reads, a zero-length write completion never counts as done; it is always
            // retried up to the kUsbMaxEmptyPackets limit.
            if (transfer->actual_length > 0) {
                countBytes(transfer);
            } else if (++call->EmptyPackets > kUsbMaxEmptyPackets) {
                call->RetryResult = LIBUSB_ERROR_TIMEOUT;
                call->Done = -1;
            } else if (const int rc = self.fn_->libusb_submit_transfer(transfer); rc != 0) {
                self.log(MdLog_Usb, "libusb_callback_out:Retry failed(0x%x)\n", rc);
                call->RetryResult = rc;
                call->Done = -1;
            }
            break;
        case LIBUSB_TRANSFER_STALL:
            self.log(MdLog_Usb, "libusb_callback_out:Stall detected(status = %d)\n",
                     statusOf(transfer));
            break;
        default:
            self.log(MdLog_Usb, "libusb_callback_out(status = 0x%x)\n", statusOf(transfer));
            break;
    }
}

// On success status holds the endpoint's two-byte status word in host order; the return is 0 only
// when exactly two bytes arrived, and -1 when the object is not ready or the reply was short.
int USBDevice::getEpStatus(uint16_t endpoint, uint16_t& status) {
    log(MdLog_Usb, "getStatus(0x%02x):Called\n", endpoint);
    if (context_ == nullptr || deviceHandle_ == nullptr || !isFunctionReady()) {
        return -1;
    }
    unsigned char word[2] = {static_cast<unsigned char>(status),
                             static_cast<unsigned char>(status >> 8)};
    // 0x82 is a standard device-to-host request addressed to an endpoint, so the index carries the
    // endpoint address; 0 addresses the control endpoint.
    const int rc = fn_->libusb_control_transfer(deviceHandle_, 0x82, LIBUSB_REQUEST_GET_STATUS, 0,
                                                endpoint, word, 2, kGetStatusTimeoutMs);
    if (rc == 2) {
        status = static_cast<uint16_t>(word[0] | word[1] << 8);
        log(MdLog_Usb, "L813getStatus():status= 0x%04x\n", status);
        return 0;
    }
    if (rc < 0) {
        log(MdLog_Usb, "L817:getStatus():Failed(%d)\n", rc);
        return rc;
    }
    if (rc == 0) {
        log(MdLog_Usb, "L817:getStatus():Failed(%d)\n", rc);
    }
    return -1;
}

int USBDevice::clearHaltAll() {
    // Without a detected stall nothing is cleared and success is returned.
    if (!stalled_) {
        return 0;
    }
    if (!isFunctionReady() || deviceHandle_ == nullptr) {
        return kUsbNotReady;
    }
    // The first endpoint that fails stops the loop and leaves stalled_ set, so the call can be
    // repeated.
    for (uint32_t ep : {bulkIn_, bulkOut_, interruptIn_}) {
        const int rc = fn_->libusb_clear_halt(deviceHandle_, static_cast<unsigned char>(ep));
        if (rc != 0) {
            return rc;
        }
    }
    UsbPause(kHaltPauseUs);
    stalled_ = false;
    log(MdLog_Usb, "%s = %llu", "clearHaltAll pause (us)",
        static_cast<unsigned long long>(kHaltPauseUs));
    return 0;
}

int USBDevice::startInterruptTransfer(uint8_t* buffer, uint32_t length, UsbEventDelivery deliver,
                                      void* user) {
    // Refusals, including an event transfer that is already running, return 0 like a successful
    // start.
    if (!isFunctionReady() || deviceHandle_ == nullptr || event_.transfer != nullptr ||
        buffer == nullptr || length == 0) {
        return 0;
    }
    event_ = {this, nullptr, buffer, length, user, deliver};
    // event_ was filled before the transfer exists; if allocation fails event_.transfer stays
    // null, so a later start is not blocked.
    event_.transfer = fn_->libusb_alloc_transfer(0);
    if (event_.transfer == nullptr) {
        return kUsbNoTransfer;
    }
    cancel_ = false;
    // Zeroed before every submission, so each delivery sees only the bytes of that event.
    std::memset(buffer, 0, length);
    libusb_fill_interrupt_transfer(event_.transfer, deviceHandle_,
                                   static_cast<unsigned char>(interruptIn_), buffer,
                                   static_cast<int>(length), libusb_callback_intr, &event_, 0);
    const int rc = fn_->libusb_submit_transfer(event_.transfer);
    // A failed submission leaves the transfer allocated in event_.transfer; stopInterruptTransfer
    // frees it because eventInFlight_ is false.
    eventInFlight_ = rc == 0;
    return rc;
}

void USBDevice::resubmitInterrupt(libusb_transfer* transfer) {
    // Once stopInterruptTransfer has set cancel_, no completion may put the transfer back in the
    // library's hands.
    if (cancel_) {
        return;
    }
    if (fn_->libusb_submit_transfer(transfer) == 0) {
        eventInFlight_ = true;
    } else {
        log(MdLog_Usb,
            "libusb_callback_intr:resubmission of the interrupt transfer has been failed\n");
    }
}

void LIBUSB_CALL USBDevice::libusb_callback_intr(libusb_transfer* transfer) {
    auto* ctx = static_cast<EventTransferContext*>(transfer->user_data);
    USBDevice& self = *ctx->owner;
    // Cleared on entry because the library no longer holds the transfer; this is the flag that
    // awaitCompletion watches, and resubmitInterrupt sets it again.
    self.eventInFlight_ = false;
    switch (statusOf(transfer)) {
        case LIBUSB_TRANSFER_COMPLETED:
            if (ctx->deliver != nullptr) {
                ctx->deliver(ctx->buffer, static_cast<uint32_t>(transfer->actual_length),
                             ctx->user);
            }
            // The delivery function must be finished with the buffer by the time it returns,
            // because the buffer is cleared and reused straight away.
            std::memset(ctx->buffer, 0, ctx->length);
            self.resubmitInterrupt(transfer);
            return;
        case LIBUSB_TRANSFER_TIMED_OUT:
            self.log(MdLog_Usb, "libusb_callback_intr(LIBUSB_TRANSFER_TIMED_OUT)\n");
            self.resubmitInterrupt(transfer);
            return;
        case LIBUSB_TRANSFER_STALL:
            self.log(MdLog_Usb, "libusb_callback_intr:Stall detected(status = 0x%x)\n",
                     statusOf(transfer));
            // The halt is cleared only on the interrupt endpoint; stalled_ is not set, so bulk
            // transfers are not blocked by it.
            if (self.isFunctionReady() && self.deviceHandle_ != nullptr) {
                self.fn_->libusb_clear_halt(self.deviceHandle_,
                                            static_cast<unsigned char>(self.interruptIn_));
            }
            self.resubmitInterrupt(transfer);
            return;
        default:
            break;
    }
    if (self.cancel_) {
        self.log(MdLog_Usb, "libusb_callback_intr(status = 0x%x):Abort submission loop!!!\n",
                 statusOf(transfer));
        return;
    }
    // A cancellation that stopInterruptTransfer did not request probes the device with GET_STATUS
    // on the control endpoint; the loop goes on only if the device still answers.
    if (statusOf(transfer) == LIBUSB_TRANSFER_CANCELLED) {
        self.log(MdLog_Usb, "libusb_callback_intr(LIBUSB_TRANSFER_CANCELLED)\n");
        uint16_t status = 0;
        const int rc = self.getEpStatus(0, status);
        if (rc != 0) {
            self.log(MdLog_Usb,
                     "libusb_callback_intr(LIBUSB_TRANSFER_CANCELLED):(result = %d):Abort "
                     "submission loop!!!\n",
                     rc);
            return;
        }
        self.log(MdLog_Usb,
                 "libusb_callback_intr(LIBUSB_TRANSFER_CANCELLED):To Retry submission!!!\n");
        self.resubmitInterrupt(transfer);
        return;
    }
    // Any other status, such as NO_DEVICE or OVERFLOW, ends the loop without resubmission; the
    // transfer stays in event_.transfer until stopInterruptTransfer frees it.
    self.log(MdLog_Usb, "libusb_callback_intr(status = 0x%x):Abort submission loop!!!\n",
             statusOf(transfer));
}

int USBDevice::stopInterruptTransfer() {
    if (!isFunctionReady() || deviceHandle_ == nullptr || event_.transfer == nullptr) {
        return 0;
    }
    // Set before the cancel, so the completion that answers it will not resubmit.
    cancel_ = true;
    const int cancelled = fn_->libusb_cancel_transfer(event_.transfer);
    log(MdLog_Usb, "stopInterruptTransfer::libusb_cancel_transfer_fun(result = %d)\n", cancelled);
    timeval tv{0, kCancelWaitUs};
    // One round is handled in any case, giving the cancelled completion a chance to run; its
    // result is what the function returns.
    const int rc = fn_->libusb_handle_events_timeout_completed(context_, &tv, nullptr);
    // Freed only once its completion has run; one that outlives the wait frees itself.
    if (eventInFlight_) {
        awaitCompletion(event_.transfer, eventInFlight_);
    }
    if (!eventInFlight_) {
        fn_->libusb_free_transfer(event_.transfer);
    }
    // Cleared in every case, so startInterruptTransfer can run again even when the transfer was
    // left to free itself.
    event_.transfer = nullptr;
    return rc;
}
