// The libusb-1.0 entry points of the stand-in, with libusb's documented semantics, over the
// virtual bus.
#pragma GCC visibility push(default)
#include <libusb-1.0/libusb.h>
#pragma GCC visibility pop

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "testpeers/fake_libusb/usb_bus.h"

using tamor::fakeusb::Bus;
using tamor::fakeusb::bus;
using tamor::fakeusb::EndpointSpec;
using tamor::fakeusb::SimDevice;

namespace {

// Fixed string descriptor indices, shared by the device descriptor and the string lookup; the
// manufacturer string is always present, the other two only when their text is not empty.
constexpr uint8_t kManufacturerIndex = 1, kProductIndex = 2, kSerialIndex = 3;
// The farthest one blocking event-handling round may move the virtual clock when nothing
// completes.
constexpr uint64_t kHandleEventsLimitMs = 60000;

// Aborts the whole process, so a test fails at the call that broke libusb's rules rather than
// later.
[[noreturn]] void misuse(const char* what) {
    std::fprintf(stderr, "fake libusb: %s\n", what);
    std::abort();
}

// Matches the full endpoint address including its direction bit; null when the device has no such
// endpoint.
const EndpointSpec* findEndpoint(const SimDevice& d, uint8_t address) {
    for (const auto& ep : d.usb.endpoints) {
        if (ep.address == address) {
            return &ep;
        }
    }
    return nullptr;
}

// Scripted statuses may lie outside the enumeration; they are stored as the integer they are.
void setStatus(libusb_transfer* t, int status) {
    // The size check keeps the memcpy from writing past the status field.
    static_assert(sizeof(status) == sizeof(t->status));
    std::memcpy(&t->status, &status, sizeof(status));
}

int statusOf(const libusb_transfer* t) {
    int status;
    std::memcpy(&status, &t->status, sizeof(status));
    return status;
}

// Records the transfer's full length but keeps at most its first 1024 bytes.
void recordSent(SimDevice& d, const libusb_transfer* t) {
    tamor::fakeusb::SentOut rec;
    rec.length = static_cast<std::size_t>(t->length);
    rec.head.assign(t->buffer, t->buffer + std::min<std::size_t>(rec.length, 1024));
    d.sent.push_back(std::move(rec));
}

// Tries to finish one transfer in flight; false when the device has nothing for it yet.
bool tryComplete(libusb_transfer* t) {
    // Called with the bus mutex held. It sets status and actual_length only when it returns true;
    // on false the transfer stays as it was.
    SimDevice& d = *t->dev_handle->dev->sim;
    auto& fn = d.function;
    // Once the device is unplugged, every transfer ends at once with NO_DEVICE.
    if (!fn.plugged()) {
        t->status = LIBUSB_TRANSFER_NO_DEVICE;
        t->actual_length = 0;
        return true;
    }
    const bool in = (t->endpoint & LIBUSB_ENDPOINT_IN) != 0;
    // Interrupt transfers read the interrupt pipe whatever their direction, and the function's
    // pollEvents runs before each such read; other IN transfers read the bulk pipe.
    if (t->type == LIBUSB_TRANSFER_TYPE_INTERRUPT || in) {
        tamor::fakeusb::InPipe* pipe = &fn.bulkIn();
        if (t->type == LIBUSB_TRANSFER_TYPE_INTERRUPT) {
            fn.pollEvents();
            pipe = &fn.interruptIn();
        }
        bool unplug = false;
        auto out =
            pipe->read(t->buffer, static_cast<std::size_t>(t->length), unplug, bus().clockMs);
        // The pipe reaching its unplug marker unplugs the whole function, so later calls and
        // device lists see it gone.
        if (unplug) {
            fn.unplug();
        }
        if (out.kind == tamor::fakeusb::InOutcome::Kind::NotReady) {
            return false;
        }
        setStatus(t, out.status);
        t->actual_length = static_cast<int>(out.length);
        return true;
    }
    // Each scripted OUT status is used by exactly one transfer, ahead of the camera.
    if (!d.outScript.empty()) {
        const int status = d.outScript.front();
        d.outScript.pop_front();
        setStatus(t, status);
        // A scripted success takes the whole transfer off the wire, unseen by the camera; a
        // scripted failure moves nothing.
        t->actual_length = 0;
        if (status == LIBUSB_TRANSFER_COMPLETED) {
            recordSent(d, t);
            t->actual_length = t->length;
        }
        return true;
    }
    using Out = tamor::fakeusb::PtpUsbFunction::OutOutcome;
    // With scriptedOnly set, receiveOut is never called and every OUT transfer is accepted.
    const Out taken = d.scriptedOnly
                          ? Out::Accepted
                          : fn.receiveOut(t->buffer, static_cast<std::size_t>(t->length));
    switch (taken) {
        // Pending leaves the transfer in flight, to be tried again on a later round.
        case Out::Pending:
            return false;
        case Out::Stall:
            t->status = LIBUSB_TRANSFER_STALL;
            t->actual_length = 0;
            return true;
        case Out::NoDevice:
            t->status = LIBUSB_TRANSFER_NO_DEVICE;
            t->actual_length = 0;
            return true;
        case Out::Accepted:
            break;
    }
    recordSent(d, t);
    t->status = LIBUSB_TRANSFER_COMPLETED;
    t->actual_length = t->length;
    return true;
}

// When the pipe an IN transfer reads from waits for the clock to send its next transmission; 0
// when it does not.
uint64_t readyTimeFor(libusb_transfer* t) {
    // Only bulk-IN transfers can wait for the clock; OUT and interrupt transfers return 0, so only
    // their deadlines can move it.
    if ((t->endpoint & LIBUSB_ENDPOINT_IN) == 0 || t->type == LIBUSB_TRANSFER_TYPE_INTERRUPT) {
        return 0;
    }
    return t->dev_handle->dev->sim->function.bulkIn().waitingUntilMs();
}

// Completes what is ready on the context; when nothing is and `advanceMs` is not 0, moves the
// clock on to the next deadline (or the next transmission a device holds back) within that span
// and times those transfers out. Callbacks run after the bus lock is dropped, in submission
// order.
void processEvents(libusb_context* ctx, uint64_t advanceMs) {
    // Transfers completed on this round, in the order of ctx->inFlight, which is submission order.
    std::vector<libusb_transfer*> done;
    {
        Bus& b = bus();
        std::lock_guard lock(b.mutex);
        for (libusb_transfer* t : ctx->inFlight) {
            auto& st = b.transfers[t];
            // A requested cancellation wins over anything the device might deliver on this round.
            if (st.cancelRequested) {
                t->status = LIBUSB_TRANSFER_CANCELLED;
                t->actual_length = 0;
                done.push_back(t);
            } else if (tryComplete(t)) {
                done.push_back(t);
            }
        }
        // The clock moves only when nothing completed. next starts at now plus advanceMs and drops
        // to the earliest deadline or readiness time. E.g. clock 1000, advance 60000, a deadline
        // at 301000 and a bulk-IN ready at 1200: the clock goes to 1200.
        if (done.empty() && advanceMs > 0) {
            uint64_t next = b.clockMs + advanceMs;
            for (libusb_transfer* t : ctx->inFlight) {
                const uint64_t dl = b.transfers[t].deadlineMs;
                if (dl != 0) {
                    // max keeps a deadline already passed from moving the clock back; it pins next
                    // to the current time instead, so that transfer times out on this round.
                    next = std::min(next, std::max(dl, b.clockMs));
                }
                const uint64_t ready = readyTimeFor(t);
                if (ready > b.clockMs) {
                    next = std::min(next, ready);
                }
            }
            b.clockMs = next;
            // What became ready by then is delivered, also to a transfer whose deadline it is.
            for (libusb_transfer* t : ctx->inFlight) {
                const uint64_t dl = b.transfers[t].deadlineMs;
                if (readyTimeFor(t) != 0 && tryComplete(t)) {
                    done.push_back(t);
                } else if (dl != 0 && dl <= b.clockMs) {
                    t->status = LIBUSB_TRANSFER_TIMED_OUT;
                    t->actual_length = 0;
                    done.push_back(t);
                }
            }
        }
        // Removal waits until the loops are done so that iterating ctx->inFlight is not disturbed.
        // Clearing both flags lets the transfer be submitted again, even from its callback.
        for (libusb_transfer* t : done) {
            b.transfers[t].inFlight = false;
            b.transfers[t].cancelRequested = false;
            ctx->inFlight.erase(std::find(ctx->inFlight.begin(), ctx->inFlight.end(), t));
        }
    }
    // Callbacks run without the bus mutex, which every entry point takes and which is not
    // recursive, so a callback can submit, cancel or free transfers.
    for (libusb_transfer* t : done) {
        if (t->callback != nullptr) {
            t->callback(t);
        }
    }
}

bool plugged(libusb_device* dev) {
    return dev->sim->function.plugged();
}

}  // namespace

extern "C" {

// Only explicit contexts are supported; a null ctx is refused.
int LIBUSB_CALL libusb_init(libusb_context** ctx) {
    if (ctx == nullptr) {
        return LIBUSB_ERROR_NOT_SUPPORTED;  // the default context is not simulated
    }
    std::lock_guard lock(bus().mutex);
    *ctx = new libusb_context;
    ++bus().counters.contexts;
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_exit(libusb_context* ctx) {
    if (ctx == nullptr) {
        return;
    }
    std::lock_guard lock(bus().mutex);
    // Exiting with transfers still in flight aborts the process.
    if (!ctx->inFlight.empty()) {
        misuse("libusb_exit with transfers in flight");
    }
    --bus().counters.contexts;
    delete ctx;
}

// Debug level and options are accepted and ignored.
void LIBUSB_CALL libusb_set_debug(libusb_context*, int) {}

int LIBUSB_CALL libusb_set_option(libusb_context*, enum libusb_option, ...) {
    return LIBUSB_SUCCESS;
}

// Fixed texts for the known codes; any other value, positive ones included, gives "Other error".
const char* LIBUSB_CALL libusb_strerror(int code) {
    switch (code) {
        case LIBUSB_SUCCESS:
            return "Success";
        case LIBUSB_ERROR_IO:
            return "Input/Output Error";
        case LIBUSB_ERROR_INVALID_PARAM:
            return "Invalid parameter";
        case LIBUSB_ERROR_ACCESS:
            return "Access denied (insufficient permissions)";
        case LIBUSB_ERROR_NO_DEVICE:
            return "No such device (it may have been disconnected)";
        case LIBUSB_ERROR_NOT_FOUND:
            return "Entity not found";
        case LIBUSB_ERROR_BUSY:
            return "Resource busy";
        case LIBUSB_ERROR_TIMEOUT:
            return "Operation timed out";
        case LIBUSB_ERROR_OVERFLOW:
            return "Overflow";
        case LIBUSB_ERROR_PIPE:
            return "Pipe error";
        case LIBUSB_ERROR_INTERRUPTED:
            return "System call interrupted (perhaps due to signal)";
        case LIBUSB_ERROR_NO_MEM:
            return "Insufficient memory";
        case LIBUSB_ERROR_NOT_SUPPORTED:
            return "Operation not supported or unimplemented on this platform";
        default:
            return "Other error";
    }
}

// Each call creates fresh libusb_device objects for the plugged devices only, each counted in
// devicesReferenced. The calloc'd array has one extra null slot, the terminator that
// libusb_free_device_list and libusb_open_device_with_vid_pid walk to.
ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context* ctx, libusb_device*** list) {
    if (ctx == nullptr || list == nullptr) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    std::vector<libusb_device*> devs;
    for (const auto& sim : b.devices) {
        if (!sim->function.plugged()) {
            continue;
        }
        auto* dev = new libusb_device;
        dev->ctx = ctx;
        dev->sim = sim;
        dev->address = static_cast<uint8_t>(sim->id);
        devs.push_back(dev);
        ++b.counters.devicesReferenced;
    }
    auto** out = static_cast<libusb_device**>(std::calloc(devs.size() + 1, sizeof(libusb_device*)));
    if (out == nullptr) {
        return LIBUSB_ERROR_NO_MEM;
    }
    std::copy(devs.begin(), devs.end(), out);
    *list = out;
    return static_cast<ssize_t>(devs.size());
}

libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* dev) {
    std::lock_guard lock(bus().mutex);
    ++dev->refs;
    return dev;
}

void LIBUSB_CALL libusb_unref_device(libusb_device* dev) {
    if (dev == nullptr) {
        return;
    }
    std::lock_guard lock(bus().mutex);
    // The object is deleted when its last reference goes, and only then leaves devicesReferenced.
    if (--dev->refs == 0) {
        --bus().counters.devicesReferenced;
        delete dev;
    }
}

void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unref_devices) {
    if (list == nullptr) {
        return;
    }
    // With unref_devices 0, only the array is freed and the caller keeps the device references.
    if (unref_devices != 0) {
        for (libusb_device** d = list; *d != nullptr; ++d) {
            libusb_unref_device(*d);
        }
    }
    std::free(list);
}

// Mostly fixed values; iProduct and iSerialNumber are 0, meaning no string, exactly when the
// identity's text is empty.
int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev,
                                             struct libusb_device_descriptor* desc) {
    std::lock_guard lock(bus().mutex);
    const auto& usb = dev->sim->usb;
    *desc = {};
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bMaxPacketSize0 = 64;
    desc->idVendor = usb.vendorId;
    desc->idProduct = usb.productId;
    desc->bcdDevice = 0x0100;
    desc->iManufacturer = kManufacturerIndex;
    desc->iProduct = usb.product.empty() ? 0 : kProductIndex;
    desc->iSerialNumber = usb.serial.empty() ? 0 : kSerialIndex;
    desc->bNumConfigurations = 1;
    return LIBUSB_SUCCESS;
}

namespace {

// The configuration descriptor with the arrays it points into, freed as one.
struct ConfigHolder {
    libusb_config_descriptor config{};
    libusb_interface interface {};
    libusb_interface_descriptor altsetting{};
    std::vector<libusb_endpoint_descriptor> endpoints;
};

}  // namespace

int LIBUSB_CALL libusb_get_active_config_descriptor(libusb_device* dev,
                                                    struct libusb_config_descriptor** config) {
    std::lock_guard lock(bus().mutex);
    if (!plugged(dev)) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    const auto& usb = dev->sim->usb;
    auto* h = new (std::nothrow) ConfigHolder;
    if (h == nullptr) {
        return LIBUSB_ERROR_NO_MEM;
    }
    h->config.bLength = LIBUSB_DT_CONFIG_SIZE;
    h->config.bDescriptorType = LIBUSB_DT_CONFIG;
    h->config.bConfigurationValue = 1;
    // A configuration without interfaces keeps bNumInterfaces 0 and a null interface pointer.
    if (usb.hasInterface) {
        for (const auto& ep : usb.endpoints) {
            libusb_endpoint_descriptor e{};
            e.bLength = LIBUSB_DT_ENDPOINT_SIZE;
            e.bDescriptorType = LIBUSB_DT_ENDPOINT;
            e.bEndpointAddress = ep.address;
            e.bmAttributes = ep.type;
            // The packet size comes from the endpoint's transfer type alone, interrupt or bulk.
            e.wMaxPacketSize = ep.type == tamor::fakeusb::kTransferInterrupt
                                   ? tamor::fakeusb::kInterruptPacketSize
                                   : tamor::fakeusb::kBulkPacketSize;
            h->endpoints.push_back(e);
        }
        h->altsetting.bLength = LIBUSB_DT_INTERFACE_SIZE;
        h->altsetting.bDescriptorType = LIBUSB_DT_INTERFACE;
        h->altsetting.bInterfaceNumber = usb.interfaceNumber;
        h->altsetting.bNumEndpoints = static_cast<uint8_t>(h->endpoints.size());
        h->altsetting.bInterfaceClass = usb.interfaceClass;
        // The descriptor's pointers lead into the holder's own members, so they stay valid until
        // libusb_free_config_descriptor deletes the holder.
        h->altsetting.endpoint = h->endpoints.empty() ? nullptr : h->endpoints.data();
        h->interface.altsetting = &h->altsetting;
        h->interface.num_altsetting = 1;
        h->config.bNumInterfaces = 1;
        h->config.interface = &h->interface;
    }
    // config being the holder's first member makes the pointer handed out convertible back to the
    // holder when it is freed.
    static_assert(offsetof(ConfigHolder, config) == 0);
    *config = &h->config;
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_free_config_descriptor(struct libusb_config_descriptor* config) {
    // Only pointers from libusb_get_active_config_descriptor may be passed here, since it deletes
    // the ConfigHolder around them.
    delete reinterpret_cast<ConfigHolder*>(config);
}

// A handle holds a reference on its device, which libusb_close gives back, so the device outlives
// a freed device list.
int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** handle) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    if (!plugged(dev)) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (!dev->sim->usb.openable) {
        return LIBUSB_ERROR_ACCESS;
    }
    auto* h = new libusb_device_handle;
    h->dev = dev;
    ++dev->refs;
    ++b.counters.openHandles;
    *handle = h;
    return LIBUSB_SUCCESS;
}

libusb_device_handle* LIBUSB_CALL libusb_open_device_with_vid_pid(libusb_context* ctx,
                                                                  uint16_t vendor_id,
                                                                  uint16_t product_id) {
    libusb_device** list = nullptr;
    if (libusb_get_device_list(ctx, &list) < 0) {
        return nullptr;
    }
    libusb_device_handle* found = nullptr;
    for (libusb_device** d = list; *d != nullptr && found == nullptr; ++d) {
        const auto& usb = (*d)->sim->usb;
        // The first matching device that opens wins. A match that refuses to open, e.g. with
        // openable false, is skipped and the search goes on. Freeing the list with unref leaves
        // the opened device alive through the handle's reference.
        if (usb.vendorId == vendor_id && usb.productId == product_id &&
            libusb_open(*d, &found) != LIBUSB_SUCCESS) {
            found = nullptr;
        }
    }
    libusb_free_device_list(list, 1);
    return found;
}

void LIBUSB_CALL libusb_close(libusb_device_handle* handle) {
    if (handle == nullptr) {
        return;
    }
    libusb_device* dev = nullptr;
    {
        Bus& b = bus();
        std::lock_guard lock(b.mutex);
        // Closing a handle that still has a transfer in flight aborts the process.
        for (const auto& [t, st] : b.transfers) {
            if (st.inFlight && t->dev_handle == handle) {
                misuse("libusb_close with transfers in flight");
            }
        }
        --b.counters.openHandles;
        dev = handle->dev;
        delete handle;
    }
    // The reference is dropped after the lock is released, because libusb_unref_device takes the
    // bus mutex itself.
    libusb_unref_device(dev);
}

libusb_device* LIBUSB_CALL libusb_get_device(libusb_device_handle* handle) {
    return handle->dev;
}

int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle* handle, uint8_t desc_index,
                                                   unsigned char* data, int length) {
    std::lock_guard lock(bus().mutex);
    // Index 0 and a non-positive length are refused before the device is looked at.
    if (desc_index == 0 || length <= 0) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (!plugged(handle->dev)) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    const auto& usb = handle->dev->sim->usb;
    const std::string* text = nullptr;
    static const std::string maker = "qalo";
    switch (desc_index) {
        case kManufacturerIndex:
            text = &maker;
            break;
        case kProductIndex:
            text = usb.product.empty() ? nullptr : &usb.product;
            break;
        case kSerialIndex:
            text = usb.serial.empty() ? nullptr : &usb.serial;
            break;
        default:
            break;
    }
    if (text == nullptr) {
        return LIBUSB_ERROR_PIPE;  // the device stalls a request for a string it lacks
    }
    // Room is kept for the terminating zero, and the return value excludes it. E.g. length 5 and
    // an 8-character product string copy 4 characters and return 4.
    const auto n = std::min<std::size_t>(text->size(), static_cast<std::size_t>(length - 1));
    std::memcpy(data, text->data(), n);
    data[n] = 0;
    return static_cast<int>(n);
}

int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle* handle, int interface_number) {
    std::lock_guard lock(bus().mutex);
    if (!plugged(handle->dev)) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    // The kernel driver counts as attached until it is detached through this handle; the flag is
    // per handle, so a new handle sees it attached again.
    return handle->dev->sim->usb.kernelDriverActive && !handle->driverDetached ? 1 : 0;
}

int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle* handle, int interface_number) {
    std::lock_guard lock(bus().mutex);
    if (!plugged(handle->dev)) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (!handle->dev->sim->usb.kernelDriverActive || handle->driverDetached) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    handle->driverDetached = true;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* handle, int interface_number) {
    std::lock_guard lock(bus().mutex);
    if (interface_number < 0 || interface_number >= 32) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (!plugged(handle->dev)) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (handle->dev->sim->usb.kernelDriverActive && !handle->driverDetached) {
        return LIBUSB_ERROR_BUSY;
    }
    // Claims are a bit per interface number; the number is not checked against the identity's
    // interface.
    handle->claimed |= 1u << interface_number;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle* handle, int interface_number) {
    std::lock_guard lock(bus().mutex);
    // An unclaimed interface gives NOT_FOUND before plugging is checked, even on an unplugged
    // device.
    if (interface_number < 0 || interface_number >= 32 ||
        (handle->claimed & (1u << interface_number)) == 0) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    if (!plugged(handle->dev)) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    handle->claimed &= ~(1u << interface_number);
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_reset_device(libusb_device_handle* handle) {
    std::lock_guard lock(bus().mutex);
    // A reset leaves every pipe and halt as it was; it only reports NOT_FOUND for an unplugged
    // device.
    return plugged(handle->dev) ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}

unsigned char* LIBUSB_CALL libusb_dev_mem_alloc(libusb_device_handle*, size_t) {
    // A null result tells the caller to use its own memory for transfer buffers.
    return nullptr;  // no device memory on this platform
}

int LIBUSB_CALL libusb_dev_mem_free(libusb_device_handle*, unsigned char*, size_t) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

struct libusb_transfer* LIBUSB_CALL libusb_alloc_transfer(int iso_packets) {
    if (iso_packets < 0) {
        return nullptr;
    }
    const std::size_t size = sizeof(libusb_transfer) + sizeof(libusb_iso_packet_descriptor) *
                                                           static_cast<std::size_t>(iso_packets);
    // calloc leaves every field zero, and registering the transfer with the bus is what lets
    // submit, cancel and free recognise it.
    auto* t = static_cast<libusb_transfer*>(std::calloc(1, size));
    if (t == nullptr) {
        return nullptr;
    }
    t->num_iso_packets = iso_packets;
    std::lock_guard lock(bus().mutex);
    bus().transfers[t] = {};
    return t;
}

void LIBUSB_CALL libusb_free_transfer(struct libusb_transfer* transfer) {
    if (transfer == nullptr) {
        return;
    }
    {
        std::lock_guard lock(bus().mutex);
        auto it = bus().transfers.find(transfer);
        if (it == bus().transfers.end()) {
            misuse("libusb_free_transfer of an unknown transfer");
        }
        if (it->second.inFlight) {
            misuse("libusb_free_transfer while the transfer is in flight");
        }
        bus().transfers.erase(it);
    }
    // The buffer is released with std::free, so one marked FREE_BUFFER must come from malloc or
    // calloc.
    if ((transfer->flags & LIBUSB_TRANSFER_FREE_BUFFER) != 0) {
        std::free(transfer->buffer);
    }
    std::free(transfer);
}

int LIBUSB_CALL libusb_submit_transfer(struct libusb_transfer* transfer) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    auto it = b.transfers.find(transfer);
    if (it == b.transfers.end()) {
        misuse("libusb_submit_transfer of an unknown transfer");
    }
    // submitCalls counts every submission of a known transfer, including those refused below.
    ++b.counters.submitCalls;
    if (it->second.inFlight) {
        return LIBUSB_ERROR_BUSY;
    }
    libusb_device_handle* h = transfer->dev_handle;
    if (h == nullptr || transfer->length < 0 ||
        (transfer->buffer == nullptr && transfer->length > 0)) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (!plugged(h->dev)) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    const EndpointSpec* ep = findEndpoint(*h->dev->sim, transfer->endpoint);
    // The endpoint must exist on the device, and its being an interrupt endpoint must match the
    // transfer's type, otherwise NOT_FOUND.
    if (ep == nullptr || (ep->type == tamor::fakeusb::kTransferInterrupt) !=
                             (transfer->type == LIBUSB_TRANSFER_TYPE_INTERRUPT)) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    // The deadline is bus time: e.g. at clock 500 a 5000 ms timeout times out at 5500; a timeout
    // of 0 means no deadline.
    it->second = {h->dev->ctx, true, false,
                  transfer->timeout == 0 ? 0 : b.clockMs + transfer->timeout};
    transfer->actual_length = 0;
    h->dev->ctx->inFlight.push_back(transfer);
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_cancel_transfer(struct libusb_transfer* transfer) {
    std::lock_guard lock(bus().mutex);
    auto it = bus().transfers.find(transfer);
    if (it == bus().transfers.end() || !it->second.inFlight || it->second.cancelRequested) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    // Cancelling only marks the transfer; the next event-handling round ends it as CANCELLED, and
    // a second cancel before then gives NOT_FOUND.
    it->second.cancelRequested = true;
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_interrupt_event_handler(libusb_context*) {}

int LIBUSB_CALL libusb_handle_events(libusb_context* ctx) {
    if (ctx == nullptr) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // One round that may move the clock up to kHandleEventsLimitMs when nothing completes.
    processEvents(ctx, kHandleEventsLimitMs);
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context* ctx, struct timeval* tv,
                                                       int* completed) {
    if (ctx == nullptr || tv == nullptr) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // A completed flag already set returns at once, without an event-handling round.
    if (completed != nullptr && *completed != 0) {
        return LIBUSB_SUCCESS;
    }
    // The time-out is cut to whole milliseconds, and 0 becomes 1 so the clock can still move: e.g.
    // 500 microseconds gives 0, then 1.
    const uint64_t ms =
        static_cast<uint64_t>(tv->tv_sec) * 1000 + static_cast<uint64_t>(tv->tv_usec) / 1000;
    processEvents(ctx, std::max<uint64_t>(ms, 1));
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* handle, uint8_t request_type,
                                        uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                        unsigned char* data, uint16_t wLength,
                                        unsigned int timeout) {
    // A synchronous request runs event handling while it waits. Only GET_STATUS of an endpoint
    // (request type 0x82: device to host, standard, endpoint) is answered.
    processEvents(handle->dev->ctx, 0);
    // Event handling runs before the lock is taken, because processEvents takes the bus mutex
    // itself.
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    SimDevice& d = *handle->dev->sim;
    if (!d.function.plugged()) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    const bool getEndpointStatus =
        request_type == 0x82 && bRequest == LIBUSB_REQUEST_GET_STATUS && wValue == 0;
    if (!getEndpointStatus) {
        return LIBUSB_ERROR_PIPE;  // the simulated device answers nothing else
    }
    ++b.counters.getStatusCalls;
    // Scripted GET_STATUS failures are used up before the buffer is checked, and every such
    // request is counted.
    if (d.getStatusFailures > 0) {
        --d.getStatusFailures;
        return d.getStatusError;
    }
    if (wLength < 2 || data == nullptr) {
        return LIBUSB_ERROR_OVERFLOW;
    }
    const uint8_t ep = static_cast<uint8_t>(wIndex);
    bool halted = false;
    // Endpoint 0 always reads as not halted; every OUT endpoint shares the function's single OUT
    // halt flag, and an IN endpoint that is not an interrupt endpoint reads the bulk-IN pipe.
    if (ep != 0) {
        if ((ep & LIBUSB_ENDPOINT_IN) == 0) {
            halted = d.function.outHalted();
        } else {
            const EndpointSpec* spec = findEndpoint(d, ep);
            halted = spec != nullptr && spec->type == tamor::fakeusb::kTransferInterrupt
                         ? d.function.interruptIn().halted()
                         : d.function.bulkIn().halted();
        }
    }
    // Two status bytes, with bit 0 of the first set while the endpoint is halted.
    data[0] = halted ? 1 : 0;
    data[1] = 0;
    return 2;
}

int LIBUSB_CALL libusb_clear_halt(libusb_device_handle* handle, unsigned char endpoint) {
    processEvents(handle->dev->ctx, 0);
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    // clearHaltCalls counts every call, also those that fail.
    ++b.counters.clearHaltCalls;
    SimDevice& d = *handle->dev->sim;
    if (!d.function.plugged()) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    const EndpointSpec* spec = findEndpoint(d, endpoint);
    if (spec == nullptr) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    // A known OUT endpoint clears the function's OUT halt; an IN endpoint clears the interrupt or
    // bulk pipe according to its type.
    if ((endpoint & LIBUSB_ENDPOINT_IN) == 0) {
        d.function.clearOutHalt();
    } else if (spec->type == tamor::fakeusb::kTransferInterrupt) {
        d.function.interruptIn().clearHalt();
    } else {
        d.function.bulkIn().clearHalt();
    }
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* handle, unsigned char endpoint,
                                     unsigned char* data, int length, int* actual_length,
                                     unsigned int timeout) {
    libusb_transfer* t = libusb_alloc_transfer(0);
    if (t == nullptr) {
        return LIBUSB_ERROR_NO_MEM;
    }
    int finished = 0;
    // The callback marks completion through user_data, which points at the local finished flag.
    libusb_fill_bulk_transfer(
        t, handle, endpoint, data, length,
        [](libusb_transfer* done) { *static_cast<int*>(done->user_data) = 1; }, &finished, timeout);
    int rc = libusb_submit_transfer(t);
    if (rc != LIBUSB_SUCCESS) {
        libusb_free_transfer(t);
        return rc;
    }
    // Each round can move the clock at most kHandleEventsLimitMs. E.g. from clock 0 a 300000 ms
    // time-out takes five rounds: 60000, 120000 and so on up to the deadline.
    while (finished == 0) {
        processEvents(handle->dev->ctx, kHandleEventsLimitMs);
    }
    if (actual_length != nullptr) {
        *actual_length = t->actual_length;
    }
    // Transfer statuses map to libusb error codes; CANCELLED and any scripted status outside those
    // listed become LIBUSB_ERROR_IO.
    switch (statusOf(t)) {
        case LIBUSB_TRANSFER_COMPLETED:
            rc = LIBUSB_SUCCESS;
            break;
        case LIBUSB_TRANSFER_TIMED_OUT:
            rc = LIBUSB_ERROR_TIMEOUT;
            break;
        case LIBUSB_TRANSFER_STALL:
            rc = LIBUSB_ERROR_PIPE;
            break;
        case LIBUSB_TRANSFER_OVERFLOW:
            rc = LIBUSB_ERROR_OVERFLOW;
            break;
        case LIBUSB_TRANSFER_NO_DEVICE:
            rc = LIBUSB_ERROR_NO_DEVICE;
            break;
        default:
            rc = LIBUSB_ERROR_IO;
            break;
    }
    libusb_free_transfer(t);
    return rc;
}

}  // extern "C"
