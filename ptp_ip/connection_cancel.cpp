#include "ptp_ip/connection_cancel.h"

#include <errno.h>
#include <time.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace qalo_mandek {

namespace {

constexpr int64_t kCancelWindowNs = 1'499'999'999;
constexpr long kPollNs = 33'000'000;

using SetUp = std::pair<ICoreHost*, IDeviceConnection*>;

// The connections Connect is setting up, each with the host it was handed to. A cancel marks a
// connection only while holding this lock and only when it is listed here.
std::mutex registryMutex;
std::vector<SetUp> beingSetUp;  // guarded by registryMutex

int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// On the monotonic clock, so a change of the calendar clock cannot stretch the wait.
void pause33ms() {
    timespec ts{0, kPollNs};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}

// Marks the connection the host names when this host's Connect is still setting it up.
bool markNamedConnection(ICoreHost* host) {
    // The host is asked outside the lock: its own lock is never taken inside ours.
    IDeviceConnection* named = host->GetConnection();
    if (named == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(registryMutex);
    if (std::find(beingSetUp.begin(), beingSetUp.end(), SetUp{host, named}) == beingSetUp.end())
        return false;
    named->trKill();
    return true;
}

}  // namespace

void registerConnectionBeingSetUp(ICoreHost* host, IDeviceConnection* connection) {
    std::lock_guard<std::mutex> lock(registryMutex);
    beingSetUp.emplace_back(host, connection);
}

bool finishConnectionSetUp(ICoreHost* host, IDeviceConnection* connection) {
    std::lock_guard<std::mutex> lock(registryMutex);
    const auto listed = std::find(beingSetUp.begin(), beingSetUp.end(), SetUp{host, connection});
    if (listed != beingSetUp.end())
        beingSetUp.erase(listed);
    return !connection->predLoss();
}

int32_t cancelConnectionBeingSetUp(ICoreHost* host) {
    const int64_t start = monotonicNs();
    for (;;) {
        if (host != nullptr && markNamedConnection(host))
            return 1;
        if (monotonicNs() - start > kCancelWindowNs)
            return 0;
        pause33ms();
    }
}

}  // namespace qalo_mandek
