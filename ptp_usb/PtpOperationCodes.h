/*
 * Gives each PTP operation code the USB connection sends one named 16-bit constant.
 */
#pragma once

// PTP operation codes the USB connection sends, named once.

#include <cstdint>

namespace ptp_usb {

// Codes from here through PtpOp_GetPartialObject lie in the standard range 0x1000 to 0x1FFF that
// isOperationCode accepts.
inline constexpr uint16_t PtpOp_GetDeviceInfo = 0x1001;
inline constexpr uint16_t PtpOp_GetStorageIDs = 0x1004;
inline constexpr uint16_t PtpOp_GetObjectHandles = 0x1007;
inline constexpr uint16_t PtpOp_GetObjectInfo = 0x1008;
inline constexpr uint16_t PtpOp_GetObject = 0x1009;
inline constexpr uint16_t PtpOp_SendObject = 0x100D;
inline constexpr uint16_t PtpOp_GetPartialObject = 0x101B;
// From here on the codes lie in the vendor range 0x9000 to 0x9FFF, which isOperationCode also
// accepts; whether a camera lists one can be checked in its DeviceInfo with FindOperation.
inline constexpr uint16_t PtpOp_VendorConnect = 0x9201;
inline constexpr uint16_t PtpOp_GetExtDeviceInfo = 0x9202;
inline constexpr uint16_t PtpOp_SetProperty = 0x9205;
inline constexpr uint16_t PtpOp_SendControlCommand = 0x9207;
inline constexpr uint16_t PtpOp_GetAllProperties = 0x9209;
inline constexpr uint16_t PtpOp_SetFTPSettingFilePassword = 0x920F;
inline constexpr uint16_t PtpOp_GetPartialLargeObject = 0x9211;
inline constexpr uint16_t PtpOp_SetContentsTransferMode = 0x9212;
inline constexpr uint16_t PtpOp_SetSdkOsInfo = 0x9214;
inline constexpr uint16_t PtpOp_GetDisplayStringList = 0x9215;
inline constexpr uint16_t PtpOp_GetVenderCodeVersion = 0x9216;
inline constexpr uint16_t PtpOp_GetFTPJobList = 0x9217;
inline constexpr uint16_t PtpOp_ControlFTPJobList = 0x9218;
inline constexpr uint16_t PtpOp_UploadData = 0x921A;
inline constexpr uint16_t PtpOp_ControlUploadData = 0x921B;
inline constexpr uint16_t PtpOp_GetFTPSettingList = 0x921F;
inline constexpr uint16_t PtpOp_SetFTPSettingList = 0x9220;
inline constexpr uint16_t PtpOp_GetLensInformation = 0x9223;
inline constexpr uint16_t PtpOp_GetOperationResultsSupported = 0x922F;
inline constexpr uint16_t PtpOp_ControlMonitoring = 0x9230;
inline constexpr uint16_t PtpOp_GetPresetInfoList = 0x9231;
// These two share the vendor range with the 0x92xx codes above, so they pass the same
// isOperationCode check.
inline constexpr uint16_t PtpOp_GetObjectPropValue = 0x9803;
inline constexpr uint16_t PtpOp_GetObjectPropList = 0x9805;

}  // namespace ptp_usb
