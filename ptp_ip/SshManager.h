// The SSH session as the PTP/IP connection drives it step by step: connect, check the host
// key against the expected fingerprint, authenticate, forward two local ports to the camera's
// PTP/IP and HTTP ports; and the stand-alone fingerprint read.
//
// Every call runs on the caller's thread; the wrapper's tunnel thread is joined by stopSsh.
#pragma once

#include "adaptor_common/MdLogUtil.h"
#include "ptp_ip/LibSsh2Wrapper.h"
#include "ptp_ip/SecretText.h"

#include <cstdint>
#include <memory>
#include <string>

class SshManager {
  public:
    // The logger is shared with whoever else logs for the same connection.
    explicit SshManager(std::shared_ptr<qalo_mandek::MdLogUtil> logger);
    // PASSWORD is copied and wiped once authentication no longer needs it.
    SshManager(std::shared_ptr<qalo_mandek::MdLogUtil> logger, const std::string& host,
               const std::string& user, const char* password, const std::string& fingerprint,
               int32_t sshPort,
               const LibSsh2Wrapper::TimeLimits& limits = LibSsh2Wrapper::TimeLimits{});
    ~SshManager();
    SshManager(const SshManager&) = delete;
    SshManager& operator=(const SshManager&) = delete;

    int startSsh();
    int serverAuthSsh();
    int userAuthSsh(LibSsh2Wrapper::UserAuthType type);
    int startPortForwarding(int localPtpIpPort, int localHttpPort);
    void stopSsh();
    // The server's host-key fingerprint (Base64 of its SHA-256); empty on failure.
    std::string getFingerprintStandalone(const std::string& host, uint32_t& length);

    // Local ends of the forwards once forwarding runs, else the camera's ports.
    int32_t ptpIpPort() const { return ptpIpPort_; }
    int32_t httpPort() const { return httpPort_; }

  private:
    int CompareServerFingerprint();

    std::string host_;
    std::string user_ = "admin";
    SecretText password_;
    std::string fingerprint_;
    int32_t sshPort_ = 22;
    int32_t ptpIpPort_ = 15740;
    int32_t httpPort_ = 8080;
    std::shared_ptr<qalo_mandek::MdLogUtil> logger_;
    std::unique_ptr<LibSsh2Wrapper> wrapper_;
    LibSsh2Wrapper::TimeLimits limits_;
};
