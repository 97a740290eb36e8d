/*
 * Maps the integer result of a PTP/IP client sequence to what Connect reports: the MdError it
 * returns, the code written to ConnectionInfo::Result (nullopt leaves the host's value), and
 * whether the camera's identity is written back. The SSH failures are the only cases that turn
 * write-back off.
 */
#include "ptp_ip/connect_outcome.h"

#include "ptp_ip/PtpIpResult.h"

using namespace qalo_mandek;

namespace {
// An SSH session that could not be started, reported by some sequences besides -17.
constexpr int kSshSessionNotStarted = -16;
}  // namespace

ConnectOutcome connectOutcomeOf(int clientResult) {
    switch (clientResult) {
        case ptpip::kOk:
            return {MdError_None, std::nullopt, true};
        case ptpip::kSessionAlreadyOpen:
            return {MdError_SessionAlreadyOpen, MdError_SessionAlreadyOpen, true};
        case kSshSessionNotStarted:
        case ptpip::kSshStartFailed:
            return {MdError_SshStartFailed, MdError_SshStartFailed, false};
        case ptpip::kSshHostKeyFailed:
            return {MdError_SshHostKeyMismatch, MdError_SshHostKeyMismatch, false};
        case ptpip::kSshLoginFailed:
            return {MdError_SshAuthFailed, MdError_SshAuthFailed, false};
        case ptpip::kSshForwardFailed:
            return {MdError_SshForwardFailed, MdError_SshForwardFailed, false};
        case ptpip::kPairingTimedOut:
            // A pairing time-out returns the generic connect failure but leaves the more specific
            // pairing code in Result.
            return {MdError_ConnectFailed, MdError_PairingTimeout, true};
        default:
            // Any result not listed above is a generic connect failure, with Result left as the
            // host set it.
            return {MdError_ConnectFailed, std::nullopt, true};
    }
}
