// When a given-up open is tried, on a clock of the test's own: on every pass while libssh2's
// minute lasts, and past it only once the server, having spoken again, has had the open limit.
#include "ptp_ip/SshGivenUpOpenWait.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = SshGivenUpOpenWait::Clock;

constexpr auto kOpenLimit = 10s;
const Clock::time_point kAsked{1000s};

struct Pass {
    Clock::duration sinceAsked;
    bool sessionInput;
    bool due;
    bool watched;  // afterwards
};

// One request's passes, in order.
void Play(const std::vector<Pass>& passes) {
    SshGivenUpOpenWait wait(kAsked, kOpenLimit);
    for (size_t i = 0; i < passes.size(); ++i) {
        const Pass& pass = passes[i];
        const Clock::time_point now = kAsked + pass.sinceAsked;
        SCOPED_TRACE("pass " + std::to_string(i));
        EXPECT_EQ(wait.Due(now, pass.sessionInput), pass.due);
        EXPECT_EQ(wait.WatchesSession(now), pass.watched);
    }
}

TEST(SshGivenUpOpenWaitTest, WithinTheLibrarysMinuteEveryPassTries) {
    Play({
        {10s, false, true, true},
        {15s, true, true, true},
        {16s, false, true, true},
        {57s, false, true, true},  // the last second before the whole-second margin
    });
}

TEST(SshGivenUpOpenWaitTest, PastTheMinuteTheServerHasTheOpenLimitOnceItSpeaks) {
    Play({
        {30s, true, true, true},    // input within the minute starts nothing
        {58s, false, false, true},  // past the margin: nothing until the server speaks
        {120s, false, false, true},
        {130s, true, false, false},  // it speaks; its input waits for the try
        {135s, true, false, false},
        {139s, false, false, false},
        {140s, false, true, false},  // it has had the open limit
        {141s, true, true, false},
    });
}

TEST(SshGivenUpOpenWaitTest, WakesWhenATryPastTheMinuteFallsDue) {
    SshGivenUpOpenWait wait(kAsked, kOpenLimit);
    wait.Due(kAsked + 30s, true);
    EXPECT_EQ(wait.WakeAt(), Clock::time_point::max());
    wait.Due(kAsked + 58s, false);
    EXPECT_EQ(wait.WakeAt(), Clock::time_point::max());
    wait.Due(kAsked + 70s, true);
    EXPECT_EQ(wait.WakeAt(), kAsked + 80s);
}

}  // namespace
