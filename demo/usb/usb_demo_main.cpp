// A camera-control host in miniature: loads the USB adaptor plug-in by path, enumerates, connects,
// takes a capture and a few live-view frames, and prints what it got. The camera is simulated on
// the stand-in libusb inside this process; the plug-in finds it by loading "libusb-1.0.so".
//
// Usage: usb_adaptor_demo [adaptor path]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "testpeers/adaptor_host/AdaptorHost.h"
#include "testpeers/camera_model/camera_model.h"
#include "testpeers/fake_libusb/fake_usb_control.h"

namespace {

namespace camsim = tamor::camsim;
namespace fakeusb = tamor::fakeusb;
using namespace qalo_mandek;

// Vendor ID given to the simulated USB device below.
constexpr uint16_t kMakerVendorId = 0xFAD0;
constexpr uint32_t kShutterProperty = 0xD2C1;

// Deterministic test bytes: byte i is the low 8 bits of i*131 + seed*17 + i/1024, so with seed 1
// byte 2 is 279 mod 256 = 23. The size must be at least 2, since the last two bytes are
// overwritten.
std::vector<uint8_t> Frame(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 131 + seed * 17 + (i >> 10));
    }
    // A JPEG's start and end markers, so the frames look like what a camera sends.
    bytes[0] = 0xFF, bytes[1] = 0xD8, bytes[size - 2] = 0xFF, bytes[size - 1] = 0xD9;
    return bytes;
}

// Each byte is mixed in by xor, then multiplication, so the result depends on the bytes' order as
// well as their values.
uint32_t Checksum(const uint8_t* data, size_t size) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) {
        hash = (hash ^ data[i]) * 16777619u;
    }
    return hash;
}

// Registered as the connection's event handler; the user pointer is unused.
void PrintEvent(void*, uint16_t code, uint32_t p1, uint32_t p2, uint32_t p3) {
    std::printf("  event 0x%04X (%u, %u, %u) during a transfer\n", code, p1, p2, p3);
}

}  // namespace

int main(int argc, char** argv) {
    // Without an argument, the adaptor path fixed at build time.
    const std::string path = argc > 1 ? argv[1] : USB_ADAPTOR_PATH;

    // The camera: one captured image waiting, a live view, and the capture-complete event that
    // the shutter command raises.
    camsim::CameraIdentity identity;
    identity.model = "QX-1";
    identity.serialNumber = "DEMO-0001";
    // Held by shared_ptr because plugCamera takes it as one.
    auto camera = std::make_shared<camsim::CameraModel>(identity);
    const std::vector<uint8_t> image = Frame(3 * 1024 * 1024 + 123, 1);
    camsim::StoredObject captured;
    captured.info.filename = "DSC00001.JPG";
    captured.data = camsim::SharedBytes(image);
    // The stored bytes are what GetImage has to return exactly.
    camera->putObject(camsim::handle::CapturedImage, captured);
    // A SendCommand operation raises the capture-complete event, so the shutter command below can
    // reach PrintEvent.
    camera->queueEventOnOperation(camsim::op::SendCommand,
                                  camsim::Event{camsim::evt::CaptureComplete, 1, {1}});
    fakeusb::UsbIdentity usb;
    usb.vendorId = kMakerVendorId;
    usb.productId = 0x0100;
    // Plugged in before the adaptor enumerates, so the camera is there to be found.
    fakeusb::plugCamera(camera, usb);

    std::string error;
    auto adaptor = adaptor_host::AdaptorLibrary::Load(path, &error);
    if (adaptor == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    char name[64], type[64];
    adaptor->Init();
    adaptor->GetAdaptorName(name, sizeof name);
    adaptor->GetConnectionTypeName(type, sizeof type);
    std::printf("adaptor %s over %s loaded from %s\n", name, type, path.c_str());

    CameraObjectInfo* list = nullptr;
    const int32_t count = adaptor->EnumCameraObjects(&list, 1, 0);
    std::printf("enumerated %d camera(s)\n", count);
    for (int32_t i = 0; i < count; ++i) {
        // The serial comes from IdMemory with IdSize as the precision, since it need not end in a
        // zero byte.
        std::printf("  %s, product 0x%04X, serial %.*s\n", list[i].Model, list[i].UsbPid,
                    static_cast<int>(list[i].IdSize), reinterpret_cast<char*>(list[i].IdMemory));
    }
    if (count < 1) {
        return 1;
    }

    adaptor_host::CoreHost core;
    MdCoreInfo coreInfo{&core, 0, {}};
    ConnectionInfo info{};
    ConnectionInfo* infoPointer = &info;
    // Only the first camera is used; on failure info.Result holds the code.
    IDeviceConnection* connection = adaptor->Connect(&list[0], &coreInfo, &infoPointer, 0);
    if (connection == nullptr) {
        std::printf("Connect failed: 0x%04X\n", info.Result);
        return 1;
    }
    uint32_t protocolVersion = 0;
    connection->RefProxyVersion(protocolVersion);
    std::printf("connected: protocol version %u, vendor code version %u\n", protocolVersion,
                connection->RefVenderCodeVersion());
    // Set before any transfer, so events raised during the capture are printed.
    connection->SetEventHandler(nullptr, PrintEvent);

    int status = 0;
    uint32_t shutter[] = {kShutterProperty};
    std::printf("capture: shutter command -> 0x%04X\n",
                connection->SendCommond(shutter, 1, MdDataType_UInt16, 2));
    ImageInfo imageInfo{};
    ImageInfo* imageInfoPointer = &imageInfo;
    connection->GetImageInfo(&imageInfoPointer);
    // Offset 0 and the reported size; Data is allocated on the next line and PTPRecvLength is
    // filled by GetImage.
    ImageDataBlock block{0, imageInfo.CompressedSize, nullptr, 0, {}};
    block.Data = static_cast<uint8_t*>(std::malloc(block.Size));
    const uint32_t result = connection->GetImage(&block);
    // Exact only on success with the stored size and identical bytes.
    const bool exact = result == 0 && block.PTPRecvLength == image.size() &&
                       std::memcmp(block.Data, image.data(), image.size()) == 0;
    std::printf("  %s, %u bytes, checksum %08X, %s\n", imageInfo.FileName, block.PTPRecvLength,
                Checksum(block.Data, block.PTPRecvLength),
                exact ? "as the camera sent it" : "WRONG");
    // status collects every check, so any mismatch makes the exit code 1.
    status |= exact ? 0 : 1;
    std::free(block.Data);

    for (uint32_t frame = 1; frame <= 3; ++frame) {
        // Frames of 41000, 42000 and 43000 bytes with seeds 101 to 103, each set on the camera
        // just before its read into a 64 KiB buffer larger than all of them.
        const std::vector<uint8_t> sent = Frame(40000 + frame * 1000, 100 + frame);
        camera->setLiveView(sent);
        ImageDataBlock live{0, 64 * 1024, static_cast<uint8_t*>(std::malloc(64 * 1024)), 0, {}};
        const uint32_t liveResult = connection->GetLiveViewImage(&live);
        const bool same = liveResult == 0 && live.PTPRecvLength == sent.size() &&
                          std::memcmp(live.Data, sent.data(), sent.size()) == 0;
        std::printf("live view frame %u: 0x%04X, %u bytes, checksum %08X, %s\n", frame, liveResult,
                    live.PTPRecvLength, Checksum(live.Data, live.PTPRecvLength),
                    same ? "as the camera sent it" : "WRONG");
        status |= same ? 0 : 1;
        std::free(live.Data);
    }

    // ReleaseConnection takes the address of the pointer; its result is printed, not checked.
    std::printf("ReleaseConnection -> %d\n", adaptor->ReleaseConnection(&connection));
    adaptor->ReleaseEnum(list, static_cast<uint32_t>(count));
    adaptor->Release();
    return status;
}
