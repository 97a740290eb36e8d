// The port-forwarding tunnel: listening sockets on the local side, one direct-TCP/IP channel
// per accepted connection, and one thread that relays both directions with a single poll.
#include "ptp_ip/LibSsh2Wrapper.h"

#include "ptp_ip/SshTunnelParts.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <algorithm>
#include <cerrno>
#include <system_error>

using qalo_mandek::MdLog_SshDetail;
using qalo_mandek::MdLog_SshFailure;
using qalo_mandek::MdLog_SshTrace;

namespace {

constexpr size_t kRelayBufferSize = 16384;
constexpr int kListenBacklog = 10;
constexpr int kIdlePollMs = 1000;
constexpr int kReadsPerConnection = 10;
constexpr int kAcceptFailurePauseMs = 50;
// Closes left unanswered by a silent server that the session keeps; one more loses it.
constexpr size_t kMaxClosesGivenUp = 8;
// A local socket that takes nothing of what its channel delivered for this long is dropped.
constexpr std::chrono::seconds kLocalSendLimit{1};

bool ResolveListenAddress(const std::string& host, in_addr& address) {
    if (inet_pton(AF_INET, host.c_str(), &address) == 1) {
        return address.s_addr != INADDR_NONE;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return false;
    }
    address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return address.s_addr != INADDR_NONE;
}

}  // namespace

int LibSsh2Wrapper::StartTunnel(const std::vector<TUNNEL_INFO>& forwards) {
    Log(MdLog_SshTrace, "<StartTunnel>: enter");
    if (session_ == nullptr) {
        Log(MdLog_SshFailure, "<StartTunnel>: FAILED[not connected.]");
        return -1;
    }
    if (tunnelStarted_) {
        Log(MdLog_SshFailure, "<StartTunnel>: FAILED[already started tunneling.]");
        return -1;
    }
    if (forwards.empty()) {
        Log(MdLog_SshFailure, "<StartTunnel>: FAILED[port infos is empty.]");
        return -1;
    }
    if (sessionLost_) {
        // Nothing it accepted could be served.
        Log(MdLog_SshFailure, "<StartTunnel>: FAILED[session lost.]");
        return -1;
    }
    int result = 0;
    for (const TUNNEL_INFO& forward : forwards) {
        TunnelPort* port = PrepareTunnelPort(forward);
        if (port == nullptr) {
            Log(MdLog_SshFailure, "<StartTunnel>: FAILED[PrepareTunnelPort.]");
            result = -1;
            break;
        }
        ports_.emplace_back(port);
    }
    if (result == 0) {
        tunnelStarted_ = true;
        try {
            tunnelThread_ = std::thread(&LibSsh2Wrapper::RunTunnelProxy, this);
            Log(MdLog_SshDetail, "<StartTunnel>: SUCCEEDED");
        } catch (const std::system_error&) {
            Log(MdLog_SshFailure, "<StartTunnel>: FAILED[create thread.]");
            tunnelStarted_ = false;
            result = -1;
        }
    }
    if (result != 0) {
        // Nothing half-made stays listening: the caller may retry with other ports.
        ports_.clear();
    }
    Log(MdLog_SshTrace, "<StartTunnel>: leave. result[%d]", result);
    return result;
}

LibSsh2Wrapper::TunnelPort* LibSsh2Wrapper::PrepareTunnelPort(const TUNNEL_INFO& forward) {
    Log(MdLog_SshDetail, "<PrepareTunnelPort>: srcHost[%s]srcPort[%d]dstHost[%s]dstPort[%d]",
        forward.srcHost.c_str(), forward.srcPort, forward.dstHost.c_str(), forward.dstPort);
    TunnelPort* prepared = nullptr;
    int listenSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(forward.srcPort));
    if (listenSocket < 0) {
        Log(MdLog_SshFailure, "<PrepareTunnelPort>: FAILED[create socket.]");
    } else if (!ResolveListenAddress(forward.srcHost, address.sin_addr)) {
        Log(MdLog_SshFailure, "<PrepareTunnelPort>: FAILED[srcHost not resolved.] [%s]",
            forward.srcHost.c_str());
    } else if (bind(listenSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        Log(MdLog_SshFailure, "<PrepareTunnelPort>: FAILED[bind.] [%s:%d]", forward.srcHost.c_str(),
            forward.srcPort);
    } else if (listen(listenSocket, kListenBacklog) != 0) {
        Log(MdLog_SshFailure, "<PrepareTunnelPort>: FAILED[listen.] [%s:%d]",
            forward.srcHost.c_str(), forward.srcPort);
    } else {
        prepared = new TunnelPort(listenSocket, forward);
        Log(MdLog_SshDetail, "<PrepareTunnelPort>: SUCCEEDED");
    }
    if (prepared == nullptr && listenSocket >= 0) {
        close(listenSocket);
    }
    Log(MdLog_SshDetail, "<PrepareTunnelPort>: leave");
    return prepared;
}

LIBSSH2_CHANNEL* LibSsh2Wrapper::CreateChannel(const TunnelPort& port, int& result) {
    result = LIBSSH2_ERROR_BAD_USE;
    if (session_ == nullptr) {
        return nullptr;
    }
    const TUNNEL_INFO& info = port.info();
    Log(MdLog_SshDetail, "<CreateChannel>: libssh2_channel_direct_tcpip_ex in");
    LIBSSH2_CHANNEL* channel = nullptr;
    // One limit for this open and the given-up one it finishes first.
    const auto deadline = Clock::now() + limits_.channelOpen;
    result = givenUpOpen_ ? FinishGivenUpOpen(deadline) : 0;
    if (result == 0) {
        const auto asked = Clock::now();
        result = OpenDirectChannel(info, deadline, channel);
        if (result == LIBSSH2_ERROR_EAGAIN) {
            givenUpOpen_.emplace(GivenUpOpen{info, SshGivenUpOpenWait(asked, limits_.channelOpen)});
        }
    }
    if (channel == nullptr) {
        const char* message = "";
        if (result != LIBSSH2_ERROR_EAGAIN) {
            LastErrorCode(&message);
        } else {
            message = "timed out";
        }
        Log(MdLog_SshFailure,
            "<CreateChannel>: FAILED[libssh2_channel_direct_tcpip_ex.][(%s)] from[%s:%d] to[%s:%d]",
            message, info.srcHost.c_str(), info.srcPort, info.dstHost.c_str(), info.dstPort);
    }
    return channel;
}

int LibSsh2Wrapper::OpenDirectChannel(const TUNNEL_INFO& forward, Clock::time_point deadline,
                                      LIBSSH2_CHANNEL*& channel) {
    channel = nullptr;
    // The last call's code: past the deadline it is still "would block". A time-out of the
    // library's own is no wait of ours that ended: it has dropped the request.
    int code = 0;
    RetryWhileBlocked(deadline, [&] {
        channel = api_.channel_direct_tcpip_ex(session_, forward.dstHost.c_str(), forward.dstPort,
                                               forward.srcHost.c_str(), forward.srcPort);
        code = channel != nullptr ? 0 : LastErrorCode();
        return code;
    });
    return code;
}

// The library goes on with the given-up request, made for another connection and perhaps for
// the other forward; its channel serves no one and is closed, so that the next open is the
// request it was asked for.
int LibSsh2Wrapper::FinishGivenUpOpen(Clock::time_point deadline) {
    LIBSSH2_CHANNEL* stale = nullptr;
    const int result = OpenDirectChannel(givenUpOpen_->forward, deadline, stale);
    if (result == LIBSSH2_ERROR_EAGAIN) {
        return result;  // still unanswered: tried again later
    }
    givenUpOpen_.reset();
    Log(MdLog_SshDetail, "<CreateChannel>: given-up open finished. result[%d]", result);
    if (stale == nullptr) {
        // Refused, so the server holds nothing for it; any other end is the caller's to judge.
        return result == LIBSSH2_ERROR_CHANNEL_FAILURE ? 0 : result;
    }
    FreeChannel(stale, Clock::now() + limits_.channelClose);
    // A close left half sent keeps every other request off the session.
    return OutboundBlocked(false) ? LIBSSH2_ERROR_EAGAIN : 0;
}

// The server's answer may come long before the next connection, which may never come while the
// host keeps the ones it has: the channel it opened is closed once the answer is in.
bool LibSsh2Wrapper::TryGivenUpOpen(bool sessionInput) {
    if (!givenUpOpen_ || !givenUpOpen_->wait.Due(Clock::now(), sessionInput)) {
        return false;
    }
    const int result = FinishGivenUpOpen(Clock::now());
    if (result != 0 && !OpenLeftNothing(result)) {
        LoseSession(result);
    }
    return true;
}

bool LibSsh2Wrapper::OpenLeftNothing(int result) {
    // The server refused it, or its answer is still awaited with the request whole on the wire.
    // libssh2 drops a request the server has had when its own limit on the answer (a minute,
    // counted across calls) runs out, and when an answer it cannot place, one to a request it
    // dropped before, comes in its place: the server may open a channel for it that nothing
    // here can close, and that answer fails the next open in turn.
    return result == LIBSSH2_ERROR_CHANNEL_FAILURE ||
           (result == LIBSSH2_ERROR_EAGAIN && !OutboundBlocked(false));
}

void LibSsh2Wrapper::RunTunnelProxy(LibSsh2Wrapper* self) {
    self->Log(MdLog_SshTrace, "<RunTunnel>: enter");
    self->RunTunnelCore();
    self->Log(MdLog_SshTrace, "<RunTunnel>: leave");
}

bool LibSsh2Wrapper::QuitRequested() {
    std::lock_guard<std::mutex> hold(quitLock_);
    return quit_;
}

bool LibSsh2Wrapper::Halted() {
    return sessionLost_ || QuitRequested();
}

void LibSsh2Wrapper::ReportTunnelError() {
    if (errorCallback_) {
        errorCallback_(-1);
    }
}

void LibSsh2Wrapper::LoseSession(int code, LossReport report) {
    if (sessionLost_) {
        return;
    }
    sessionLost_ = true;
    Log(MdLog_SshFailure, "<RunTunnelCore>: [Session] FAILED[session lost.] result[%d]", code);
    if (report == LossReport::CallBack) {
        ReportTunnelError();
    }
}

void LibSsh2Wrapper::RunTunnelCore() {
    std::vector<char> buffer(kRelayBufferSize);
    bool retry = false;
    std::vector<pollfd> watched;
    for (;;) {
        if (QuitRequested()) {
            Log(MdLog_SshTrace, "<RunTunnelCore>: leave");
            return;
        }
        // Listening sockets first, then (with connections) the session and each relayed socket.
        watched.clear();
        for (const auto& port : ports_) {
            watched.push_back({port->socket(), POLLIN, 0});
        }
        const size_t sessionSlot = watched.size();
        if (!channels_.empty() || !closesGivenUp_.empty() || givenUpOpen_) {
            // Input only for channels the read pass leaves out would wake the poll again and
            // again: a read, a waiting write, a given-up close or open takes it in. A negative
            // descriptor is left out of the poll.
            const bool anyReadable = std::any_of(channels_.begin(), channels_.end(),
                                                 [](const auto& c) { return c->unsent.empty(); });
            const bool watch = anyReadable || AnyWriteWaiting() || !closesGivenUp_.empty() ||
                               (givenUpOpen_ && givenUpOpen_->wait.WatchesSession(Clock::now()));
            watched.push_back({watch ? socket_ : -1, POLLIN, 0});
            for (const auto& connection : channels_) {
                // Input behind bytes the channel has not taken stays where it is; output is
                // watched only while bytes wait for the local socket.
                const short events =
                    static_cast<short>((connection->unwritten.empty() ? POLLIN : 0) |
                                       (connection->unsent.empty() ? 0 : POLLOUT));
                watched.push_back({events != 0 ? connection->socket() : -1, events, 0});
            }
        }
        int ready = poll(watched.data(), watched.size(), retry ? 0 : PollLimitMs());
        if (ready < 0) {
            if (errno != EINTR) {
                Log(MdLog_SshFailure, "<RunTunnelCore>: [ForwardSocket] FAILED[select]");
                ReportTunnelError();
            }
            continue;
        }
        const bool writeWaiting = AnyWriteWaiting();
        const bool sendWaiting = std::any_of(channels_.begin(), channels_.end(),
                                             [](const auto& c) { return !c->unsent.empty(); });
        if (ready == 0 && !retry && !writeWaiting && !sendWaiting && closesGivenUp_.empty() &&
            !givenUpOpen_) {
            continue;
        }
        const bool sessionReady = watched.size() > sessionSlot && watched[sessionSlot].revents != 0;
        for (size_t i = 0; i < channels_.size(); ++i) {
            const pollfd& slot = watched[sessionSlot + 1 + i];
            // Room for output is no input.
            channels_[i]->ready = (slot.events & POLLIN) != 0 && (slot.revents & ~POLLOUT) != 0;
        }
        // Accept after taking readiness: a new connection has nothing to relay yet. Opening
        // its channel may queue input for the others, and a refused one is dropped by the
        // read pass, so an accept counts as activity.
        bool localActivity = false;
        for (size_t i = 0; i < ports_.size() && !sessionLost_; ++i) {
            if (watched[i].revents != 0) {
                AcceptConnection(*ports_[i]);
                localActivity = true;
            }
        }
        // Past a stop no channel is touched: a write that gave up may hold half a packet, which
        // only that write can finish, and any other call on the session would fail it.
        for (size_t i = 0; i < channels_.size() && !Halted();) {
            if (!channels_[i]->ready) {
                ++i;
                continue;
            }
            localActivity = true;
            if (RelayLocalToServer(*channels_[i], buffer.data(), buffer.size()) || Halted()) {
                ++i;  // at a stop, every connection is released at once
            } else {
                RemoveSocketChannel(i);
            }
        }
        // A channel whose local socket has taken all it was given is read again at once: what
        // waits for it is in the library's queue, which does not wake the poll.
        if (ContinueLocalSends()) {
            retry = true;
        }
        // What a given-up close takes in for the others is read next.
        if (!Halted() && FinishGivenUpCloses() && AnyInputQueued()) {
            retry = true;
        }
        if (!Halted() && (sessionReady || localActivity || retry)) {
            if (!sessionReady && !localActivity) {
                Log(MdLog_SshDetail, "<RunTunnelCore>: Retry Channel Read.");
            }
            retry = ReadPass(buffer.data(), buffer.size());
        }
        // After the reads, so that an answer they took in is found.
        if (!Halted() && TryGivenUpOpen(sessionReady) && AnyInputQueued()) {
            retry = true;
        }
        // The reads are what send the window adjustments that let the server answer, and
        // what bring the server's own; a write that waits goes on after them. The library's
        // write first takes in whatever the session's socket holds, for any channel: what it
        // took no longer wakes the poll, so the next pass reads it at once.
        if (ContinueWaitingWrites() && AnyInputQueued()) {
            retry = true;
        }
        if (sessionLost_) {
            ReleaseTunnelResources();
            Log(MdLog_SshTrace, "<RunTunnelCore>: leave");
            return;
        }
    }
}

void LibSsh2Wrapper::AcceptConnection(TunnelPort& port) {
    Log(MdLog_SshTrace, "<RunTunnelCore>: [ListenSocket](%d)(Port:%d) accept in", port.socket(),
        port.info().srcPort);
    int accepted = accept4(port.socket(), nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return;  // the client gave up between poll and accept
        }
        // One failed accept (out of descriptors, say) must not end the other forwards.
        Log(MdLog_SshFailure, "<RunTunnelCore>: FAILED[accept.][ListenSocket](%d)(Port:%d)",
            port.socket(), port.info().srcPort);
        ReportTunnelError();
        poll(nullptr, 0, kAcceptFailurePauseMs);
        return;
    }
    int noDelay = 1;
    if (setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay)) != 0) {
        Log(MdLog_SshFailure,
            "<RunTunnelCore>: [ForwardSocket](%d) FAILED[setsockopt(TCP_NODELAY).]", accepted);
    }
    timeval sendLimit{kLocalSendLimit.count(), 0};
    if (setsockopt(accepted, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof(sendLimit)) != 0) {
        Log(MdLog_SshFailure,
            "<RunTunnelCore>: [ForwardSocket](%d) FAILED[setsockopt(SO_SNDTIMEO).]", accepted);
    }
    int result = 0;
    LIBSSH2_CHANNEL* channel = CreateChannel(port, result);
    channels_.push_back(std::make_unique<SocketChannel>(accepted, channel));
    Log(MdLog_SshTrace, "<RunTunnelCore>: [ForwardSocket](%d) add. count->[%d]", accepted,
        static_cast<int>(channels_.size()));
    // A request the session could not send, left half sent, or whose state nothing here can
    // know any more, refuses no single connection.
    if (channel == nullptr && !OpenLeftNothing(result)) {
        LoseSession(result);
    }
}

bool LibSsh2Wrapper::RelayLocalToServer(SocketChannel& connection, char* buffer,
                                        size_t bufferSize) {
    const int fd = connection.socket();
    Log(MdLog_SshTrace, "<RunTunnelCore>: [ForwardSocket](%d) receive in.", fd);
    ssize_t received = recv(fd, buffer, bufferSize, MSG_DONTWAIT);
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return true;
    }
    if (received < 0) {
        Log(MdLog_SshFailure,
            "<RunTunnelCore>: [ForwardSocket](%d) len[%d] errono(%d) FAILED[recv.]", fd,
            static_cast<int>(received), errno);
        ReportTunnelError();
        return false;
    }
    if (received == 0) {
        Log(MdLog_SshDetail, "<RunTunnelCore>: [ForwardSocket](%d) recv. client disconnected.", fd);
        return false;
    }
    connection.unwritten.assign(buffer, buffer + received);
    connection.writeDeadline = Clock::now() + limits_.channelWrite;
    if (!WriteToChannel(connection)) {
        // A stream with a hole in it is worse than a closed one.
        if (!Halted()) {
            ReportTunnelError();
        }
        return false;
    }
    return true;
}

// Hands the connection's unwritten bytes to its channel. True when they were all taken, or
// when the rest waits for the server's window: its adjustment arrives only while the relay goes
// on reading, which is what lets the server's end drain. False when the channel failed, or
// when neither of its directions moved for the write limit.
bool LibSsh2Wrapper::WriteToChannel(SocketChannel& connection) {
    const int fd = connection.socket();
    std::vector<char>& bytes = connection.unwritten;
    while (!bytes.empty()) {
        ssize_t result =
            connection.channel() == nullptr
                ? LIBSSH2_ERROR_BAD_USE
                : api_.channel_write_ex(connection.channel(), 0, bytes.data(), bytes.size());
        if (result > 0) {
            bytes.erase(bytes.begin(), bytes.begin() + result);
            connection.writeDeadline = Clock::now() + limits_.channelWrite;
            continue;
        }
        if (result == LIBSSH2_ERROR_EAGAIN && !QuitRequested() &&
            Clock::now() < connection.writeDeadline) {
            Log(MdLog_SshDetail,
                "<RunTunnelCore>: [Channel](Soc:%d) libssh2_channel_write. RETRY AGAIN", fd);
            if (!OutboundBlocked(true)) {
                return true;
            }
            // Half a packet is on its way, and nothing else may go out before it: output only,
            // as input may wait all along and cannot be taken before the packet is out. Where
            // the library cannot tell, the write waits in place for the window's input, a slice
            // at a time.
            const short events = api_.session_block_directions != nullptr ? POLLOUT : POLLIN;
            if (WaitForSession(connection.writeDeadline, events)) {
                continue;
            }
        }
        Log(MdLog_SshFailure,
            "<RunTunnelCore>: [Channel](Soc:%d) FAILED[libssh2_channel_write] size[%d]", fd,
            static_cast<int>(bytes.size()));
        if (result == LIBSSH2_ERROR_EAGAIN && OutboundBlocked(false)) {
            // The connection ends here, but its channel is freed only once this same write has
            // finished the packet.
            connection.packetHeld = true;
            Log(MdLog_SshDetail,
                "<RunTunnelCore>: [Channel](Soc:%d) libssh2_channel_write. FINISH HELD PACKET", fd);
        } else if (connection.channel() != nullptr && Ssh2SessionFailed(static_cast<int>(result))) {
            LoseSession(static_cast<int>(result));
        }
        return false;
    }
    return true;
}

// libssh2 has encrypted the whole packet and sends the rest of it only from the call that began
// it, with the same arguments; any other send on the session fails until then, and freeing the
// channel first would leave that for good.
int LibSsh2Wrapper::FinishHeldWrite(SocketChannel& connection, Clock::time_point deadline) {
    const std::vector<char>& bytes = connection.unwritten;
    bool stopping = false;
    for (;;) {
        ssize_t result = api_.channel_write_ex(connection.channel(), 0, bytes.data(), bytes.size());
        if (result != LIBSSH2_ERROR_EAGAIN || !OutboundBlocked(false)) {
            connection.packetHeld = false;
            return result < 0 && result != LIBSSH2_ERROR_EAGAIN ? static_cast<int>(result) : 0;
        }
        if (!stopping && QuitRequested()) {
            // A stop gives it what it gives each channel's close.
            stopping = true;
            deadline = std::min(deadline, Clock::now() + limits_.channelClose);
        }
        if (!WaitForSession(deadline, POLLOUT)) {
            return LIBSSH2_ERROR_TIMEOUT;
        }
    }
}

template <typename Waits, typename Step>
void LibSsh2Wrapper::ContinueEach(Waits waits, Step step) {
    for (size_t i = 0; i < channels_.size() && !Halted();) {
        SocketChannel& connection = *channels_[i];
        if (!waits(connection) || step(connection)) {
            ++i;
            continue;
        }
        if (Halted()) {
            break;  // at a stop, every connection is released at once
        }
        ReportTunnelError();
        RemoveSocketChannel(i);
    }
}

bool LibSsh2Wrapper::ContinueWaitingWrites() {
    bool tried = false;
    ContinueEach([](const SocketChannel& connection) { return !connection.unwritten.empty(); },
                 [&](SocketChannel& connection) {
                     tried = true;
                     return WriteToChannel(connection);
                 });
    return tried;
}

bool LibSsh2Wrapper::ContinueLocalSends() {
    bool resumed = false;
    ContinueEach([](const SocketChannel& connection) { return !connection.unsent.empty(); },
                 [&](SocketChannel& connection) {
                     if (!SendToLocal(connection)) {
                         return false;
                     }
                     resumed = resumed || connection.unsent.empty();
                     return true;
                 });
    return resumed;
}

bool LibSsh2Wrapper::SendToLocal(SocketChannel& connection) {
    const int fd = connection.socket();
    std::vector<char>& rest = connection.unsent;
    while (!rest.empty()) {
        ssize_t result = send(fd, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (result > 0) {
            rest.erase(rest.begin(), rest.begin() + result);
            connection.sendDeadline = Clock::now() + kLocalSendLimit;
            connection.writeDeadline = Clock::now() + limits_.channelWrite;
            continue;
        }
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            Clock::now() < connection.sendDeadline) {
            return true;
        }
        Log(MdLog_SshFailure, "<RunTunnelCore>: [ForwardSocket](%d) FAILED[send.] errno[%d]", fd,
            errno);
        return false;
    }
    return true;
}

int LibSsh2Wrapper::PollLimitMs() const {
    long long limit = kIdlePollMs;
    const auto now = Clock::now();
    // One that fell due already is tried on every pass, at least once a second.
    if (givenUpOpen_ && givenUpOpen_->wait.WakeAt() > now &&
        givenUpOpen_->wait.WakeAt() < now + std::chrono::milliseconds(limit)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            givenUpOpen_->wait.WakeAt() - now);
        limit = std::clamp<long long>(left.count() + 1, 0, limit);
    }
    for (const auto& connection : channels_) {
        if (!connection->unsent.empty()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                connection->sendDeadline - now);
            limit = std::clamp<long long>(left.count() + 1, 0, limit);
        }
    }
    return static_cast<int>(limit);
}

bool LibSsh2Wrapper::AnyWriteWaiting() const {
    for (const auto& connection : channels_) {
        if (!connection->unwritten.empty()) {
            return true;
        }
    }
    return false;
}

bool LibSsh2Wrapper::AnyInputQueued() {
    for (const auto& connection : channels_) {
        LIBSSH2_CHANNEL* channel = connection->channel();
        // A channel whose local socket is full is not read until it has room. Stream 0 only:
        // the relay never reads another, so its input would call for reads forever.
        if (!connection->unsent.empty() || channel == nullptr) {
            continue;
        }
        if (api_.poll_channel_read == nullptr || api_.poll_channel_read(channel, 0) == 1 ||
            api_.channel_eof(channel) == 1) {
            return true;
        }
    }
    return false;
}

bool LibSsh2Wrapper::OutboundBlocked(bool whenUnknown) {
    if (api_.session_block_directions == nullptr) {
        return whenUnknown;
    }
    return (api_.session_block_directions(session_) & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0;
}

bool LibSsh2Wrapper::ReadPass(char* buffer, size_t bufferSize) {
    bool retry = false;
    if (channels_.empty()) {
        return retry;
    }
    std::vector<LIBSSH2_CHANNEL*> served;
    for (size_t i = 0; i < channels_.size();) {
        SocketChannel& connection = *channels_[i];
        if (!connection.unsent.empty()) {
            ++i;  // read again once its local socket has taken what it was given
            continue;
        }
        const int fd = connection.socket();
        bool remove = false;
        const auto outputDeadline = Clock::now() + limits_.channelWrite;
        for (int reads = 0; reads < kReadsPerConnection;) {
            ssize_t length = api_.channel_read_ex_for_qex(
                connection.channel(), 0, buffer, bufferSize,
                served.empty() ? nullptr : served.data(), static_cast<int>(served.size()));
            if ((length == LIBSSH2_ERROR_EAGAIN || length == kSsh2OtherChannelPending) &&
                OutboundBlocked(false) && !QuitRequested()) {
                if (WaitForSession(outputDeadline, POLLOUT)) {
                    // Its window adjustment went out in part: only this read may finish it.
                    continue;
                }
                // Nothing else can go out before it, and the session's socket took none of it.
                LoseSession(LIBSSH2_ERROR_TIMEOUT);
                return retry;
            }
            if (length == LIBSSH2_ERROR_EAGAIN) {
                break;
            }
            if (length == kSsh2OtherChannelPending) {
                if (!served.empty()) {
                    Log(MdLog_SshDetail,
                        "<RunTunnelCore>: [Channel](Soc:%d) libssh2_channel_read "
                        "len[LIBSSH2_ERROR_EAGAIN_OTHER_CHANNEL_RECEIVED]",
                        fd);
                    retry = true;
                }
                break;
            }
            if (length < 0) {
                Log(MdLog_SshFailure,
                    "<RunTunnelCore>: [Channel](Soc:%d) FAILED[libssh2_channel_read] len[%d] "
                    "errno[%d]",
                    fd, static_cast<int>(length), errno);
                if (connection.channel() != nullptr &&
                    Ssh2SessionFailed(static_cast<int>(length))) {
                    LoseSession(static_cast<int>(length));
                    return retry;
                }
                ReportTunnelError();
                remove = true;
                break;
            }
            if (length == 0) {
                Log(MdLog_SshDetail,
                    "<RunTunnelCore>: [Channel](Soc:%d) libssh2_channel_read. len[0] server "
                    "disconnected.",
                    fd);
                if (api_.channel_eof(connection.channel()) == 1) {
                    Log(MdLog_SshDetail,
                        "<RunTunnelCore>: [Channel](Soc:%d) libssh2_channel_eof. server "
                        "disconnected.",
                        fd);
                    remove = true;
                }
                break;
            }
            // The local socket takes what it has room for; the rest waits with the connection,
            // so a slow local client holds up its own channel and nothing else.
            connection.unsent.assign(buffer, buffer + length);
            connection.sendDeadline = Clock::now() + kLocalSendLimit;
            if (!SendToLocal(connection)) {
                ReportTunnelError();
                remove = true;
                break;
            }
            ++reads;
            connection.writeDeadline = Clock::now() + limits_.channelWrite;
            if (QuitRequested()) {
                return retry;
            }
            if (!connection.unsent.empty()) {
                Log(MdLog_SshDetail, "<RunTunnelCore>: [ForwardSocket](%d) send. WAIT FOR ROOM",
                    fd);
                break;
            }
            if (AnyLocalInputWaiting() || reads == kReadsPerConnection) {
                retry = true;
                break;
            }
        }
        if (QuitRequested()) {
            return retry;
        }
        if (remove) {
            RemoveSocketChannel(i);
            // Closing the channel may have queued input for the ones already served.
            retry = true;
            if (sessionLost_) {
                return retry;
            }
            continue;
        }
        if (connection.unsent.empty()) {
            served.push_back(connection.channel());
        }
        ++i;
    }
    return retry;
}

bool LibSsh2Wrapper::AnyLocalInputWaiting() const {
    char peek[8];
    for (const auto& connection : channels_) {
        // Input behind unwritten bytes cannot be taken yet.
        if (connection->unwritten.empty() &&
            recv(connection->socket(), peek, sizeof(peek), MSG_PEEK | MSG_DONTWAIT) > 0) {
            return true;
        }
    }
    return false;
}

void LibSsh2Wrapper::FreeChannel(LIBSSH2_CHANNEL* channel, Clock::time_point deadline) {
    if (channel == nullptr) {
        return;
    }
    // The library keeps the channel listed until it is freed, and never numbers another one
    // alike, so nothing the server sends for it later can reach another connection.
    const int result = RetryWhileBlocked(deadline, [&] { return api_.channel_free(channel); });
    if (result != 0) {
        Log(MdLog_SshFailure, "<FreeChannel>: FAILED[libssh2_channel_free] result[%d]", result);
        closesGivenUp_.push_back(channel);
    }
}

// libssh2 takes any packet from the server as the answer to a close it waits for, so the first
// try after the server speaks again frees the channel and all the library kept for it.
bool LibSsh2Wrapper::FinishGivenUpCloses() {
    if (closesGivenUp_.empty()) {
        return false;
    }
    std::erase_if(closesGivenUp_, [this](LIBSSH2_CHANNEL* channel) {
        if (api_.channel_free(channel) == LIBSSH2_ERROR_EAGAIN) {
            return false;
        }
        Log(MdLog_SshDetail, "<FreeChannel>: given-up close finished.");
        return true;
    });
    if (TooManyClosesGivenUp()) {
        LoseSession(LIBSSH2_ERROR_TIMEOUT);
    }
    return true;
}

bool LibSsh2Wrapper::TooManyClosesGivenUp() const {
    // Each may hold a window's worth of what the server sent.
    if (closesGivenUp_.size() <= kMaxClosesGivenUp) {
        return false;
    }
    Log(MdLog_SshFailure, "<FreeChannel>: FAILED[too many closes unanswered.] count[%d]",
        static_cast<int>(closesGivenUp_.size()));
    return true;
}

void LibSsh2Wrapper::RemoveSocketChannel(size_t index) {
    std::unique_ptr<SocketChannel> connection = std::move(channels_[index]);
    channels_.erase(channels_.begin() + static_cast<std::ptrdiff_t>(index));
    // Its client learns at once; the session waits for the packet its write left half sent.
    connection->CloseSocket();
    const int finished = connection->packetHeld
                             ? FinishHeldWrite(*connection, Clock::now() + limits_.channelWrite)
                             : 0;
    FreeChannel(connection->TakeChannel(), Clock::now() + limits_.channelClose);
    if (finished != 0) {
        LoseSession(finished);
    } else if (OutboundBlocked(false) && !QuitRequested()) {
        // Its close went out in part, and nothing can finish it any more.
        LoseSession(LIBSSH2_ERROR_TIMEOUT);
    }
}

void LibSsh2Wrapper::ReleaseTunnelResources() {
    // Listening ends first, so a client that sees its connection end finds no new one taken.
    for (auto& port : ports_) {
        port->CleanUp();
    }
    ports_.clear();
    // One limit for them all: a server holds each close until its end has taken what it was
    // sent, so a stop with many writes waiting would otherwise take a limit for each.
    const auto deadline = Clock::now() + limits_.channelClose;
    int unfinished = 0;
    for (auto& connection : channels_) {
        connection->CloseSocket();
        if (connection->packetHeld && !sessionLost_) {
            // A session that outlives its tunnel needs the packet out.
            const int finished = FinishHeldWrite(*connection, deadline);
            unfinished = unfinished != 0 ? unfinished : finished;
        }
        FreeChannel(connection->TakeChannel(), deadline);
    }
    if (unfinished == 0 && !channels_.empty() && OutboundBlocked(false)) {
        unfinished = LIBSSH2_ERROR_TIMEOUT;  // a close went out in part
    }
    if (unfinished == 0 && !sessionLost_ && TooManyClosesGivenUp()) {
        unfinished = LIBSSH2_ERROR_TIMEOUT;
    }
    channels_.clear();
    if (unfinished != 0) {
        // The session cannot go on: the next tunnel would accept connections it cannot serve.
        // The stop was asked for, so no error is called back.
        LoseSession(unfinished, LossReport::LogOnly);
    }
}

int LibSsh2Wrapper::StopTunnel() {
    Log(MdLog_SshTrace, "<StopTunnel>: enter");
    if (!tunnelStarted_) {
        Log(MdLog_SshTrace, "<StopTunnel>: leave");
        return 0;
    }
    Log(MdLog_SshDetail, "<StopTunnel>: quit tunnel thread.");
    {
        std::lock_guard<std::mutex> hold(quitLock_);
        quit_ = true;
    }
    if (tunnelThread_.joinable()) {
        tunnelThread_.join();
    }
    tunnelStarted_ = false;
    ReleaseTunnelResources();
    {
        std::lock_guard<std::mutex> hold(quitLock_);
        quit_ = false;
    }
    Log(MdLog_SshTrace, "<StopTunnel>: leave");
    return 0;
}
