/*
 * Drives one SSH session through its steps. startSsh creates the wrapper and connects.
 * serverAuthSsh compares the Base64 text of the host-key hash with the expected fingerprint.
 * userAuthSsh authenticates, startPortForwarding opens two forwards, and stopSsh takes it all
 * down. The wrapper exists only between startSsh and stopSsh, so without it every later step
 * returns -1. The password is wiped after a failed host check, after any authentication attempt
 * and at stop. getFingerprintStandalone uses its own wrapper and leaves the managed one alone.
 */
#include "ptp_ip/SshManager.h"

#include "ptp_ip/SshUtilities.h"

#include <cstring>

using qalo_mandek::MdLog_SshDetail;
using qalo_mandek::MdLog_SshFailure;
using qalo_mandek::MdLog_SshTrace;

namespace {

constexpr int32_t kCameraPtpIpPort = 15740;
constexpr int32_t kCameraHttpPort = 8080;
constexpr int kFingerprintArea = 128;

// Fingerprint text of the connected server's host key into AREA; its length, or 0.
int EncodeServerFingerprint(LibSsh2Wrapper& wrapper, char (&area)[kFingerprintArea]) {
    uint32_t hashLength = 0;
    const unsigned char* hash = wrapper.GetFingerprint(hashLength);
    // -1 here is how callers tell a missing hash from an encoding failure, which gives 0.
    if (hash == nullptr) {
        return -1;
    }
    memset(area, 0, sizeof(area));
    int capacity = kFingerprintArea;
    // A 32-byte hash gives (32+2)/3*4 = 44 characters, well inside the 128 bytes; any failure of
    // the encoder, such as text under 16 characters, gives 0.
    if (SshUtilities::Base64Encode(hash, static_cast<int>(hashLength), area, &capacity) != 0) {
        return 0;
    }
    return capacity;
}

}  // namespace

SshManager::SshManager(std::shared_ptr<qalo_mandek::MdLogUtil> logger)
    : logger_(std::move(logger)) {}

SshManager::SshManager(std::shared_ptr<qalo_mandek::MdLogUtil> logger, const std::string& host,
                       const std::string& user, const char* password,
                       const std::string& fingerprint, int32_t sshPort,
                       const LibSsh2Wrapper::TimeLimits& limits)
    : host_(host),
      user_(user),
      password_(password),
      fingerprint_(fingerprint),
      sshPort_(sshPort),
      logger_(std::move(logger)),
      limits_(limits) {}

// The wrapper holds a raw pointer to the logger, so it has to go before logger_ does.
SshManager::~SshManager() {
    wrapper_.reset();
}

int SshManager::startSsh() {
    // A second start while a wrapper exists fails instead of replacing the live session.
    if (wrapper_) {
        return -1;
    }
    wrapper_ = std::make_unique<LibSsh2Wrapper>(logger_.get(), limits_);
    int result = wrapper_->Connecting(host_.c_str(), sshPort_, nullptr);
    if (result != 0 && logger_) {
        logger_->OutputMdLogFile(MdLog_SshFailure, "<startSsh> connect.");
    }
    return result;
}

int SshManager::serverAuthSsh() {
    int result = CompareServerFingerprint();
    if (result != 0) {
        // A server that failed the check is never given the password.
        password_.Wipe();
    }
    return result;
}

int SshManager::CompareServerFingerprint() {
    if (!wrapper_) {
        return -1;
    }
    // Codes: -10 nothing to compare with, -11 no host-key hash, -12 no text could be made, -13 a
    // different key.
    if (fingerprint_.empty()) {
        return -10;
    }
    char area[kFingerprintArea];
    int length = EncodeServerFingerprint(*wrapper_, area);
    if (length < 0) {
        return -11;
    }
    if (length == 0) {
        return -12;
    }
    // The whole text, length included: a prefix or a case variant is a different key.
    bool same = fingerprint_.size() == static_cast<size_t>(length) &&
                memcmp(fingerprint_.data(), area, static_cast<size_t>(length)) == 0;
    return same ? 0 : -13;
}

int SshManager::userAuthSsh(LibSsh2Wrapper::UserAuthType type) {
    if (!wrapper_) {
        password_.Wipe();
        return -1;
    }
    int result = wrapper_->Authenticate(user_.c_str(), password_.c_str(), type);
    // Success or not, the password has served its one purpose.
    password_.Wipe();
    if (result != 0 && logger_) {
        logger_->OutputMdLogFile(MdLog_SshFailure, "<userAuthSsh> authenticate.");
    }
    return result;
}

int SshManager::startPortForwarding(int localPtpIpPort, int localHttpPort) {
    if (!wrapper_) {
        return -1;
    }
    // The first forward pairs localPtpIpPort with the camera's PTP/IP port 15740, the second pairs
    // localHttpPort with its HTTP port 8080.
    std::vector<LibSsh2Wrapper::TUNNEL_INFO> forwards{
        {"localhost", localPtpIpPort, "localhost", kCameraPtpIpPort},
        {"localhost", localHttpPort, "localhost", kCameraHttpPort},
    };
    int result = wrapper_->StartTunnel(forwards);
    if (result != 0) {
        if (logger_) {
            logger_->OutputMdLogFile(MdLog_SshFailure, "<startPortForwarding> StartTunnel.");
        }
        return result;
    }
    // Recorded only on success, so a failed start leaves the earlier values.
    ptpIpPort_ = localPtpIpPort;
    httpPort_ = localHttpPort;
    return 0;
}

void SshManager::stopSsh() {
    password_.Wipe();
    if (!wrapper_) {
        return;
    }
    // A failing StopTunnel is only logged; the session is still disconnected and the wrapper
    // destroyed.
    if (wrapper_->StopTunnel() != 0 && logger_) {
        logger_->OutputMdLogFile(MdLog_SshFailure, "<stopSsh> StopTunnel.");
    }
    wrapper_->Disconnect();
    wrapper_.reset();
}

std::string SshManager::getFingerprintStandalone(const std::string& host, uint32_t& length) {
    length = 0;
    // A separate wrapper that lives until return; it uses the stored SSH port and limits but the
    // given host.
    LibSsh2Wrapper wrapper(logger_.get(), limits_);
    if (wrapper.Connecting(host.c_str(), sshPort_, nullptr) != 0) {
        if (logger_) {
            logger_->OutputMdLogFile(MdLog_SshFailure, "<getFingerprint> connect.");
        }
        return {};
    }
    char area[kFingerprintArea];
    int textLength = EncodeServerFingerprint(wrapper, area);
    // A missing hash and an encoding failure both give an empty text and a length of 0.
    if (textLength <= 0) {
        return {};
    }
    length = static_cast<uint32_t>(textLength);
    return std::string(area, static_cast<size_t>(textLength));
}
