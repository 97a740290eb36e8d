#pragma once

// A stand-in for the camera-control host: loads an adaptor plug-in by path, binds its entries by
// their unmangled names and drives them in the order a host does (Init, names, enumeration,
// Connect, operations, ReleaseConnection, ReleaseEnum, Release). Only the host's copy of the
// contract is used, so what it exercises is the adaptor's binary interface.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testpeers/adaptor_host/host_contract.h"

namespace adaptor_host {

enum class AdaptorKind { Usb, Ip };

// IP-only arguments of Connect; the USB adaptor does not take them.
struct SshArguments {
    const char* user = nullptr;
    const char* password = nullptr;
    const char* fingerprint = nullptr;
    uint32_t fingerprintLength = 0;
    int32_t preferredPtpIpPort = 0;
    int32_t preferredHttpPort = 0;
};

class AdaptorLibrary {
  public:
    // Null with a reason in error when the file cannot be loaded or an entry is missing. An
    // adaptor that exports the detector and fingerprint entries is an IP adaptor.
    static std::unique_ptr<AdaptorLibrary> Load(const std::string& path, std::string* error);
    ~AdaptorLibrary();
    AdaptorLibrary(const AdaptorLibrary&) = delete;
    AdaptorLibrary& operator=(const AdaptorLibrary&) = delete;

    AdaptorKind Kind() const { return kind_; }

    int32_t Init() const { return init_(); }
    int32_t Release() const { return release_(); }
    int32_t GetAdaptorName(char* buffer, uint64_t length) const {
        return getAdaptorName_(buffer, length);
    }
    int32_t GetConnectionTypeName(char* buffer, uint64_t length) const {
        return getConnectionTypeName_(buffer, length);
    }
    int32_t EnumCameraObjects(qalo_mandek::CameraObjectInfo** list, int32_t searchSeconds,
                              uint32_t logMask) const {
        return enumCameraObjects_(list, searchSeconds, logMask);
    }
    int32_t ReleaseEnum(qalo_mandek::CameraObjectInfo* list, uint32_t count) const {
        return releaseEnum_(list, count);
    }
    int32_t ReleaseConnection(qalo_mandek::IDeviceConnection** connection) const {
        return releaseConnection_(connection);
    }

    qalo_mandek::IDeviceConnection* Connect(qalo_mandek::CameraObjectInfo* camera,
                                            qalo_mandek::MdCoreInfo* core,
                                            qalo_mandek::ConnectionInfo** connection,
                                            uint32_t openMode,
                                            const SshArguments& ssh = SshArguments()) const;
    // The USB entry takes no arguments; flag and core are passed to the IP entry only.
    int32_t CancelConnection(bool cancel, qalo_mandek::MdCoreInfo* core) const;
    // IP only: null from a USB adaptor.
    qalo_mandek::CameraObjectInfo* GetCameraObjectInfofromDetector(const uint8_t* address,
                                                                   int32_t size) const;
    // IP only: 0xFFFFFFFF from a USB adaptor.
    uint32_t GetFingerprint(uint32_t address, char* buffer, uint32_t* length) const;

  private:
    AdaptorLibrary() = default;

    void* handle_ = nullptr;
    AdaptorKind kind_ = AdaptorKind::Usb;
    qalo_mandek::InitFn init_ = nullptr;
    qalo_mandek::ReleaseFn release_ = nullptr;
    qalo_mandek::NameFn getAdaptorName_ = nullptr;
    qalo_mandek::NameFn getConnectionTypeName_ = nullptr;
    qalo_mandek::EnumCameraObjectsFn enumCameraObjects_ = nullptr;
    qalo_mandek::ReleaseEnumFn releaseEnum_ = nullptr;
    void* connect_ = nullptr;
    qalo_mandek::ReleaseConnectionFn releaseConnection_ = nullptr;
    void* cancelConnection_ = nullptr;
    qalo_mandek::DetectorFn detector_ = nullptr;
    qalo_mandek::GetFingerprintFn getFingerprint_ = nullptr;
};

// The host's core object: remembers the connection being set up, and forgets it when Connect
// returns (AdaptorLibrary::Connect tells it), as a host names only a connection being set up.
// GetConnection may run on a CancelConnection thread while Connect calls SetConnection, hence
// the lock.
class CoreHost final : public qalo_mandek::ICoreHost {
  public:
    qalo_mandek::IDeviceConnection* GetConnection() override;
    void SetConnection(qalo_mandek::IDeviceConnection* connection) override;

    int SetConnectionCalls() const;
    int GetConnectionCalls() const;
    void Clear();
    // A careless host: keeps naming whatever SetConnection gave it after Connect returned.
    void KeepRecordAfterConnect(bool keep);
    void ConnectReturned();

  private:
    mutable std::mutex mutex_;
    qalo_mandek::IDeviceConnection* connection_ = nullptr;  // guarded by mutex_
    bool keepRecord_ = false;                               // guarded by mutex_
    int setCalls_ = 0;                                      // guarded by mutex_
    int getCalls_ = 0;                                      // guarded by mutex_
};

// Records the events an adaptor delivers; the handler may be called from an adaptor's event
// thread and from the thread of an operation at once.
class EventRecorder {
  public:
    struct Event {
        uint16_t code;
        uint32_t param1;
        uint32_t param2;
        uint32_t param3;
    };

    static void Handler(void* user, uint16_t code, uint32_t param1, uint32_t param2,
                        uint32_t param3);
    std::vector<Event> Events() const;
    void Clear();

  private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;  // guarded by mutex_
};

// A copy of one enumerated record that outlives ReleaseEnum; IdMemory points into id.
struct CameraRecord {
    qalo_mandek::CameraObjectInfo info{};
    std::vector<uint8_t> id;
};

struct SessionPlan {
    uint32_t logMask = 0;
    int32_t searchSeconds = 1;
    uint32_t openMode = 0;
    uint32_t cameraIndex = 0;                  // which enumerated record to connect
    int32_t presetResult = 0x7FFF;             // ConnectionInfo::Result before Connect
    const uint8_t* applicationGuid = nullptr;  // IP: 16 bytes
    SshArguments ssh;
    // Runs with the connection between Connect and ReleaseConnection, after SetEventHandler.
    std::function<void(qalo_mandek::IDeviceConnection&)> operations;
};

struct SessionReport {
    std::vector<std::string> calls;  // entries in the order the host called them, with results
    std::string adaptorName;
    std::string connectionTypeName;
    int32_t cameraCount = 0;
    std::vector<CameraRecord> cameras;  // as enumerated
    CameraRecord connectedCamera;       // the record after Connect (IP writes it back)
    bool connected = false;
    qalo_mandek::ConnectionInfo connectionInfo{};  // after Connect
    std::vector<EventRecorder::Event> events;
};

// One whole session in the host's call order. Every record is the host's and stays valid until
// the entry that takes it has returned.
SessionReport RunSession(const AdaptorLibrary& adaptor, CoreHost& core, const SessionPlan& plan);

}  // namespace adaptor_host
