// Helpers shared by the SSH tests: loopback clients, process accounting and captured log lines.
#pragma once

#include "ptp_ip/LibSsh2Wrapper.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ssh_test {

// A connected socket to 127.0.0.1:PORT, or -1.
int ConnectLoopback(uint16_t port);
// Bytes whose value follows from their offset, so any slip shows at the offset it happened.
std::vector<char> Pattern(size_t size, uint32_t seed);
// Sends SENT and reads the same number of bytes back on another thread; true when they match.
// AT_SHARE, if given, runs on the reading thread once SHARE bytes have come back, before any
// more is read: the rest is then still on its way whatever the machine's speed.
bool EchoRoundTrip(int socket, const std::vector<char>& sent, size_t share = 0,
                   const std::function<void()>& atShare = {});
// Reads until the peer closes or LIMIT passes; true when the peer closed (or reset).
bool WaitForPeerClose(int socket, std::chrono::milliseconds limit);
// Threads and open descriptors of this process.
int ThreadCount();
int OpenDescriptorCount();
// Waits until the thread count is back to EXPECTED (the tunnel thread joined), bounded.
bool WaitForThreadCount(int expected, std::chrono::milliseconds limit);
// The same for open descriptors (the stand-in services close theirs when sshd lets go).
bool WaitForDescriptorCount(int expected, std::chrono::milliseconds limit);

// Every log line written while the process ran, as the system log received it.
std::vector<std::string> CapturedLogLines();
void ClearCapturedLog();

// Short limits, for the tests that wait one out: a silent server fails them quickly.
LibSsh2Wrapper::TimeLimits ShortLimits();
// Limits for a server that answers: the session's own, which only a hang can reach (a busy
// machine can make a handshake take longer than a short limit).
LibSsh2Wrapper::TimeLimits AnsweringServerLimits();

}  // namespace ssh_test
