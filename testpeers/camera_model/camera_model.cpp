/*
 * A scripted camera model. execute records each operation, releases events queued for its opcode,
 * and answers either from a pending injection or from run. An OK answer from run has its
 * parameters replaced by any fixed set for that opcode. A single mutex guards all state, so test
 * code and adaptor threads can mix setters, execute and queries. An unplugged or silenced model
 * answers nothing. Injections and faults are consumed first match first, and opcode 0 matches
 * every operation.
 */
#include "testpeers/camera_model/camera_model.h"

#include <algorithm>

namespace tamor::camsim {

namespace {

// An injected opcode of 0 is a wildcard; any other value must equal the operation's code.
bool matches(uint16_t injected, uint16_t opcode) {
    return injected == 0 || injected == opcode;
}

}  // namespace

CameraModel::CameraModel(CameraIdentity identity) : identity_(std::move(identity)) {}

std::optional<Answer> CameraModel::execute(Operation op) {
    std::lock_guard lock(mutex_);
    if (!plugged_ || silent_) {
        return std::nullopt;
    }
    // Parameters beyond kMaxParams are dropped before recording, so history and run both see the
    // truncated list.
    if (op.params.size() > kMaxParams) {
        op.params.resize(kMaxParams);
    }
    RecordedOperation rec{op.code, op.transactionId, op.params, op.hasDataOut, {}};
    if (op.hasDataOut) {
        rec.dataOut = SharedBytes(std::move(op.dataOut));
    }
    history_.push_back(rec);

    // Events tied to this opcode move to the delivery queue and are erased, so each one is
    // released by a single operation only.
    auto [first, last] = eventsOnOperation_.equal_range(op.code);
    for (auto it = first; it != last; ++it) {
        events_.push_back(it->second);
    }
    eventsOnOperation_.erase(first, last);

    Answer answer;
    // Called with mutex_ already held; takeInjection takes no lock of its own.
    if (auto injected = takeInjection(op.code)) {
        answer.responseCode = injected->responseCode;
        answer.params = injected->params;
    } else {
        // run receives the recorded copy, which has the truncated parameters and the data moved
        // into SharedBytes.
        answer = run(history_.back());
        if (answer.responseCode == rc::OK) {
            auto fixed = responseParams_.find(op.code);
            if (fixed != responseParams_.end()) {
                answer.params = fixed->second;
            }
        }
    }
    return answer;
}

bool CameraModel::expectsDataOut(uint16_t code) {
    switch (code) {
        case op::SendObject:
        case op::SetProperty:
        case op::SendCommand:
        case op::SetFtpSettingFilePassword:
        case op::SetRemoteSdkInfo:
        case op::FtpJobList:
        case op::UploadData:
        case op::ControlUploadData:
        case op::SetFtpSettingList:
        case op::ControlMonitoring:
            return true;
        default:
            return false;
    }
}

std::optional<Event> CameraModel::takeEvent() {
    std::lock_guard lock(mutex_);
    // While unplugged, queued events are kept but hidden; they become visible again after plug.
    if (events_.empty() || !plugged_) {
        return std::nullopt;
    }
    Event e = std::move(events_.front());
    events_.pop_front();
    return e;
}

bool CameraModel::hasEvent() const {
    std::lock_guard lock(mutex_);
    return plugged_ && !events_.empty();
}

bool CameraModel::plugged() const {
    std::lock_guard lock(mutex_);
    return plugged_;
}

// Resets the session id and the connect phases, but keeps queued events, history and injections.
void CameraModel::unplug() {
    std::lock_guard lock(mutex_);
    plugged_ = false;
    sessionId_ = 0;
    connectPhases_.clear();
}

void CameraModel::plug() {
    std::lock_guard lock(mutex_);
    plugged_ = true;
}

bool CameraModel::silent() const {
    std::lock_guard lock(mutex_);
    return silent_;
}

void CameraModel::injectResponse(uint16_t opcode, uint16_t responseCode,
                                 std::vector<uint32_t> params, int times) {
    std::lock_guard lock(mutex_);
    injections_.push_back({opcode, times, responseCode, std::move(params)});
}

void CameraModel::injectFault(uint16_t opcode, Fault fault, int times) {
    std::lock_guard lock(mutex_);
    faults_.push_back({opcode, times, fault});
}

void CameraModel::setSilent(bool silent) {
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

void CameraModel::queueEvent(Event event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
}

void CameraModel::queueEventOnOperation(uint16_t opcode, Event event) {
    std::lock_guard lock(mutex_);
    eventsOnOperation_.emplace(opcode, std::move(event));
}

// compressedSize is always overwritten with the data's byte count, so a caller's value there has
// no effect.
void CameraModel::putObject(uint32_t handle, StoredObject object) {
    std::lock_guard lock(mutex_);
    object.info.compressedSize = static_cast<uint32_t>(object.data.size());
    objects_[handle] = std::move(object);
}

void CameraModel::removeObject(uint32_t handle) {
    std::lock_guard lock(mutex_);
    objects_.erase(handle);
}

// Calls putObject, which takes the lock itself, so this method must not lock first.
void CameraModel::setLiveView(Bytes frame) {
    ObjectInfoFields info;
    info.filename = "LIVEVIEW.JPG";
    putObject(handle::LiveView, {info, SharedBytes(std::move(frame))});
}

void CameraModel::setDataSet(uint16_t opcode, Bytes data) {
    std::lock_guard lock(mutex_);
    dataSets_[opcode] = SharedBytes(std::move(data));
}

void CameraModel::setResponseParams(uint16_t opcode, std::vector<uint32_t> params) {
    std::lock_guard lock(mutex_);
    responseParams_[opcode] = std::move(params);
}

void CameraModel::setDeviceInfo(Bytes raw) {
    std::lock_guard lock(mutex_);
    deviceInfoOverride_ = std::move(raw);
}

void CameraModel::setRawAnswer(uint16_t opcode, Bytes data) {
    std::lock_guard lock(mutex_);
    rawAnswers_[opcode] = SharedBytes(std::move(data));
}

void CameraModel::setObjectPropValue(uint32_t handle, uint16_t property, Bytes value) {
    std::lock_guard lock(mutex_);
    objectProps_[{handle, property}] = SharedBytes(std::move(value));
}

void CameraModel::setStorageIds(std::vector<uint32_t> ids) {
    std::lock_guard lock(mutex_);
    storageIds_ = std::move(ids);
}

std::vector<RecordedOperation> CameraModel::operations() const {
    std::lock_guard lock(mutex_);
    return history_;
}

std::size_t CameraModel::operationCount() const {
    std::lock_guard lock(mutex_);
    return history_.size();
}

// Searches newest first. An opcode of 0 returns the latest operation of any kind.
std::optional<RecordedOperation> CameraModel::lastOperation(uint16_t opcode) const {
    std::lock_guard lock(mutex_);
    for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
        if (matches(opcode, it->code)) {
            return *it;
        }
    }
    return std::nullopt;
}

bool CameraModel::sessionOpen() const {
    std::lock_guard lock(mutex_);
    return sessionId_ != 0;
}

uint32_t CameraModel::sessionId() const {
    std::lock_guard lock(mutex_);
    return sessionId_;
}

std::vector<uint32_t> CameraModel::connectPhases() const {
    std::lock_guard lock(mutex_);
    return connectPhases_;
}

std::optional<Bytes> CameraModel::property(uint16_t code) const {
    std::lock_guard lock(mutex_);
    auto it = properties_.find(code);
    if (it == properties_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<Bytes> CameraModel::objectData(uint32_t handle) const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(handle);
    if (it == objects_.end()) {
        return std::nullopt;
    }
    // Returns a copy of the bytes, so the caller's vector is independent of later putObject calls.
    return it->second.data.toVector();
}

uint32_t CameraModel::contentsTransferMode() const {
    std::lock_guard lock(mutex_);
    return contentsTransferMode_;
}

void CameraModel::clearOperations() {
    std::lock_guard lock(mutex_);
    history_.clear();
}

// Requires mutex_ to be held by the caller. remaining counts down on each use, and the entry is
// erased at 0: with times 3, the third matching operation removes it. A times of 0 or below still
// answers once.
std::optional<CameraModel::Injection> CameraModel::takeInjection(uint16_t opcode) {
    for (auto it = injections_.begin(); it != injections_.end(); ++it) {
        if (matches(it->opcode, opcode)) {
            Injection taken = *it;
            if (--it->remaining <= 0) {
                injections_.erase(it);
            }
            return taken;
        }
    }
    return std::nullopt;
}

// Unlike takeInjection, this method locks by itself. With no matching entry it returns a
// value-initialized Fault.
Fault CameraModel::takeFault(uint16_t opcode) {
    std::lock_guard lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (matches(it->opcode, opcode)) {
            Fault taken = it->fault;
            if (--it->remaining <= 0) {
                faults_.erase(it);
            }
            return taken;
        }
    }
    return {};
}

}  // namespace tamor::camsim
