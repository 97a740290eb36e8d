// A 64 MiB object read through the PTP transaction layer over the stand-in libusb, against the
// same bytes moved by one plain bulk transfer through the same stand-in (one memcpy inside it)
// and against a bare memcpy. The ratio of the first two is what our layers add.
#include <benchmark/benchmark.h>
#include <libusb-1.0/libusb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>


#include "ptp_usb/PTPCameraBrowser.h"
#include "ptp_usb/UsbPause.h"
#include "testpeers/fake_libusb/fake_usb_control.h"

namespace {

namespace fakeusb = tamor::fakeusb;
namespace camsim = tamor::camsim;

// 64 << 20 = 67108864 bytes, the object size in both USB benchmarks and the bare copy.
constexpr uint32_t kObjectSize = 64u << 20;
constexpr uint32_t kHandle = 7;

// Byte i is i * 31 modulo 256, so the sequence repeats every 256 bytes.
std::vector<uint8_t> pattern(std::size_t n) {
    std::vector<uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(i * 31);
    }
    return b;
}

// Memory touched once up front, so that page faults are not what is measured.
std::unique_ptr<uint8_t[], decltype(&std::free)> prefaulted(std::size_t n) {
    // Writing every byte after calloc touches each page before timing starts.
    std::unique_ptr<uint8_t[], decltype(&std::free)> p(static_cast<uint8_t*>(std::calloc(1, n)),
                                                       &std::free);
    std::memset(p.get(), 1, n);
    return p;
}

void BM_TransactionRead64MiB(benchmark::State& state) {
    // The pause hook is replaced with one that does nothing, so no pause in the transaction layer
    // adds to the time.
    SetUsbPauseForTest([](uint32_t) {});
    fakeusb::resetBus();
    auto model = std::make_shared<camsim::CameraModel>();
    camsim::ObjectInfoFields info;
    info.filename = "BIG.JPG";
    model->putObject(kHandle, {info, camsim::SharedBytes(pattern(kObjectSize))});
    fakeusb::UsbIdentity usb;
    usb.vendorId = kCameraMakerVendorId;
    usb.productId = 1;
    fakeusb::plugCamera(model, usb);
    std::unique_ptr<PTPCamera> camera;
    {
        // The browser lives only in this scope; the camera is built from the first device it
        // finds.
        PTPCameraBrowser browser;
        auto cameras = browser.BrowserConnectedDevices(0);
        camera = std::make_unique<PTPCamera>(*cameras->front());
    }
    if (camera->openCameraDevice(0) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    // Both buffers are allocated and touched once, outside the timed loop; the response has room
    // for 30 bytes plus the whole object.
    auto request = prefaulted(38);
    auto response = prefaulted(30 + kObjectSize);
    for (auto _ : state) {
        // The request is zeroed and rebuilt on every iteration, so nothing from the previous
        // transaction carries over.
        std::memset(request.get(), 0, 38);
        auto* r = reinterpret_cast<tagPTPVendorDataIn*>(request.get());
        r->OpCode = 0x1009;
        r->Params[0] = kHandle;
        r->NumParams = 1;
        r->NextPhase = NextPhaseRead;
        tagCAutoCoTaskMem in{request.get(), 38};
        tagCAutoCoTaskMem out{response.get(), 30 + kObjectSize};
        uint32_t written = 0;
        int32_t received = 0;
        // A run counts only when the call returns 0 and the received length equals the object size
        // exactly.
        if (camera->escapeCommand(in, out, written, &received) != 0 ||
            received != static_cast<int32_t>(kObjectSize)) {
            state.SkipWithError("transaction failed");
            break;
        }
        model->clearOperations();
    }
    // Only object bytes are counted, so the three benchmarks report comparable rates.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kObjectSize);
    camera->closeCameraDevice();
    camera.reset();
    fakeusb::resetBus();
}

void BM_PlainBulkRead64MiB(benchmark::State& state) {
    fakeusb::resetBus();
    fakeusb::UsbIdentity usb;
    usb.vendorId = kCameraMakerVendorId;
    usb.productId = 2;
    usb.serial = "RAW";
    usb.product = "RAW";
    // A plain device with no camera model; its answer is scripted by hand below.
    const fakeusb::DeviceId device = fakeusb::plugDevice(usb);
    // The same bytes the camera sends for the object: header and data as one transmission.
    camsim::LeWriter w;
    // The length field is the object size plus 12 header bytes, which is the length the read must
    // then report.
    w.u32(kObjectSize + 12).u16(2).u16(0x1009).u32(2).bytes(pattern(kObjectSize));
    const camsim::SharedBytes container(w.take());

    libusb_context* ctx = nullptr;
    libusb_init(&ctx);
    libusb_device** list = nullptr;
    libusb_get_device_list(ctx, &list);
    libusb_device_handle* handle = nullptr;
    libusb_open(list[0], &handle);
    libusb_free_device_list(list, 1);
    libusb_claim_interface(handle, 0);
    // The buffer exceeds the object by 512 bytes, so the 12-byte header plus the object fits in
    // one transfer.
    auto buffer = prefaulted(kObjectSize + 512);
    // One transfer is allocated before the loop and refilled on every iteration.
    libusb_transfer* t = libusb_alloc_transfer(0);
    for (auto _ : state) {
        // One scripted IN answer is queued per iteration, matching the single transfer submitted
        // below.
        fakeusb::scriptIn(device, {container, LIBUSB_TRANSFER_COMPLETED});
        int done = 0;
        libusb_fill_bulk_transfer(
            t, handle, 0x81, buffer.get(), static_cast<int>(kObjectSize + 512),
            [](libusb_transfer* x) { *static_cast<int*>(x->user_data) = 1; }, &done, 300000);
        libusb_submit_transfer(t);
        // Events are pumped until the callback has run.
        while (done == 0) {
            libusb_handle_events(ctx);
        }
        if (t->actual_length != static_cast<int>(kObjectSize + 12)) {
            state.SkipWithError("short read");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kObjectSize);
    libusb_free_transfer(t);
    libusb_release_interface(handle, 0);
    libusb_close(handle);
    libusb_exit(ctx);
    fakeusb::resetBus();
}

void BM_Memcpy64MiB(benchmark::State& state) {
    const auto source = pattern(kObjectSize);
    auto target = prefaulted(kObjectSize);
    for (auto _ : state) {
        std::memcpy(target.get(), source.data(), kObjectSize);
        // Keeps the copy from being optimised away as unused.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kObjectSize);
}

}  // namespace

// Each benchmark runs for at least one second of iterations, and results are shown in
// milliseconds.
BENCHMARK(BM_TransactionRead64MiB)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PlainBulkRead64MiB)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Memcpy64MiB)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_MAIN();
