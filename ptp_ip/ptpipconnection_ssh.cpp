// The SSH tunnel in front of the PTP/IP connections: session, host-key check, login and the
// search for a free pair of local forward ports.
#include <memory>

#include "ptp_ip/PtpIpResult.h"
#include "ptp_ip/SshManager.h"
#include "ptp_ip/ptpipconnection.h"

using namespace ptpip;
using qalo_mandek::MdLog_Error;

namespace {
constexpr int kSshPort = 22;
constexpr int kForwardTries = 256;
}  // namespace

int ptpipconnection::initialSsh(const char* host) {
    auto sshLogger = std::make_shared<qalo_mandek::MdLogUtil>();
    if (logger)
        *sshLogger = *logger;
    LibSsh2Wrapper::TimeLimits limits;
    limits.cancelled = [this] { return killed(); };
    sshManager = new SshManager(sshLogger, host ? host : "", sshUser ? sshUser : "", sshPassword,
                                sshFingerprint, kSshPort, limits);
    int result = kOk;
    int started = sshManager->startSsh();
    if (started != 0) {
        log(MdLog_Error, "startSsh() error. [%d]", started);
        result = kSshStartFailed;
    } else if (sshManager->serverAuthSsh() != 0) {
        log(MdLog_Error, "serverAuthSsh() error.");
        result = kSshHostKeyFailed;
    } else if (sshManager->userAuthSsh(LibSsh2Wrapper::KEYBOARD_INTERACTIVE) != 0) {
        log(MdLog_Error, "userAuthSsh() error.");
        result = kSshLoginFailed;
    } else {
        result = kSshForwardFailed;
        int portA = int(ptpipPort);
        int portB = int(secondForwardPort);
        for (int attempt = 0; attempt < kForwardTries && !killed(); ++attempt) {
            if (attempt > 0) {
                // The remainder keeps the sign of A - 51000, as the host's ports may be low.
                int k = (portA - 51000) % 256;
                portA = 51001 + k;
                portB = 58081 + k;
            }
            if (sshManager->startPortForwarding(portA, portB) == 0) {
                ptpipPort = uint32_t(portA);
                secondForwardPort = uint32_t(portB);
                result = kOk;
                break;
            }
            log(MdLog_Error, "startPortForwarding() error.");
        }
    }
    if (result != kOk) {
        // A cancelled set-up ends as every other cancelled wait does, not as an SSH failure.
        if (killed())
            result = kTimedOutOrCancelled;
        sshManager->stopSsh();
        delete sshManager;
        sshManager = nullptr;
    }
    return result;
}

void ptpipconnection::forgetSsh() {
    if (sshManager) {
        if (sshEnabled == 1)
            sshManager->stopSsh();
        // The manager is ours: forgetting it without deleting it would leak the session.
        delete sshManager;
    }
    sshManager = nullptr;
    sshEnabled = 0;
    sshUser = nullptr;
    sshPassword = nullptr;
    sshFingerprint.clear();
}
