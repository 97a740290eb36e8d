/*
 * Wraps the POSIX socket calls of the client, each with a bound: a connect polled in slices,
 * socket time-outs, a bounded readability wait, one sendmsg step that resumes a partly sent
 * packet, and closes that reset the descriptor to -1.
 */
#include "ptp_ip/PtpIpSocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace ptpip {

int connectBounded(int socket, uint32_t address, uint16_t port, int timeoutMs,
                   const std::function<bool()>& cancelled) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = address;
    int flags = fcntl(socket, F_GETFL, 0);
    fcntl(socket, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(socket, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    // errno is taken before the next fcntl can change it; the original flags come back at once,
    // and only poll waits for the connect.
    int connectErrno = rc == 0 ? 0 : errno;
    fcntl(socket, F_SETFL, flags);
    if (rc != 0 && connectErrno != EINPROGRESS)
        return connectErrno > 0 ? connectErrno : -1;
    if (rc != 0) {
        int waited = 0;
        for (;;) {
            // Waits in slices of at most 100 ms and checks cancellation between them; with
            // timeoutMs 250 the slices are 100, 100 and 50, then -1.
            int slice = std::min(100, timeoutMs - waited);
            if (slice <= 0)
                return -1;
            pollfd p{socket, POLLOUT, 0};
            int ready = ::poll(&p, 1, slice);
            if (ready > 0)
                break;
            if (ready < 0 && errno != EINTR)
                return -1;
            waited += slice;
            if (cancelled && cancelled())
                return -1;
        }
    }
    int soError = 0;
    socklen_t len = sizeof soError;
    // Once writable, SO_ERROR tells whether the connect succeeded (0) or failed (its errno).
    getsockopt(socket, SOL_SOCKET, SO_ERROR, &soError, &len);
    return soError;
}

static timeval toTimeval(int ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}

void setReceiveTimeout(int socket, int ms) {
    timeval tv = toTimeval(ms);
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void setSendTimeout(int socket, int ms) {
    timeval tv = toTimeval(ms);
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool waitReadable(int socket, int ms) {
    pollfd p{socket, POLLIN, 0};
    return ::poll(&p, 1, ms) != 0;
}

void sendRest(int socket, const iovec* iov, int iovCount, size_t total, SendProgress& progress) {
    // Skip what has gone already; at most two or three pieces, so a small copy of the list.
    iovec rest[4];
    int n = 0;
    size_t skip = progress.sent;
    // Example: pieces of 8, 4 and 1000 bytes with 10 sent leave the last 2 bytes of the second
    // piece and the whole third.
    for (int i = 0; i < iovCount && n < 4; ++i) {
        if (skip >= iov[i].iov_len) {
            skip -= iov[i].iov_len;
            continue;
        }
        rest[n].iov_base = static_cast<uint8_t*>(iov[i].iov_base) + skip;
        rest[n].iov_len = iov[i].iov_len - skip;
        skip = 0;
        ++n;
    }
    if (n == 0 || progress.sent >= total)
        return;
    msghdr msg{};
    msg.msg_iov = rest;
    msg.msg_iovlen = size_t(n);
    // One call only: a partial send just advances progress.sent and the caller calls again;
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
    ssize_t sent = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
    if (sent < 0) {
        progress.error = errno;
        return;
    }
    progress.error = 0;
    progress.sent += size_t(sent);
}

void closeSocket(int& socket) {
    if (socket >= 0)
        ::close(socket);
    socket = -1;
}

void closeSocket(std::atomic<int>& socket) {
    // exchange hands the descriptor to only one of several closing threads, so it is closed once.
    int s = socket.exchange(-1);
    if (s >= 0)
        ::close(s);
}

}  // namespace ptpip
