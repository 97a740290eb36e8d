// Helpers shared by the SSH tests: loopback clients, process accounting and captured log lines.
#pragma once

#include "ptp_ip/LibSsh2Wrapper.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ssh_test {

// A connected socket to 127.0.0.1:PORT, or -1; a RECEIVE_BUFFER above 0 is set before the
// connect, so the peer sees the small window from the start.
int ConnectLoopback(uint16_t port, int receiveBuffer = 0);
// Reads until LENGTH bytes are in or the peer closes; the count read.
size_t ReadFull(int socket, char* into, size_t length);
// Bytes whose value follows from their offset, so any slip shows at the offset it happened.
std::vector<char> Pattern(size_t size, uint32_t seed);
// Sends SENT and reads the same number of bytes back on another thread; true when they match.
// AT_SHARE, if given, runs on the reading thread once SHARE bytes have come back, before any
// more is read: the rest is then still on its way whatever the machine's speed.
bool EchoRoundTrip(int socket, const std::vector<char>& sent, size_t share = 0,
                   const std::function<void()>& atShare = {});
// Reads until the peer closes or LIMIT passes; true when the peer closed (or reset).
bool WaitForPeerClose(int socket, std::chrono::milliseconds limit);
// Waits until DONE is true, asking every few milliseconds; false when LIMIT passed first.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
// Threads and open descriptors of this process.
int ThreadCount();
int OpenDescriptorCount();
// Waits until the thread count is back to EXPECTED (the tunnel thread joined), bounded.
bool WaitForThreadCount(int expected, std::chrono::milliseconds limit);
// The same for open descriptors (the stand-in services close theirs when sshd lets go).
bool WaitForDescriptorCount(int expected, std::chrono::milliseconds limit);
// Heap bytes this process has allocated and not freed, whatever allocator is in use.
size_t HeapBytesInUse();
// Established TCP connections in this network namespace whose far end is 127.0.0.1:PORT: with
// a service on PORT behind the SSH server, the channels the server holds to it.
int ConnectionsTo(uint16_t port);
// Bytes sent from 127.0.0.1:PORT that its peers have not read yet: with the SSH server on PORT,
// what the server sent that libssh2 has not taken in.
size_t BytesOnTheWayFrom(uint16_t port);
// Waits until ConnectionsTo(PORT) is EXPECTED, bounded.
bool WaitForConnectionsTo(uint16_t port, int expected, std::chrono::milliseconds limit);

// Every log line written while the process ran, as the system log received it.
std::vector<std::string> CapturedLogLines();
void ClearCapturedLog();
// The captured lines that contain TEXT.
int CountLogLines(const std::string& text);
// Waits until a captured line contains TEXT; false when LIMIT passed first.
bool WaitForLogLine(const std::string& text, std::chrono::milliseconds limit);
// Waits until COUNT captured lines contain TEXT; false when LIMIT passed first.
bool WaitForLogCount(const std::string& text, int count, std::chrono::milliseconds limit);

// Short limits, for the tests that wait one out: a silent server fails them quickly.
LibSsh2Wrapper::TimeLimits ShortLimits();
// Limits for a server that answers: the session's own, which only a hang can reach (a busy
// machine can make a handshake take longer than a short limit).
LibSsh2Wrapper::TimeLimits AnsweringServerLimits();

// Ends a test that hangs: after LIMIT it runs ON_EXPIRY (which unblocks the test's threads) once.
class Watchdog {
  public:
    Watchdog(std::chrono::milliseconds limit, std::function<void()> onExpiry);
    ~Watchdog() { Stop(); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    // True when the limit passed first.
    bool Stop();

  private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;     // guarded by lock_
    bool expired_ = false;  // written by the watchdog thread before it ends
    std::thread thread_;
};

}  // namespace ssh_test
