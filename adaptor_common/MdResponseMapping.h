#pragma once

// How a failed operation's answer becomes the MdError the host sees, in each adaptor. The USB
// connection maps the PTP response code it received (0 when none arrived); the IP connection
// maps the PTP/IP client's negative result.

#include <cstdint>
#include <optional>

#include "adaptor_common/MdError.h"
#include "adaptor_common/MdOperation.h"

namespace qalo_mandek {

// PTP response codes the mappings tell apart.
inline constexpr uint16_t PtpResponse_OK = 0x2001;
inline constexpr uint16_t PtpResponse_InvalidObjectHandle = 0x2009;
inline constexpr uint16_t PtpResponse_AccessDenied = 0x200F;
inline constexpr uint16_t PtpResponse_StoreNotAvailable = 0x2013;
inline constexpr uint16_t PtpResponse_DeviceBusy = 0x2019;
inline constexpr uint16_t PtpResponse_InvalidParameter = 0x201D;
inline constexpr uint16_t PtpResponse_SessionAlreadyOpen = 0x201E;
inline constexpr uint16_t PtpResponse_VendorA102 = 0xA102;
inline constexpr uint16_t PtpResponse_VendorA103 = 0xA103;
inline constexpr uint16_t PtpResponse_VendorA105 = 0xA105;

// PTP/IP client results the IP connection tells apart.
inline constexpr int32_t PtpIpResult_AccessDenied = -14;
inline constexpr int32_t PtpIpResult_DeviceBusy = -22;
inline constexpr int32_t PtpIpResult_InvalidParameter = -23;
inline constexpr int32_t PtpIpResult_VendorA102 = -24;
inline constexpr int32_t PtpIpResult_VendorA103 = -25;
inline constexpr int32_t PtpIpResult_VendorA105 = -26;

// USB read family (object, file and vendor list reads into the caller's buffer). The request's
// first parameter selects the table: the live-view and image-and-info handles have their own.
MdError MdUsbReadFailure(uint32_t firstParam, uint16_t responseCode);

// USB: the code of a failed operation of the read, list, write or value-write family; nullopt for
// an operation outside them (GetProperty depends on whether the camera still answers, see
// MdUsbPropertyReadFailure; SetContentsTransferMode hands on the transaction's own result).
std::optional<MdError> MdUsbFailure(MdOperation operation, uint32_t firstParam,
                                    uint16_t responseCode);

// USB property read and the Connect steps that read extended device information or the vendor
// code version.
MdError MdUsbPropertyReadFailure(bool cameraStillAnswers);

// IP: the code for a client result of the operation; 0 stays 0. nullopt for an operation whose
// failures the connection does not map through this table.
std::optional<MdError> MdIpResult(MdOperation operation, int32_t clientResult);

}  // namespace qalo_mandek
