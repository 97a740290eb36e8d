#pragma once

// The operations of IDeviceConnection by their slot (the destructor pair takes the slots before
// Terminate), for the response-code tables and for logs.

#include <cstdint>

namespace qalo_mandek {

enum class MdOperation : uint8_t {
    Terminate = 1,
    GetBasePortNumberOfSsh,
    RefProxyVersion,
    RefVenderCodeVersion,
    RefDeviceInfo,
    GetProperty,
    GetAllProperties,
    SetProperty,
    SetPropertySTR,
    SendCommond,
    GetFtpDisplayNameList,
    GetImageInfo,
    GetImage,
    GetImageAndInfo,
    ReleaseImageMemoryBlock,
    SetPartialBlockSize,
    GetPartialImage,
    GetLiveViewImageSize,
    GetLiveViewImage,
    SetEventHandler,
    GetCoreSettings,
    SetCancelReceiveRetry,
    SetRemoteSDKInfo,
    SetContentsTransferMode,
    GetStorageIDs,
    GetObjectHandles,
    GetObjectPropValue,
    GetObjectPropList,
    GetContentsBody,
    GetThumbnailOrScreennail,
    GetSetupFileInfo,
    GetSetupFile,
    UploadSetupFile,
    GetFTPTransferSettingFileInfo,
    DownloadFTPTransferSettingFile,
    UploadFTPTransferSettingFile,
    SetFTPSettingFilePassword,
    GetDisplayStringList,
    GetLensInfo,
    UploadData,
    ControlUploadData,
    GetFTPSettingList,
    SetFTPSettingList,
    GetOperationResultsSupported,
    GetFTPJobList,
    AddFTPJobList,
    DeleteSuspendResumeFTPJobList,
    ControlMonitoring,
    GetPresetInfoList,
    predLoss,
    trReset,
    trKill,
};

inline constexpr int kMdOperationCount = 52;

// The operation's name as the interface spells it, or null outside 1..52.
const char* MdOperationName(MdOperation operation);

}  // namespace qalo_mandek
