/*
 * Connects to and drives a camera over USB through one owned PTPCamera. Connect finds the listed
 * camera whose name and serial match the record, opens it, and then runs these steps in order:
 * vendor connect phases 1 and 2, the DeviceInfo read, the extended device info read, and vendor
 * connect phase 3. Every exchange goes through transact, which fills a request record with at most
 * five parameters and any write bytes, allocates a response record sized for the read phase, and
 * passes both to escapeCommand. readInto and readDataFromPlatformPTPLibrary add error mapping and
 * copying on top of transact. The DeviceInfo bytes and the vendor code version gathered while
 * connecting stay in members that later queries and getExtDeviceInfo read.
 */
#include "ptp_usb/DeviceConnectionPTP.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "adaptor_common/MdResponseMapping.h"
#include "adaptor_common/PtpDataSets.h"
#include "ptp_usb/PTPCameraBrowser.h"
#include "ptp_usb/PtpOperationCodes.h"

using namespace qalo_mandek;
using namespace ptp_usb;
using namespace ptp_datasets;

namespace {

// Fixed header sizes of the request and response records; the data area of each record follows
// this many bytes.
constexpr uint32_t kRequestFixedBytes = sizeof(tagPTPVendorDataIn);
constexpr uint32_t kResponseFixedBytes = sizeof(tagPTPVendorDataOut);
// Parameters beyond this count are dropped by transact rather than rejected.
constexpr uint32_t kMaxParams = 5;

// The vendor connect reply is read into an 8-byte stack buffer and then discarded.
constexpr uint32_t kVendorConnectReplyBytes = 8;
constexpr uint32_t kDeviceInfoBytes = 2048;
constexpr uint32_t kVendorReplyBytes = 16384;
// Used when the record carries ProtocolVersion 0.
constexpr uint32_t kDefaultProtocolVersion = 300;
// A vendor code version below this sends GetExtDeviceInfo with one parameter; this value or above
// sends two.
constexpr uint32_t kTwoParamExtDeviceInfoVersion = 310;

// The record's identifier as text: up to its first NUL, never past IdSize.
std::string RecordIdText(const CameraObjectInfo& record) {
    if (record.IdMemory == nullptr) {
        return std::string();
    }
    const auto* id = reinterpret_cast<const char*>(record.IdMemory);
    return std::string(id, strnlen(id, record.IdSize));
}

// Bounded by the array size, so a Model filled to the end without a NUL still yields at most
// sizeof Model characters.
std::string RecordModelText(const CameraObjectInfo& record) {
    return std::string(record.Model, strnlen(record.Model, sizeof record.Model));
}

}  // namespace

bool DeviceConnectionPTP::Outcome::Succeeded() const {
    // All three must hold: a failed allocation, a nonzero escapeCommand result, or any response
    // code other than OK each count as failure.
    return allocated && result == 0 && responseCode == PtpResponse_OK;
}

// Clamps the announced length to the response data area. For example, a camera announcing 3000
// bytes into a 2048-byte area yields 2048, and a negative or zero announcement yields 0.
uint32_t DeviceConnectionPTP::Outcome::ReceivedBytes() const {
    if (response == nullptr || received <= 0) {
        return 0;
    }
    return std::min(static_cast<uint32_t>(received), response->DataBytes());
}

// Closes and releases the camera when the host deletes the connection without calling Terminate
// first.
DeviceConnectionPTP::~DeviceConnectionPTP() {
    Terminate();
}

DeviceConnectionPTP::Outcome DeviceConnectionPTP::transact(uint16_t operation,
                                                           const uint32_t* params,
                                                           uint32_t paramCount, uint32_t nextPhase,
                                                           const uint8_t* data, uint32_t dataBytes,
                                                           uint64_t readRoom) {
    Outcome outcome;
    // A null data pointer gets an empty data area even when dataBytes is nonzero.
    auto request = PtpRecord::Allocate(kRequestFixedBytes, data != nullptr ? dataBytes : 0);
    outcome.response = PtpRecord::Allocate(kResponseFixedBytes, readRoom);
    // Both records are required; if either allocation fails, allocated stays false and the caller
    // sees no response record.
    if (request == nullptr || outcome.response == nullptr) {
        outcome.response.reset();
        return outcome;
    }
    outcome.allocated = true;

    auto* head = static_cast<tagPTPVendorDataIn*>(request->Holder().Memory);
    head->OpCode = operation;
    // Only the first min(paramCount, 5) entries of params are read, so params must hold at least
    // that many.
    head->NumParams = std::min(paramCount, kMaxParams);
    for (uint32_t i = 0; i < head->NumParams; ++i) {
        head->Params[i] = params[i];
    }
    head->NextPhase = nextPhase;
    if (data != nullptr && dataBytes > 0) {
        std::memcpy(request->Data(), data, dataBytes);
    }

    // With no camera, the outcome still counts as allocated but carries a transaction failure and
    // response code 0, so Succeeded is false.
    if (camera_ == nullptr) {
        outcome.result = MdError_TransactionFailed;
        return outcome;
    }
    uint32_t written = 0;
    try {
        outcome.result = camera_->escapeCommand(request->Holder(), outcome.response->Holder(),
                                                written, &outcome.received);
    } catch (...) {
        // Mapped like a failed transaction with whatever response code arrived so far.
        outcome.raised = true;
        outcome.result = MdError_TransactionFailed;
    }
    // The response code and parameters are read from the response header even after an exception
    // or a nonzero result, so failure mapping sees whatever the camera returned.
    const auto* answer = static_cast<const tagPTPVendorDataOut*>(outcome.response->Holder().Memory);
    outcome.responseCode = answer->ResponseCode;
    std::memcpy(outcome.responseParams, answer->Params, sizeof outcome.responseParams);
    return outcome;
}

// Overwrites the caller's outcome, so the response record stays available for the caller to read
// after a successful return.
MdError DeviceConnectionPTP::readInto(uint16_t operation, const uint32_t* params,
                                      uint32_t paramCount, uint64_t size, Outcome& outcome) {
    outcome = transact(operation, params, paramCount, NextPhaseRead, nullptr, 0, size);
    if (!outcome.allocated) {
        logger_.OutputMdLogFile(MdLog_Error,
                                "Transfer buffer of %llu bytes for 0x%04X could not be allocated.",
                                static_cast<unsigned long long>(size), operation);
        return MdError_NoMemory;
    }
    if (!outcome.Succeeded()) {
        // The first parameter, or 0 when there are none, is passed to the read failure mapping
        // together with the camera's response code.
        return MdUsbReadFailure(paramCount > 0 ? params[0] : 0, outcome.responseCode);
    }
    // This side effect is what getExtDeviceInfo relies on to choose its parameter count, so the
    // version read must come before it during Connect.
    if (operation == PtpOp_GetVenderCodeVersion) {
        vendorCodeVersion_ = outcome.responseParams[0];
    }
    return MdError_None;
}

MdError DeviceConnectionPTP::readDataFromPlatformPTPLibrary(uint16_t operation,
                                                            const uint32_t* params,
                                                            uint32_t paramCount, uint32_t size,
                                                            uint8_t* buffer,
                                                            int32_t* receivedLength) {
    // params must be non-null even when paramCount is 0, which is why callers pass a dummy array.
    if (params == nullptr || (buffer == nullptr && size > 0)) {
        return MdError_NullArgument;
    }
    Outcome outcome;
    const MdError error = readInto(operation, params, paramCount, size, outcome);
    if (error != MdError_None) {
        return error;
    }
    // The received data, then zeros up to the requested size.
    const uint32_t copied = std::min(outcome.ReceivedBytes(), size);
    // For example, with size 8 and 3 bytes received, 3 bytes are copied and the remaining 5 are
    // zeroed.
    if (size > 0) {
        std::memcpy(buffer, outcome.response->Data(), copied);
        std::memset(buffer + copied, 0, size - copied);
    }
    // Reports the length the camera announced, not the clamped copy size, so it can exceed size.
    if (receivedLength != nullptr) {
        *receivedLength = outcome.received;
    }
    return MdError_None;
}

MdError DeviceConnectionPTP::propertyReadFailure() {
    return MdUsbPropertyReadFailure(camera_ != nullptr && camera_->IsConnected());
}

uint32_t DeviceConnectionPTP::Connect(const CameraObjectInfo* record, const MdCoreInfo* core,
                                      uint32_t mode) {
    if (record == nullptr || core == nullptr) {
        return MdError_NullArgument;
    }
    // Set first so that every log line from the connection sequence uses the host's core
    // information.
    logger_ = MdLogUtil(*core);
    const std::string idText = RecordIdText(*record);
    logger_.OutputMdLogFile(MdLog_Usb, "Connect(%s)", idText.c_str());

    if (uint32_t error = createDevice(*record); error != 0) {
        return error;
    }
    // The camera keeps a pointer to this member, so the logger lives exactly as long as this
    // connection.
    camera_->setlogger(&logger_);
    if (int opened = camera_->openCameraDevice(mode); opened != 0) {
        return static_cast<uint32_t>(opened);
    }
    // Any read failure in phase 1 or 2 ends Connect with MdError_OpenFailed.
    for (uint32_t phase : {1u, 2u}) {
        if (uint32_t error = vendorConnectPhase(phase); error != 0) {
            return error;
        }
    }
    // readDeviceInfo fails Connect only when the vendor code version read fails; a missing or
    // short DeviceInfo is only logged.
    if (uint32_t error = readDeviceInfo(); error != 0) {
        return error;
    }
    const uint32_t version =
        record->ProtocolVersion != 0 ? record->ProtocolVersion : kDefaultProtocolVersion;
    if (uint32_t error = getExtDeviceInfo(version); error != 0) {
        return error;
    }
    if (uint32_t error = vendorConnectPhase(3); error != 0) {
        return error;
    }
    logger_.OutputMdLogFile(MdLog_Info, "Connect.");
    return 0;
}

uint32_t DeviceConnectionPTP::createDevice(const CameraObjectInfo& record) {
    if (record.IdMemory == nullptr) {
        return MdError_DeviceNotFound;
    }
    const std::string idText = RecordIdText(record);
    const std::string model = RecordModelText(record);
    std::unique_ptr<PTPCamera> match;
    {
        // The browser and its list are scoped to this block; the matched camera is
        // copy-constructed into its own PTPCamera so that it outlives the list.
        PTPCameraBrowser browser;
        auto cameras = browser.BrowserConnectedDevices(0);
        if (cameras != nullptr) {
            // The last camera listed with this name and serial number wins.
            for (const auto& camera : *cameras) {
                if (camera->GetCameraName() == model && camera->GetCameraID() == idText) {
                    match = std::make_unique<PTPCamera>(*camera);
                }
            }
        }
    }
    // An empty list, or a list with no entry whose name and serial both match, returns
    // DeviceNotFound, and camera_ keeps its previous value.
    if (match == nullptr) {
        return MdError_DeviceNotFound;
    }
    camera_ = std::move(match);
    return 0;
}

uint32_t DeviceConnectionPTP::vendorConnectPhase(uint32_t phase) {
    const uint32_t params[] = {phase, 0, 0};
    uint8_t reply[kVendorConnectReplyBytes];
    if (readDataFromPlatformPTPLibrary(PtpOp_VendorConnect, params, 3, sizeof reply, reply,
                                       nullptr) != MdError_None) {
        return MdError_OpenFailed;
    }
    return 0;
}

uint32_t DeviceConnectionPTP::readDeviceInfo() {
    // A non-null, zeroed array, because readInto's parameter checks need one even with count 0.
    const uint32_t none[kMaxParams] = {};
    Outcome outcome;
    // Every early return below yields 0, so Connect continues; deviceInfo_ stays empty until a
    // nonzero read, and RefDeviceInfo then reports NoDeviceInfo.
    if (readInto(PtpOp_GetDeviceInfo, none, 0, kDeviceInfoBytes, outcome) != MdError_None) {
        logger_.OutputMdLogFile(MdLog_Info, "Operation code could not be obtained.");
        return 0;
    }
    const uint32_t kept = outcome.ReceivedBytes();
    if (kept == 0) {
        return 0;
    }
    deviceInfo_.assign(outcome.response->Data(), outcome.response->Data() + kept);

    const auto summary =
        ParseDeviceInfo(deviceInfo_.data(), deviceInfo_.size(), PtpOp_GetVenderCodeVersion);
    if (!summary) {
        logger_.OutputMdLogFile(MdLog_Error, "DeviceInfo of %u bytes is too short to examine.",
                                kept);
        return 0;
    }
    // A vendor extension ID of 0 skips the version read, leaving vendorCodeVersion_ at 0, which
    // makes getExtDeviceInfo send one parameter.
    if (summary->vendorExtensionId == 0) {
        logger_.OutputMdLogFile(MdLog_Request, "No extensions are supported.");
        return 0;
    }
    if (summary->operationsTruncated) {
        logger_.OutputMdLogFile(MdLog_Error,
                                "DeviceInfo OperationsSupported runs past its %u bytes.", kept);
    }
    if (!summary->listsOperation) {
        return 0;
    }
    // Reusing outcome here is harmless because the DeviceInfo bytes have already been copied into
    // deviceInfo_.
    const uint32_t params[] = {0};
    if (readInto(PtpOp_GetVenderCodeVersion, params, 1, kVendorReplyBytes, outcome) !=
        MdError_None) {
        return propertyReadFailure();
    }
    return 0;
}

uint32_t DeviceConnectionPTP::getExtDeviceInfo(uint32_t version) {
    const uint32_t params[] = {version, 1};
    // For example, vendorCodeVersion_ 300 sends only {version}, while 310 sends {version, 1}.
    const uint32_t count = vendorCodeVersion_ < kTwoParamExtDeviceInfoVersion ? 1 : 2;
    Outcome outcome;
    if (readInto(PtpOp_GetExtDeviceInfo, params, count, kVendorReplyBytes, outcome) !=
        MdError_None) {
        return propertyReadFailure();
    }
    // Reads only the leading 16-bit field of the received bytes; everything after it is ignored.
    PtpCursor cursor(outcome.response->Data(), outcome.ReceivedBytes());
    uint16_t protocolVersion = 0;
    // Fails when the cursor cannot read a 16-bit value from the received bytes, for example after
    // an empty data phase.
    if (!cursor.U16(protocolVersion)) {
        logger_.OutputMdLogFile(MdLog_Error,
                                "Extended device information of %d bytes has no version.",
                                outcome.received);
        return MdError_ReadFailed;
    }
    camera_->SetProxyVersion(protocolVersion);
    return 0;
}

// Closes the device and then terminates it before releasing it; a second call finds camera_ null
// and does nothing.
int DeviceConnectionPTP::Terminate() {
    if (camera_ != nullptr) {
        camera_->closeCameraDevice();
        camera_->Terminate();
        camera_.reset();
    }
    return 0;
}

uint32_t DeviceConnectionPTP::GetBasePortNumberOfSsh() {
    return 0;
}

MdError DeviceConnectionPTP::RefProxyVersion(uint32_t& version) {
    // Reports 0 and still succeeds when no camera is held.
    version = camera_ != nullptr ? camera_->RefProxyVersion() : 0;
    return MdError_None;
}

uint32_t DeviceConnectionPTP::RefVenderCodeVersion() {
    return vendorCodeVersion_;
}

// The emptiness check comes first, so a connection without DeviceInfo reports NoDeviceInfo even
// when the arguments are null. The returned pointer refers to deviceInfo_'s storage and stays
// valid only while that vector is not reassigned.
MdError DeviceConnectionPTP::RefDeviceInfo(uint8_t** data, int32_t* length) {
    if (deviceInfo_.empty()) {
        return MdError_NoDeviceInfo;
    }
    if (data == nullptr || length == nullptr) {
        return MdError_NullArgument;
    }
    *data = deviceInfo_.data();
    *length = static_cast<int32_t>(deviceInfo_.size());
    return MdError_None;
}

MdError DeviceConnectionPTP::SetPartialBlockSize(uint32_t size) {
    partialBlockSize_ = size;
    return MdError_None;
}

void DeviceConnectionPTP::SetEventHandler(void* user, DeviceEventHandler handler) {
    // A handler set before Connect has created the camera is dropped without any error.
    if (camera_ != nullptr) {
        camera_->SetEventHandler(user, handler);
    }
}

void DeviceConnectionPTP::GetCoreSettings(MdCoreSettings* settings, uint32_t mode) {
    if (settings == nullptr) {
        return;
    }
    // Mode 1 selects 250 and 2000; any other mode selects 30 and 1000. The other two fields are
    // the same in every mode.
    const bool fast = mode == 1;
    settings->Field00 = fast ? 250 : 30;
    settings->Field18 = 10;
    settings->Field20 = 1;
    settings->Field38 = fast ? 2000 : 1000;
}

void DeviceConnectionPTP::SetCancelReceiveRetry() {}

bool DeviceConnectionPTP::predLoss() {
    return true;
}

void DeviceConnectionPTP::trReset() {}

void DeviceConnectionPTP::trKill() {}
