// What the simulated camera does for each operation (state changes and answers).
#include <algorithm>

#include "testpeers/camera_model/camera_model.h"

namespace tamor::camsim {

namespace {

Answer respond(uint16_t code, std::vector<uint32_t> params = {}) {
    Answer a;
    a.responseCode = code;
    a.params = std::move(params);
    return a;
}

Answer withData(SharedBytes data) {
    Answer a;
    a.hasDataIn = true;
    a.dataIn = std::move(data);
    return a;
}

uint32_t param(const RecordedOperation& op, std::size_t i) {
    return i < op.params.size() ? op.params[i] : 0;
}

bool needsNoSession(uint16_t code) {
    return code == op::GetDeviceInfo || code == op::OpenSession || code == op::VendorOpenSession;
}

}  // namespace

std::vector<uint16_t> CameraModel::servedOperations() {
    return {op::GetDeviceInfo,
            op::OpenSession,
            op::CloseSession,
            op::GetStorageIDs,
            op::GetObjectHandles,
            op::GetObjectInfo,
            op::GetObject,
            op::SendObject,
            op::GetPartialObject,
            op::VendorConnect,
            op::GetExtDeviceInfo,
            op::SetProperty,
            op::SendCommand,
            op::GetAllProperties,
            op::FtpDisplayNameList,
            op::SetFtpSettingFilePassword,
            op::VendorOpenSession,
            op::GetPartialLargeObject,
            op::SetContentsTransferMode,
            op::SetRemoteSdkInfo,
            op::GetDisplayStringList,
            op::GetVendorCodeVersion,
            op::GetFtpJobList,
            op::FtpJobList,
            op::UploadData,
            op::ControlUploadData,
            op::GetFtpSettingList,
            op::SetFtpSettingList,
            op::GetLensInfo,
            op::GetOperationResultsSupported,
            op::ControlMonitoring,
            op::GetPresetInfoList,
            op::GetObjectPropValue,
            op::GetObjectPropList};
}

Answer CameraModel::run(const RecordedOperation& op) {
    // Only GetDeviceInfo, OpenSession and VendorOpenSession get past this check while sessionId_
    // is 0; any other operation is refused before a raw answer or state change can apply.
    if (sessionId_ == 0 && !needsNoSession(op.code)) {
        return respond(rc::SessionNotOpen);
    }
    // A raw answer takes precedence over all the handling below, so the operation changes no
    // state: a raw answer for OpenSession leaves sessionId_ at 0, and one for SendObject stores
    // nothing.
    if (auto raw = rawAnswers_.find(op.code); raw != rawAnswers_.end()) {
        return withData(raw->second);
    }
    switch (op.code) {
        case op::GetDeviceInfo:
            return withData(SharedBytes(deviceInfoBytes()));
        case op::OpenSession:
        case op::VendorOpenSession:
        case op::CloseSession:
        case op::VendorConnect:
            return runSession(op);
        case op::GetStorageIDs:
        case op::GetObjectHandles:
        case op::GetObjectInfo:
        case op::GetObject:
        case op::SendObject:
        case op::GetPartialObject:
        case op::GetPartialLargeObject:
        case op::GetObjectPropValue:
            return runObjects(op);
        // Every code not listed above goes to runVendor, including codes the model does not serve,
        // which answer OperationNotSupported there.
        default:
            return runVendor(op);
    }
}

Answer CameraModel::runSession(const RecordedOperation& op) {
    switch (op.code) {
        case op::OpenSession:
        case op::VendorOpenSession:
            // A second open is refused while a session is open, even with the same id;
            // CloseSession must come first.
            if (sessionId_ != 0) {
                return respond(rc::SessionAlreadyOpen);
            }
            // sessionId_ uses 0 to mean no session, so 0 cannot be accepted as an id; an open sent
            // without parameters also reads 0 here through param.
            if (param(op, 0) == 0) {
                return respond(rc::InvalidParameter);
            }
            sessionId_ = param(op, 0);
            // Opening or closing a session clears the vendor connect sequence, so VendorConnect
            // starts again at phase 1 in each session.
            connectPhases_.clear();
            return respond(rc::OK);
        case op::CloseSession:
            sessionId_ = 0;
            connectPhases_.clear();
            return respond(rc::OK);
        default: {  // VendorConnect: phases 1, 2, 3 in order; phase 1 starts again
            const uint32_t phase = param(op, 0);
            // After phases 1 and 2 are recorded, expected is 3: phase 3 is appended, a repeated 2
            // is refused with InvalidParameter, and phase 1 is always accepted and clears the list
            // to start over.
            const uint32_t expected = connectPhases_.empty() ? 1 : connectPhases_.back() + 1;
            if (phase != 1 && phase != expected) {
                return respond(rc::InvalidParameter);
            }
            if (phase == 1) {
                connectPhases_.clear();
            }
            connectPhases_.push_back(phase);
            // Every accepted phase answers with the same VendorConnect data set when one is set,
            // or a plain OK without data.
            return dataSetOrEmpty(op.code);
        }
    }
}

Answer CameraModel::runObjects(const RecordedOperation& op) {
    // The first parameter is read as an object handle here; GetStorageIDs ignores it and
    // GetObjectHandles re-reads it as a storage id.
    const uint32_t h = param(op, 0);
    switch (op.code) {
        case op::GetStorageIDs:
            return withData(SharedBytes(buildU32Array(storageIds_)));
        case op::GetObjectHandles: {
            const uint32_t storage = param(op, 0), format = param(op, 1), parent = param(op, 2);
            std::vector<uint32_t> handles;
            for (const auto& [id, obj] : objects_) {
                // The map iterates in ascending handle order, so every handle from CapturedImage
                // upwards is skipped and the listed handles come out sorted.
                if (id >= handle::CapturedImage) {
                    continue;  // the special handles are not listed
                }
                // 0xFFFFFFFF for storage and 0 for format or parent match anything; parent
                // 0xFFFFFFFF matches only objects stored with parent 0. An object on storage
                // 0x00010001 with parent 0 is listed for (0xFFFFFFFF, 0, 0xFFFFFFFF) but not for
                // parent 5.
                if ((storage == 0xFFFFFFFF || storage == obj.info.storageId) &&
                    (format == 0 || format == obj.info.format) &&
                    (parent == 0 || parent == obj.info.parent ||
                     (parent == 0xFFFFFFFF && obj.info.parent == 0))) {  // 0xFFFFFFFF: the root
                    handles.push_back(id);
                }
            }
            return withData(SharedBytes(buildU32Array(handles)));
        }
        case op::GetObjectInfo:
            return objectInfo(h);
        case op::GetObject:
            // GetObject is served as a partial read from offset 0 with the largest possible
            // length.
            return objectData(h, 0, UINT64_MAX);
        case op::GetPartialObject:
            return objectData(h, param(op, 1), param(op, 2));
        case op::GetPartialLargeObject:
            // The 64-bit offset comes low word first: parameter 1 = 0x10 and parameter 2 = 0x1
            // give offset 0x100000010; parameter 3 is the length.
            return objectData(h, (uint64_t{param(op, 2)} << 32) | param(op, 1), param(op, 3));
        case op::SendObject: {
            if (!op.hasDataOut) {
                return respond(rc::InvalidParameter);
            }
            StoredObject stored;
            // Only the filename and size are filled; storage, format and parent keep the
            // ObjectInfoFields defaults, so a sent object lists under storage 0x00010001 at the
            // root.
            stored.info.filename = h == handle::SetupFile ? "SETUP.DAT" : "OBJECT.DAT";
            stored.info.compressedSize = static_cast<uint32_t>(op.dataOut.size());
            stored.data = op.dataOut;
            // The object goes under the handle from parameter 0, replacing any object already
            // there; a send without parameters stores under handle 0.
            objects_[h] = std::move(stored);
            return respond(rc::OK);
        }
        default: {  // GetObjectPropValue
            // The property code is the low 16 bits of parameter 1; values set for the pair take
            // precedence over whether the object exists.
            auto it = objectProps_.find({h, static_cast<uint16_t>(param(op, 1))});
            if (it != objectProps_.end()) {
                return withData(it->second);
            }
            // Without a stored value, an existing object answers 0xA802 and an unknown handle
            // InvalidObjectHandle.
            return respond(objects_.count(h) ? 0xA802 : rc::InvalidObjectHandle);
        }
    }
}

Answer CameraModel::runVendor(const RecordedOperation& op) {
    switch (op.code) {
        case op::GetExtDeviceInfo: {
            LeWriter w;
            // Four bytes: the identity's protocol version, then a zero uint16.
            w.u16(identity_.protocolVersion).u16(0);
            return withData(SharedBytes(w.take()));
        }
        case op::GetVendorCodeVersion:
            return respond(rc::OK, {identity_.vendorCodeVersion});
        case op::GetAllProperties:
            return withData(SharedBytes(allPropertiesBytes()));
        case op::SetProperty:
            // The value is stored as sent under the low 16 bits of parameter 0; it then shows in
            // GetAllProperties and in the property list of a built DeviceInfo.
            if (!op.hasDataOut || op.dataOut.empty()) {
                return respond(rc::InvalidParameter);
            }
            properties_[static_cast<uint16_t>(param(op, 0))] = op.dataOut.toVector();
            return respond(rc::OK);
        case op::SetContentsTransferMode:
            // The mode comes from the second parameter; the first is not read.
            contentsTransferMode_ = param(op, 1);
            return respond(rc::OK);
        case op::GetOperationResultsSupported:
            // A data set for this opcode replaces the served-operations list as the answer.
            if (dataSets_.count(op.code)) {
                return dataSetOrEmpty(op.code);
            } else {
                LeWriter w;
                w.u16Array(servedOperations());
                return withData(SharedBytes(w.take()));
            }
        case op::ControlMonitoring:
            return respond(rc::OK, {1, 0});
        case op::SendCommand:
        case op::SetFtpSettingFilePassword:
        case op::SetRemoteSdkInfo:
        case op::FtpJobList:
        case op::UploadData:
        case op::ControlUploadData:
        case op::SetFtpSettingList:
            // Only the presence of a data phase is checked; its bytes are neither read nor kept.
            return respond(op.hasDataOut ? rc::OK : rc::InvalidParameter);
        case op::FtpDisplayNameList:
        case op::GetDisplayStringList:
        case op::GetFtpJobList:
        case op::GetFtpSettingList:
        case op::GetLensInfo:
        case op::GetPresetInfoList:
        case op::GetObjectPropList:
            // These answer a stored data set, or OK with no data phase when none is set.
            return dataSetOrEmpty(op.code);
        default:
            return respond(rc::OperationNotSupported);
    }
}

Answer CameraModel::objectInfo(uint32_t h) const {
    auto it = objects_.find(h);
    if (it == objects_.end()) {
        // The LiveView handle with no stored object answers AccessDenied rather than
        // InvalidObjectHandle.
        return respond(h == handle::LiveView ? rc::AccessDenied : rc::InvalidObjectHandle);
    }
    ObjectInfoFields info = it->second.info;
    // The size is taken from the stored data, so a stale compressedSize given with putObject never
    // reaches the host.
    info.compressedSize = static_cast<uint32_t>(it->second.data.size());
    return withData(SharedBytes(buildObjectInfo(info)));
}

Answer CameraModel::objectData(uint32_t h, uint64_t offset, uint64_t length) const {
    // ImageAndInfo is built from the object stored under CapturedImage; offset and length are not
    // applied, so any read of it returns the whole bundle.
    if (h == handle::ImageAndInfo) {
        auto image = objects_.find(handle::CapturedImage);
        if (image == objects_.end()) {
            return respond(rc::InvalidObjectHandle);
        }
        ObjectInfoFields info = image->second.info;
        info.compressedSize = static_cast<uint32_t>(image->second.data.size());
        return withData(SharedBytes(
            buildImageAndInfoBundle(buildObjectInfo(info), image->second.data.toVector())));
    }
    auto it = objects_.find(h);
    if (it == objects_.end()) {
        return respond(h == handle::LiveView ? rc::AccessDenied : rc::InvalidObjectHandle);
    }
    const SharedBytes& data = it->second.data;
    // An offset equal to the size passes: for a 100-byte object offset 100 reaches slice, while
    // offset 101 answers InvalidParameter.
    if (offset > data.size()) {
        return respond(rc::InvalidParameter);
    }
    return withData(data.slice(offset, length));
}

Answer CameraModel::dataSetOrEmpty(uint16_t opcode) const {
    auto it = dataSets_.find(opcode);
    if (it == dataSets_.end()) {
        return respond(rc::OK);
    }
    return withData(it->second);
}

Bytes CameraModel::deviceInfoBytes() const {
    // An override is returned as set, so properties stored later do not appear in it.
    if (deviceInfoOverride_) {
        return *deviceInfoOverride_;
    }
    DeviceInfoFields f;
    f.vendorExtensionId = identity_.vendorExtensionId;
    f.vendorExtensionDesc = identity_.vendorExtensionDesc;
    f.operations = identity_.operations.empty() ? servedOperations() : identity_.operations;
    f.events = {evt::ObjectAdded, evt::DevicePropChanged, evt::CaptureComplete};
    // The property list holds every code in properties_ at the time of the call, in ascending
    // order.
    for (const auto& [code, value] : properties_) {
        f.properties.push_back(code);
    }
    f.captureFormats = {0x3801};
    f.imageFormats = {0x3801};
    f.manufacturer = identity_.manufacturer;
    f.model = identity_.model;
    f.deviceVersion = identity_.deviceVersion;
    f.serialNumber = identity_.serialNumber;
    return buildDeviceInfo(f);
}

// uint32 count, then per property: uint16 code, uint16 value size, the value bytes.
Bytes CameraModel::allPropertiesBytes() const {
    LeWriter w;
    w.u32(static_cast<uint32_t>(properties_.size()));
    for (const auto& [code, value] : properties_) {
        // The size is cast to 16 bits; a property with a 2-byte value adds 6 bytes: the code, 02
        // 00, then the value.
        w.u16(code).u16(static_cast<uint16_t>(value.size())).bytes(value);
    }
    return w.take();
}

}  // namespace tamor::camsim
