/*
 * Maps a PTP response code to a transport result: OK and Device Busy both count as success, a few
 * known codes and three vendor codes get their own negative results, and any other code gives
 * kUnknownResponse.
 */
#include "ptp_ip/PtpIpResult.h"

namespace ptpip {

int resultOfResponse(uint16_t code) {
    switch (code) {
        case kResponseOk:
        case kResponseDeviceBusy:
            return kOk;
        case kResponseAccessDenied:
            return kAccessDenied;
        case kResponseSessionAlreadyOpen:
            return kSessionAlreadyOpen;
        case kResponseInvalidParameter:
            return kInvalidParameter;
        case 0xA102:
            return kVendorA102;
        case 0xA103:
            return kVendorA103;
        case 0xA105:
            return kVendorA105;
        default:
            return kUnknownResponse;
    }
}

}  // namespace ptpip
