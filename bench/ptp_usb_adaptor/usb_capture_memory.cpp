// Peak resident memory while the host takes a captured image through the USB adaptor, counted
// in copies of the image. The baseline, measured the same way, is one plain copy of the image
// into a fresh buffer. The camera's own copy exists before the measurement starts.
//
// Usage: usb_capture_memory [MiB]   (default 64)

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "testpeers/adaptor_host/AdaptorHost.h"
#include "testpeers/camera_model/camera_model.h"
#include "testpeers/fake_libusb/fake_usb_control.h"

namespace {

namespace camsim = tamor::camsim;
namespace fakeusb = tamor::fakeusb;

// Returns the number after "field:" in /proc/self/status, which is in KiB for the fields used
// here, or -1 when no line has that prefix.
long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
        }
    }
    return -1;
}

// Peak growth of the resident set while work runs, in bytes.
double PeakGrowth(const std::function<void()>& work) {
    // Writing 5 resets VmHWM to the current resident size, so the later peak covers only work.
    std::ofstream("/proc/self/clear_refs") << "5";  // restart the high-water mark here
    const long before = StatusKiB("VmRSS");
    work();
    // Peak minus the resident size before, in bytes: 100000 KiB before and 165536 KiB peak give
    // 65536 KiB, which is 67108864 bytes, one copy of a 64 MiB image.
    return (StatusKiB("VmHWM") - before) * 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric argument makes atoi return 0.
    const uint32_t mib = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 64;
    const uint32_t size = mib * 1024 * 1024;

    auto model = std::make_shared<camsim::CameraModel>(camsim::CameraIdentity{});
    {
        // The local image is moved into the model inside this scope, so only the model's copy
        // remains when measuring starts.
        std::vector<uint8_t> image(size);
        for (uint32_t i = 0; i < size; ++i) {
            image[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
        }
        camsim::StoredObject object;
        object.info.filename = "IMG_0001.JPG";
        object.data = camsim::SharedBytes(std::move(image));
        model->putObject(camsim::handle::CapturedImage, std::move(object));
    }
    fakeusb::UsbIdentity usb;
    usb.vendorId = 0xFAD0;
    usb.productId = 0x0100;
    fakeusb::plugCamera(model, usb);

    const double baseline = PeakGrowth([&] {
        const auto source = model->objectData(camsim::handle::CapturedImage);
        // malloc and memcpy touch every page of the copy, so the growth is one full copy.
        auto* copy = static_cast<uint8_t*>(std::malloc(size));
        std::memcpy(copy, source->data(), size);
        std::free(copy);
    });

    std::string error;
    auto adaptor = adaptor_host::AdaptorLibrary::Load(USB_ADAPTOR_PATH, &error);
    // Without the adaptor library the run stops with exit code 1 before any transfer.
    if (adaptor == nullptr) {
        std::fprintf(stderr, "cannot load the adaptor: %s\n", error.c_str());
        return 1;
    }
    double getImage = 0, imageAndInfo = 0;
    bool exact = false;
    adaptor_host::CoreHost core;
    adaptor_host::SessionPlan plan;
    // Both measurements run inside one session, against the same connection.
    plan.operations = [&](qalo_mandek::IDeviceConnection& connection) {
        const auto expected = model->objectData(camsim::handle::CapturedImage);
        getImage = PeakGrowth([&] {
            // The caller allocates and frees this buffer, sized exactly to the image.
            qalo_mandek::ImageDataBlock block{
                0, size, static_cast<uint8_t*>(std::malloc(size)), 0, {}};
            exact = connection.GetImage(&block) == 0 &&
                    std::memcmp(block.Data, expected->data(), size) == 0;
            std::free(block.Data);
        });
        imageAndInfo = PeakGrowth([&] {
            // This block is allocated 4096 bytes larger than the image and released through the
            // connection, not freed here.
            auto* block = new qalo_mandek::ImageDataBlock{0, size + 4096, nullptr, 0, {}};
            block->Data = static_cast<uint8_t*>(std::malloc(block->Size));
            qalo_mandek::ImageInfo info{};
            qalo_mandek::ImageInfo* pointer = &info;
            // Passing needs this call to succeed, the block's Size to come back equal to the image
            // size, and the bytes to match; the earlier result is kept through exact.
            exact = exact && connection.GetImageAndInfo(block, &pointer) == 0 &&
                    block->Size == size && std::memcmp(block->Data, expected->data(), size) == 0;
            connection.ReleaseImageMemoryBlock(block);
        });
    };
    const auto report = adaptor_host::RunSession(*adaptor, core, plan);
    // An unconnected session or any byte mismatch ends the run with exit code 1, and no figures
    // are printed.
    if (!report.connected || !exact) {
        std::fprintf(stderr, "transfer failed (connected=%d exact=%d)\n", report.connected, exact);
        return 1;
    }
    std::printf("image %u MiB\n", mib);
    // Copies are growth divided by the image size; the last figure is growth relative to the
    // baseline.
    std::printf("baseline: one plain copy        %7.1f MiB peak growth = %.2f copies\n",
                baseline / 1048576, baseline / size);
    std::printf(
        "GetImage through the adaptor    %7.1f MiB peak growth = %.2f copies (%.2fx baseline)\n",
        getImage / 1048576, getImage / size, getImage / baseline);
    std::printf(
        "GetImageAndInfo through adaptor %7.1f MiB peak growth = %.2f copies (%.2fx baseline)\n",
        imageAndInfo / 1048576, imageAndInfo / size, imageAndInfo / baseline);
    return 0;
}
