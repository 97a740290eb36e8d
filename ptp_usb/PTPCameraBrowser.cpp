/*
 * Enumerates USB devices through a libusb-1.0 loaded at run time and keeps those of the camera
 * maker whose first interface is still-image, as PTPCamera objects. The constructor opens the
 * library and resolves every function in BROWSER_FUNCTIONS into Functions. If any symbol is
 * missing, the library is closed again, so ready() holds only with all of them present.
 * FindUSBDeviceList walks the devices, builds a USB_DEVICE from each one's descriptors and closes
 * the library when done, so a second walk on the same browser finds it not ready.
 * BrowserConnectedDevices runs that walk and filters its result by interface class.
 */
#include "ptp_usb/PTPCameraBrowser.h"

#include <dlfcn.h>

#include <string>

using qalo_mandek::MdLog_Error;
using qalo_mandek::MdLog_Info;

// One list drives three expansions: the fields, their dlsym loading and the presence check. A
// function added here is covered by all three.
#define BROWSER_FUNCTIONS(X)               \
    X(libusb_init)                         \
    X(libusb_get_device_list)              \
    X(libusb_get_device_descriptor)        \
    X(libusb_get_active_config_descriptor) \
    X(libusb_free_config_descriptor)       \
    X(libusb_free_device_list)             \
    X(libusb_exit)

struct PTPCameraBrowser::Functions {
// Each field takes the pointer type of the libusb function of the same name, so calls through it
// keep that function's signature.
#define BROWSER_FUNCTION_FIELD(name) decltype(&::name) name = nullptr;
    BROWSER_FUNCTIONS(BROWSER_FUNCTION_FIELD)
#undef BROWSER_FUNCTION_FIELD
};

namespace {

constexpr uint8_t kEndpointIn = 0x80;
// Per the USB endpoint descriptor, bit 7 of the address marks an IN endpoint, and the low two bits
// of bmAttributes give the transfer type.
constexpr uint8_t kTypeMask = 0x03, kTypeBulk = 2, kTypeInterrupt = 3;

// Class, interface number and endpoints of alternate setting 0 of the first interface; fields
// without a source stay 0.
void describeInterface(const libusb_config_descriptor& config, USB_DEVICE& out) {
    if (config.bNumInterfaces == 0 || config.interface == nullptr) {
        return;
    }
    // Only the first interface and its first alternate setting are examined.
    const libusb_interface& iface = config.interface[0];
    if (iface.num_altsetting <= 0 || iface.altsetting == nullptr) {
        return;
    }
    const libusb_interface_descriptor& alt = iface.altsetting[0];
    out.InterfaceClass = alt.bInterfaceClass;
    out.InterfaceNumber = alt.bInterfaceNumber;
    if (alt.endpoint == nullptr) {
        return;
    }
    // A later endpoint of the same kind overwrites an earlier one: bulk IN endpoints 0x81 then
    // 0x83 leave 0x83. Control and isochronous endpoints are ignored.
    for (uint8_t i = 0; i < alt.bNumEndpoints; ++i) {
        const libusb_endpoint_descriptor& ep = alt.endpoint[i];
        const uint8_t type = ep.bmAttributes & kTypeMask;
        const bool in = (ep.bEndpointAddress & kEndpointIn) != 0;
        if (type == kTypeBulk && in) {
            out.BulkInEndpoint = ep.bEndpointAddress;
        } else if (type == kTypeBulk) {
            out.BulkOutEndpoint = ep.bEndpointAddress;
        } else if (type == kTypeInterrupt && in) {
            out.InterruptInEndpoint = ep.bEndpointAddress;
        }
    }
}

}  // namespace

PTPCameraBrowser::PTPCameraBrowser() : fn_(std::make_unique<Functions>()) {
    const std::string name = "libusb-1.0.so";
    // If dlopen fails, library_ stays null, no symbols are loaded and ready() reports false.
    library_ = dlopen(name.c_str(), RTLD_LAZY | RTLD_GLOBAL);
    if (library_ != nullptr) {
        LoadFunctions();
    }
}

PTPCameraBrowser::~PTPCameraBrowser() {
    closeLibrary();
}

void PTPCameraBrowser::LoadFunctions() {
#define BROWSER_FUNCTION_LOAD(name) \
    fn_->name = reinterpret_cast<decltype(&::name)>(dlsym(library_, #name));
    BROWSER_FUNCTIONS(BROWSER_FUNCTION_LOAD)
#undef BROWSER_FUNCTION_LOAD
    if (!ready()) {
        // A partly resolved set is not kept; the null handle makes ready() false from here on.
        closeLibrary();
    }
}

bool PTPCameraBrowser::ready() const {
    bool all = library_ != nullptr;
#define BROWSER_FUNCTION_PRESENT(name) all = all && fn_->name != nullptr;
    BROWSER_FUNCTIONS(BROWSER_FUNCTION_PRESENT)
#undef BROWSER_FUNCTION_PRESENT
    return all;
}

void PTPCameraBrowser::closeLibrary() {
    if (library_ != nullptr) {
        dlclose(library_);
        library_ = nullptr;
    }
}

std::unique_ptr<PTPCameraBrowser::DeviceList> PTPCameraBrowser::FindUSBDeviceList(
    qalo_mandek::MdLogUtil& logger) {
    if (!ready()) {
        logger.OutputMdLogFile(MdLog_Error, "libusb: libusb is not ready.");
        return nullptr;
    }
    auto list = std::make_unique<DeviceList>();
    bool failed = false;
    libusb_context* context = nullptr;
    if (fn_->libusb_init(&context) != 0) {
        context = nullptr;
        logger.OutputMdLogFile(MdLog_Error, "libusb: Failed to init libusb.");
        failed = true;
    } else {
        libusb_device** devices = nullptr;
        const ssize_t count = fn_->libusb_get_device_list(context, &devices);
        if (count < 0) {
            logger.OutputMdLogFile(MdLog_Error, "libusb: Failed to get device list.");
            failed = true;
        } else {
            for (ssize_t i = 0; i < count; ++i) {
                logger.OutputMdLogFile(MdLog_Info, "libusb: Find device.");
                libusb_device_descriptor desc{};
                if (fn_->libusb_get_device_descriptor(devices[i], &desc) != 0) {
                    logger.OutputMdLogFile(MdLog_Error, "libusb: Failed to get device descriptor.");
                    continue;
                }
                // Devices of any other vendor are skipped before their configuration is read.
                if (desc.idVendor != kCameraMakerVendorId) {
                    continue;
                }
                logger.OutputMdLogFile(MdLog_Info, "libusb: It's a qalo device.");
                libusb_config_descriptor* config = nullptr;
                if (fn_->libusb_get_active_config_descriptor(devices[i], &config) != 0 ||
                    config == nullptr) {
                    logger.OutputMdLogFile(MdLog_Error, "libusb: Failed to get device config.");
                    continue;
                }
                // The five zeros are filled by describeInterface where the first interface
                // provides them.
                USB_DEVICE record{
                    desc.idVendor, desc.idProduct, desc.iSerialNumber, desc.iProduct, 0, 0, 0, 0, 0,
                    devices[i]};
                describeInterface(*config, record);
                fn_->libusb_free_config_descriptor(config);
                USBDevice candidate(record, nullptr);
                // A device lacking either text is dropped even though its descriptors were read.
                if (!candidate.idText().empty() && !candidate.nameText().empty()) {
                    logger.OutputMdLogFile(MdLog_Info, "libusb: Add the device list: %4x & %4x",
                                           candidate.vendorId(), candidate.productId());
                    list->push_back(std::make_unique<USBDevice>(candidate));
                }
            }
            fn_->libusb_free_device_list(devices, 1);
        }
        fn_->libusb_exit(context);
    }
    // Reached on every path past the ready check, so each browser gets exactly one walk.
    closeLibrary();
    // An init or list failure and an empty result both return null.
    if (failed || list->empty()) {
        return nullptr;
    }
    return list;
}

std::unique_ptr<PTPCameraBrowser::CameraList> PTPCameraBrowser::BrowserConnectedDevices(
    uint32_t logMask) {
    // A logger is built for this call only, from the caller's mask.
    qalo_mandek::MdLogUtil logger(0, logMask);
    std::unique_ptr<DeviceList> devices = FindUSBDeviceList(logger);
    auto cameras = std::make_unique<CameraList>();
    if (devices) {
        for (const auto& device : *devices) {
            if (device->interfaceClass() == kStillImageClass) {
                cameras->push_back(std::make_unique<PTPCamera>(*device));
            }
        }
    }
    // Null instead of an empty list, matching FindUSBDeviceList.
    if (cameras->empty()) {
        return nullptr;
    }
    return cameras;
}
