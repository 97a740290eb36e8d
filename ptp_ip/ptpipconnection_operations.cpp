// Camera operations: one transaction each, described by a row of code, time limit and result
// line, plus the object-information, image-bundle, live-view and partial-read methods.
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include <unistd.h>

#include "adaptor_common/PtpDataSets.h"
#include "ptp_ip/PtpIpPacket.h"
#include "ptp_ip/PtpIpResult.h"
#include "ptp_ip/ptpipconnection.h"

using namespace ptpip;
using ptp_datasets::ParseImageAndInfo;
using ptp_datasets::ParseObjectInfo;
using ptp_datasets::PtpObjectInfo;
using qalo_mandek::MdLog_Info;
using qalo_mandek::MdLog_ListError;
using qalo_mandek::MdLog_PtpIpReceive;
using qalo_mandek::MdLog_Request;
using qalo_mandek::MdLog_RequestFailed;

// The result line carries (transaction, result), or (code, transaction, result) when `withCode`.
struct ptpipconnection::ReadOp {
    // Operation code sent in the command request; several rows share one code and differ only in
    // their parameters and log line.
    uint16_t code;
    // Time limit handed to sendCmdReq: kShort for most rows, kLong for the storage, object-handle,
    // property-list, contents-body and thumbnail reads.
    uint32_t limitMs;
    // Chooses the log categories: list rows log MdLog_Info or MdLog_ListError, the others
    // MdLog_Request or MdLog_RequestFailed.
    bool list;
    bool withCode;
    // Printf-style line. runRead passes two values, or three when withCode is set, so the
    // placeholders must match that choice.
    const char* line;
};

// Row for an operation with an outgoing data phase. runWrite always logs code, transaction and
// result, so every line needs three placeholders.
struct ptpipconnection::WriteOp {
    uint16_t code;
    bool list;
    const char* line;
};

namespace {

using ReadOp = ptpipconnection::ReadOp;
// Time limits in milliseconds: kShort is one minute, kLong five minutes.
constexpr uint32_t kShort = 60000;
constexpr uint32_t kLong = 300000;
constexpr uint16_t kGetObject = 0x1009;
constexpr uint16_t kSendObject = 0x100D;
constexpr uint16_t kGetObjectInfo = 0x1008;
constexpr uint16_t kGetPartialObject = 0x101B;
constexpr uint16_t kGetObjectPropValue = 0x9803;
constexpr uint32_t kHandleCapturedImage = qalo_mandek::MdHandle_CapturedImage;
constexpr uint32_t kHandleLiveView = qalo_mandek::MdHandle_LiveView;
constexpr uint32_t kHandleImageAndInfo = qalo_mandek::MdHandle_ImageAndInfo;
constexpr uint32_t kHandleSetupFile = qalo_mandek::MdHandle_SetupFile;
constexpr uint32_t kHandleFtpSettingFile = qalo_mandek::MdHandle_FtpTransferSettingFile;
// Upper bound on attempts in getpartialcapturedimage, counting the first one.
constexpr int kPartialTries = 10;

// The client takes an ObjectInfo only with its whole name inside the bytes received.
std::optional<PtpObjectInfo> readObjectInfo(const uint8_t* data, uint64_t length) {
    // An empty result from ParseObjectInfo passes straight through; a parsed ObjectInfo whose name
    // runs past the received bytes is also turned into nullopt.
    auto info = ParseObjectInfo(data, length);
    if (info && !info->FileNameComplete())
        return std::nullopt;
    return info;
}

// Decodes the name into a new array of fileNameUnits + 1 sixteen-bit units, reading each unit
// little-endian, with a zero terminator. For example, 3 units give a 4-element array whose last
// entry is 0. It returns nullptr if allocation fails, and the caller owns the array and releases
// it with delete[].
uint16_t* copyName(const PtpObjectInfo& info) {
    auto* name = new (std::nothrow) uint16_t[info.fileNameUnits + 1];
    if (!name)
        return nullptr;
    for (uint32_t i = 0; i < info.fileNameUnits; ++i)
        name[i] = readLe16(info.fileNameBytes + 2 * i);
    name[info.fileNameUnits] = 0;
    return name;
}

}  // namespace

// Runs one command transaction from its row and logs the outcome with the transaction counter as
// it stands after the call. *data and *length are filled by sendCmdReq, and callers in this file
// release the buffer with std::free.
int ptpipconnection::runRead(const ReadOp& op, const uint32_t* params, int count, uint8_t** data,
                             uint64_t* length) {
    int result = sendCmdReq(op.code, params, count, data, length, op.limitMs);
    // Example: a list row returning kOk logs as MdLog_Info, and a non-list row returning any other
    // value logs as MdLog_RequestFailed.
    uint32_t category = op.list ? (result == kOk ? MdLog_Info : MdLog_ListError)
                                : (result == kOk ? MdLog_Request : MdLog_RequestFailed);
    if (op.withCode)
        log(category, op.line, unsigned(op.code), int(transactionCounter), unsigned(result));
    else
        log(category, op.line, int(transactionCounter), unsigned(result));
    return result;
}

// Sends the data phase through sendDataPhase. Any answer from the camera goes to the caller only
// when answer is non-null; otherwise it is released here, so the write-only wrappers below never
// hold on to it.
int ptpipconnection::runWrite(const WriteOp& op, const uint32_t* params, int count,
                              const uint8_t* data, uint64_t length, uint8_t** answer,
                              uint64_t* answerLength) {
    uint8_t* local = nullptr;
    uint64_t localLength = 0;
    int result = sendDataPhase(op.code, params, count, data, length, &local, &localLength);
    // answerLength must be non-null whenever answer is non-null, because both are written
    // together.
    if (answer) {
        *answer = local;
        *answerLength = localLength;
    } else {
        std::free(local);
    }
    uint32_t category = op.list ? (result == kOk ? MdLog_Info : MdLog_ListError)
                                : (result == kOk ? MdLog_Request : MdLog_RequestFailed);
    log(category, op.line, unsigned(op.code), int(transactionCounter), unsigned(result));
    return result;
}

namespace {
// Length outputs of the int and uint32 kinds are written only on success with data.
template <typename T>
void writeOnSuccess(T* out, int result, uint64_t length) {
    // The output is left untouched on failure or on an empty answer, so the caller's previous
    // value survives. Example: kOk with 512 bytes stores 512, while kOk with 0 bytes stores
    // nothing. The value is narrowed to T.
    if (out && result == kOk && length != 0)
        *out = T(length);
}
// Length outputs written whenever the receive ran, when not 0.
void writeWhenPresent(uint64_t* out, int result, uint64_t length) {
    // Unlike writeOnSuccess, a failing result still reports the length of any data that arrived,
    // unless the request was never sent.
    if (out && length != 0 && result != kNotSent)
        *out = length;
}
}  // namespace

int ptpipconnection::getFtpDisplayNameList(uint8_t** data, uint64_t& length) {
    static const ReadOp op{0x920E, kShort, true, false,
                           "get FtpDisplayNameList transaction = [%d]: retcode. [0x%x]."};
    // The caller's length is passed straight through, so sendCmdReq writes it whatever the result.
    return runRead(op, nullptr, 0, data, &length);
}

int ptpipconnection::getproperties(const uint32_t* params, int count, uint8_t** data,
                                   uint64_t& length) {
    static const ReadOp op{0x9209, kShort, false, false,
                           "get property transaction = [%d]: retcode. [0x%x]."};
    return runRead(op, params, count, data, &length);
}

int ptpipconnection::setSdkOsInfo(const uint8_t* data, uint64_t length) {
    static const WriteOp op{0x9214, false,
                            "set sdk os info code = [0x%x]: transaction = [%d]: retcode. [0x%x]."};
    return runWrite(op, nullptr, 0, data, length, nullptr, nullptr);
}

int ptpipconnection::setproperty(const uint32_t* params, int count, const uint8_t* data,
                                 uint64_t length) {
    static const WriteOp op{0x9205, false,
                            "set property code = [%d]: transaction = [%d]: retcode. [0x%x]."};
    return runWrite(op, params, count, data, length, nullptr, nullptr);
}

int ptpipconnection::sendcontrolcommand(const uint32_t* params, int count, const uint8_t* data,
                                        uint64_t length) {
    static const WriteOp op{0x9207, false,
                            "send control command id = [%d]: transaction = [%d]: retcode. [0x%x]."};
    return runWrite(op, params, count, data, length, nullptr, nullptr);
}

int ptpipconnection::setContentsTransferMode(uint32_t first, uint32_t second) {
    static const ReadOp op{
        0x9212, kShort, false, true,
        "set contents transfer mode = [0x%x]: transaction = [%d]: retcode. [0x%x]."};
    // The leading 2 is always sent as the first of the three parameters. Any data the camera
    // returns is released without being looked at.
    const uint32_t params[3] = {2, first, second};
    uint8_t* data = nullptr;
    uint64_t length = 0;
    int result = runRead(op, params, 3, &data, &length);
    std::free(data);
    return result;
}

int ptpipconnection::getStorageIDs(uint8_t** data, int* length) {
    static const ReadOp op{0x1004, kLong, false, true,
                           "get StorageIDs = [0x%x]: transaction = [%d]: retcode. [0x%x]."};
    uint64_t received = 0;
    int result = runRead(op, nullptr, 0, data, &received);
    // The 64-bit received length reaches the int output only through writeOnSuccess.
    writeOnSuccess(length, result, received);
    return result;
}

int ptpipconnection::getcapturedimage(uint8_t** data, uint64_t& length) {
    static const ReadOp op{kGetObject, kShort, false, false,
                           "get image transaction = [%d]: retcode. [0x%x]."};
    // The same kGetObject code reads the captured image, the setup file and the FTP transfer
    // setting file, and only this handle tells them apart.
    const uint32_t handle = kHandleCapturedImage;
    return runRead(op, &handle, 1, data, &length);
}

int ptpipconnection::getObjectPropValue(uint32_t handle, uint32_t property, uint8_t** data,
                                        int* length) {
    static const ReadOp op{kGetObjectPropValue, kLong, false, true,
                           "get object prop value = [0x%x]: transaction = [%d]: retcode. [0x%x]."};
    const uint32_t params[2] = {handle, property};
    uint64_t received = 0;
    int result = runRead(op, params, 2, data, &received);
    writeOnSuccess(length, result, received);
    return result;
}

int ptpipconnection::getObjectHandles(uint32_t storage, uint32_t format, uint32_t parent,
                                      uint8_t** data, int* length) {
    static const ReadOp op{0x1007, kLong, false, true,
                           "get object handles = [0x%x]: transaction = [%d]: retcode. [0x%x]."};
    const uint32_t params[3] = {storage, format, parent};
    uint64_t received = 0;
    int result = runRead(op, params, 3, data, &received);
    writeOnSuccess(length, result, received);
    return result;
}

int ptpipconnection::getObjectPropList(const uint32_t* params, int count, uint8_t** data,
                                       int* length) {
    static const ReadOp op{0x9805, kLong, false, true,
                           "get object prop list = [0x%x]: transaction = [%d]: retcode. [0x%x]."};
    uint64_t received = 0;
    int result = runRead(op, params, count, data, &received);
    writeOnSuccess(length, result, received);
    return result;
}

int ptpipconnection::getContentsBody(uint32_t handle, uint32_t offsetLow, uint32_t offsetHigh,
                                     uint32_t bodyLength, uint8_t** data, uint32_t* length) {
    static const ReadOp op{0x9211, kLong, false, true,
                           "get contents body = [0x%x]: transaction = [%d]: retcode. [0x%x]."};
    const uint32_t params[4] = {handle, offsetLow, offsetHigh, bodyLength};
    uint64_t received = 0;
    int result = runRead(op, params, 4, data, &received);
    // A 32-bit length output cannot report more; such an answer is not delivered as success.
    if (result == kOk && received > UINT32_MAX)
        result = kDataPhaseError;
    writeOnSuccess(length, result, received);
    return result;
}

int ptpipconnection::getThumbnailOrScreennail(uint32_t handle, uint32_t property, uint32_t size,
                                              uint8_t** data, uint32_t* length) {
    // Uses the same operation code and parameters as getObjectPropValue. It differs in its log
    // line and in the 32-bit length check below.
    static const ReadOp op{
        kGetObjectPropValue, kLong, false, true,
        "get thumbnail or screennail = [0x%x]: transaction = [%d]: retcode. [0x%x]."};
    const uint32_t params[2] = {handle, property};
    uint64_t received = 0;
    int result = runRead(op, params, 2, data, &received);
    if (result == kOk && received > UINT32_MAX)
        result = kDataPhaseError;
    writeOnSuccess(length, result, received);
    return result;
}

int ptpipconnection::getDisplayStringList(uint8_t kind, uint8_t** data, uint64_t* length) {
    static const ReadOp op{0x9215, kShort, true, false,
                           "get DisplayStringList transaction = [%d]: retcode. [0x%x]."};
    // The 8-bit kind is widened to the single 32-bit parameter.
    const uint32_t param = kind;
    uint64_t received = 0;
    int result = runRead(op, &param, 1, data, &received);
    writeOnSuccess(length, result, received);
    return result;
}

int ptpipconnection::getLensInfo(uint8_t kind, uint8_t** data, uint64_t* length) {
    static const ReadOp op{0x9223, kShort, true, false,
                           "get LensInformation transaction = [%d]: retcode. [0x%x]."};
    const uint32_t param = kind;
    uint64_t received = 0;
    int result = runRead(op, &param, 1, data, &received);
    writeOnSuccess(length, result, received);
    return result;
}

int ptpipconnection::getsetupfile(uint8_t** data, uint64_t& length) {
    static const ReadOp op{kGetObject, kShort, false, false,
                           "get setupFile transaction = [%d]: retcode. [0x%x]."};
    const uint32_t handle = kHandleSetupFile;
    return runRead(op, &handle, 1, data, &length);
}

int ptpipconnection::sendsetupFile(const uint8_t* data, uint64_t length) {
    static const WriteOp op{kSendObject, false,
                            "set setupFile code = [0x%x]: transaction = [%d]: retcode. [0x%x]."};
    // Uses the same handle as getsetupfile, so the setup file is written and read back through one
    // object.
    const uint32_t handle = kHandleSetupFile;
    return runWrite(op, &handle, 1, data, length, nullptr, nullptr);
}

int ptpipconnection::uploadData(uint32_t value, const uint8_t* data, uint64_t length) {
    static const WriteOp op{0x921A, false,
                            "set UploadData code = [0x%x]: transaction = [%d]: retcode. [0x%x]."};
    return runWrite(op, &value, 1, data, length, nullptr, nullptr);
}

int ptpipconnection::controlUploadData(uint32_t value, const uint8_t* data, uint64_t length) {
    static const WriteOp op{
        0x921B, false, "set ControlUploadData code = [0x%x]: transaction = [%d]: retcode. [0x%x]."};
    return runWrite(op, &value, 1, data, length, nullptr, nullptr);
}

int ptpipconnection::getFTPSettingList(uint8_t** data, uint64_t* length) {
    static const ReadOp op{0x921F, kShort, true, false,
                           "get FTPSettingList transaction = [%d]: retcode. [0x%x]."};
    uint64_t received = 0;
    int result = runRead(op, nullptr, 0, data, &received);
    // The length is reported even with a failing result, through writeWhenPresent.
    writeWhenPresent(length, result, received);
    return result;
}

int ptpipconnection::setFTPSettingList(const uint8_t* data, uint64_t length) {
    static const WriteOp op{0x9220, false,
                            "set FTPSettingList = [0x%x]: transaction = [%d]: retcode. [0x%x]."};
    return runWrite(op, nullptr, 0, data, length, nullptr, nullptr);
}

int ptpipconnection::downloadFTPTransferSettingFile(uint8_t** data, uint64_t& length) {
    static const ReadOp op{kGetObject, kShort, false, false,
                           "get FTPTransferSettingFile transaction = [%d]: retcode. [0x%x]."};
    const uint32_t handle = kHandleFtpSettingFile;
    return runRead(op, &handle, 1, data, &length);
}

int ptpipconnection::uploadFTPTransferSettingFile(const uint8_t* data, uint64_t length) {
    static const WriteOp op{
        kSendObject, false,
        "set FTPTransferSettingFile code = [0x%x]: transaction = [%d]: retcode. [0x%x]."};
    const uint32_t handle = kHandleFtpSettingFile;
    return runWrite(op, &handle, 1, data, length, nullptr, nullptr);
}

int ptpipconnection::setFTPSettingFilePassword(const uint8_t* data, uint64_t length) {
    static const WriteOp op{
        0x920F, false,
        "set FTPSettingFilePassword code = [0x%x]: transaction = [%d]: retcode. [0x%x]."};
    const uint32_t param = 1;
    return runWrite(op, &param, 1, data, length, nullptr, nullptr);
}

int ptpipconnection::getOperationResultsSupported(uint8_t** data, uint64_t& length) {
    static const ReadOp op{0x922F, kShort, false, false,
                           "get  OperationResultsSupported transaction = [%d]: retcode. [0x%x]."};
    return runRead(op, nullptr, 0, data, &length);
}

int ptpipconnection::getFTPJobList(uint8_t** data, uint64_t* length) {
    static const ReadOp op{0x9217, kShort, true, false,
                           "get FTPJobList transaction = [%d]: retcode. [0x%x]."};
    // Sent as 0 here. addFTPJobList and deleteSuspendResumeFTPJobList share a different code
    // between them and send 1 or a control type as the first parameter.
    const uint32_t param = 0;
    uint64_t received = 0;
    int result = runRead(op, &param, 1, data, &received);
    writeWhenPresent(length, result, received);
    return result;
}

int ptpipconnection::addFTPJobList(const uint8_t* data, uint64_t length) {
    static const WriteOp op{0x9218, false,
                            "set FTPJobList = [0x%x]: transaction = [%d]: retcode. [0x%x]."};
    const uint32_t param = 1;
    return runWrite(op, &param, 1, data, length, nullptr, nullptr);
}

int ptpipconnection::deleteSuspendResumeFTPJobList(uint32_t controlType, uint32_t deleteType,
                                                   const uint8_t* data, uint64_t length) {
    static const WriteOp op{
        0x9218, false,
        "delete suspend resume FTPJobList = [0x%x]: transaction = [%d]: retcode. [0x%x]."};
    const uint32_t params[2] = {controlType, deleteType};
    // Only controlType 2 sends deleteType as well. Example: controlType 1 sends the single
    // parameter 1 and drops deleteType.
    return runWrite(op, params, controlType == 2 ? 2 : 1, data, length, nullptr, nullptr);
}

int ptpipconnection::getZoomAndFocusPreset(uint8_t** data, uint64_t* length) {
    static const ReadOp op{0x9231, kShort, true, false,
                           "get GetPresetInfoList transaction = [%d]: retcode. [0x%x]."};
    uint64_t received = 0;
    int result = runRead(op, nullptr, 0, data, &received);
    writeWhenPresent(length, result, received);
    return result;
}

// Calls sendDataPhase directly rather than runWrite, so this transaction is not logged. first and
// second keep their previous values unless the answer has the size checked below.
int ptpipconnection::controlMonitoring(uint32_t value, const uint8_t* data, uint32_t length,
                                       uint32_t& first, uint32_t& second) {
    uint8_t* answer = nullptr;
    uint64_t answerLength = 0;
    int result = sendDataPhase(0x9230, &value, 1, data, length, &answer, &answerLength);
    // Two response parameters come back as 8 bytes; up to 3 more bytes are tolerated.
    if (answer && answerLength >= 8 && answerLength <= 11) {
        // first comes from bytes 0–3 and second from bytes 4–7, both little-endian; any extra
        // bytes are ignored.
        first = readLe32(answer);
        second = readLe32(answer + 4);
    }
    std::free(answer);
    return result;
}

int ptpipconnection::getobjectinfo(uint16_t kind, uint16_t** name, uint32_t& nameLength,
                                   uint64_t& size, uint16_t& format) {
    uint32_t handle = 0;
    // Kinds 1–4 select a fixed handle; any other kind sends handle 0.
    switch (kind) {
        case 1:
            handle = kHandleCapturedImage;
            break;
        case 2:
            handle = kHandleLiveView;
            break;
        case 3:
            handle = kHandleSetupFile;
            break;
        case 4:
            handle = kHandleFtpSettingFile;
            break;
        default:
            break;
    }
    // Once a live-view size is cached, kind 2 is answered without a transaction: no name, with the
    // cached size and format.
    if (kind == 2 && liveViewSize != 0) {
        *name = nullptr;
        nameLength = 0;
        size = liveViewSize;
        format = liveViewFormat;
        return kOk;
    }
    uint8_t* data = nullptr;
    uint64_t length = 0;
    int result = sendCmdReq(kGetObjectInfo, &handle, 1, &data, &length, kShort);
    std::optional<PtpObjectInfo> info;
    // Parsing is also tried for results other than kOk, so a failing result that comes with a
    // complete ObjectInfo is returned unchanged with every output filled in.
    if (data && result != kDataPhaseError && result != kNotSent)
        info = readObjectInfo(data, length);
    if (info) {
        *name = copyName(*info);
        // If copyName fails, *name is null and nameLength is 0, but size and format are still
        // filled in and the result is still returned.
        nameLength = *name ? info->fileNameUnits : 0;
        size = info->compressedSize;
        format = info->objectFormat;
        std::free(data);
        // The cache is filled only while it is empty; after that only getliveviewimage raises it.
        if (kind == 2 && liveViewSize == 0) {
            liveViewSize = info->compressedSize;
            liveViewFormat = info->objectFormat;
        }
        return result;
    }
    std::free(data);
    log(MdLog_PtpIpReceive, "Failed to get image info on ptpip");
    // Every path without a usable ObjectInfo ends here, whatever sendCmdReq returned.
    return kObjectInfoMissing;
}

// Fetches the image and its ObjectInfo in one kGetObject transaction. ParseImageAndInfo yields the
// ObjectInfo plus the image's offset and size inside the received bytes. The image goes into the
// caller-owned buffer, which is grown with realloc; the name is a new array owned by the caller.
int ptpipconnection::getcapturedimageandinfo(uint16_t** name, uint32_t& nameLength,
                                             uint16_t& format, uint8_t*& image,
                                             uint64_t& imageLength) {
    const uint32_t handle = kHandleImageAndInfo;
    uint8_t* data = nullptr;
    uint64_t length = 0;
    int result = sendCmdReq(kGetObject, &handle, 1, &data, &length, kShort);
    if (!data || result == kDataPhaseError || result == kNotSent) {
        std::free(data);
        return kBundleMissing;
    }
    // Both parts, and the whole name, must lie inside what was received.
    const auto bundle = ParseImageAndInfo(data, length);
    if (!bundle || !bundle->objectInfo.FileNameComplete()) {
        std::free(data);
        return kBundleMissing;
    }
    const uint64_t imageSize = bundle->imageSize;
    const PtpObjectInfo& info = bundle->objectInfo;
    // At least one byte is requested, so an image of size 0 still leaves a non-null buffer with
    // imageLength 0. If realloc fails, the caller's old buffer stays valid and unchanged.
    uint8_t* resized = static_cast<uint8_t*>(std::realloc(image, imageSize ? imageSize : 1));
    if (!resized) {
        // The old buffer is too small for the image: nothing is copied into it.
        std::free(data);
        return kDataPhaseError;
    }
    image = resized;
    std::memcpy(image, data + bundle->imageOffset, imageSize);
    imageLength = imageSize;
    *name = copyName(info);
    nameLength = *name ? info.fileNameUnits : 0;
    format = info.objectFormat;
    std::free(data);
    return result;
}

// Compares the frame length with the cached live-view size before looking at the result. A longer
// frame raises the cache, capped at UINT32_MAX, and returns kLiveViewLarger. For example, with
// 100000 cached, a 120000-byte frame stores 120000, and the next getobjectinfo(2) reports that
// size. *data and length stay with the caller either way.
int ptpipconnection::getliveviewimage(uint8_t** data, uint64_t& length) {
    const uint32_t handle = kHandleLiveView;
    int result = sendCmdReq(kGetObject, &handle, 1, data, &length, kShort);
    if (length > liveViewSize) {
        liveViewSize = uint32_t(length > UINT32_MAX ? UINT32_MAX : length);
        return kLiveViewLarger;
    }
    if (result == kOk) {
        log(MdLog_Request, "get liveview transaction = [%d]: retcode. [0x%x].",
            int(transactionCounter), unsigned(result));
        return kOk;
    }
    log(MdLog_RequestFailed, "get liveview transaction = [%d]: retcode. [0x%x].",
        int(transactionCounter), unsigned(result));
    // A failing call returns only after 50 ms, so a caller looping on failures waits at least that
    // long between requests.
    usleep(50000);
    return result;
}

// Reads length bytes of the captured image starting at offset into the caller's buffer, which must
// hold length bytes. Only kTimedOutOrCancelled and kDataPhaseError are retried, up to
// kPartialTries attempts; any other result is returned at once after copying the data. length is
// not changed to the number of bytes received.
int ptpipconnection::getpartialcapturedimage(uint8_t*& buffer, uint32_t& length, uint32_t offset) {
    const uint32_t params[3] = {kHandleCapturedImage, offset, length};
    int result = kOk;
    for (int attempt = 0; attempt < kPartialTries; ++attempt) {
        uint8_t* data = nullptr;
        uint64_t received = 0;
        result = sendCmdReq(kGetPartialObject, params, 3, &data, &received, kShort);
        if (result != kTimedOutOrCancelled && result != kDataPhaseError) {
            // The caller's buffer holds the requested length and no more.
            if (received > length) {
                std::free(data);
                return kDataPhaseError;
            }
            if (data && received)
                std::memcpy(buffer, data, size_t(received));
            std::free(data);
            return result;
        }
        std::free(data);
        // exchange clears the flag as it reads it, so one abort request, such as the one
        // disconnectptpip sets, ends one retry loop and is used up.
        if (abortPartialRetry.exchange(0))
            return kDataPhaseError;
        // A cancelled client returns the last attempt's result instead of kDataPhaseError.
        if (killed())
            return result;
    }
    // Reached after all kPartialTries attempts ended in a retried result; the last of them is
    // returned.
    return result;
}
