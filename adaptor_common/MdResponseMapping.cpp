/*
 * Turns a failed operation's answer into the MdError the host receives, with one path per
 * connection. On USB, MdUsbFailure uses UsbFamilyOf to sort the operation into a family, and each
 * family derives its code from the PTP response code: reads go through MdUsbReadFailure, writes
 * through UsbWriteFailure, and lists always give ReadFailed. On IP, MdIpResult uses IpRowOf to
 * fetch the operation's row of seven codes and picks a column by the client's negative result. An
 * operation that neither table lists gives nullopt, so the caller keeps its own handling.
 */
#include "adaptor_common/MdResponseMapping.h"

#include "adaptor_common/MdRecords.h"

namespace qalo_mandek {

namespace {

using Op = MdOperation;

// How an operation's USB failures are mapped. None makes MdUsbFailure return nullopt.
enum class UsbFamily { None, Read, List, Write, ValueWrite };

// Any operation not listed falls to None. That includes GetFtpDisplayNameList and
// SetContentsTransferMode, which the IP table does map, so the two connections cover different
// sets.
UsbFamily UsbFamilyOf(Op operation) {
    switch (operation) {
        case Op::GetImageInfo:
        case Op::GetImage:
        case Op::GetImageAndInfo:
        case Op::GetPartialImage:
        case Op::GetLiveViewImage:
        case Op::GetContentsBody:
        case Op::GetSetupFileInfo:
        case Op::GetSetupFile:
        case Op::GetFTPTransferSettingFileInfo:
        case Op::DownloadFTPTransferSettingFile:
        case Op::GetDisplayStringList:
        case Op::GetLensInfo:
        case Op::GetFTPSettingList:
        case Op::GetFTPJobList:
        case Op::GetPresetInfoList:
            return UsbFamily::Read;
        case Op::GetStorageIDs:
        case Op::GetObjectHandles:
        case Op::GetObjectPropValue:
        case Op::GetObjectPropList:
        case Op::GetThumbnailOrScreennail:
        case Op::GetAllProperties:
        case Op::GetOperationResultsSupported:
            return UsbFamily::List;
        case Op::SetRemoteSDKInfo:
        case Op::SetFTPSettingList:
        case Op::AddFTPJobList:
        case Op::DeleteSuspendResumeFTPJobList:
        case Op::UploadSetupFile:
        case Op::SetFTPSettingFilePassword:
        case Op::ControlUploadData:
        case Op::ControlMonitoring:
        case Op::UploadData:
        case Op::UploadFTPTransferSettingFile:
            return UsbFamily::Write;
        case Op::SetProperty:
        case Op::SendCommond:
        case Op::SetPropertySTR:
            return UsbFamily::ValueWrite;
        default:
            return UsbFamily::None;
    }
}

// DeviceBusy is tested first and holds for every write. Vendor codes survive only for the two
// operations below: for example, UploadSetupFile answered with PtpResponse_VendorA102 gives
// WriteFailed, while UploadFTPTransferSettingFile answered with the same code gives
// MdError_VendorA102.
MdError UsbWriteFailure(Op operation, uint16_t responseCode) {
    if (responseCode == PtpResponse_DeviceBusy) {
        return MdError_DeviceBusy;
    }
    // UploadData also reports PtpResponse_InvalidParameter, which the other writes fold into
    // WriteFailed.
    if (operation == Op::UploadData) {
        if (responseCode == PtpResponse_VendorA105) {
            return MdError_VendorA105;
        }
        if (responseCode == PtpResponse_InvalidParameter) {
            return MdError_InvalidParameter;
        }
    }
    if (operation == Op::UploadFTPTransferSettingFile) {
        if (responseCode == PtpResponse_VendorA102) {
            return MdError_VendorA102;
        }
        if (responseCode == PtpResponse_VendorA103) {
            return MdError_VendorA103;
        }
    }
    // Every other case lands here, including a response code of 0, where no answer arrived.
    return MdError_WriteFailed;
}

// One row of the IP table: the code for each client result the connection tells apart.
struct IpRow {
    // The fields are filled by position in Uniform and in the brace-initialised rows, so
    // reordering them silently remaps every row.
    MdError deviceBusy;
    MdError invalidParameter;
    MdError vendorA102;
    MdError vendorA103;
    MdError vendorA105;
    MdError accessDenied;
    // Used for any client result that is neither 0 nor one of the six named results.
    MdError other;
};

// Builds a row in which the client result never changes the code.
constexpr IpRow Uniform(MdError code) {
    return IpRow{code, code, code, code, code, code, code};
}

constexpr IpRow kIpRequest = Uniform(MdError_RequestFailed);
// DeviceBusy and the A102/A103 results pass through here, and everything else becomes ReadFailed.
constexpr IpRow kIpFtpSettingFileRead = {MdError_DeviceBusy, MdError_ReadFailed, MdError_VendorA102,
                                         MdError_VendorA103, MdError_ReadFailed, MdError_ReadFailed,
                                         MdError_ReadFailed};
constexpr IpRow kIpListRead = Uniform(MdError_ReadFailed);
// Differs from kIpListRead only in letting DeviceBusy through.
constexpr IpRow kIpVendorListRead = {MdError_DeviceBusy, MdError_ReadFailed, MdError_ReadFailed,
                                     MdError_ReadFailed, MdError_ReadFailed, MdError_ReadFailed,
                                     MdError_ReadFailed};
constexpr IpRow kIpImageRead = Uniform(MdError_ObjectReadFailed);
// The only row that reports AccessDenied. It does not tell DeviceBusy apart.
constexpr IpRow kIpLiveView = {MdError_ObjectReadFailed, MdError_ObjectReadFailed,
                               MdError_ObjectReadFailed, MdError_ObjectReadFailed,
                               MdError_ObjectReadFailed, MdError_AccessDenied,
                               MdError_ObjectReadFailed};
// Of all the results, only DeviceBusy surfaces for setup-file reads.
constexpr IpRow kIpSetupFile = {MdError_DeviceBusy,       MdError_ObjectReadFailed,
                                MdError_ObjectReadFailed, MdError_ObjectReadFailed,
                                MdError_ObjectReadFailed, MdError_ObjectReadFailed,
                                MdError_ObjectReadFailed};
constexpr IpRow kIpTransaction = Uniform(MdError_TransactionFailed);
// All five named results keep their own code. AccessDenied and unnamed results both become
// TransactionFailed.
constexpr IpRow kIpUploadFtpSettingFile = {
    MdError_DeviceBusy, MdError_InvalidParameter,  MdError_VendorA102,       MdError_VendorA103,
    MdError_VendorA105, MdError_TransactionFailed, MdError_TransactionFailed};
constexpr IpRow kIpFtpPassword = {MdError_DeviceBusy, MdError_WriteFailed, MdError_VendorA102,
                                  MdError_VendorA103, MdError_WriteFailed, MdError_WriteFailed,
                                  MdError_WriteFailed};
// Matches what UsbWriteFailure reports for UploadData over USB: busy, invalid parameter and A105.
constexpr IpRow kIpUploadData = {MdError_DeviceBusy,  MdError_InvalidParameter, MdError_WriteFailed,
                                 MdError_WriteFailed, MdError_VendorA105,       MdError_WriteFailed,
                                 MdError_WriteFailed};
// InvalidParameter surfaces here over IP, while the USB path gives WriteFailed for it.
constexpr IpRow kIpControlUploadData = {
    MdError_DeviceBusy,  MdError_InvalidParameter, MdError_WriteFailed, MdError_WriteFailed,
    MdError_WriteFailed, MdError_WriteFailed,      MdError_WriteFailed};
constexpr IpRow kIpWrite = {MdError_DeviceBusy,  MdError_WriteFailed, MdError_WriteFailed,
                            MdError_WriteFailed, MdError_WriteFailed, MdError_WriteFailed,
                            MdError_WriteFailed};

// Returns the address of a namespace-scope constexpr row, which lives for the whole program.
// Returns nullptr for any operation not listed. GetImageInfo and GetSetupFileInfo are Read-family
// reads on USB, but here they share the write-style kIpRequest row.
const IpRow* IpRowOf(Op operation) {
    switch (operation) {
        case Op::SetProperty:
        case Op::SetPropertySTR:
        case Op::SendCommond:
        case Op::GetImageInfo:
        case Op::GetSetupFileInfo:
            return &kIpRequest;
        case Op::GetFTPTransferSettingFileInfo:
        case Op::DownloadFTPTransferSettingFile:
            return &kIpFtpSettingFileRead;
        case Op::GetAllProperties:
        case Op::GetFtpDisplayNameList:
        case Op::GetStorageIDs:
        case Op::GetObjectHandles:
        case Op::GetObjectPropValue:
        case Op::GetObjectPropList:
        case Op::GetContentsBody:
        case Op::GetThumbnailOrScreennail:
            return &kIpListRead;
        case Op::GetDisplayStringList:
        case Op::GetLensInfo:
        case Op::GetFTPSettingList:
        case Op::GetFTPJobList:
        case Op::GetPresetInfoList:
        case Op::GetOperationResultsSupported:
            return &kIpVendorListRead;
        case Op::GetImage:
        case Op::GetImageAndInfo:
        case Op::GetPartialImage:
            return &kIpImageRead;
        case Op::GetLiveViewImage:
            return &kIpLiveView;
        case Op::GetSetupFile:
            return &kIpSetupFile;
        case Op::SetRemoteSDKInfo:
        case Op::SetContentsTransferMode:
            return &kIpTransaction;
        case Op::UploadFTPTransferSettingFile:
            return &kIpUploadFtpSettingFile;
        case Op::SetFTPSettingFilePassword:
            return &kIpFtpPassword;
        case Op::UploadData:
            return &kIpUploadData;
        case Op::ControlUploadData:
            return &kIpControlUploadData;
        case Op::UploadSetupFile:
        case Op::SetFTPSettingList:
        case Op::AddFTPJobList:
        case Op::DeleteSuspendResumeFTPJobList:
        case Op::ControlMonitoring:
            return &kIpWrite;
        default:
            return nullptr;
    }
}

}  // namespace

// The handle tests run before the response-code switch. So a live-view read answered DeviceBusy
// gives ObjectReadFailed, not DeviceBusy. For example, the image-and-info handle with
// PtpResponse_InvalidObjectHandle gives MdError_InvalidObjectHandle, while any other handle with
// that code falls to the default.
MdError MdUsbReadFailure(uint32_t firstParam, uint16_t responseCode) {
    if (firstParam == MdHandle_LiveView) {
        return responseCode == PtpResponse_AccessDenied ? MdError_AccessDenied
                                                        : MdError_ObjectReadFailed;
    }
    if (firstParam == MdHandle_ImageAndInfo) {
        return responseCode == PtpResponse_InvalidObjectHandle ? MdError_InvalidObjectHandle
                                                               : MdError_ObjectReadFailed;
    }
    switch (responseCode) {
        case PtpResponse_DeviceBusy:
            return MdError_DeviceBusy;
        case PtpResponse_InvalidParameter:
            return MdError_InvalidParameter;
        case PtpResponse_VendorA102:
            return MdError_VendorA102;
        case PtpResponse_VendorA103:
            return MdError_VendorA103;
        case PtpResponse_VendorA105:
            return MdError_VendorA105;
        // Also covers 0, where no response arrived, and PtpResponse_OK.
        default:
            return MdError_ObjectReadFailed;
    }
}

// Only the Read family looks at firstParam, and the List family ignores responseCode entirely,
// even DeviceBusy.
std::optional<MdError> MdUsbFailure(MdOperation operation, uint32_t firstParam,
                                    uint16_t responseCode) {
    switch (UsbFamilyOf(operation)) {
        case UsbFamily::Read:
            return MdUsbReadFailure(firstParam, responseCode);
        case UsbFamily::List:
            return MdError_ReadFailed;
        case UsbFamily::Write:
            return UsbWriteFailure(operation, responseCode);
        case UsbFamily::ValueWrite:
            // For value writes, busy is the only response told apart.
            return responseCode == PtpResponse_DeviceBusy ? MdError_DeviceBusy
                                                          : MdError_ValueWriteFailed;
        case UsbFamily::None:
            break;
    }
    // Reached only for UsbFamily::None.
    return std::nullopt;
}

MdError MdUsbPropertyReadFailure(bool cameraStillAnswers) {
    return cameraStillAnswers ? MdError_ReadFailed : MdError_DeviceLost;
}

// The row lookup comes before the result switch, so an unlisted operation gives nullopt even for a
// result of 0. For example, UploadData with -26 (PtpIpResult_VendorA105) gives MdError_VendorA105,
// and with -14 (PtpIpResult_AccessDenied) gives WriteFailed. A positive result falls to other.
std::optional<MdError> MdIpResult(MdOperation operation, int32_t clientResult) {
    const IpRow* row = IpRowOf(operation);
    if (row == nullptr) {
        return std::nullopt;
    }
    switch (clientResult) {
        case 0:
            return MdError_None;
        case PtpIpResult_DeviceBusy:
            return row->deviceBusy;
        case PtpIpResult_InvalidParameter:
            return row->invalidParameter;
        case PtpIpResult_VendorA102:
            return row->vendorA102;
        case PtpIpResult_VendorA103:
            return row->vendorA103;
        case PtpIpResult_VendorA105:
            return row->vendorA105;
        case PtpIpResult_AccessDenied:
            return row->accessDenied;
        default:
            return row->other;
    }
}

}  // namespace qalo_mandek
