// Transport results of the PTP/IP client: 0 or a negative code, mapped to host codes only by
// the device connection.
#pragma once

#include <cstdint>

namespace ptpip {

enum Result : int {
    kOk = 0,
    kNotSent = -1,
    kDataPhaseError = -2,
    kUnknownResponse = -3,
    kCommandSetupFailed = -4,
    kEventSetupFailed = -5,
    kBundleMissing = -6,
    kCloseSessionFailed = -7,
    kObjectInfoMissing = -8,
    kLiveViewLarger = -9,
    kTimedOutOrCancelled = -10,
    kConnectionClosed = -12,
    kPairingTimedOut = -13,
    kAccessDenied = -14,
    kSessionAlreadyOpen = -15,
    kSshStartFailed = -17,
    kSshHostKeyFailed = -18,
    kSshLoginFailed = -19,
    kSshForwardFailed = -20,
    kDeviceBusy = -22,
    kInvalidParameter = -23,
    kVendorA102 = -24,
    kVendorA103 = -25,
    kVendorA105 = -26,
    kDeviceInfoFailed = 0x8700,
};

// Internal results of the DeviceInfo step, folded into kDeviceInfoFailed by the sequence.
inline constexpr int kDeviceInfoNotObtained = 0x8702;
inline constexpr int kNoVendorExtension = 0x8003;

inline constexpr uint16_t kResponseOk = 0x2001;
inline constexpr uint16_t kResponseAccessDenied = 0x200F;
inline constexpr uint16_t kResponseDeviceBusy = 0x2019;
inline constexpr uint16_t kResponseInvalidParameter = 0x201D;
inline constexpr uint16_t kResponseSessionAlreadyOpen = 0x201E;

// Result of a transaction that ended with this response code.
int resultOfResponse(uint16_t code);

// The synthetic connection events raised on the host's thread.
inline constexpr uint16_t kEventConnectionLost = 0xFFF4;
inline constexpr uint16_t kEventConnectionRestored = 0xFFF5;
inline constexpr uint16_t kEventNetworkError = 0xFFF6;

}  // namespace ptpip
