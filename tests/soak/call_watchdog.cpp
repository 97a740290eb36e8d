/*
 * Each Guard stamps its slot with the current steady-clock time and the call name, then clears the
 * name when it ends. A background thread checks every slot every 100 ms and aborts once a name has
 * kept the same stamp for longer than the limit.
 */
#include "tests/soak/call_watchdog.h"

#include <cstdio>
#include <cstdlib>

#include "tests/soak/thread_stacks.h"

namespace tamor::soak {

namespace {

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CallWatchdog::CallWatchdog(std::chrono::seconds limit)
    : limit_(limit), thread_([this](std::stop_token stop) { run(stop); }) {}

CallWatchdog::~CallWatchdog() {
    // This only requests the stop; the jthread member's destructor then joins, so destruction can
    // wait up to one 100 ms sleep.
    thread_.request_stop();
}

CallWatchdog::Guard::Guard(CallWatchdog& dog, size_t slot, const char* call)
    : dog_(dog), slot_(slot % kSlots) {
    dog_.slots_[slot_].sinceNs.store(nowNs());
    dog_.slots_[slot_].call.store(call);
}

CallWatchdog::Guard::~Guard() {
    dog_.slots_[slot_].call.store(nullptr);
}

void CallWatchdog::run(std::stop_token stop) {
    const int64_t limitNs = std::chrono::nanoseconds(limit_).count();
    while (!stop.stop_requested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const Slot& s : slots_) {
            const char* call = s.call.load();
            const int64_t since = s.sinceNs.load();
            // Both fields are read again after the age test, so a guard that ended or restarted
            // between the loads is not reported.
            if (call != nullptr && nowNs() - since > limitNs && s.call.load() == call &&
                s.sinceNs.load() == since) {
                std::fprintf(stderr, "soak: %s has not returned after %lld s; a worker is stuck\n",
                             call, static_cast<long long>(limit_.count()));
                std::fflush(stderr);
                printEveryThreadStack();
                std::abort();
            }
        }
    }
}

}  // namespace tamor::soak
