// Socket steps of the PTP/IP client, each with a bound.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace ptpip {

// Connects `socket` to host:port without blocking for longer than `timeoutMs`, polling
// `cancelled` every 100 ms. Returns 0, or the SO_ERROR value (> 0), or -1 when nothing was
// ready in time or the wait was cancelled.
int connectBounded(int socket, uint32_t addressNetworkOrder, uint16_t port, int timeoutMs,
                   const std::function<bool()>& cancelled);

void setReceiveTimeout(int socket, int ms);
void setSendTimeout(int socket, int ms);

// Waits up to `ms` for the socket to become readable; true when readable or failed.
bool waitReadable(int socket, int ms);

// Outcome of one try at sending the rest of a packet.
struct SendProgress {
    size_t sent = 0;  // bytes of the whole packet sent so far
    int error = 0;    // errno of a failed send, else 0
};

// One send of the bytes of `iov` from offset `progress.sent`, with MSG_NOSIGNAL.
void sendRest(int socket, const iovec* iov, int iovCount, size_t total, SendProgress& progress);

void closeSocket(int& socket);
void closeSocket(std::atomic<int>& socket);

}  // namespace ptpip
