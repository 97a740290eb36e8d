// When the tunnel takes a channel open it gave up to its end, so that the channel the server
// opened for it, which no connection owns, is closed once the answer is in.
//
// libssh2 goes on with such a request at its next open call, and drops it when a call finds no
// answer in after its own limit on the answer has run out (a minute from the request, counted
// in whole seconds); what the server opened for it then stays open until the session ends. So
// while that limit lasts the request is tried on every pass of the relay, as a try without the
// answer only goes on waiting; past it, once the server, having spoken again, has had the open
// limit to answer. A pure clock-driven core: the relay asks it once per pass.
#pragma once

#include <chrono>
#include <optional>

class SshGivenUpOpenWait {
  public:
    using Clock = std::chrono::steady_clock;

    // ASKED is when the request was made; OPEN_LIMIT is the tunnel's own limit on the answer.
    SshGivenUpOpenWait(Clock::time_point asked, Clock::duration openLimit);

    // Whether input on the session should wake the relay for this request.
    bool WatchesSession(Clock::time_point now) const;
    // Called once per pass of the relay, with whether the session had input in it; true when
    // the request is to be tried now.
    bool Due(Clock::time_point now, bool sessionInput);
    // When a try past the library's limit falls due; Clock::time_point::max() while none does.
    Clock::time_point WakeAt() const;

  private:
    // Where a try without the answer in may find the library's limit run out.
    Clock::time_point libraryDeadline_;
    Clock::duration openLimit_;
    // The first input on the session past the library's limit.
    std::optional<Clock::time_point> spokeAt_;
};
