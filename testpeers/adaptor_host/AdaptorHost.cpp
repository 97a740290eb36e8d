/*
 * Loads an adaptor shared library, resolves its exported entries by name into AdaptorLibrary, and
 * drives one whole host session through RunSession. Load binds nine required entries, then picks
 * USB or IP by whether the two optional detector and fingerprint entries exist. Connect and
 * CancelConnection cast one untyped pointer to the signature of that kind. CoreHost keeps, under a
 * mutex, the connection the adaptor hands it during Connect, and drops it when Connect returns
 * unless told to keep it. EventRecorder gathers events through a static handler, and RunSession
 * reports each entry's result in call order.
 */
#include "testpeers/adaptor_host/AdaptorHost.h"

#include <dlfcn.h>

#include <cstring>

namespace adaptor_host {

namespace {

// Resolves one symbol into a typed function pointer. On a miss it writes the entry name to error
// and returns false, leaving *out as it was; the reinterpret_cast is needed because dlsym yields
// void*.
template <typename Fn>
bool Bind(void* handle, const char* name, Fn* out, std::string* error) {
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        if (error != nullptr) {
            *error = std::string("missing entry ") + name;
        }
        return false;
    }
    *out = reinterpret_cast<Fn>(symbol);
    return true;
}

// strnlen stops at capacity, so a buffer the adaptor left without a terminating NUL gives at most
// capacity characters and is never read past its end; a full 128-byte name with no NUL yields 128
// characters.
std::string Text(const char* field, size_t capacity) {
    return std::string(field, strnlen(field, capacity));
}

// Copies the record and the IdSize bytes IdMemory points to, then points IdMemory at that copy, so
// the record stays usable after ReleaseEnum frees the adaptor's list.
CameraRecord Copy(const qalo_mandek::CameraObjectInfo& info) {
    CameraRecord record;
    record.info = info;
    if (info.IdMemory != nullptr) {
        record.id.assign(info.IdMemory, info.IdMemory + info.IdSize);
    }
    // A null IdMemory or an IdSize of 0 leaves id empty, and IdMemory is then set to null rather
    // than to an empty vector's data pointer.
    record.info.IdMemory = record.id.empty() ? nullptr : record.id.data();
    return record;
}

}  // namespace

// RTLD_NOW resolves every symbol at load time, so unresolved dependencies fail here and not at the
// first call; RTLD_LOCAL keeps the adaptor's symbols out of the global namespace.
std::unique_ptr<AdaptorLibrary> AdaptorLibrary::Load(const std::string& path, std::string* error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error != nullptr) {
            const char* reason = dlerror();
            *error = reason != nullptr ? reason : "dlopen failed";
        }
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it. If a later step returns null,
    // this unique_ptr destroys the object, and the destructor dlcloses the handle.
    std::unique_ptr<AdaptorLibrary> library(new AdaptorLibrary());
    library->handle_ = handle;
    // The && chain stops at the first missing entry, so error names only that one and the
    // remaining pointers stay null.
    const bool bound =
        Bind(handle, "Init", &library->init_, error) &&
        Bind(handle, "Release", &library->release_, error) &&
        Bind(handle, "GetAdaptorName", &library->getAdaptorName_, error) &&
        Bind(handle, "GetConnectionTypeName", &library->getConnectionTypeName_, error) &&
        Bind(handle, "EnumCameraObjects", &library->enumCameraObjects_, error) &&
        Bind(handle, "ReleaseEnum", &library->releaseEnum_, error) &&
        Bind(handle, "Connect", &library->connect_, error) &&
        Bind(handle, "ReleaseConnection", &library->releaseConnection_, error) &&
        Bind(handle, "CancelConnection", &library->cancelConnection_, error);
    if (!bound) {
        return nullptr;
    }
    // Looked up without Bind because a USB adaptor has neither entry; a missing symbol must not
    // become an error here.
    library->detector_ =
        reinterpret_cast<qalo_mandek::DetectorFn>(dlsym(handle, "GetCameraObjectInfofromDetector"));
    library->getFingerprint_ =
        reinterpret_cast<qalo_mandek::GetFingerprintFn>(dlsym(handle, "GetFingerprint"));
    // Exactly one of the two present is rejected, which makes the kind unambiguous: both present
    // means IP, neither means USB.
    if ((library->detector_ == nullptr) != (library->getFingerprint_ == nullptr)) {
        if (error != nullptr) {
            *error = "only one of the two IP entries is exported";
        }
        return nullptr;
    }
    library->kind_ = library->detector_ != nullptr ? AdaptorKind::Ip : AdaptorKind::Usb;
    return library;
}

AdaptorLibrary::~AdaptorLibrary() {
    if (handle_ != nullptr) {
        dlclose(handle_);
    }
}

// The IP entry takes six extra arguments; which signature is used depends only on kind_, so
// calling with the other signature would not match what the adaptor exports.
qalo_mandek::IDeviceConnection* AdaptorLibrary::Connect(qalo_mandek::CameraObjectInfo* camera,
                                                        qalo_mandek::MdCoreInfo* core,
                                                        qalo_mandek::ConnectionInfo** connection,
                                                        uint32_t openMode,
                                                        const SshArguments& ssh) const {
    qalo_mandek::IDeviceConnection* connected = nullptr;
    if (kind_ == AdaptorKind::Ip) {
        connected = reinterpret_cast<qalo_mandek::IpConnectFn>(connect_)(
            camera, core, connection, openMode, ssh.user, ssh.password, ssh.fingerprint,
            ssh.fingerprintLength, ssh.preferredPtpIpPort, ssh.preferredHttpPort);
    } else {
        connected = reinterpret_cast<qalo_mandek::UsbConnectFn>(connect_)(camera, core, connection,
                                                                          openMode);
    }
    // Nothing is being set up any more: the host stops naming the connection.
    if (core != nullptr) {
        // dynamic_cast yields null when the core host is some other ICoreHost implementation, so
        // only a CoreHost is told that Connect has returned.
        if (auto* own = dynamic_cast<CoreHost*>(core->CoreHost))
            own->ConnectReturned();
    }
    return connected;
}

// The USB entry takes no arguments, so cancel and core are dropped for that kind.
int32_t AdaptorLibrary::CancelConnection(bool cancel, qalo_mandek::MdCoreInfo* core) const {
    if (kind_ == AdaptorKind::Ip) {
        return reinterpret_cast<qalo_mandek::IpCancelConnectionFn>(cancelConnection_)(cancel, core);
    }
    return reinterpret_cast<qalo_mandek::UsbCancelConnectionFn>(cancelConnection_)();
}

qalo_mandek::CameraObjectInfo* AdaptorLibrary::GetCameraObjectInfofromDetector(
    const uint8_t* address, int32_t size) const {
    // detector_ is null only for a USB adaptor, since Load rejects a library with one of the pair
    // missing.
    return detector_ != nullptr ? detector_(address, size) : nullptr;
}

uint32_t AdaptorLibrary::GetFingerprint(uint32_t address, char* buffer, uint32_t* length) const {
    return getFingerprint_ != nullptr ? getFingerprint_(address, buffer, length) : 0xFFFFFFFFu;
}

// Counts every call, including ones made from a thread running CancelConnection while Connect is
// still in progress.
qalo_mandek::IDeviceConnection* CoreHost::GetConnection() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++getCalls_;
    return connection_;
}

void CoreHost::SetConnection(qalo_mandek::IDeviceConnection* connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++setCalls_;
    connection_ = connection;
}

int CoreHost::SetConnectionCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return setCalls_;
}

int CoreHost::GetConnectionCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return getCalls_;
}

void CoreHost::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    connection_ = nullptr;
}

void CoreHost::KeepRecordAfterConnect(bool keep) {
    std::lock_guard<std::mutex> lock(mutex_);
    keepRecord_ = keep;
}

// Called by AdaptorLibrary::Connect after the adaptor's entry returns. With keepRecord_ false, a
// later GetConnection returns null.
void CoreHost::ConnectReturned() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!keepRecord_)
        connection_ = nullptr;
}

// Static so it matches the DeviceEventHandler function-pointer type; user is the EventRecorder
// that RunSession passed to SetEventHandler.
void EventRecorder::Handler(void* user, uint16_t code, uint32_t param1, uint32_t param2,
                            uint32_t param3) {
    auto* recorder = static_cast<EventRecorder*>(user);
    std::lock_guard<std::mutex> lock(recorder->mutex_);
    recorder->events_.push_back(Event{code, param1, param2, param3});
}

// Returns a copy so the caller reads the events without holding the lock while the handler keeps
// appending.
std::vector<EventRecorder::Event> EventRecorder::Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

void EventRecorder::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
}

// Calls the entries strictly in host order: Init, both names, EnumCameraObjects, then Connect and
// ReleaseConnection if a record is chosen, then ReleaseEnum and Release. The last two run whether
// or not a connection was made.
SessionReport RunSession(const AdaptorLibrary& adaptor, CoreHost& core, const SessionPlan& plan) {
    SessionReport report;
    auto note = [&report](const char* entry, long long result) {
        report.calls.push_back(std::string(entry) + "=" + std::to_string(result));
    };

    note("Init", adaptor.Init());

    // One 128-byte buffer serves both names; Text trims each to its NUL or to 128 characters.
    char name[128];
    note("GetAdaptorName", adaptor.GetAdaptorName(name, sizeof name));
    report.adaptorName = Text(name, sizeof name);
    note("GetConnectionTypeName", adaptor.GetConnectionTypeName(name, sizeof name));
    report.connectionTypeName = Text(name, sizeof name);

    qalo_mandek::CameraObjectInfo* list = nullptr;
    // The return value is both the record count and the logged result; the adaptor fills list
    // through the pointer.
    report.cameraCount = adaptor.EnumCameraObjects(&list, plan.searchSeconds, plan.logMask);
    note("EnumCameraObjects", report.cameraCount);
    // A null list or a count of 0 or below copies no records.
    for (int32_t i = 0; list != nullptr && i < report.cameraCount; ++i) {
        report.cameras.push_back(Copy(list[i]));
    }

    // Connects only when cameraIndex is below the count; with 2 records, index 2 skips the connect
    // block entirely.
    if (list != nullptr && plan.cameraIndex < static_cast<uint32_t>(report.cameraCount)) {
        qalo_mandek::MdCoreInfo coreInfo{};
        coreInfo.CoreHost = &core;
        coreInfo.LogMask = plan.logMask;
        qalo_mandek::ConnectionInfo connectionInfo{};
        connectionInfo.ApplicationGuid = plan.applicationGuid;
        connectionInfo.Result = plan.presetResult;
        // The entry takes ConnectionInfo**, but the report reads the host's own connectionInfo.
        qalo_mandek::ConnectionInfo* connectionInfoPointer = &connectionInfo;
        qalo_mandek::CameraObjectInfo& camera = list[plan.cameraIndex];

        qalo_mandek::IDeviceConnection* connection =
            adaptor.Connect(&camera, &coreInfo, &connectionInfoPointer, plan.openMode, plan.ssh);
        note("Connect", connection != nullptr ? 1 : 0);
        // Copied after Connect because the IP adaptor may write the record back.
        report.connectedCamera = Copy(camera);
        report.connectionInfo = connectionInfo;
        report.connected = connection != nullptr;

        if (connection != nullptr) {
            // The recorder lives only in this block; ReleaseConnection runs inside it, before the
            // recorder is destroyed.
            EventRecorder events;
            connection->SetEventHandler(&events, &EventRecorder::Handler);
            if (plan.operations) {
                plan.operations(*connection);
            }
            note("ReleaseConnection", adaptor.ReleaseConnection(&connection));
            // Logs 1 when ReleaseConnection nulled the host's pointer through the double pointer
            // it was given.
            note("ConnectionCleared", connection == nullptr ? 1 : 0);
            report.events = events.Events();
        }
        // Clears the core so a record kept through KeepRecordAfterConnect does not name the
        // released connection.
        core.Clear();
    }

    // A negative count is passed as 0, and the entry is called even when list is null.
    note("ReleaseEnum",
         adaptor.ReleaseEnum(
             list, static_cast<uint32_t>(report.cameraCount > 0 ? report.cameraCount : 0)));
    note("Release", adaptor.Release());
    return report;
}

}  // namespace adaptor_host
