// The PTP/IP camera as a process, for the benchmark and for checks with other PTP/IP hosts:
//   ptpip_camera_sim PORT [OBJECT_BYTES [VENDOR_EXTENSION_ID]]
// serves on 127.0.0.1:PORT with one generated object of OBJECT_BYTES (handle 0x00000001,
// "DSC00001.JPG") until it is terminated. A vendor extension id of 0 presents a camera without
// vendor extension, so hosts of others drive it with the standard operations only.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "testpeers/ptpip_camera/ptpip_camera.h"

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) {
    stopRequested = 1;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PORT [OBJECT_BYTES]\n", argv[0]);
        return 2;
    }
    uint16_t port = uint16_t(std::strtoul(argv[1], nullptr, 10));
    uint64_t objectBytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024 * 1024;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    tamor::camsim::CameraIdentity identity;
    if (argc > 3)
        identity.vendorExtensionId = uint32_t(std::strtoul(argv[3], nullptr, 0));
    tamor::camsim::CameraModel model(identity);
    tamor::ptpipsim::PtpIpCamera camera(model, port);
    camera.addGeneratedObject(0x00000001, objectBytes, "DSC00001.JPG");
    if (!camera.start()) {
        std::perror("listen");
        return 1;
    }
    std::printf("listening %u\n", camera.port());
    std::fflush(stdout);
    while (!stopRequested)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    camera.stop();
    for (const auto& v : camera.violations())
        std::fprintf(stderr, "violation: %s\n", v.c_str());
    return 0;
}
