/*
 * Builds the stall scene. SmallTcpBuffers saves the kernel's tcp_rmem and tcp_wmem, writes small
 * values while it lives and writes the saved ones back on destruction. SendingConnections opens an
 * idle connection on PORT + 1 and senders on PORT. StartSending then gives each sender a writer
 * thread, and Close shuts the connections down, joins the writers and closes every descriptor. A
 * setting that cannot be read or written is not reported.
 */
#include "tests/ssh/StallScene.h"

#include "testpeers/sshd_fixture/LoopbackTcpServer.h"
#include "tests/ssh/SshTestSupport.h"

#include <sys/socket.h>
#include <unistd.h>
#include <fstream>

namespace ssh_test {

namespace {

constexpr const char* kReadPath = "/proc/sys/net/ipv4/tcp_rmem";
constexpr const char* kWritePath = "/proc/sys/net/ipv4/tcp_wmem";
// Minimum, default and maximum buffer bytes per socket, in the order those settings take them.
constexpr const char* kSmall = "4096 16384 32768";

std::string ReadSetting(const char* path) {
    std::string value;
    std::getline(std::ifstream(path), value);
    return value;
}

void WriteSetting(const char* path, const std::string& value) {
    std::ofstream(path) << value << "\n";
}

}  // namespace

// The old values are read before anything is written, so the destructor puts back what was there.
SmallTcpBuffers::SmallTcpBuffers()
    : savedRead_(ReadSetting(kReadPath)), savedWrite_(ReadSetting(kWritePath)) {
    WriteSetting(kReadPath, kSmall);
    WriteSetting(kWritePath, kSmall);
}

SmallTcpBuffers::~SmallTcpBuffers() {
    WriteSetting(kReadPath, savedRead_);
    WriteSetting(kWritePath, savedWrite_);
}

// The echo forward is proven with a 1000-byte round trip before any sender opens. With three
// senders the wait is for "add. count->[4]": the idle channel plus each sender. On an early false
// the sockets already opened stay for Close.
bool SendingConnections::Open(int port, std::chrono::milliseconds limit) {
    idle_ = ConnectLoopback(static_cast<uint16_t>(port + 1));
    if (idle_ < 0 || !EchoRoundTrip(idle_, Pattern(1000, 1))) {
        return false;
    }
    for (int& sender : senders_) {
        sender = ConnectLoopback(static_cast<uint16_t>(port));
        if (sender < 0) {
            return false;
        }
    }
    return WaitForLogLine("add. count->[" + std::to_string(1 + senders_.size()) + "]", limit);
}

void SendingConnections::StartSending(size_t bytes) {
    for (size_t i = 0; i < senders_.size(); ++i) {
        writers_.emplace_back([this, i, bytes] {
            // Seeds 10 + i give each sender a different stream. SendAll's result is dropped,
            // because a writer simply ends when done or when its connection fails.
            std::vector<char> pattern = Pattern(bytes, 10 + static_cast<uint32_t>(i));
            SendAll(senders_[i], pattern.data(), pattern.size());
        });
    }
}

// Shutdown comes first so writers blocked in send return. They are joined before any descriptor is
// closed, so no writer sends on a closed descriptor. Clearing writers_ lets a second Close, as
// from the destructor, join nothing.
void SendingConnections::Close() {
    for (int sender : senders_) {
        if (sender >= 0) {
            shutdown(sender, SHUT_RDWR);  // lets a blocked writer give up
        }
    }
    for (std::thread& writer : writers_) {
        writer.join();
    }
    writers_.clear();
    for (int& sender : senders_) {
        if (sender >= 0) {
            close(sender);
            sender = -1;
        }
    }
    if (idle_ >= 0) {
        close(idle_);
        idle_ = -1;
    }
}

}  // namespace ssh_test
