// The pairing row of the connection's result table: a camera that waits for its user to approve
// the pairing and never does. The adaptor gives such a camera 180 s on the monotonic clock; this
// executable replaces clock_gettime for the process (the plug-in resolves it here first) and
// lets the monotonic clock run a hundred times faster while the row runs.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <time.h>

#include <cstring>
#include <mutex>
#include <string>

#include "tests/ptp_ip_adaptor/ip_adaptor_rig.h"

namespace {

using ClockGettime = int (*)(clockid_t, timespec*);

std::mutex warpMutex;
bool warping = false;      // guarded by warpMutex
int64_t warpStartNs = 0;   // real monotonic time the current warp began
int64_t warpOffsetNs = 0;  // added by finished warps, so the clock never runs back
constexpr int64_t kWarpFactor = 100;

int realClockGettime(clockid_t id, timespec* ts) {
    static const ClockGettime real =
        reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
    return real(id, ts);
}

int64_t realMonotonicNs() {
    timespec ts{};
    realClockGettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void setWarp(bool on) {
    std::lock_guard<std::mutex> lock(warpMutex);
    const int64_t now = realMonotonicNs();
    if (on && !warping)
        warpStartNs = now;
    if (!on && warping)
        warpOffsetNs += (now - warpStartNs) * (kWarpFactor - 1);
    warping = on;
}

}  // namespace

extern "C" int clock_gettime(clockid_t id, timespec* ts) {
    const int rc = realClockGettime(id, ts);
    if (rc != 0 || id != CLOCK_MONOTONIC)
        return rc;
    std::lock_guard<std::mutex> lock(warpMutex);
    int64_t now = int64_t(ts->tv_sec) * 1'000'000'000 + ts->tv_nsec;
    int64_t shifted = now + warpOffsetNs + (warping ? (now - warpStartNs) * (kWarpFactor - 1) : 0);
    ts->tv_sec = shifted / 1'000'000'000;
    ts->tv_nsec = shifted % 1'000'000'000;
    return 0;
}

namespace ip_adaptor_test {
namespace {

TEST(IpAdaptorPairing, PairingWaitRunsOut) {
    NetworkCamera camera;
    camera.startNetwork();
    ASSERT_TRUE(camera.startPtpIp());
    tamor::ptpipsim::Knobs k;
    k.silentInitCommand = true;  // the user never approves
    camera.ptpip.setKnobs(k);
    DetectedCamera record;
    ASSERT_TRUE(record);
    std::memset(record.get()->Uuid, 0, 37);
    HostRecords host;
    host.info.PairingWait = 1;

    setWarp(true);
    qalo_mandek::IDeviceConnection* connection = connect(record.get(), host);
    setWarp(false);
    EXPECT_EQ(connection, nullptr);
    EXPECT_EQ(host.info.Result, 0x820A);
    EXPECT_EQ(host.info.ConnectionStatus, 0);
    EXPECT_EQ(host.info.InitFailReason, 0u);
    EXPECT_EQ(std::string(host.info.Uuid), camera.identity().uuid);  // written back
    EXPECT_EQ(std::string(record.get()->Uuid), camera.identity().uuid);
}

}  // namespace
}  // namespace ip_adaptor_test
