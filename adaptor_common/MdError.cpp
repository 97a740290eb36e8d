/*
 * Maps an MdError value back to its enumerator's spelling for logs by a linear scan of a table
 * built with a stringising macro, so each name matches its code by construction.
 */
#include "adaptor_common/MdError.h"

namespace qalo_mandek {

namespace {

struct NamedCode {
    MdError code;
    const char* name;
};

// #c turns the argument into a string literal, so MD_NAMED(MdError_DeviceBusy) becomes {
// MdError_DeviceBusy, "MdError_DeviceBusy" }.
#define MD_NAMED(c) \
    { c, #c }
// A new MdError enumerator needs a line here too, or MdErrorName returns null for it.
constexpr NamedCode kNames[] = {
    MD_NAMED(MdError_None),
    MD_NAMED(MdError_NoDeviceInfo),
    MD_NAMED(MdError_ConnectFailed),
    MD_NAMED(MdError_RequestFailed),
    MD_NAMED(MdError_DeviceLost),
    MD_NAMED(MdError_DescriptionUnreachable),
    MD_NAMED(MdError_PairingTimeout),
    MD_NAMED(MdError_MacAddressChanged),
    MD_NAMED(MdError_MacAddressUnreadable),
    MD_NAMED(MdError_SessionAlreadyOpen),
    MD_NAMED(MdError_SshStartFailed),
    MD_NAMED(MdError_SshHostKeyMismatch),
    MD_NAMED(MdError_SshAuthFailed),
    MD_NAMED(MdError_SshForwardFailed),
    MD_NAMED(MdError_SshFingerprintFailed),
    MD_NAMED(MdError_NoMemory),
    MD_NAMED(MdError_UnknownDataType),
    MD_NAMED(MdError_WriteFailed),
    MD_NAMED(MdError_NullArgument),
    MD_NAMED(MdError_ReadFailed),
    MD_NAMED(MdError_DeviceNotFound),
    MD_NAMED(MdError_ObjectReadFailed),
    MD_NAMED(MdError_OpenFailed),
    MD_NAMED(MdError_ValueWriteFailed),
    MD_NAMED(MdError_DeviceBusy),
    MD_NAMED(MdError_TransactionFailed),
    MD_NAMED(MdError_InvalidParameter),
    MD_NAMED(MdError_VendorA105),
    MD_NAMED(MdError_AccessDenied),
    MD_NAMED(MdError_InvalidObjectHandle),
    MD_NAMED(MdError_VendorA102),
    MD_NAMED(MdError_VendorA103),
};
#undef MD_NAMED

}  // namespace

const char* MdErrorName(uint32_t code) {
    for (const NamedCode& entry : kNames) {
        if (entry.code == code) {
            return entry.name;
        }
    }
    // Values outside the table, such as the 0x2013 passed through by the USB transfer mode, land
    // here.
    return nullptr;
}

}  // namespace qalo_mandek
