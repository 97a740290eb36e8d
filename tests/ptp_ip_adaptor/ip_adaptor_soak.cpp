// Soak of the IP adaptor through the test host: for a given number of seconds, cycles of
// connect, operate, cancel and release against the simulated camera, with the camera closing
// its connections or going silent at chosen operations. Ends with every connection released and
// no thread of the adaptor left; the sanitizers report anything else.
//
//   ip_adaptor_soak SECONDS   (run inside a network namespace of its own)
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <random>
#include <thread>

#include "tests/ptp_ip_adaptor/ip_adaptor_rig.h"

namespace {

using namespace ip_adaptor_test;
using qalo_mandek::IDeviceConnection;
using qalo_mandek::ImageDataBlock;
namespace camsim = tamor::camsim;
namespace op = camsim::op;
using Clock = std::chrono::steady_clock;

// Counts the threads of this process as the entries of /proc/self/task, skipping "." and "..". It
// returns 0 if the directory cannot be opened.
int threadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// Runs one randomly chosen call and ignores its result. The soak only needs each call to return.
// In case 2, the malloc'd block is passed to ReleaseImageMemoryBlock and is not freed here.
void operate(IDeviceConnection& c, std::mt19937& random) {
    uint8_t buffer[256];
    int32_t length = 0;
    switch (random() % 4) {
        case 0:
            c.GetStorageIDs(sizeof buffer, buffer);
            break;
        case 1:
            c.GetObjectHandles(0xFFFFFFFF, 0, 0, sizeof buffer, buffer, &length);
            break;
        case 2: {
            ImageDataBlock block{};
            block.Size = 4096;
            block.Data = static_cast<uint8_t*>(std::malloc(block.Size));
            c.GetPartialImage(&block);
            c.ReleaseImageMemoryBlock(&block);
            break;
        }
        default: {
            uint64_t n = 0;
            c.GetLensInfo(1, sizeof buffer, buffer, &n);
            break;
        }
    }
}

// The values 0 to 3 match random() % 4 in main and the indexes of its cycles array.
enum class Cycle { Operate, CancelDuringConnect, CloseDuringOperation, SilenceDuringOperation };

void runCycle(NetworkCamera& camera, const DetectedCamera& record, Cycle cycle,
              std::mt19937& random) {
    // Clears knobs left by the previous cycle, such as closeCommandOnOp.
    camera.ptpip.setKnobs({});
    HostRecords host;
    if (cycle == Cycle::CancelDuringConnect) {
        camsim::Fault silence{camsim::FaultKind::Silence, camsim::Phase::Response, 0};
        const uint16_t codes[] = {op::OpenSession, op::VendorConnect, op::GetDeviceInfo};
        // Silences the response to one of the three connect-time operations, once, so Connect
        // waits until the cancel arrives.
        camera.model.injectFault(codes[random() % 3], silence, 1);
        // The cancel comes from another thread after 0 to 199 ms, so it can land before, during or
        // after Connect. If Connect still succeeded, the connection is released below.
        auto cancelling = std::async(std::launch::async, [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 200));
            return adaptor().CancelConnection(true, &host.core);
        });
        IDeviceConnection* c = connect(record.get(), host);
        // Waiting here keeps host alive for the lambda, which reaches host.core by reference.
        cancelling.get();
        if (c)
            adaptor().ReleaseConnection(&c);
        return;
    }
    IDeviceConnection* c = connect(record.get(), host);
    if (!c)
        return;
    // events outlives c, which is released before this function returns. The queued ObjectAdded
    // event exercises event delivery while the connection is open.
    adaptor_host::EventRecorder events;
    c->SetEventHandler(&events, &adaptor_host::EventRecorder::Handler);
    camsim::Event e;
    e.code = camsim::evt::ObjectAdded;
    camera.model.queueEvent(e);
    if (cycle == Cycle::CloseDuringOperation) {
        tamor::ptpipsim::Knobs k;
        k.closeCommandOnOp = op::GetStorageIDs;
        // The camera closes its command connection when GetStorageIDs arrives, so that call fails
        // partway through.
        camera.ptpip.setKnobs(k);
        uint8_t buffer[64];
        c->GetStorageIDs(sizeof buffer, buffer);
    } else if (cycle == Cycle::SilenceDuringOperation) {
        camsim::Fault silence{camsim::FaultKind::Silence, camsim::Phase::Response, 0};
        camera.model.injectFault(op::GetObjectHandles, silence, 1);
        // After 50 to 149 ms, SetCancelReceiveRetry abandons the wait for the silenced
        // GetObjectHandles response.
        auto giveUp = std::async(std::launch::async, [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 100));
            c->SetCancelReceiveRetry();
        });
        uint8_t buffer[64];
        int32_t length = 0;
        c->GetObjectHandles(0xFFFFFFFF, 0, 0, sizeof buffer, buffer, &length);
        giveUp.get();
    }
    // Operations continue on the connection even after a close or silence, then it is released.
    for (int i = 0; i < 5; ++i)
        operate(*c, random);
    adaptor().ReleaseConnection(&c);
}

}  // namespace

int main(int argc, char** argv) {
    // Without an argument the soak runs for 60 s. A non-numeric argument gives 0, so no cycle
    // runs.
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    NetworkCamera camera;
    camera.startNetwork();
    if (!camera.startPtpIp()) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:15740 (run in a network namespace)\n");
        return 1;
    }
    camsim::ObjectInfoFields info;
    info.filename = "DSC00001.JPG";
    // At 8192 bytes, the image is larger than the 4096-byte block that operate reads with
    // GetPartialImage.
    camera.model.putObject(camsim::handle::CapturedImage,
                           {info, camsim::SharedBytes(std::vector<uint8_t>(8192, 0x5A))});
    DetectedCamera record;
    if (!record) {
        std::fprintf(stderr, "the camera's description cannot be read\n");
        return 1;
    }
    const int threadsBefore = threadCount();
    // The fixed seed repeats the same choices in order, though timing still varies from run to
    // run.
    std::mt19937 random(20261214);
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    int cycles[4] = {};
    while (Clock::now() < until) {
        const auto cycle = Cycle(random() % 4);
        runCycle(camera, record, cycle, random);
        ++cycles[int(cycle)];
    }
    // The camera's own connection threads may still be winding down.
    int threadsAfter = threadCount();
    // Polls up to 100 times at 50 ms intervals, about 5 s, for the thread count to fall back.
    for (int i = 0; i < 100 && threadsAfter > threadsBefore; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        threadsAfter = threadCount();
    }
    std::printf(
        "cycles: %d operate, %d cancel during connect, %d close during an operation, %d "
        "silence during an operation; threads %d before, %d after\n",
        cycles[0], cycles[1], cycles[2], cycles[3], threadsBefore, threadsAfter);
    // Violations the camera saw are only printed. The exit code depends on the thread count alone.
    const auto violations = camera.ptpip.violations();
    for (const auto& v : violations)
        std::printf("camera saw: %s\n", v.c_str());
    return threadsAfter <= threadsBefore ? 0 : 1;
}
