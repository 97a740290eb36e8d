// IPv4 UDP sockets. A receive hands out one datagram of a batch read with one recvmmsg and reads
// the socket again only when the batch is used up; it waits only after a read found the socket
// empty: a dense stream waits for its next read's due time, else it polls the socket; both
// waits also watch an eventfd.
// Closing writes the eventfd, so a receive blocked in another thread wakes up and every later one
// returns at once, also with datagrams still in the batch.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "streamrecv_pf/datagram_batch.h"
#include "streamrecv_pf/error_text.h"
#include "streamrecv_pf/ipv4_address.h"
#include "streamrecv_pf/read_pacing.h"
#include "streamrecv_pf/streamrecv_pf.h"

using tamor::pf::Datagram;
using tamor::pf::DatagramBatch;
using tamor::pf::fail;
using tamor::pf::parseIpv4Address;
using tamor::pf::systemErrorText;

namespace {

constexpr int32_t kSourceSlots = 128;
constexpr int kReceiveBufferBytes = 16 * 1024 * 1024;
constexpr int32_t kMaxLength = 0xFFFFFF;
constexpr size_t kBatchDatagrams = 64;
// Every UDP datagram fits whole (at most 65,535 bytes), so a slot never cuts one that the
// caller's buffer would have held.
constexpr size_t kSlotBytes = 65536;

}  // namespace

struct pf_udp_socket {
    tamor::pf::ErrorText error;
    int fd = -1;
    int wakeFd = -1;
    bool unicast = true;
    std::atomic<bool> closed{false};
    std::mutex sourcesMutex;
    // Registered sender addresses in network byte order; guarded by sourcesMutex.
    std::array<std::optional<uint32_t>, kSourceSlots> sources;
    // Read ahead of the caller; the receiving thread's only.
    std::unique_ptr<DatagramBatch> batch;
    // When a dense stream is read next; the receiving thread's only.
    tamor::pf::ReadPacing pacing;

    ~pf_udp_socket() {
        if (fd >= 0) {
            ::close(fd);
        }
        if (wakeFd >= 0) {
            ::close(wakeFd);
        }
    }
};

namespace {

std::string addressText(const char* text) {
    return text != nullptr ? std::string(text) : std::string("null");
}

int32_t setOption(pf_udp_socket* sock, int level, int name, int value, const char* call) {
    if (::setsockopt(sock->fd, level, name, &value, sizeof value) != 0) {
        return fail(sock, PF_UDP_SYSTEM_FAILURE, systemErrorText(call, errno));
    }
    return 0;
}

// Makes the descriptors and the batch, asks for the large receive buffer and binds address:port.
int32_t openSocket(pf_udp_socket* sock, int32_t port, uint32_t address, bool reuse) {
    sock->batch = DatagramBatch::create(kBatchDatagrams, kSlotBytes);
    if (sock->batch == nullptr) {
        return fail(sock, PF_UDP_SYSTEM_FAILURE, "receive batch: out of memory");
    }
    sock->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (sock->wakeFd < 0) {
        return fail(sock, PF_UDP_SYSTEM_FAILURE, systemErrorText("eventfd", errno));
    }
    sock->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock->fd < 0) {
        return fail(sock, PF_UDP_SYSTEM_FAILURE, systemErrorText("socket", errno));
    }
    // Forcing past the system limit needs privileges; otherwise take what the limit allows.
    if (::setsockopt(sock->fd, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBufferBytes,
                     sizeof kReceiveBufferBytes) != 0) {
        if (int32_t r = setOption(sock, SOL_SOCKET, SO_RCVBUF, kReceiveBufferBytes, "SO_RCVBUF");
            r != 0) {
            return r;
        }
    }
    // What the buffer really got (the kernel reports its own doubling for overhead): a dense
    // stream's reads come often enough that at most half of it fills between two.
    int granted = 0;
    socklen_t grantedLength = sizeof granted;
    if (::getsockopt(sock->fd, SOL_SOCKET, SO_RCVBUF, &granted, &grantedLength) == 0) {
        sock->pacing.setBufferRoom(granted / 2);
    }
    if (reuse) {
        if (int32_t r = setOption(sock, SOL_SOCKET, SO_REUSEADDR, 1, "SO_REUSEADDR"); r != 0) {
            return r;
        }
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    local.sin_addr.s_addr = address;
    if (::bind(sock->fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return fail(sock, PF_UDP_SYSTEM_FAILURE,
                    systemErrorText("bind", errno) + " (port " + std::to_string(port) + ")");
    }
    return 0;
}

// Allocates the handle into *out; the caller fills it in.
int32_t newSocket(pf_udp_socket** out, const char* call, pf_udp_socket** sock) {
    if (out == nullptr) {
        return fail<pf_udp_socket>(nullptr, PF_UDP_INVALID_ARGUMENT,
                                   std::string(call) + ": out is null");
    }
    *out = new (std::nothrow) pf_udp_socket;
    if (*out == nullptr) {
        return fail<pf_udp_socket>(nullptr, PF_UDP_SYSTEM_FAILURE,
                                   std::string(call) + ": out of memory");
    }
    *sock = *out;
    return 0;
}

// Waits until the socket is readable or closed; 0 readable, else a code.
int32_t waitReadable(pf_udp_socket* sock) {
    pollfd fds[2] = {{sock->fd, POLLIN, 0}, {sock->wakeFd, POLLIN, 0}};
    while (true) {
        if (sock->closed.load(std::memory_order_acquire)) {
            return PF_UDP_CLOSED;
        }
        int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(sock, PF_UDP_SYSTEM_FAILURE, systemErrorText("poll", errno));
        }
        if (fds[1].revents != 0) {
            return PF_UDP_CLOSED;
        }
        if (fds[0].revents != 0) {
            return 0;
        }
    }
}

// The slot of a registered source, or -1.
int32_t slotOf(pf_udp_socket* sock, uint32_t address) {
    std::lock_guard lock(sock->sourcesMutex);
    for (int32_t slot = 0; slot < kSourceSlots; ++slot) {
        if (sock->sources[slot] == address) {
            return slot;
        }
    }
    return -1;
}

int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// Waits until the due time of a dense stream's next read, or until the socket is closed; 0 when
// the time has come, else a code.
int32_t waitUntilDue(pf_udp_socket* sock, int64_t dueNs) {
    pollfd wake = {sock->wakeFd, POLLIN, 0};
    for (int64_t now = monotonicNs(); now < dueNs; now = monotonicNs()) {
        if (sock->closed.load(std::memory_order_acquire)) {
            return PF_UDP_CLOSED;
        }
        const int64_t left = dueNs - now;
        const timespec timeout{static_cast<time_t>(left / 1'000'000'000),
                               static_cast<long>(left % 1'000'000'000)};
        const int n = ::ppoll(&wake, 1, &timeout, nullptr);
        if (n > 0) {
            return PF_UDP_CLOSED;
        }
        if (n < 0 && errno != EINTR) {
            return fail(sock, PF_UDP_SYSTEM_FAILURE, systemErrorText("ppoll", errno));
        }
    }
    return sock->closed.load(std::memory_order_acquire) ? PF_UDP_CLOSED : 0;
}

// Reads the next batch. When the last one found the socket empty it waits first: a dense stream
// waits until its read is due (see ReadPacing) and reads what came meanwhile; otherwise, or
// when that read finds nothing, it waits for the socket to be readable.
// 0 when the caller should look at the batch again, else a code.
int32_t refill(pf_udp_socket* sock) {
    if (sock->batch->drained()) {
        if (sock->pacing.dense()) {
            if (int32_t r = waitUntilDue(sock, sock->pacing.dueNs()); r != 0) {
                return r;
            }
            const int64_t now = monotonicNs();
            const int err = sock->batch->fill(sock->fd);
            sock->pacing.read(now, err == 0 ? sock->batch->remaining() : 0,
                              err == 0 ? sock->batch->bytes() : 0);
            if (err == 0) {
                return 0;
            }
        }
        if (int32_t r = waitReadable(sock); r != 0) {
            return r;
        }
        sock->pacing.woke(monotonicNs());
    }
    const int err = sock->batch->fill(sock->fd);
    if (err == 0 || err == EAGAIN || err == EWOULDBLOCK || err == EINTR) {
        return 0;
    }
    return fail(sock, PF_UDP_SYSTEM_FAILURE, systemErrorText("recvmmsg", err));
}

// Drops the datagrams of unregistered sources that come next in the batch, so that
// pf_udp_buffered counts only what a receive hands out: a caller that holds work back while
// datagrams are buffered must not find a batch of strays ahead of a wait.
void dropStrays(pf_udp_socket* sock) {
    while (!sock->batch->empty() && slotOf(sock, sock->batch->nextSource()) < 0) {
        sock->batch->take();
    }
}

}  // namespace

extern "C" {

PF_API int32_t pf_udp_create_unicast_socket(int32_t port, const char* bind_or_null,
                                            pf_udp_socket** out) {
    pf_udp_socket* sock = nullptr;
    if (int32_t r = newSocket(out, "pf_udp_create_unicast_socket", &sock); r != 0) {
        return r;
    }
    std::optional<uint32_t> bindAddress =
        bind_or_null != nullptr ? parseIpv4Address(bind_or_null) : htonl(INADDR_ANY);
    if (!bindAddress || port < 0 || port > 65535) {
        return fail(sock, PF_UDP_INVALID_ARGUMENT,
                    "pf_udp_create_unicast_socket: invalid port " + std::to_string(port) +
                        " or bind address " + addressText(bind_or_null));
    }
    return openSocket(sock, port, *bindAddress, false);
}

PF_API int32_t pf_udp_create_multicast_socket(int32_t port, const char* bind_or_null,
                                              const char* group, pf_udp_socket** out) {
    pf_udp_socket* sock = nullptr;
    if (int32_t r = newSocket(out, "pf_udp_create_multicast_socket", &sock); r != 0) {
        return r;
    }
    sock->unicast = false;
    std::optional<uint32_t> bindAddress =
        bind_or_null != nullptr ? parseIpv4Address(bind_or_null) : htonl(INADDR_ANY);
    std::optional<uint32_t> groupAddress = parseIpv4Address(group);
    if (!bindAddress || !groupAddress || !IN_MULTICAST(ntohl(*groupAddress)) || port < 0 ||
        port > 65535) {
        return fail(sock, PF_UDP_INVALID_ARGUMENT,
                    "pf_udp_create_multicast_socket: invalid port " + std::to_string(port) +
                        ", bind address " + addressText(bind_or_null) + " or group " +
                        addressText(group));
    }
    if (int32_t r = openSocket(sock, port, *groupAddress, true); r != 0) {
        return r;
    }
    if (int32_t r = setOption(sock, IPPROTO_IP, IP_MULTICAST_ALL, 0, "IP_MULTICAST_ALL"); r != 0) {
        return r;
    }
    ip_mreq membership{};
    membership.imr_multiaddr.s_addr = *groupAddress;
    membership.imr_interface.s_addr = *bindAddress;
    if (::setsockopt(sock->fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) !=
        0) {
        return fail(sock, PF_UDP_SYSTEM_FAILURE,
                    systemErrorText("IP_ADD_MEMBERSHIP", errno) + " (group " + group + ")");
    }
    return 0;
}

PF_API int32_t pf_udp_register_source_address(pf_udp_socket* sock, const char* addr) {
    if (sock == nullptr) {
        return fail<pf_udp_socket>(nullptr, PF_UDP_INVALID_ARGUMENT,
                                   "pf_udp_register_source_address: socket is null");
    }
    if (!sock->unicast) {
        return fail(sock, PF_UDP_NOT_UNICAST, "pf_udp_register_source_address: multicast socket");
    }
    std::optional<uint32_t> address = parseIpv4Address(addr);
    if (!address) {
        return fail(sock, PF_UDP_INVALID_ARGUMENT,
                    "pf_udp_register_source_address: invalid address " + addressText(addr));
    }
    std::lock_guard lock(sock->sourcesMutex);
    int32_t freeSlot = -1;
    for (int32_t slot = 0; slot < kSourceSlots; ++slot) {
        if (sock->sources[slot] == address) {
            return fail(sock, PF_UDP_ALREADY_REGISTERED,
                        std::string("pf_udp_register_source_address: ") + addr +
                            " is registered already (slot " + std::to_string(slot) + ")");
        }
        if (freeSlot < 0 && !sock->sources[slot]) {
            freeSlot = slot;
        }
    }
    if (freeSlot < 0) {
        return fail(sock, PF_UDP_TABLE_FULL,
                    "pf_udp_register_source_address: 128 sources registered");
    }
    sock->sources[freeSlot] = address;
    return freeSlot;
}

PF_API int32_t pf_udp_unregister_source_address(pf_udp_socket* sock, int32_t slot) {
    if (sock == nullptr) {
        return fail<pf_udp_socket>(nullptr, PF_UDP_INVALID_ARGUMENT,
                                   "pf_udp_unregister_source_address: socket is null");
    }
    if (!sock->unicast) {
        return fail(sock, PF_UDP_NOT_UNICAST, "pf_udp_unregister_source_address: multicast socket");
    }
    std::lock_guard lock(sock->sourcesMutex);
    if (slot < 0 || slot >= kSourceSlots || !sock->sources[slot]) {
        return fail(sock, PF_UDP_NOT_REGISTERED,
                    "pf_udp_unregister_source_address: slot " + std::to_string(slot) +
                        " is not registered");
    }
    sock->sources[slot].reset();
    return 0;
}

PF_API int32_t pf_udp_receive(pf_udp_socket* sock, uint8_t* buf, int32_t capacity) {
    if (sock == nullptr) {
        return fail<pf_udp_socket>(nullptr, PF_UDP_INVALID_ARGUMENT,
                                   "pf_udp_receive: socket is null");
    }
    if (buf == nullptr || capacity < 1) {
        return fail(sock, PF_UDP_INVALID_ARGUMENT,
                    "pf_udp_receive: buffer is null or capacity below 1");
    }
    if (sock->batch == nullptr) {
        return fail(sock, PF_UDP_INVALID_ARGUMENT, "pf_udp_receive: the socket was never made");
    }
    // Lengths travel in 24 bits; no UDP datagram is longer anyway.
    const auto room = static_cast<size_t>(capacity < kMaxLength ? capacity : kMaxLength);
    while (true) {
        if (sock->closed.load(std::memory_order_acquire)) {
            return PF_UDP_CLOSED;
        }
        if (sock->batch->empty()) {
            if (int32_t r = refill(sock); r != 0) {
                return r;
            }
            continue;
        }
        const Datagram datagram = sock->batch->take();
        if (datagram.truncated || datagram.length > room) {
            return fail(
                sock, PF_UDP_TRUNCATED,
                "pf_udp_receive: datagram longer than " + std::to_string(room) + " bytes dropped");
        }
        const auto length = static_cast<int32_t>(datagram.length);
        if (!sock->unicast) {
            std::memcpy(buf, datagram.bytes, datagram.length);
            return length;
        }
        // Looked up at hand-out, so an unregister also drops what the batch still holds.
        int32_t slot = slotOf(sock, datagram.source);
        if (slot >= 0) {
            std::memcpy(buf, datagram.bytes, datagram.length);
            dropStrays(sock);
            return (slot << 24) | length;
        }
    }
}

PF_API int32_t pf_udp_buffered(pf_udp_socket* sock) {
    if (sock == nullptr || sock->batch == nullptr) {
        return 0;
    }
    // A used-up batch whose read was full is read again now, without waiting, as the next receive
    // would: a busy socket then counts as buffered across reads, and 0 means the next receive
    // waits. A failed read leaves the batch drained; the receive that follows reports it.
    while (sock->batch->empty() && !sock->batch->drained() &&
           !sock->closed.load(std::memory_order_acquire)) {
        if (sock->batch->fill(sock->fd) != 0) {
            break;
        }
        if (sock->unicast) {
            dropStrays(sock);
        }
    }
    return static_cast<int32_t>(sock->batch->remaining());
}

PF_API void pf_udp_expect(pf_udp_socket* sock, int32_t datagrams) {
    if (sock != nullptr) {
        sock->pacing.expect(datagrams);
    }
}

PF_API int32_t pf_udp_close_socket(pf_udp_socket* sock) {
    if (sock == nullptr) {
        return fail<pf_udp_socket>(nullptr, PF_UDP_INVALID_ARGUMENT,
                                   "pf_udp_close_socket: socket is null");
    }
    sock->closed.store(true, std::memory_order_release);
    if (sock->wakeFd >= 0) {
        uint64_t one = 1;
        if (::write(sock->wakeFd, &one, sizeof one) < 0 && errno != EAGAIN) {
            return fail(sock, PF_UDP_SYSTEM_FAILURE, systemErrorText("eventfd write", errno));
        }
    }
    return 0;
}

PF_API int32_t pf_udp_destroy(pf_udp_socket* sock) {
    delete sock;
    return 0;
}

PF_API const char* pf_udp_get_last_error_msg(pf_udp_socket* sock_or_null) {
    return sock_or_null != nullptr ? sock_or_null->error.get() : tamor::pf::threadError();
}

}  // extern "C"
