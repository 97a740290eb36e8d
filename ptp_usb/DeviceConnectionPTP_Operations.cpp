// Property, command, list and write operations of the USB connection.

#include <algorithm>
#include <cstring>

#include "adaptor_common/MdResponseMapping.h"
#include "ptp_usb/DeviceConnectionPTP.h"
#include "ptp_usb/PtpOperationCodes.h"

using namespace qalo_mandek;
using namespace ptp_usb;

namespace {

// Room for the GetOperationResultsSupported data phase; the caller's buffer receives at most this
// many bytes.
constexpr uint32_t kOperationResultsBytes = 16384;
// Passed with count 0 wherever there are no parameters, because the read and write paths reject a
// null params pointer regardless of the count.
const uint32_t kNoParams[1] = {0};

// The value handed to failure mapping as the operation's first parameter, or 0 when there is none.
uint32_t FirstParam(const uint32_t* params, uint32_t count) {
    return params != nullptr && count > 0 ? params[0] : 0;
}

}  // namespace

// The payload is always exactly sizeof(Value) bytes: a UInt8 sends 1 byte and an Int64 sends 8.
// With the platform's byte order, a uint16_t value of 0x1234 goes out as 34 12.
template <typename Value>
MdError DeviceConnectionPTP::setDataToPlatformPTPLibrary(uint16_t operation, const uint32_t* params,
                                                         uint32_t paramCount, Value value) {
    if (params == nullptr) {
        return MdError_NullArgument;
    }
    // Little-endian on the wire, as in memory on this platform.
    uint8_t bytes[sizeof(Value)];
    std::memcpy(bytes, &value, sizeof bytes);
    return setDataToPlatformPTPLibraryStr(operation, params, paramCount, bytes, sizeof bytes);
}

// No read room is requested, so any data phase the camera returns is not kept.
MdError DeviceConnectionPTP::setDataToPlatformPTPLibraryStr(uint16_t operation,
                                                            const uint32_t* params,
                                                            uint32_t paramCount,
                                                            const uint8_t* bytes,
                                                            uint32_t byteCount) {
    if (params == nullptr || (bytes == nullptr && byteCount > 0)) {
        return MdError_NullArgument;
    }
    const Outcome outcome =
        transact(operation, params, paramCount, NextPhaseWrite, bytes, byteCount, 0);
    if (outcome.Succeeded()) {
        return MdError_None;
    }
    // A busy response maps to DeviceBusy only if the transaction layer did not raise. Every other
    // failure, including a failed allocation whose response code stays 0, maps to
    // ValueWriteFailed.
    return !outcome.raised && outcome.responseCode == PtpResponse_DeviceBusy
               ? MdError_DeviceBusy
               : MdError_ValueWriteFailed;
}

// The 64-bit value is truncated to the chosen type before sending, so 0x1FF written as UInt8 sends
// the single byte 0xFF.
MdError DeviceConnectionPTP::writeValue(uint16_t operation, const uint32_t* params,
                                        uint32_t paramCount, MdDataType type, uint64_t value) {
    switch (type) {
        case MdDataType_UInt8:
            return setDataToPlatformPTPLibrary(operation, params, paramCount,
                                               static_cast<uint8_t>(value));
        case MdDataType_UInt16:
            return setDataToPlatformPTPLibrary(operation, params, paramCount,
                                               static_cast<uint16_t>(value));
        case MdDataType_UInt32:
            return setDataToPlatformPTPLibrary(operation, params, paramCount,
                                               static_cast<uint32_t>(value));
        case MdDataType_UInt64:
            return setDataToPlatformPTPLibrary(operation, params, paramCount, value);
        case MdDataType_Int8:
            return setDataToPlatformPTPLibrary(operation, params, paramCount,
                                               static_cast<int8_t>(value));
        case MdDataType_Int16:
            return setDataToPlatformPTPLibrary(operation, params, paramCount,
                                               static_cast<int16_t>(value));
        case MdDataType_Int32:
            return setDataToPlatformPTPLibrary(operation, params, paramCount,
                                               static_cast<int32_t>(value));
        case MdDataType_Int64:
            return setDataToPlatformPTPLibrary(operation, params, paramCount,
                                               static_cast<int64_t>(value));
    }
    // An unrecognised type returns here before any transaction is made.
    return MdError_UnknownDataType;
}

MdError DeviceConnectionPTP::writeBytes(MdOperation operation, uint16_t code,
                                        const uint32_t* params, uint32_t paramCount,
                                        const uint8_t* bytes, uint32_t byteCount,
                                        Outcome* outcomeOut) {
    if (bytes == nullptr && byteCount > 0) {
        return MdError_NullArgument;
    }
    Outcome outcome = transact(code, params, paramCount, NextPhaseWrite, bytes, byteCount, 0);
    const bool succeeded = outcome.Succeeded();
    // A raised transaction passes response code 0 to the mapping, so a partially received code
    // cannot select an operation-specific error.
    const uint16_t responseCode = outcome.raised ? 0 : outcome.responseCode;
    // The outcome is moved out before mapping, so the caller gets the response parameters on
    // failure as well as on success.
    if (outcomeOut != nullptr) {
        *outcomeOut = std::move(outcome);
    }
    if (succeeded) {
        return MdError_None;
    }
    // MdUsbFailure may return nothing for this operation and code; WriteFailed is then the
    // fallback.
    return MdUsbFailure(operation, FirstParam(params, paramCount), responseCode)
        .value_or(MdError_WriteFailed);
}

// Unlike readList, a transfer with zero bytes still succeeds here, and only the error code is
// logged.
MdError DeviceConnectionPTP::readVendorList(uint16_t operation, const uint32_t* params,
                                            uint32_t paramCount, uint32_t bufferSize,
                                            uint8_t* buffer, uint64_t* length,
                                            const char* failureFormat) {
    int32_t received = 0;
    const MdError error = readDataFromPlatformPTPLibrary(operation, params, paramCount, bufferSize,
                                                         buffer, &received);
    if (error != MdError_None) {
        logger_.OutputMdLogFile(MdLog_Info, failureFormat, static_cast<unsigned>(error));
        return error;
    }
    // Stores the announced count, which may be larger than bufferSize; a negative count is
    // sign-extended before conversion to unsigned.
    if (length != nullptr) {
        *length = static_cast<uint64_t>(static_cast<int64_t>(received));
    }
    return MdError_None;
}

MdError DeviceConnectionPTP::readList(uint16_t operation, const uint32_t* params,
                                      uint32_t paramCount, uint32_t bufferSize, uint8_t* buffer,
                                      int32_t* length, const char* failureFormat) {
    int32_t received = 0;
    const MdError error = readDataFromPlatformPTPLibrary(operation, params, paramCount, bufferSize,
                                                         buffer, &received);
    // Every underlying error, and any nonpositive received count, collapses to ReadFailed; the
    // underlying code and count appear only in the log, and length is left untouched.
    if (error != MdError_None || received <= 0) {
        logger_.OutputMdLogFile(MdLog_Info, failureFormat, static_cast<unsigned>(error), received);
        return MdError_ReadFailed;
    }
    if (length != nullptr) {
        *length = received;
    }
    return MdError_None;
}

// Reads with the same opcode as GetAllProperties but with no parameters. Its failure code depends
// on whether the camera still reports itself connected.
MdError DeviceConnectionPTP::GetProperty(uint32_t bufferSize, uint8_t* buffer) {
    logger_.OutputMdLogFile(MdLog_Request, "Start to get property on device connection.");
    const MdError error = readDataFromPlatformPTPLibrary(PtpOp_GetAllProperties, kNoParams, 0,
                                                         bufferSize, buffer, nullptr);
    logger_.OutputMdLogFile(MdLog_Request, "End to get image property on device connection.");
    return error == MdError_None ? MdError_None : propertyReadFailure();
}

MdError DeviceConnectionPTP::GetAllProperties(uint32_t* params, uint32_t paramCount,
                                              uint32_t bufferSize, uint8_t* buffer) {
    logger_.OutputMdLogFile(MdLog_Request, "Start to get property (all) on device connection.");
    const MdError error = readDataFromPlatformPTPLibrary(PtpOp_GetAllProperties, params, paramCount,
                                                         bufferSize, buffer, nullptr);
    logger_.OutputMdLogFile(MdLog_Request, "End to get image property (all) on device connection.");
    // Unlike GetProperty, every failure here maps to ReadFailed whatever the connection state.
    return error == MdError_None ? MdError_None : MdError_ReadFailed;
}

// SetProperty and SendCommond share writeValue and differ only in the opcode they send.
MdError DeviceConnectionPTP::SetProperty(uint32_t* params, uint32_t paramCount, MdDataType type,
                                         uint64_t value) {
    return writeValue(PtpOp_SetProperty, params, paramCount, type, value);
}

MdError DeviceConnectionPTP::SetPropertySTR(uint32_t* params, uint32_t paramCount,
                                            uint32_t byteCount, uint8_t* bytes) {
    return setDataToPlatformPTPLibraryStr(PtpOp_SetProperty, params, paramCount, bytes, byteCount);
}

MdError DeviceConnectionPTP::SendCommond(uint32_t* params, uint32_t paramCount, MdDataType type,
                                         uint64_t value) {
    return writeValue(PtpOp_SendControlCommand, params, paramCount, type, value);
}

// Succeeds without a transaction and leaves the buffer and length untouched.
MdError DeviceConnectionPTP::GetFtpDisplayNameList(uint32_t, uint8_t*, uint64_t*) {
    return MdError_None;
}

// record must hold at least 38 bytes; they are sent unchanged as the data phase of a transaction
// with no parameters.
MdError DeviceConnectionPTP::SetRemoteSDKInfo(uint8_t* record) {
    if (record == nullptr) {
        return MdError_NullArgument;
    }
    // The host's record: 16 + 16 + 4 + 2 bytes, sent in order.
    constexpr uint32_t kRecordBytes = 16 + 16 + 4 + 2;
    uint8_t bytes[kRecordBytes];
    std::memcpy(bytes, record, 16);
    std::memcpy(bytes + 16, record + 16, 16);
    std::memcpy(bytes + 32, record + 32, 4);
    std::memcpy(bytes + 36, record + 36, 2);
    return writeBytes(MdOperation::SetRemoteSDKInfo, PtpOp_SetSdkOsInfo, kNoParams, 0, bytes,
                      kRecordBytes);
}

MdError DeviceConnectionPTP::SetContentsTransferMode(uint32_t mode) {
    // The third parameter is the inverse flag of mode: mode 0 sends {2, 0, 1}, and any other mode
    // sends {2, mode, 0}.
    const uint32_t params[] = {2, mode, mode == 0 ? 1u : 0u};
    const Outcome outcome =
        transact(PtpOp_SetContentsTransferMode, params, 3, NextPhaseNone, nullptr, 0, 0);
    // Only escapeCommand's result decides the outcome here; the camera's response code is not
    // checked, so a non-OK response with result 0 still returns success.
    const uint32_t result = outcome.raised || !outcome.allocated
                                ? MdError_WriteFailed
                                : static_cast<uint32_t>(outcome.result);
    if (result != 0) {
        logger_.OutputMdLogFile(
            MdLog_Info, "MTP_OC_VNDRSetContentsTransferMode(0x9212) fails. err=0x%04X", result);
    }
    return static_cast<MdError>(result);
}

// A null length means the received count is not reported to the caller.
MdError DeviceConnectionPTP::GetStorageIDs(uint32_t bufferSize, uint8_t* buffer) {
    return readList(PtpOp_GetStorageIDs, kNoParams, 0, bufferSize, buffer, nullptr,
                    "PTP_OC_GetStorageIDs(0x1004) fails. err=0x%04X, rdlen=%d");
}

MdError DeviceConnectionPTP::GetObjectHandles(uint32_t storageId, uint32_t objectFormat,
                                              uint32_t parentHandle, uint32_t bufferSize,
                                              uint8_t* buffer, int32_t* length) {
    const uint32_t params[] = {storageId, objectFormat, parentHandle};
    return readList(PtpOp_GetObjectHandles, params, 3, bufferSize, buffer, length,
                    "PTP_OC_GetObjectHandles(0x1007) fails. err=0x%04X, rdlen=%d");
}

MdError DeviceConnectionPTP::GetObjectPropValue(uint32_t objectHandle, uint32_t propertyCode,
                                                uint32_t bufferSize, uint8_t* buffer,
                                                int32_t* length) {
    const uint32_t params[] = {objectHandle, propertyCode};
    return readList(PtpOp_GetObjectPropValue, params, 2, bufferSize, buffer, length,
                    "MTP_OC_GetObjectPropValue(0x9803) fails. err=0x%04X, rdlen=%d");
}

MdError DeviceConnectionPTP::GetObjectPropList(uint32_t* params, uint32_t paramCount,
                                               uint32_t bufferSize, uint8_t* buffer,
                                               int32_t* length) {
    return readList(PtpOp_GetObjectPropList, params, paramCount, bufferSize, buffer, length,
                    "GetObjectPropList(0x9805) fails. err=0x%04X, rdlen=%d");
}

// Both file uploads use SendObject and differ only in the handle parameter and in the MdOperation
// used for failure mapping.
MdError DeviceConnectionPTP::UploadSetupFile(uint8_t* bytes, uint32_t byteCount) {
    const uint32_t params[] = {MdHandle_SetupFile};
    return writeBytes(MdOperation::UploadSetupFile, PtpOp_SendObject, params, 1, bytes, byteCount);
}

MdError DeviceConnectionPTP::UploadFTPTransferSettingFile(uint8_t* bytes, uint32_t byteCount) {
    const uint32_t params[] = {MdHandle_FtpTransferSettingFile};
    return writeBytes(MdOperation::UploadFTPTransferSettingFile, PtpOp_SendObject, params, 1, bytes,
                      byteCount);
}

// The password bytes go out as the data phase, with the fixed parameter 1.
MdError DeviceConnectionPTP::SetFTPSettingFilePassword(uint8_t* bytes, uint32_t byteCount) {
    const uint32_t params[] = {1};
    return writeBytes(MdOperation::SetFTPSettingFilePassword, PtpOp_SetFTPSettingFilePassword,
                      params, 1, bytes, byteCount);
}

// The list kind is the only parameter; the buffer receives the data followed by zero padding up to
// bufferSize.
MdError DeviceConnectionPTP::GetDisplayStringList(uint32_t listKind, uint32_t bufferSize,
                                                  uint8_t* buffer, uint64_t* length) {
    const uint32_t params[] = {listKind};
    return readVendorList(PtpOp_GetDisplayStringList, params, 1, bufferSize, buffer, length,
                          "PTP_OC_VNDRGetDisplayStringList(0x9215) fails. err=0x%04X");
}

MdError DeviceConnectionPTP::GetLensInfo(uint32_t informationKind, uint32_t bufferSize,
                                         uint8_t* buffer, uint64_t* length) {
    const uint32_t params[] = {informationKind};
    return readVendorList(PtpOp_GetLensInformation, params, 1, bufferSize, buffer, length,
                          "PTP_OC_VNDRGetLensInformation(0x9223) fails. err=0x%04X");
}

MdError DeviceConnectionPTP::UploadData(uint32_t param, uint8_t* bytes, uint32_t byteCount) {
    const uint32_t params[] = {param};
    return writeBytes(MdOperation::UploadData, PtpOp_UploadData, params, 1, bytes, byteCount);
}

MdError DeviceConnectionPTP::ControlUploadData(uint32_t param, uint8_t* bytes, uint32_t byteCount) {
    const uint32_t params[] = {param};
    return writeBytes(MdOperation::ControlUploadData, PtpOp_ControlUploadData, params, 1, bytes,
                      byteCount);
}

MdError DeviceConnectionPTP::GetFTPSettingList(uint32_t bufferSize, uint8_t* buffer,
                                               uint64_t* length) {
    return readVendorList(PtpOp_GetFTPSettingList, kNoParams, 0, bufferSize, buffer, length,
                          "PTP_OC_VNDRGetFTPSettingList(0x921F) fails. err=0x%04X");
}

MdError DeviceConnectionPTP::SetFTPSettingList(uint8_t* bytes, uint32_t byteCount) {
    return writeBytes(MdOperation::SetFTPSettingList, PtpOp_SetFTPSettingList, kNoParams, 0, bytes,
                      byteCount);
}

// The data is read into an internal area of kOperationResultsBytes, so buffer must have room for
// that many bytes.
MdError DeviceConnectionPTP::GetOperationResultsSupported(uint8_t* buffer, uint32_t* length) {
    Outcome outcome;
    if (readInto(PtpOp_GetOperationResultsSupported, kNoParams, 0, kOperationResultsBytes,
                 outcome) != MdError_None) {
        logger_.OutputMdLogFile(MdLog_Info, "Operation code could not be obtained.");
        return MdError_ReadFailed;
    }
    // If either pointer is null, the transaction still runs and succeeds, but nothing is copied.
    if (buffer != nullptr && length != nullptr) {
        const uint32_t received = outcome.ReceivedBytes();
        std::memcpy(buffer, outcome.response->Data(), received);
        *length = received;
    }
    return MdError_None;
}

// Parameter 0 selects the list read; AddFTPJobList sends the same job-list family with 1.
MdError DeviceConnectionPTP::GetFTPJobList(uint32_t bufferSize, uint8_t* buffer, uint64_t* length) {
    const uint32_t params[] = {0};
    return readVendorList(PtpOp_GetFTPJobList, params, 1, bufferSize, buffer, length,
                          "PTP_OC_VNDRGetFTPJobList(0x9217) fails. err=0x%04X");
}

// AddFTPJobList and DeleteSuspendResumeFTPJobList share the ControlFTPJobList opcode; the first
// parameter tells them apart.
MdError DeviceConnectionPTP::AddFTPJobList(uint8_t* bytes, uint32_t byteCount) {
    const uint32_t params[] = {1};
    return writeBytes(MdOperation::AddFTPJobList, PtpOp_ControlFTPJobList, params, 1, bytes,
                      byteCount);
}

MdError DeviceConnectionPTP::DeleteSuspendResumeFTPJobList(MdFTPJobListControlType controlType,
                                                           MdFTPJobListDeleteType deleteType,
                                                           uint8_t* bytes, uint32_t byteCount) {
    const uint32_t params[] = {controlType, deleteType};
    // deleteType is sent only for Delete; for the other control types only the control type goes
    // out, so {control, delete} becomes a single parameter.
    const uint32_t count = controlType == MdFTPJobListControlType_Delete ? 2 : 1;
    return writeBytes(MdOperation::DeleteSuspendResumeFTPJobList, PtpOp_ControlFTPJobList, params,
                      count, bytes, byteCount);
}

MdError DeviceConnectionPTP::ControlMonitoring(uint32_t param, uint8_t* bytes, uint32_t byteCount,
                                               uint32_t& responseParam1, uint32_t& responseParam2) {
    const uint32_t params[] = {param};
    Outcome outcome;
    const MdError error = writeBytes(MdOperation::ControlMonitoring, PtpOp_ControlMonitoring,
                                     params, 1, bytes, byteCount, &outcome);
    // On a busy or null-argument result the reference outputs are left untouched. Otherwise they
    // receive the camera's first two response parameters, or zeros when no record could be
    // allocated.
    if (error != MdError_DeviceBusy && error != MdError_NullArgument) {
        responseParam1 = outcome.responseParams[0];
        responseParam2 = outcome.responseParams[1];
    }
    return error;
}

// Sends no parameters; the length receives the announced byte count as readVendorList reports it.
MdError DeviceConnectionPTP::GetPresetInfoList(uint32_t bufferSize, uint8_t* buffer,
                                               uint64_t* length) {
    return readVendorList(PtpOp_GetPresetInfoList, kNoParams, 0, bufferSize, buffer, length,
                          "PTP_OC_VNDRGetPresetInfoList(0x9231) fails. err=0x%04X");
}
