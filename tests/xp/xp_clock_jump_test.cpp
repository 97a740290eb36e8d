// Timed waits against a calendar clock that jumps. This executable replaces the C library's
// calendar-time reads (time, gettimeofday, clock_gettime on CLOCK_REALTIME) with ones shifted
// by an adjustable offset, as if the system clock had been set; the monotonic clock is left
// alone. A wait whose deadline came from the calendar clock would end an hour late (the
// watchdog then ends it with success) or at once (shorter than its time-out).

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "xp/XpThread.h"

namespace {
std::atomic<long> g_calendarOffsetSeconds{0};

int realClockGettime(clockid_t clock, timespec* ts) {
    return static_cast<int>(syscall(SYS_clock_gettime, clock, ts));
}
}  // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* ts) {
    const int rc = realClockGettime(clock, ts);
    if (rc == 0 && clock == CLOCK_REALTIME) {
        ts->tv_sec += g_calendarOffsetSeconds.load();
    }
    return rc;
}

extern "C" time_t time(time_t* out) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    if (out != nullptr) {
        *out = ts.tv_sec;
    }
    return ts.tv_sec;
}

extern "C" int gettimeofday(timeval* tv, void*) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
    return 0;
}

namespace {

using Clock = std::chrono::steady_clock;

// Ends `wait` after `limit` with SetOk/Unlock if it is still waiting.
class Watchdog {
  public:
    Watchdog(XpComboSyncObject& object, std::chrono::seconds limit)
        : thread_([this, &object, limit] {
              const auto until = Clock::now() + limit;
              while (!done_ && Clock::now() < until) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
              if (!done_) {
                  object.Unlock();
              }
          }) {}
    ~Watchdog() {
        done_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST(XpClockJumpTest, CalendarClockChangesNeitherStretchNorShortenTimedWaits) {
    for (long offset : {3600L, -3600L}) {
        g_calendarOffsetSeconds = offset;
        timespec real{};
        realClockGettime(CLOCK_REALTIME, &real);
        ASSERT_NEAR(static_cast<double>(time(nullptr) - real.tv_sec), offset, 2.0);

        XpManualEvent event(false);
        XpSemaphore semaphore(0, 1);
        XpComboSyncObject* objects[] = {&event, &semaphore};
        for (XpComboSyncObject* object : objects) {
            Watchdog watchdog(*object, std::chrono::seconds(15));
            const auto start = Clock::now();
            EXPECT_EQ(object->Lock(1), XPERR_SYNC_BUSY) << "offset " << offset;
            EXPECT_GE(Clock::now() - start, std::chrono::seconds(1)) << "offset " << offset;
        }
    }
    g_calendarOffsetSeconds = 0;
}

}  // namespace
