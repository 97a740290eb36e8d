// The SSH tunnel in front of the PTP/IP connections.
#include "ptp_ip/PtpIpResult.h"
#include "ptp_ip/ptpipconnection.h"

using namespace ptpip;

int ptpipconnection::initialSsh(const char* host) {
    return kSshStartFailed;
}

void ptpipconnection::forgetSsh() {
    sshEnabled = 0;
    sshUser = nullptr;
    sshPassword = nullptr;
    sshFingerprint.clear();
    sshManager = nullptr;
}
