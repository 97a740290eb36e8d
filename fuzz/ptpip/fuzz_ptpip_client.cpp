// Arbitrary bytes as the camera's side of both PTP/IP connections. Input layout:
//   byte 0: bit 0 answers the Init Command Request with a valid Ack before the bytes,
//           bit 1 answers the Init Event Request with a valid Ack before the bytes;
//   bytes 1-2: length n of the command connection's bytes (little-endian);
//   then n command bytes, then the event connection's bytes.
// The client opens both connections, runs one transaction and reads events until the camera's
// side is closed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "ptp_ip/ptpipconnection.h"

namespace {

const uint8_t kAck[] = {40, 0, 0, 0, 2, 0, 0, 0, 1,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                        0,  0, 0, 0, 0, 0, 0, 0, 'Q', 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
const uint8_t kEventAck[] = {8, 0, 0, 0, 4, 0, 0, 0};

// The camera: accepts the two connections of one round, writes its bytes and closes its
// sending side, then waits for the round to end.
class Camera {
  public:
    Camera() {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(listenFd_, 4);
        socklen_t len = sizeof sa;
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
    }
    uint16_t port() const { return port_; }

    void begin(std::vector<uint8_t> command, std::vector<uint8_t> event) {
        roundOver_ = false;
        thread_ =
            std::thread([this, c = std::move(command), e = std::move(event)] { serve(c, e); });
    }
    void end() {
        roundOver_ = true;
        thread_.join();
    }

  private:
    int acceptOne() {
        while (!roundOver_) {
            pollfd p{listenFd_, POLLIN, 0};
            if (::poll(&p, 1, 2) > 0)
                return ::accept(listenFd_, nullptr, nullptr);
        }
        return -1;
    }
    void serve(const std::vector<uint8_t>& command, const std::vector<uint8_t>& event) {
        std::vector<int> fds;
        for (const auto* bytes : {&command, &event}) {
            int fd = acceptOne();
            if (fd < 0)
                break;
            fds.push_back(fd);
            if (!bytes->empty())
                (void)::send(fd, bytes->data(), bytes->size(), MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);
        }
        uint8_t sink[4096];
        while (!roundOver_) {
            for (int fd : fds)
                (void)::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        for (int fd : fds)
            ::close(fd);
    }

    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> roundOver_{false};
    std::thread thread_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Camera camera;
    if (size < 3)
        return 0;
    const uint8_t flags = data[0];
    size_t commandLength = data[1] | size_t(data[2]) << 8;
    data += 3;
    size -= 3;
    if (commandLength > size)
        commandLength = size;
    std::vector<uint8_t> command, event;
    if (flags & 1)
        command.assign(kAck, kAck + sizeof kAck);
    command.insert(command.end(), data, data + commandLength);
    if (flags & 2)
        event.assign(kEventAck, kEventAck + sizeof kEventAck);
    event.insert(event.end(), data + commandLength, data + size);

    camera.begin(std::move(command), std::move(event));
    {
        ptpipconnection client;
        ptpip::Timing t;
        t.commandReadTimeoutMs = 2;
        t.eventReadTimeoutMs = 2;
        t.connectTimeoutMs = 200;
        t.silenceSelects = 1;
        t.eventPollMs = 1;
        t.initAckLimitMs = 10;
        t.pairingAckLimitMs = 10;
        t.initEventAckLimitMs = 10;
        t.networkErrorAfterMs = 5;
        client.settiming(t);
        client.setport(camera.port());
        client.setmaxdataphase(1 << 20);
        if (client.openPTPIP("127.0.0.1", false) == 0) {
            uint8_t* answer = nullptr;
            uint64_t length = 0;
            const uint32_t param = 0xFFFFC001;
            (void)client.sendCmdReq(0x1009, &param, 1, &answer, &length, 20);
            std::free(answer);
            for (int i = 0; i < 64 && client.recvEvent() == 0xFFFF; ++i) {
            }
        }
        client.closePTPIP();
    }
    camera.end();
    return 0;
}
