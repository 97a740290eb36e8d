#pragma once

#include <cstdint>

namespace qalo_mandek {

// Result codes of the connection operations and of ConnectionInfo::Result. The codes are 16-bit;
// operations hand them to the host as an unsigned 32-bit number, which is this enum's
// underlying type. A few operations pass other values through the same type (the USB transfer
// mode's raw PTP code 0x2013, the IP DeviceInfo getter's 0xFFFFFFFE), so callers must not assume
// every returned value is one of the names below.
enum MdError : uint32_t {
    MdError_None = 0,
    MdError_NoDeviceInfo = 0x8000,
    MdError_ConnectFailed = 0x8200,
    MdError_RequestFailed = 0x8205,
    MdError_DeviceLost = 0x8207,
    MdError_DescriptionUnreachable = 0x8208,
    MdError_PairingTimeout = 0x820A,
    MdError_MacAddressChanged = 0x820E,
    MdError_MacAddressUnreadable = 0x820F,
    MdError_SessionAlreadyOpen = 0x8210,
    MdError_SshStartFailed = 0x8214,
    MdError_SshHostKeyMismatch = 0x8215,
    MdError_SshAuthFailed = 0x8216,
    MdError_SshForwardFailed = 0x8217,
    MdError_SshFingerprintFailed = 0x8218,
    MdError_NoMemory = 0x8301,
    MdError_UnknownDataType = 0x8401,
    MdError_WriteFailed = 0x8700,
    MdError_NullArgument = 0x8701,
    MdError_ReadFailed = 0x8702,
    MdError_DeviceNotFound = 0x8703,
    MdError_ObjectReadFailed = 0x8709,
    MdError_OpenFailed = 0x870A,
    MdError_ValueWriteFailed = 0x870B,
    MdError_DeviceBusy = 0x870C,
    MdError_TransactionFailed = 0x870D,
    MdError_InvalidParameter = 0x870E,
    MdError_VendorA105 = 0x870F,
    MdError_AccessDenied = 0x8710,
    MdError_InvalidObjectHandle = 0x8711,
    MdError_VendorA102 = 0x8712,
    MdError_VendorA103 = 0x8713,
};

// The code's name ("MdError_DeviceBusy"), or null for a value that is not one of the codes.
const char* MdErrorName(uint32_t code);

}  // namespace qalo_mandek
