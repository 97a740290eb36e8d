// Loads libOv_PTP_USB.so as a host does, with a simulated camera plugged into the stand-in USB
// bus: enumerates, connects, takes a capture and a few live-view frames, and prints what it got.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testpeers/adaptor_host/AdaptorHost.h"
#include "testpeers/camera_model/camera_model.h"
#include "testpeers/fake_libusb/fake_usb_control.h"

namespace {

using namespace qalo_mandek;
namespace camsim = tamor::camsim;
namespace fakeusb = tamor::fakeusb;

constexpr uint16_t kMakerVendorId = 0xFAD0;
constexpr uint32_t kCapturedImage = 0xFFFFC001;
constexpr uint32_t kShutterCommand = 0xD2C1;

// Byte i holds (i * 7 + seed) mod 256; with seed 1, byte 2 is 15. size must be at least 2 for the
// two header bytes.
std::vector<uint8_t> frame(std::size_t size, uint8_t seed) {
    std::vector<uint8_t> b(size);
    b[0] = 0xFF;
    b[1] = 0xD8;  // starts like a JPEG
    for (std::size_t i = 2; i < size; ++i) {
        b[i] = static_cast<uint8_t>(i * 7 + seed);
    }
    return b;
}

uint32_t checksum(const uint8_t* data, std::size_t size) {
    uint32_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // A running hash modulo 2^32; the bytes {1, 2} give 1 after the first step and 1 * 31 + 2
        // = 33 after the second.
        sum = sum * 31 + data[i];
    }
    return sum;
}

void onEvent(void*, uint16_t code, uint32_t p1, uint32_t p2, uint32_t p3) {
    std::printf("  event 0x%04X (0x%X, 0x%X, 0x%X)\n", code, p1, p2, p3);
}

}  // namespace

int main() {
    camsim::CameraIdentity identity;
    identity.model = "QX-1";
    identity.serialNumber = "DEMO-0001";
    auto camera = std::make_shared<camsim::CameraModel>(identity);
    fakeusb::UsbIdentity usb;
    usb.vendorId = kMakerVendorId;
    usb.productId = 0x0101;
    // Plugged in before the adaptor is loaded, so the first enumeration finds it.
    fakeusb::plugCamera(camera, usb);
    // The shutter command leaves a 2 MiB image behind and announces it.
    camsim::ObjectInfoFields info;
    info.filename = "DSC00001.JPG";
    // 2u << 20 is 2,097,152 bytes.
    camera->putObject(kCapturedImage, {info, camsim::SharedBytes(frame(2u << 20, 1))});
    camera->queueEventOnOperation(camsim::op::SendCommand,
                                  {camsim::evt::CaptureComplete, 1, {kCapturedImage}});

    std::string error;
    auto adaptor = adaptor_host::AdaptorLibrary::Load(OV_PTP_USB_PATH, &error);
    if (!adaptor) {
        std::fprintf(stderr, "cannot load the adaptor: %s\n", error.c_str());
        return 1;
    }
    adaptor->Init();
    char name[64], type[16];
    adaptor->GetAdaptorName(name, sizeof name);
    adaptor->GetConnectionTypeName(type, sizeof type);
    std::printf("adaptor %s (%s)\n", name, type);

    CameraObjectInfo* list = nullptr;
    // The loop and the Connect call below read list, so list is released only after Connect.
    const int32_t count = adaptor->EnumCameraObjects(&list, 1, 0);
    std::printf("%d camera(s)\n", count);
    for (int32_t i = 0; i < count; ++i) {
        std::printf("  %s, serial %s, product ID 0x%04X\n", list[i].Model,
                    reinterpret_cast<const char*>(list[i].IdMemory), list[i].UsbPid);
    }
    if (count < 1) {
        return 1;
    }
    MdCoreInfo core{nullptr, 0, {}};
    ConnectionInfo connectionInfo{};
    ConnectionInfo* infoPtr = &connectionInfo;
    // The adaptor gets the address of infoPtr; connectionInfo.Result is printed when Connect
    // returns null.
    IDeviceConnection* connection = adaptor->Connect(&list[0], &core, &infoPtr, 0);
    adaptor->ReleaseEnum(list, static_cast<uint32_t>(count));
    if (connection == nullptr) {
        std::printf("Connect failed: 0x%04X\n", connectionInfo.Result);
        return 1;
    }
    uint32_t proxy = 0;
    connection->RefProxyVersion(proxy);
    std::printf("connected: protocol version %u, vendor code version %u\n", proxy,
                connection->RefVenderCodeVersion());
    connection->SetEventHandler(nullptr, onEvent);

    uint32_t params[1] = {kShutterCommand};
    // The value printed is the command's return code.
    std::printf("capture: 0x%04X\n", connection->SendCommond(params, 1, MdDataType_UInt16, 2));
    ImageInfo imageInfo{};
    ImageInfo* imageInfoPtr = &imageInfo;
    connection->GetImageInfo(&imageInfoPtr);
    std::printf("  image %s, %u bytes, format 0x%04X\n", imageInfo.FileName,
                imageInfo.CompressedSize, imageInfo.ObjectFormat);
    // The buffer is sized from the CompressedSize that GetImageInfo reported, 2 MiB for the object
    // stored above.
    ImageDataBlock image{0,
                         imageInfo.CompressedSize,
                         static_cast<uint8_t*>(std::malloc(imageInfo.CompressedSize)),
                         0,
                         {}};
    const MdError got = connection->GetImage(&image);
    std::printf("  GetImage 0x%04X: %u bytes, checksum %08X\n", got, image.PTPRecvLength,
                checksum(image.Data, image.PTPRecvLength));
    std::free(image.Data);

    for (int i = 0; i < 3; ++i) {
        // Frames of 40000, 41000 and 42000 bytes, each with a different seed, so each read can be
        // told apart.
        camera->setLiveView(frame(40000 + 1000 * i, static_cast<uint8_t>(i)));
        // The reported size plus 4096 bytes of room; the first frame gets a 44096-byte buffer.
        const uint32_t size = connection->GetLiveViewImageSize() + 4096;
        ImageDataBlock live{0, size, static_cast<uint8_t*>(std::malloc(size)), 0, {}};
        const MdError rc = connection->GetLiveViewImage(&live);
        // The first two bytes should be FF D8, the header that frame writes.
        std::printf("live view %d: 0x%04X, %u bytes, starts %02X %02X\n", i + 1, rc,
                    live.PTPRecvLength, live.Data[0], live.Data[1]);
        std::free(live.Data);
    }
    // The connection is released before the adaptor that made it.
    adaptor->ReleaseConnection(&connection);
    adaptor->Release();
    std::printf("released\n");
    return 0;
}
