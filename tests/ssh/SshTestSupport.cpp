/*
 * Helpers for the SSH tunnel tests, built on /proc files and plain loopback sockets. syslog and
 * vsyslog are defined here so formatted lines go into gLogLines under gLogLock; the log query and
 * wait functions read them there. Thread, descriptor and connection counts come from listing
 * /proc/self/task and /proc/self/fd and from parsing /proc/net/tcp. The WaitFor functions poll
 * those counts through WaitUntil. Watchdog keeps a thread that runs a hook if Stop does not come
 * within its limit.
 */
#include "tests/ssh/SshTestSupport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAMOR_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAMOR_SANITIZED_HEAP 1
#endif
#endif
#if TAMOR_SANITIZED_HEAP
// The sanitizer runtime's count; its header does not come with every compiler.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

std::mutex gLogLock;
std::vector<std::string> gLogLines;  // guarded by gLogLock

// One line of /proc/net/tcp, loopback connections only.
struct TcpEntry {
    unsigned localPort;
    unsigned remotePort;
    unsigned state;
    size_t sendQueue;
    size_t receiveQueue;
};

// The state number of an established connection there.
constexpr unsigned kTcpEstablished = 1;

// Reads the IPv4 table only. A line that does not yield all seven fields is skipped, and an
// unopenable file gives an empty list. The kernel prints each address as the raw 32-bit value, so
// it is compared with htonl(INADDR_LOOPBACK).
std::vector<TcpEntry> TcpTable() {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    std::vector<TcpEntry> entries;
    while (std::getline(table, line)) {
        unsigned localAddress = 0;
        unsigned remoteAddress = 0;
        TcpEntry entry{};
        if (sscanf(line.c_str(), " %*u: %x:%x %x:%x %x %zx:%zx", &localAddress, &entry.localPort,
                   &remoteAddress, &entry.remotePort, &entry.state, &entry.sendQueue,
                   &entry.receiveQueue) == 7 &&
            localAddress == htonl(INADDR_LOOPBACK) && remoteAddress == htonl(INADDR_LOOPBACK)) {
            entries.push_back(entry);
        }
    }
    return entries;
}

// Skipping names that begin with '.' drops "." and "..". The -1 for an unopenable directory never
// equals a real count, so a wait on it runs to its limit.
int CountEntries(const char* directory) {
    int count = 0;
    DIR* listing = opendir(directory);
    if (listing == nullptr) {
        return -1;
    }
    while (dirent* entry = readdir(listing)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(listing);
    return count;
}

}  // namespace

// The adaptors write to the system log; the tests take the lines here instead.
extern "C" void vsyslog(int, const char* format, va_list args) {
    // Defined in the program, these take the place of the C library's for calls by name. The
    // priority is ignored, and a line longer than the buffer is cut short by vsnprintf.
    char line[32768];
    vsnprintf(line, sizeof(line), format, args);
    std::lock_guard<std::mutex> hold(gLogLock);
    gLogLines.emplace_back(line);
}

extern "C" void syslog(int priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsyslog(priority, format, args);
    va_end(args);
}

namespace ssh_test {

// SO_RCVBUF is set before connect so the window advertised in the handshake is already small.
int ConnectLoopback(uint16_t port, int receiveBuffer) {
    int connected = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) {
        setsockopt(connected, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(connected, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(connected);
        return -1;
    }
    return connected;
}

// Returns a short count when the peer closes or recv fails; callers compare it with LENGTH.
size_t ReadFull(int socket, char* into, size_t length) {
    size_t got = 0;
    while (got < length) {
        ssize_t n = recv(socket, into + got, length - got, 0);
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    return got;
}

// Seed 0 starts the state at 1; the first step gives 1015568748, whose top byte, 60, is byte 0.
std::vector<char> Pattern(size_t size, uint32_t seed) {
    std::vector<char> bytes(size);
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Sending runs on its own thread so both directions move at once. Sending everything before
// reading could stall once the buffers on the way are full. MSG_NOSIGNAL turns a closed peer into
// an error rather than SIGPIPE.
bool EchoRoundTrip(int socket, const std::vector<char>& sent, size_t share,
                   const std::function<void()>& atShare) {
    std::vector<char> received(sent.size());
    bool sendOk = true;
    std::thread sender([&] {
        size_t done = 0;
        while (done < sent.size()) {
            ssize_t n = send(socket, sent.data() + done,
                             std::min<size_t>(sent.size() - done, 1 << 20), MSG_NOSIGNAL);
            if (n <= 0) {
                sendOk = false;
                return;
            }
            done += static_cast<size_t>(n);
        }
    });
    size_t got = 0;
    // Without a hook the share is treated as already passed, and reads are not capped.
    bool shareReached = !atShare;
    while (got < received.size()) {
        // Example: SHARE 1000 of 4000 bytes caps reads at 1000 - got. The hook runs once got
        // reaches 1000, then the remaining 3000 are read freely. With SHARE 0 the hook runs before
        // the first read.
        if (!shareReached && got >= share) {
            atShare();
            shareReached = true;
        }
        pollfd watched{socket, POLLIN, 0};
        if (poll(&watched, 1, 20000) != 1) {
            break;  // nothing for 20 s: the relay lost bytes
        }
        // Up to the share exactly, so the hook sees the stream where the caller asked.
        size_t wanted = shareReached ? received.size() - got : share - got;
        ssize_t n = recv(socket, received.data() + got, wanted, 0);
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    if (got < received.size()) {
        // Shutting the socket down makes a send blocked in the other thread fail, so the join
        // below returns.
        shutdown(socket, SHUT_RDWR);  // lets a blocked sender give up
    }
    sender.join();
    return sendOk && got == sent.size() && received == sent;
}

// Data that arrives is read and dropped. The 50 ms poll lets the deadline be checked again, and a
// recv error counts as a close.
bool WaitForPeerClose(int socket, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd watched{socket, POLLIN, 0};
        if (poll(&watched, 1, 50) != 1) {
            continue;
        }
        ssize_t n = recv(socket, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            return true;
        }
    }
    return false;
}

int ThreadCount() {
    return CountEntries("/proc/self/task");
}

int OpenDescriptorCount() {
    return CountEntries("/proc/self/fd");
}

// DONE is asked before the clock, so a condition already true returns at once even with a zero
// limit.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool WaitForThreadCount(int expected, std::chrono::milliseconds limit) {
    return WaitUntil([expected] { return ThreadCount() == expected; }, limit);
}

bool WaitForDescriptorCount(int expected, std::chrono::milliseconds limit) {
    return WaitUntil([expected] { return OpenDescriptorCount() == expected; }, limit);
}

// Under a sanitizer its runtime serves the allocations, so its own count is used. Otherwise in-use
// arena bytes are added to mmapped block bytes.
size_t HeapBytesInUse() {
#if TAMOR_SANITIZED_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// Each loopback connection appears once per end, but only the client end has PORT as its remote
// port, so each connection counts once.
int ConnectionsTo(uint16_t port) {
    int count = 0;
    for (const TcpEntry& entry : TcpTable()) {
        count += entry.remotePort == port && entry.state == kTcpEstablished ? 1 : 0;
    }
    return count;
}

// Adds what the server end still holds to send and what the client end has received but not read.
size_t BytesOnTheWayFrom(uint16_t port) {
    size_t bytes = 0;
    for (const TcpEntry& entry : TcpTable()) {
        if (entry.state == kTcpEstablished && entry.localPort == port) {
            bytes += entry.sendQueue;
        } else if (entry.state == kTcpEstablished && entry.remotePort == port) {
            bytes += entry.receiveQueue;
        }
    }
    return bytes;
}

bool WaitForConnectionsTo(uint16_t port, int expected, std::chrono::milliseconds limit) {
    return WaitUntil([port, expected] { return ConnectionsTo(port) == expected; }, limit);
}

std::vector<std::string> CapturedLogLines() {
    std::lock_guard<std::mutex> hold(gLogLock);
    return gLogLines;
}

void ClearCapturedLog() {
    std::lock_guard<std::mutex> hold(gLogLock);
    gLogLines.clear();
}

int CountLogLines(const std::string& text) {
    std::lock_guard<std::mutex> hold(gLogLock);
    int count = 0;
    for (const std::string& line : gLogLines) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

bool WaitForLogLine(const std::string& text, std::chrono::milliseconds limit) {
    return WaitForLogCount(text, 1, limit);
}

bool WaitForLogCount(const std::string& text, int count, std::chrono::milliseconds limit) {
    return WaitUntil([&] { return CountLogLines(text) >= count; }, limit);
}

// thread_ is declared last, so lock_, wake_ and the flags exist before the thread starts. The hook
// runs with lock_ held, so a Stop arriving meanwhile waits until it returns.
Watchdog::Watchdog(std::chrono::milliseconds limit, std::function<void()> onExpiry)
    : thread_([this, limit, onExpiry = std::move(onExpiry)] {
          std::unique_lock<std::mutex> hold(lock_);
          if (!wake_.wait_for(hold, limit, [this] { return done_; })) {
              expired_ = true;
              onExpiry();
          }
      }) {}

// done_ is set under the lock so the waiting thread cannot miss it between its check and its wait.
// Joining orders the read of expired_ after the thread's write. A second Stop, as from the
// destructor, finds nothing to join and returns the same value.
bool Watchdog::Stop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    return expired_;
}

// Limits not set here keep the defaults of TimeLimits.
LibSsh2Wrapper::TimeLimits ShortLimits() {
    LibSsh2Wrapper::TimeLimits limits;
    limits.tcpConnect = std::chrono::milliseconds(1000);
    limits.handshake = std::chrono::milliseconds(1000);
    limits.authentication = std::chrono::milliseconds(10000);
    limits.channelOpen = std::chrono::milliseconds(2000);
    limits.channelWrite = std::chrono::milliseconds(3000);
    return limits;
}

LibSsh2Wrapper::TimeLimits AnsweringServerLimits() {
    return LibSsh2Wrapper::TimeLimits{};
}

}  // namespace ssh_test
