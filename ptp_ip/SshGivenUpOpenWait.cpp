#include "ptp_ip/SshGivenUpOpenWait.h"

namespace {

// libssh2's own limit on the answer to a channel open, less what its whole-second clock may
// take off it.
constexpr std::chrono::seconds kLibraryAnswerLimit{60};
constexpr std::chrono::seconds kWholeSecondMargin{2};

}  // namespace

SshGivenUpOpenWait::SshGivenUpOpenWait(Clock::time_point asked, Clock::duration openLimit)
    : libraryDeadline_(asked + kLibraryAnswerLimit - kWholeSecondMargin), openLimit_(openLimit) {}

bool SshGivenUpOpenWait::WatchesSession(Clock::time_point now) const {
    // Past the library's limit a try waits for its time, and input it would take stays put.
    return now < libraryDeadline_ || !spokeAt_;
}

bool SshGivenUpOpenWait::Due(Clock::time_point now, bool sessionInput) {
    if (now < libraryDeadline_) {
        return true;
    }
    if (sessionInput && !spokeAt_) {
        spokeAt_ = now;
    }
    return spokeAt_ && now >= *spokeAt_ + openLimit_;
}

SshGivenUpOpenWait::Clock::time_point SshGivenUpOpenWait::WakeAt() const {
    return spokeAt_ ? *spokeAt_ + openLimit_ : Clock::time_point::max();
}
