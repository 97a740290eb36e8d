// One SSH session to a camera over libssh2 bound at run time: connection with a fixed choice
// of algorithms, the host-key hash, user authentication, and the port-forwarding tunnel whose
// single thread relays every forwarded connection.
//
// Threads: everything runs on the caller's thread except the tunnel thread, which is the only
// user of the session, the port and channel lists and the relayed sockets between StartTunnel
// and StopTunnel. The error callback runs on the tunnel thread; it must not call back into the
// wrapper.
//
// A session that cannot go on (its socket failed, a packet libssh2 began stayed unsent for the
// write limit, libssh2 dropped a channel request the server had, or more closes than it keeps
// stayed unanswered) is reported once; the tunnel then stops listening, ends every connection
// and its thread, and the session refuses another tunnel until it is disconnected.
#pragma once

#include "adaptor_common/MdLogUtil.h"
#include "ptp_ip/SecretText.h"
#include "ptp_ip/Ssh2Api.h"
#include "ptp_ip/SshGivenUpOpenWait.h"

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Bounds of every wait on the SSH server.
struct SshTimeLimits {
    std::chrono::milliseconds tcpConnect{10000};
    std::chrono::milliseconds handshake{15000};
    std::chrono::milliseconds authentication{30000};
    std::chrono::milliseconds channelOpen{10000};
    std::chrono::milliseconds channelWrite{10000};
    std::chrono::milliseconds channelClose{2000};
    std::chrono::milliseconds disconnect{2000};
    // Asked between the slices of the set-up waits (TCP connect, handshake, login):
    // true ends the wait at once, as its limit would, so a cancelled connection is not held.
    std::function<bool()> cancelled;
};

class LibSsh2Wrapper {
  public:
    enum UserAuthType { NONE = 0, PASSWORD = 1, KEYBOARD_INTERACTIVE = 2 };

    struct TUNNEL_INFO {
        std::string srcHost;
        int32_t srcPort = 0;
        std::string dstHost;
        int32_t dstPort = 0;
    };

    // Called with -1 on the tunnel thread when relaying fails: once for each connection that
    // fails, and once when the session itself fails.
    using ErrorCallback = std::function<int(int)>;

    using TimeLimits = SshTimeLimits;

    // LOGGER is borrowed and must outlive the wrapper; null logs nothing.
    explicit LibSsh2Wrapper(qalo_mandek::MdLogUtil* logger,
                            const TimeLimits& limits = TimeLimits{});
    ~LibSsh2Wrapper();
    LibSsh2Wrapper(const LibSsh2Wrapper&) = delete;
    LibSsh2Wrapper& operator=(const LibSsh2Wrapper&) = delete;

    int Connecting(const char* host, int port, ErrorCallback errorCallback);
    // The 32-byte SHA-256 hash of the server's host key, owned by the session; null when none.
    const unsigned char* GetFingerprint(uint32_t& length);
    int Authenticate(const char* user, const char* password, UserAuthType type);
    void Disconnect();

    int StartTunnel(const std::vector<TUNNEL_INFO>& forwards);
    int StopTunnel();

    bool isFunctionReady() const { return libraryHandle_ != nullptr; }
    static const char* UserAuthTypeToStr(int type);

  private:
    class TunnelPort;
    class SocketChannel;
    using Clock = std::chrono::steady_clock;

    void LoadFunctions();
    int SetAlgorithmsOnlyNeeded();
    int SetAlgorithmsCore(int type, const char* algorithms);
    void CheckCurrentAlgorithms();
    int OpenTcpConnection(const char* host, int port);
    // Runs CALL until it stops answering "would block" or DEADLINE passes (-9, timeout); a
    // SETUP wait also ends so when the cancel check says so. Clean-up waits never do: they
    // free what the session holds.
    enum class WaitKind { Setup, Other };
    template <typename Call>
    int RetryWhileBlocked(Clock::time_point deadline, Call call, WaitKind kind = WaitKind::Other);
    // Waits a slice for the session's socket to be ready for EVENTS (poll events).
    bool WaitForSession(Clock::time_point deadline, short events, WaitKind kind = WaitKind::Other);
    bool Cancelled() const;
    int LastErrorCode(const char** message = nullptr);
    static void OnKbdIntResponse(const char* name, int nameLength, const char* instruction,
                                 int instructionLength, int promptCount,
                                 const LIBSSH2_USERAUTH_KBDINT_PROMPT* prompts,
                                 LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract);

    TunnelPort* PrepareTunnelPort(const TUNNEL_INFO& forward);
    // RESULT is the library's code when no channel was opened.
    LIBSSH2_CHANNEL* CreateChannel(const TunnelPort& port, int& result);
    // One direct-TCP/IP open, waited for until DEADLINE: 0, -37 (would block) while the library
    // still waits for the server's answer then, or the library's code.
    int OpenDirectChannel(const TUNNEL_INFO& forward, Clock::time_point deadline,
                          LIBSSH2_CHANNEL*& channel);
    // Takes an open given up before to its end and closes its channel: 0, -37 while the server
    // still has not answered it by DEADLINE or a close of it is left half sent, or the code
    // the open ended with.
    int FinishGivenUpOpen(Clock::time_point deadline);
    // Tries the given-up open without waiting when it is due, SESSION_INPUT telling whether the
    // session had input in this pass; a try whose end leaves the session unknown loses it.
    // True when there was a try: it may have taken in input for any channel.
    bool TryGivenUpOpen(bool sessionInput);
    // Whether an open that made no channel, with RESULT, leaves the session as it was.
    bool OpenLeftNothing(int result);
    static void RunTunnelProxy(LibSsh2Wrapper* self);
    void RunTunnelCore();
    void AcceptConnection(TunnelPort& port);
    bool RelayLocalToServer(SocketChannel& connection, char* buffer, size_t bufferSize);
    bool WriteToChannel(SocketChannel& connection);
    // Repeats the write that gave up while libssh2 held half of its packet until the packet is
    // out; 0, or the code that ended it.
    int FinishHeldWrite(SocketChannel& connection, Clock::time_point deadline);
    // Hands the connection's unsent bytes to its local socket without waiting; false when the
    // socket failed or took nothing for the send limit.
    bool SendToLocal(SocketChannel& connection);
    // Runs STEP on every connection that WAITS; one whose step fails is reported and removed.
    template <typename Waits, typename Step>
    void ContinueEach(Waits waits, Step step);
    // True when a write was tried: it may have taken input for any channel off the socket.
    bool ContinueWaitingWrites();
    bool AnyWriteWaiting() const;
    // True when a connection's unsent bytes all went out: its channel is read again.
    bool ContinueLocalSends();
    // How long the poll may wait: a second, or less when a local send is due to give up or a
    // given-up open to be tried.
    int PollLimitMs() const;
    // Whether a channel has input (or its end) in the session's queue; true where the library
    // cannot tell.
    bool AnyInputQueued();
    // Whether libssh2 holds half a packet; WHEN_UNKNOWN where the library cannot tell.
    bool OutboundBlocked(bool whenUnknown);
    bool ReadPass(char* buffer, size_t bufferSize);
    void RemoveSocketChannel(size_t index);
    // Frees CHANNEL, or keeps it among the given-up closes when the server has not answered
    // its close by DEADLINE.
    void FreeChannel(LIBSSH2_CHANNEL* channel, Clock::time_point deadline);
    // Tries each given-up close again, without waiting; true when there was one to try.
    bool FinishGivenUpCloses();
    // More given-up closes than the session keeps; logged when so.
    bool TooManyClosesGivenUp() const;
    void ReleaseTunnelResources();
    bool AnyLocalInputWaiting() const;
    bool QuitRequested();
    // A stop asked for, or the session lost: every connection is released at once, none alone.
    bool Halted();
    void ReportTunnelError();
    // Marks the session failed, once, with the library's CODE: logged, and called back unless
    // the host's own stop found it.
    enum class LossReport { CallBack, LogOnly };
    void LoseSession(int code, LossReport report = LossReport::CallBack);
    void Log(uint32_t logType, const char* format, ...) const __attribute__((format(printf, 3, 4)));

    void* libraryHandle_ = nullptr;
    Ssh2Api api_;
    qalo_mandek::MdLogUtil* logger_;
    TimeLimits limits_;
    bool libraryInitialised_ = false;
    int socket_ = -1;
    LIBSSH2_SESSION* session_ = nullptr;
    std::vector<std::unique_ptr<TunnelPort>> ports_;
    std::vector<std::unique_ptr<SocketChannel>> channels_;
    std::string authenticatedUser_;
    // Held only while a keyboard-interactive exchange runs.
    SecretText password_;
    std::thread tunnelThread_;
    std::mutex quitLock_;
    bool quit_ = false;  // guarded by quitLock_
    ErrorCallback errorCallback_;
    bool tunnelStarted_ = false;
    // Set on the tunnel thread, or by a stop after joining it; read elsewhere only after that.
    bool sessionLost_ = false;
    // An open given up while libssh2 waited for the server's answer: the library goes on with
    // that request at the next open call, whatever that one asks for. The relay makes such calls
    // of its own when WAIT says, so the channel the server opens for it is closed once the answer
    // is in.
    struct GivenUpOpen {
        TUNNEL_INFO forward;
        SshGivenUpOpenWait wait;
    };
    // Tunnel thread only (across tunnels of one session, as the request is the session's);
    // cleared when the session is freed.
    std::optional<GivenUpOpen> givenUpOpen_;
    // Channels whose close was given up while the server was silent: libssh2 keeps each, with
    // what the server sent for it, until it is freed. Tunnel thread, or a stop after joining
    // it (across tunnels of one session); freed with the session.
    std::vector<LIBSSH2_CHANNEL*> closesGivenUp_;
};

template <typename Call>
int LibSsh2Wrapper::RetryWhileBlocked(Clock::time_point deadline, Call call, WaitKind kind) {
    for (;;) {
        int result = call();
        if (result != LIBSSH2_ERROR_EAGAIN) {
            return result;
        }
        if (!WaitForSession(deadline, POLLIN, kind)) {
            return LIBSSH2_ERROR_TIMEOUT;
        }
    }
}
