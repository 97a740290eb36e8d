/*
 * Gives each MdOperation its interface spelling for logs through a table indexed by slot minus
 * one, since the enum starts at 1 for Terminate.
 */
#include "adaptor_common/MdOperation.h"

namespace qalo_mandek {

namespace {

// Sized by kMdOperationCount and listed in enum order; an entry missing at the end would read as
// null, and one missing in the middle would shift every later name.
constexpr const char* kNames[kMdOperationCount] = {
    "Terminate",
    "GetBasePortNumberOfSsh",
    "RefProxyVersion",
    "RefVenderCodeVersion",
    "RefDeviceInfo",
    "GetProperty",
    "GetAllProperties",
    "SetProperty",
    "SetPropertySTR",
    "SendCommond",
    "GetFtpDisplayNameList",
    "GetImageInfo",
    "GetImage",
    "GetImageAndInfo",
    "ReleaseImageMemoryBlock",
    "SetPartialBlockSize",
    "GetPartialImage",
    "GetLiveViewImageSize",
    "GetLiveViewImage",
    "SetEventHandler",
    "GetCoreSettings",
    "SetCancelReceiveRetry",
    "SetRemoteSDKInfo",
    "SetContentsTransferMode",
    "GetStorageIDs",
    "GetObjectHandles",
    "GetObjectPropValue",
    "GetObjectPropList",
    "GetContentsBody",
    "GetThumbnailOrScreennail",
    "GetSetupFileInfo",
    "GetSetupFile",
    "UploadSetupFile",
    "GetFTPTransferSettingFileInfo",
    "DownloadFTPTransferSettingFile",
    "UploadFTPTransferSettingFile",
    "SetFTPSettingFilePassword",
    "GetDisplayStringList",
    "GetLensInfo",
    "UploadData",
    "ControlUploadData",
    "GetFTPSettingList",
    "SetFTPSettingList",
    "GetOperationResultsSupported",
    "GetFTPJobList",
    "AddFTPJobList",
    "DeleteSuspendResumeFTPJobList",
    "ControlMonitoring",
    "GetPresetInfoList",
    "predLoss",
    "trReset",
    "trKill",
};

}  // namespace

const char* MdOperationName(MdOperation operation) {
    const int slot = static_cast<int>(operation);
    // Also rejects 0 and values cast in from outside the enum; for example, 53 gives null rather
    // than reading past the table.
    if (slot < 1 || slot > kMdOperationCount) {
        return nullptr;
    }
    return kNames[slot - 1];
}

}  // namespace qalo_mandek
