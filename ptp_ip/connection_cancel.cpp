#include "ptp_ip/connection_cancel.h"

#include <errno.h>
#include <time.h>

#include <condition_variable>
#include <mutex>

namespace qalo_mandek {

namespace {

constexpr int64_t kCancelWindowNs = 1'499'999'999;
constexpr long kPollNs = 33'000'000;

// CancelConnection calls between GetConnection and trKill.
std::mutex holdersMutex;
std::condition_variable holdersDone;
int holders = 0;  // guarded by holdersMutex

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

// Marks the connection the host names, if any. The holder count keeps a failing Connect from
// deleting it between the host's answer and the mark.
bool markNamedConnection(ICoreHost* host) {
    {
        std::lock_guard<std::mutex> lock(holdersMutex);
        ++holders;
    }
    IDeviceConnection* connection = host->GetConnection();
    if (connection != nullptr)
        connection->trKill();
    {
        std::lock_guard<std::mutex> lock(holdersMutex);
        if (--holders == 0)
            holdersDone.notify_all();
    }
    return connection != nullptr;
}

}  // namespace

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

void waitForCancelsHoldingConnection() {
    std::unique_lock<std::mutex> lock(holdersMutex);
    holdersDone.wait(lock, [] { return holders == 0; });
}

}  // namespace qalo_mandek
