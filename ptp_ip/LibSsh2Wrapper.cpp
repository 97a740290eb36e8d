/*
 * Opens one SSH connection through a libssh2 library loaded at run time, then logs in and tears
 * everything down again. The constructor finds the library and binds its entry points. Connecting
 * then runs library init, a bounded non-blocking TCP connect, a non-blocking session with fixed
 * algorithm preferences, and a handshake retried until a deadline. Authenticate reads the server's
 * method list and then logs in by password or keyboard-interactive. The keyboard-interactive
 * answer is read by a static callback through the session's abstract pointer. Disconnect undoes
 * every step in reverse, and Connecting calls it on any failure so that no half-built state is
 * left.
 */
#include "ptp_ip/LibSsh2Wrapper.h"

#include "ptp_ip/SshTunnelParts.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

using qalo_mandek::MdLog_SshDetail;
using qalo_mandek::MdLog_SshFailure;
using qalo_mandek::MdLog_SshTrace;

namespace {

// This name is looked for first beside the object holding this code, then through the loader's
// usual search.
constexpr const char* kLibraryName = "libssh2.so";
// Passed to keepalive_config as the interval; the earlier 0 asks the server for no reply.
constexpr int kKeepaliveIntervalSeconds = 2;
constexpr int kDisconnectReason = SSH_DISCONNECT_BY_APPLICATION;
// Longest single wait inside a bounded retry, so a write that waits on the window sees input.
constexpr int kWaitSliceMs = 100;

// One libssh2 method kind, a label used only in logs, and a comma-separated list in order of
// preference; a null list is never set, only reported.
struct MethodPreference {
    int type;
    const char* name;
    const char* algorithms;
};

// Each list is set before the handshake, and its first entry is what CheckCurrentAlgorithms
// expects to be chosen: for CRYPT_CS, "aes128-ctr" logs as detail, while "aes128-cbc" is accepted
// but logged as a failure.
constexpr MethodPreference kPreferences[] = {
    {LIBSSH2_METHOD_KEX, "KEX", "ecdh-sha2-nistp256"},
    {LIBSSH2_METHOD_HOSTKEY, "HOSTKEY", "ecdsa-sha2-nistp256"},
    {LIBSSH2_METHOD_CRYPT_CS, "CRYPT_CS", "aes128-ctr,aes128-cbc"},
    {LIBSSH2_METHOD_CRYPT_SC, "CRYPT_SC", "aes128-ctr,aes128-cbc"},
    {LIBSSH2_METHOD_MAC_CS, "MAC_CS", "hmac-sha2-256"},
    {LIBSSH2_METHOD_MAC_SC, "MAC_SC", "hmac-sha2-256"},
};

// These kinds keep libssh2's own defaults and are only logged after the handshake.
constexpr MethodPreference kUnrestricted[] = {
    {LIBSSH2_METHOD_COMP_CS, "COMP_CS", nullptr},
    {LIBSSH2_METHOD_COMP_SC, "COMP_SC", nullptr},
    {LIBSSH2_METHOD_LANG_CS, "LANG_CS", nullptr},
    {LIBSSH2_METHOD_LANG_SC, "LANG_SC", nullptr},
};

// Address of HOST: dotted decimal, else the first IPv4 address of a name look-up.
bool ResolveIpv4(const char* host, in_addr& address) {
    // A null or empty host fails before any look-up.
    if (host == nullptr || *host == '\0') {
        return false;
    }
    // inet_pton gives 1 only for a dotted-decimal address; otherwise the AF_INET hint makes
    // ai_addr a sockaddr_in, so the cast below holds.
    if (inet_pton(AF_INET, host, &address) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
            return false;
        }
        address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }
    return address.s_addr != INADDR_NONE;
}

// The shim is installed beside the object that holds this code, which is also the first place
// its RUNPATH of $ORIGIN names. Looking there explicitly keeps that choice when a preloaded
// dlopen wrapper (a sanitizer runtime) hides the caller, and so its RUNPATH, from the loader.
void* OpenLibrary() {
    constexpr int kFlags = RTLD_LAZY | RTLD_GLOBAL;
    Dl_info self{};
    // dladdr on this function names the object that holds it: "/a/b/libhost.so" becomes
    // "/a/b/libssh2.so" at the replace below.
    if (dladdr(reinterpret_cast<void*>(&OpenLibrary), &self) != 0 && self.dli_fname != nullptr) {
        std::string path(self.dli_fname);
        size_t slash = path.rfind('/');
        if (slash != std::string::npos) {
            path.replace(slash + 1, std::string::npos, kLibraryName);
            if (void* handle = dlopen(path.c_str(), kFlags)) {
                return handle;
            }
        }
    }
    // Fallback: the bare name, found by the loader's normal rules.
    return dlopen(kLibraryName, kFlags);
}

}  // namespace

LibSsh2Wrapper::LibSsh2Wrapper(qalo_mandek::MdLogUtil* logger, const TimeLimits& limits)
    : logger_(logger), limits_(limits) {
    // A null handle leaves isFunctionReady false, and Connecting then fails before any libssh2
    // call.
    libraryHandle_ = OpenLibrary();
    if (libraryHandle_ != nullptr) {
        LoadFunctions();
    }
}

LibSsh2Wrapper::~LibSsh2Wrapper() {
    // Disconnect joins the tunnel thread and frees the session before the library that holds their
    // code is unloaded.
    Disconnect();
    if (libraryHandle_ != nullptr) {
        dlclose(libraryHandle_);
    }
}

void LibSsh2Wrapper::LoadFunctions() {
    if (!LoadSsh2Api(libraryHandle_, api_)) {
        // A library without every entry is as good as none: nothing in it is ever called.
        dlclose(libraryHandle_);
        libraryHandle_ = nullptr;
        api_ = Ssh2Api{};
    }
}

void LibSsh2Wrapper::Log(uint32_t logType, const char* format, ...) const {
    // The check comes before va_start, so a disabled log type costs no formatting.
    if (logger_ == nullptr || !logger_->IsEnabled(logType)) {
        return;
    }
    va_list args;
    va_start(args, format);
    logger_->OutputMdLogFileV(logType, format, args);
    va_end(args);
}

const char* LibSsh2Wrapper::UserAuthTypeToStr(int type) {
    switch (type) {
        case NONE:
            return "NONE";
        case PASSWORD:
            return "PASSWORD";
        case KEYBOARD_INTERACTIVE:
            return "KEYBOARD_INTERACTIVE";
        default:
            return "UnknownType";
    }
}

bool LibSsh2Wrapper::Cancelled() const {
    // An empty cancel function means the wait is never cancelled; each true answer is logged.
    if (!limits_.cancelled || !limits_.cancelled()) {
        return false;
    }
    Log(MdLog_SshFailure, "<Wait>: FAILED[cancelled.]");
    return true;
}

bool LibSsh2Wrapper::WaitForSession(Clock::time_point deadline, short events, WaitKind kind) {
    auto now = Clock::now();
    // False ends the caller's retry as a time-out. Otherwise the result is true whatever poll
    // reports, a time-out included, so the call is simply tried again.
    if (now >= deadline || (kind == WaitKind::Setup && Cancelled())) {
        return false;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    pollfd watched{socket_, events, 0};
    // A slice, not the whole time: libssh2 may wait on its own output, which POLLIN misses.
    int sliceMs = static_cast<int>(std::min<long long>(left, kWaitSliceMs)) + 1;
    poll(&watched, 1, sliceMs);
    return true;
}

int LibSsh2Wrapper::LastErrorCode(const char** message) {
    char* text = nullptr;
    // A null message pointer is allowed; a null text from the library becomes an empty string.
    int code = api_.session_last_error(session_, &text, nullptr, 0);
    if (message != nullptr) {
        *message = text != nullptr ? text : "";
    }
    return code;
}

int LibSsh2Wrapper::OpenTcpConnection(const char* host, int port) {
    // The descriptor is kept in socket_ before any check, so a later failure leaves it for
    // Disconnect to close.
    socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (socket_ < 0) {
        Log(MdLog_SshFailure, "<Connect>: FAILED[create socket.]");
        return -1;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    if (!ResolveIpv4(host, server.sin_addr)) {
        Log(MdLog_SshFailure, "<Connect>: FAILED[serverHost not resolved.] [%s]", host ? host : "");
        return -1;
    }
    // Non-blocking for the connect, so a host that never answers costs at most the limit.
    int flags = fcntl(socket_, F_GETFL);
    // The flag is never cleared, and the session later runs non-blocking on this same socket.
    fcntl(socket_, F_SETFL, flags | O_NONBLOCK);
    int result = connect(socket_, reinterpret_cast<sockaddr*>(&server), sizeof(server));
    // An immediate success skips the wait; any other error goes straight to the failure below with
    // result -1.
    if (result != 0 && errno == EINPROGRESS) {
        pollfd watched{socket_, POLLOUT, 0};
        auto deadline = Clock::now() + limits_.tcpConnect;
        // ETIMEDOUT remains if the deadline passes or a cancel comes before poll reports; SO_ERROR
        // replaces it with the connect's outcome, 0 on success.
        int error = ETIMEDOUT;
        // In slices, so a cancel is noticed while the server stays silent.
        for (auto now = Clock::now(); now < deadline && !Cancelled(); now = Clock::now()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            int sliceMs = static_cast<int>(std::min<long long>(left.count(), kWaitSliceMs)) + 1;
            if (poll(&watched, 1, sliceMs) == 1) {
                socklen_t size = sizeof(error);
                getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &size);
                break;
            }
        }
        result = error == 0 ? 0 : -1;
        // errno carries the reason for the caller, for example ETIMEDOUT after a silent host.
        errno = error;
    }
    if (result != 0) {
        Log(MdLog_SshFailure, "<Connect>: FAILED[connect.] result[%d]", result);
        return result;
    }
    return 0;
}

int LibSsh2Wrapper::Connecting(const char* host, int port, ErrorCallback errorCallback) {
    Log(MdLog_SshTrace, "<Connect>: enter");
    // A second Connecting is refused without touching the session that exists.
    if (session_ != nullptr) {
        Log(MdLog_SshFailure, "<Connect>: FAILED[already connected.]");
        return -1;
    }
    // Each early return lands here, so a single failed branch below disconnects everything made so
    // far.
    int result = [&]() -> int {
        Log(MdLog_SshDetail, "<Connect>: server[%s]port[%d]", host ? host : "", port);
        if (!isFunctionReady()) {
            Log(MdLog_SshFailure, "<Connect>: FAILED[libssh2 not loaded.]");
            return -1;
        }
        int initResult = api_.init(0);
        if (initResult != 0) {
            Log(MdLog_SshFailure, "<Connect>: FAILED[initialize libssh2.] result[%d]", initResult);
            return initResult;
        }
        // Tells Disconnect to call exit, and only after init succeeded.
        libraryInitialised_ = true;
        int connectResult = OpenTcpConnection(host, port);
        if (connectResult != 0) {
            return connectResult;
        }
        session_ = api_.session_init_ex(nullptr, nullptr, nullptr, nullptr);
        if (session_ == nullptr) {
            Log(MdLog_SshFailure, "<Connect>: FAILED[initialize ssh session.]");
            return -1;
        }
        *api_.session_abstract(session_) = this;
        // Every call on the session is non-blocking and waited for within a limit.
        api_.session_set_blocking(session_, 0);
        // Must come before the handshake, as the preferences only steer negotiation.
        int algorithmResult = SetAlgorithmsOnlyNeeded();
        if (algorithmResult != 0) {
            Log(MdLog_SshFailure, "<Connect>: FAILED[set algorithms priority.] result[%d]",
                algorithmResult);
            return algorithmResult;
        }
        // One deadline covers every retry of the handshake.
        auto deadline = Clock::now() + limits_.handshake;
        int handshakeResult = RetryWhileBlocked(
            deadline, [&] { return api_.session_handshake(session_, socket_); }, WaitKind::Setup);
        if (handshakeResult != 0) {
            Log(MdLog_SshFailure, "<Connect>: FAILED[handshake.] result[%d]", handshakeResult);
            return handshakeResult;
        }
        api_.keepalive_config(session_, 0, kKeepaliveIntervalSeconds);
        // Only logs: an unexpected algorithm does not fail the connection.
        CheckCurrentAlgorithms();
        return 0;
    }();
    if (result == 0) {
        // The callback is kept only on success; Disconnect clears it again.
        errorCallback_ = std::move(errorCallback);
        Log(MdLog_SshDetail, "<Connect>: SUCCEEDED");
    } else {
        Disconnect();
    }
    Log(MdLog_SshTrace, "<Connect>: leave. result[%d]", result);
    return result;
}

int LibSsh2Wrapper::SetAlgorithmsCore(int type, const char* algorithms) {
    int result = api_.session_method_pref(session_, type, algorithms);
    if (result < 0) {
        Log(MdLog_SshFailure,
            "<SetAlgorithmsCore>: FAILED[libssh2_session_method_pref.] TYPE[%d] NewALGS[%s]", type,
            algorithms);
    }
    return result;
}

int LibSsh2Wrapper::SetAlgorithmsOnlyNeeded() {
    // Stops at the first failure, and Connecting then disconnects; any non-zero code, not just a
    // negative one, counts.
    for (const MethodPreference& preference : kPreferences) {
        int result = SetAlgorithmsCore(preference.type, preference.algorithms);
        if (result != 0) {
            Log(MdLog_SshFailure, "<SetAlgorithmsOnlyNeeded>: FAILED[%s.] ALG[%s] result[%d]",
                preference.name, preference.algorithms, result);
            return result;
        }
    }
    Log(MdLog_SshDetail, "<SetAlgorithmsOnlyNeeded>: SUCCEEDED");
    return 0;
}

void LibSsh2Wrapper::CheckCurrentAlgorithms() {
    for (const MethodPreference& preference : kPreferences) {
        const char* method = api_.session_methods(session_, preference.type);
        method = method != nullptr ? method : "";
        // The preference lists the wanted method first.
        std::string wanted(preference.algorithms);
        // With no comma find gives npos and the whole list stays: "hmac-sha2-256" remains itself,
        // "aes128-ctr,aes128-cbc" becomes "aes128-ctr".
        wanted = wanted.substr(0, wanted.find(','));
        if (wanted == method) {
            Log(MdLog_SshDetail, "<CheckCurrentAlgorithms>: %s: %s", preference.name, method);
        } else {
            Log(MdLog_SshFailure, "<CheckCurrentAlgorithms>: %s: %s[Target(%s)]", preference.name,
                method, preference.algorithms);
        }
    }
    for (const MethodPreference& other : kUnrestricted) {
        const char* method = api_.session_methods(session_, other.type);
        Log(MdLog_SshDetail, "<CheckCurrentAlgorithms>: %s: %s", other.name, method ? method : "");
    }
}

const unsigned char* LibSsh2Wrapper::GetFingerprint(uint32_t& length) {
    length = 0;
    if (session_ == nullptr) {
        Log(MdLog_SshFailure, "<GetFingerprint>: FAILED[not connected.]");
        return nullptr;
    }
    // The pointer stays owned by the session and is valid only until Disconnect frees it.
    const char* hash = api_.hostkey_hash(session_, LIBSSH2_HOSTKEY_HASH_SHA256);
    if (hash == nullptr) {
        Log(MdLog_SshFailure, "<GetFingerprint>: FAILED[get hotkey hash. (%d)]", LastErrorCode());
        return nullptr;
    }
    // A SHA-256 digest is always 32 bytes.
    length = 32;
    return reinterpret_cast<const unsigned char*>(hash);
}

int LibSsh2Wrapper::Authenticate(const char* user, const char* password, UserAuthType type) {
    if (session_ == nullptr) {
        Log(MdLog_SshFailure, "<Authenticate>: FAILED[not connected.]");
        return -1;
    }
    // One login per connection; Disconnect clears the name, and so does a failed attempt below.
    if (!authenticatedUser_.empty()) {
        Log(MdLog_SshFailure, "<Authenticate>: FAILED[already authenticated.]");
        return -1;
    }
    Log(MdLog_SshDetail, "<Authenticate>: type[%s]", UserAuthTypeToStr(type));
    const char* name = user != nullptr ? user : "";
    const unsigned nameLength = static_cast<unsigned>(strlen(name));
    const char* secret = password != nullptr ? password : "";
    // One deadline for the method list and the login together.
    auto deadline = Clock::now() + limits_.authentication;
    int result = 0;
    // NONE makes no exchange at all: result stays 0, and the user name is recorded as
    // authenticated.
    if (type == PASSWORD || type == KEYBOARD_INTERACTIVE) {
        const char* methods = nullptr;
        result = RetryWhileBlocked(
            deadline,
            [&] {
                methods = api_.userauth_list(session_, name, nameLength);
                // A null list becomes the session's last error code, so "would block" is retried
                // like any other call.
                return methods != nullptr ? 0 : LastErrorCode();
            },
            WaitKind::Setup);
        Log(MdLog_SshDetail, "<Authenticate>: Authentication methods: %s", methods ? methods : "");
        const char* wantedMethod = type == PASSWORD ? "password" : "keyboard-interactive";
        // A substring match in the comma list: "keyboard-interactive" is found in
        // "publickey,keyboard-interactive".
        if (result == 0 && (methods == nullptr || strstr(methods, wantedMethod) == nullptr)) {
            Log(MdLog_SshFailure, "<Authenticate>: FAILED[Not Supported %s authentication.]",
                wantedMethod);
            result = -1;
        } else if (result == 0 && type == PASSWORD) {
            result = RetryWhileBlocked(
                deadline,
                [&] {
                    return api_.userauth_password_ex(session_, name, nameLength, secret,
                                                     static_cast<unsigned>(strlen(secret)),
                                                     nullptr);
                },
                WaitKind::Setup);
            if (result != 0) {
                Log(MdLog_SshFailure,
                    "<Authenticate>: FAILED[authentication by password.] result[%d]", result);
            }
        } else if (result == 0) {
            // The secret is held only for the exchange and wiped right after it, whether the login
            // succeeded or not.
            password_.Assign(secret);
            result = RetryWhileBlocked(
                deadline,
                [&] {
                    return api_.userauth_keyboard_interactive_ex(session_, name, nameLength,
                                                                 &LibSsh2Wrapper::OnKbdIntResponse);
                },
                WaitKind::Setup);
            password_.Wipe();
            if (result != 0) {
                Log(MdLog_SshFailure,
                    "<Authenticate>: FAILED[authentication by keyboard-interactive.] result[%d]",
                    result);
            }
        }
    }
    if (result == 0) {
        Log(MdLog_SshDetail, "<Authenticate>: SUCCEEDED");
        authenticatedUser_ = name;
    } else {
        Log(MdLog_SshFailure, "<Authenticate>: FAILED[authentication.] result[%d]", result);
        authenticatedUser_.clear();
    }
    Log(MdLog_SshTrace, "<Authenticate>: leave. result[%d]", result);
    return result;
}

void LibSsh2Wrapper::OnKbdIntResponse(const char*, int, const char*, int, int promptCount,
                                      const LIBSSH2_USERAUTH_KBDINT_PROMPT*,
                                      LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses,
                                      void** abstract) {
    auto* self = static_cast<LibSsh2Wrapper*>(*abstract);
    // Only a single-prompt challenge is answered; for any other count the responses are left
    // untouched.
    if (promptCount != 1 || self == nullptr) {
        return;
    }
    // libssh2 frees the answer with its default allocator, which is malloc's.
    const SecretText& password = self->password_;
    // The +1 copies the terminating NUL, while the length given to the library leaves it out.
    char* answer = static_cast<char*>(malloc(password.size() + 1));
    if (answer == nullptr) {
        return;
    }
    memcpy(answer, password.c_str(), password.size() + 1);
    responses[0].text = answer;
    responses[0].length = static_cast<unsigned>(password.size());
}

void LibSsh2Wrapper::Disconnect() {
    Log(MdLog_SshTrace, "<Disconnect>: enter");
    // Stopping the tunnel joins its thread first, so that this thread is the only user of the
    // session below.
    StopTunnel();
    authenticatedUser_.clear();
    password_.Wipe();
    errorCallback_ = nullptr;
    if (session_ != nullptr) {
        // One deadline for both the disconnect message and the free.
        auto deadline = Clock::now() + limits_.disconnect;
        RetryWhileBlocked(deadline, [&] {
            return api_.session_disconnect_ex(session_, kDisconnectReason,
                                              "Client disconnection normally", "");
        });
        // With the connection shut, freeing needs no answer from a server that may be gone.
        shutdown(socket_, SHUT_RDWR);
        RetryWhileBlocked(deadline, [&] { return api_.session_free(session_); });
        session_ = nullptr;
        // Cleared so that a new connection can start a tunnel again.
        sessionLost_ = false;
        givenUpOpen_.reset();
        closesGivenUp_.clear();  // freed with the session
    }
    if (socket_ >= 0) {
        close(socket_);
        socket_ = -1;
    }
    // exit is paired with the init of Connecting and is called once per successful init.
    if (libraryInitialised_) {
        api_.exit();
        libraryInitialised_ = false;
    }
    Log(MdLog_SshTrace, "<Disconnect>: leave");
}
