// Operation, response and event codes the simulated camera knows, named once.
#pragma once

#include <cstdint>

namespace tamor::camsim {

namespace op {
// Operation codes are 16 bits wide; the 0x1xxx values are standard PTP operations, and the 0x9xxx
// values further down fall in the range PTP leaves to vendor extensions.
inline constexpr uint16_t GetDeviceInfo = 0x1001;
inline constexpr uint16_t OpenSession = 0x1002;
inline constexpr uint16_t CloseSession = 0x1003;
inline constexpr uint16_t GetStorageIDs = 0x1004;
inline constexpr uint16_t GetObjectHandles = 0x1007;
inline constexpr uint16_t GetObjectInfo = 0x1008;
inline constexpr uint16_t GetObject = 0x1009;
inline constexpr uint16_t SendObject = 0x100D;
inline constexpr uint16_t GetPartialObject = 0x101B;
// From here the codes are vendor operations and they are not consecutive, so a new one must be
// checked against every value below for a clash before it is added.
inline constexpr uint16_t VendorConnect = 0x9201;
inline constexpr uint16_t GetExtDeviceInfo = 0x9202;
inline constexpr uint16_t SetProperty = 0x9205;
inline constexpr uint16_t SendCommand = 0x9207;
inline constexpr uint16_t GetAllProperties = 0x9209;
inline constexpr uint16_t FtpDisplayNameList = 0x920E;
inline constexpr uint16_t SetFtpSettingFilePassword = 0x920F;
inline constexpr uint16_t VendorOpenSession = 0x9210;
inline constexpr uint16_t GetPartialLargeObject = 0x9211;
inline constexpr uint16_t SetContentsTransferMode = 0x9212;
inline constexpr uint16_t SetRemoteSdkInfo = 0x9214;
inline constexpr uint16_t GetDisplayStringList = 0x9215;
inline constexpr uint16_t GetVendorCodeVersion = 0x9216;
inline constexpr uint16_t GetFtpJobList = 0x9217;
inline constexpr uint16_t FtpJobList = 0x9218;
inline constexpr uint16_t UploadData = 0x921A;
inline constexpr uint16_t ControlUploadData = 0x921B;
inline constexpr uint16_t GetFtpSettingList = 0x921F;
inline constexpr uint16_t SetFtpSettingList = 0x9220;
inline constexpr uint16_t GetLensInfo = 0x9223;
inline constexpr uint16_t GetOperationResultsSupported = 0x922F;
inline constexpr uint16_t ControlMonitoring = 0x9230;
inline constexpr uint16_t GetPresetInfoList = 0x9231;
// These two sit apart from the 0x92xx group, in the 0x98xx range, so the list is ordered by value
// and not by purpose.
inline constexpr uint16_t GetObjectPropValue = 0x9803;
inline constexpr uint16_t GetObjectPropList = 0x9805;
}  // namespace op

namespace rc {
// Response codes share the 16-bit width of the operation codes; OK is the only value here that
// means success, and every other value is a refusal or failure answered in its place.
inline constexpr uint16_t OK = 0x2001;
inline constexpr uint16_t GeneralError = 0x2002;
inline constexpr uint16_t SessionNotOpen = 0x2003;
inline constexpr uint16_t OperationNotSupported = 0x2005;
inline constexpr uint16_t InvalidObjectHandle = 0x2009;
inline constexpr uint16_t AccessDenied = 0x200F;
inline constexpr uint16_t StoreNotAvailable = 0x2013;
inline constexpr uint16_t DeviceBusy = 0x2019;
inline constexpr uint16_t InvalidParameter = 0x201D;
inline constexpr uint16_t SessionAlreadyOpen = 0x201E;
// These vendor-range response codes are named by their value alone, and a new one must still be
// unique among all the rc constants.
inline constexpr uint16_t VendorA102 = 0xA102;
inline constexpr uint16_t VendorA103 = 0xA103;
inline constexpr uint16_t VendorA105 = 0xA105;
}  // namespace rc

namespace handle {
// Object handles are 32 bits wide, unlike the codes; these fixed values run consecutively from
// 0xFFFFC001 to 0xFFFFC005.
inline constexpr uint32_t CapturedImage = 0xFFFFC001;
inline constexpr uint32_t LiveView = 0xFFFFC002;
inline constexpr uint32_t ImageAndInfo = 0xFFFFC003;
inline constexpr uint32_t SetupFile = 0xFFFFC004;
inline constexpr uint32_t FtpTransferSettingFile = 0xFFFFC005;
}  // namespace handle

namespace evt {
// Event codes lie in PTP's 0x4xxx range, apart from the operation and response values above, so no
// event value can be mistaken for either.
inline constexpr uint16_t ObjectAdded = 0x4002;
inline constexpr uint16_t DevicePropChanged = 0x4006;
inline constexpr uint16_t CaptureComplete = 0x400D;
}  // namespace evt

}  // namespace tamor::camsim
