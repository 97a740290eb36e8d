// A simulated PTP camera, independent of any transport.
//
// A transport (the stand-in USB library, a PTP/IP simulator) unpacks a request from its own wire
// format into an `Operation`, asks `takeFault` how to misbehave in this transaction, calls
// `execute`, and packs the `Answer` back into its wire format: an optional data phase towards the
// host, then the response code with its parameters. The model
// holds the session, the phased vendor connect, DeviceInfo and the other data sets, the object
// store, properties and a queue of events; the transport delivers queued events on its own event
// channel. It knows nothing of containers, packets or pipes.
//
// Test knobs: response codes injected in place of an operation's normal answer, faults that
// the transport plays out while delivering an answer (stall, silence, unplug, short or surplus
// data, zero-length packets, stale responses), a silent camera and unplugging.
//
// Thread safety: every member may be called from any thread; one mutex guards all state.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testpeers/camera_model/data_sets.h"
#include "testpeers/camera_model/ptp_codes.h"
#include "testpeers/camera_model/shared_bytes.h"

namespace tamor::camsim {

inline constexpr std::size_t kMaxParams = 5;

struct Operation {
    uint16_t code = 0;
    uint32_t transactionId = 0;
    std::vector<uint32_t> params;  // at most kMaxParams
    bool hasDataOut = false;
    Bytes dataOut;  // the data phase towards the camera, when hasDataOut
};

// The phase of a transaction at which a fault strikes.
enum class Phase : uint8_t { Command, DataOut, DataIn, Response };

enum class FaultKind : uint8_t {
    None,
    Stall,               // the pipe of `phase` halts instead of moving bytes
    Silence,             // nothing comes at `phase`; the host's wait runs into its time-out
    Unplug,              // the camera vanishes at `phase`
    ShortData,           // the data phase announces its full length, delivers `amount` bytes, then
                         // nothing more
    SurplusData,         // `amount` bytes beyond the announced length follow the data phase
    ZeroLengthPackets,   // `amount` zero-length packets come before the data or response
    StaleResponse,       // a response carrying another transaction's id comes first (on USB:
                         // `amount` of them, at least one)
    DataBeforeResponse,  // a data container with code OK comes before the response
    StrayTrickle,        // `amount` responses carrying another transaction's id come first, one
                         // every `intervalMs` of the transport's clock
    UndersizedLength,    // the data container announces a length below its own header; its
                         // data follows all the same (on USB)
    Unanswered,          // from `phase` (DataIn or Response) on, the camera sends nothing for
                         // this transaction; later ones are answered (on USB)
};

struct Fault {
    FaultKind kind = FaultKind::None;
    Phase phase = Phase::Response;
    uint64_t amount = 0;
    uint64_t intervalMs = 0;
};

struct Answer {
    uint16_t responseCode = rc::OK;
    std::vector<uint32_t> params;
    bool hasDataIn = false;
    SharedBytes dataIn;
};

struct Event {
    uint16_t code = 0;
    uint32_t transactionId = 0;
    std::vector<uint32_t> params;  // at most three travel on USB
};

struct StoredObject {
    ObjectInfoFields info;  // compressedSize is taken from data
    SharedBytes data;
};

struct CameraIdentity {
    std::string manufacturer = "qalo";
    std::string model = "QX-1";
    std::string serialNumber = "00000001";
    std::string deviceVersion = "1.00";
    uint32_t vendorExtensionId = 0x00000011;
    std::string vendorExtensionDesc = "qalo PTP Extensions";
    // Operations advertised in DeviceInfo; empty advertises every operation the model serves.
    std::vector<uint16_t> operations;
    uint32_t vendorCodeVersion = 310;  // first response parameter of GetVendorCodeVersion
    uint16_t protocolVersion = 300;    // first uint16 of the extended device information
};

struct RecordedOperation {
    uint16_t code = 0;
    uint32_t transactionId = 0;
    std::vector<uint32_t> params;
    bool hasDataOut = false;
    SharedBytes dataOut;
};

class CameraModel {
  public:
    explicit CameraModel(CameraIdentity identity = {});

    // --- The transport's side.
    // Nothing when the camera does not answer (unplugged or silent); the operation then has no
    // effect.
    std::optional<Answer> execute(Operation op);
    // The fault injected for this operation, once per injected use; kind None when there is none.
    // The transport asks when the command arrives, before the data phase towards the camera.
    Fault takeFault(uint16_t opcode);
    // Whether the operation carries a data phase towards the camera.
    static bool expectsDataOut(uint16_t code);
    // The operations the model serves, in code order.
    static std::vector<uint16_t> servedOperations();
    std::optional<Event> takeEvent();
    bool hasEvent() const;
    bool plugged() const;
    void unplug();
    void plug();
    bool silent() const;

    // --- Test knobs. An opcode of 0 matches any operation. Each injection is used `times` times.
    // An injected fault with kind Unplug or Silence at Phase::Command is the transport's to play
    // out like any other; `unplug` and `setSilent` act at once.
    void injectResponse(uint16_t opcode, uint16_t responseCode, std::vector<uint32_t> params = {},
                        int times = 1);
    void injectFault(uint16_t opcode, Fault fault, int times = 1);
    void setSilent(bool silent);
    void queueEvent(Event event);
    // Queues the event when the operation runs, so that it arrives during that transaction.
    void queueEventOnOperation(uint16_t opcode, Event event);

    // --- Content.
    void putObject(uint32_t handle, StoredObject object);
    void removeObject(uint32_t handle);
    void setLiveView(Bytes frame);
    void setDataSet(uint16_t opcode, Bytes data);  // fixed data of a read operation
    void setResponseParams(uint16_t opcode, std::vector<uint32_t> params);
    void setDeviceInfo(Bytes raw);  // replaces the DeviceInfo built from the identity
    // Every `opcode` operation in a session answers with these bytes as its data, whatever its
    // parameters and the store hold: a camera sending malformed data sets.
    void setRawAnswer(uint16_t opcode, Bytes data);
    void setObjectPropValue(uint32_t handle, uint16_t property, Bytes value);
    void setStorageIds(std::vector<uint32_t> ids);

    // --- Observations.
    const CameraIdentity& identity() const { return identity_; }
    std::vector<RecordedOperation> operations() const;
    std::size_t operationCount() const;
    std::optional<RecordedOperation> lastOperation(uint16_t opcode = 0) const;
    bool sessionOpen() const;
    uint32_t sessionId() const;
    std::vector<uint32_t> connectPhases() const;
    std::optional<Bytes> property(uint16_t code) const;
    std::optional<Bytes> objectData(uint32_t handle) const;
    uint32_t contentsTransferMode() const;
    void clearOperations();

  private:
    struct Injection {
        uint16_t opcode;
        int remaining;
        uint16_t responseCode;
        std::vector<uint32_t> params;
    };
    struct FaultInjection {
        uint16_t opcode;
        int remaining;
        Fault fault;
    };

    Answer run(const RecordedOperation& op);
    Answer runSession(const RecordedOperation& op);
    Answer runObjects(const RecordedOperation& op);
    Answer runVendor(const RecordedOperation& op);
    Answer objectInfo(uint32_t handle) const;
    Answer objectData(uint32_t handle, uint64_t offset, uint64_t length) const;
    Answer dataSetOrEmpty(uint16_t opcode) const;
    Bytes deviceInfoBytes() const;
    Bytes allPropertiesBytes() const;
    std::optional<Injection> takeInjection(uint16_t opcode);

    const CameraIdentity identity_;
    mutable std::mutex mutex_;
    bool plugged_ = true;
    bool silent_ = false;
    uint32_t sessionId_ = 0;  // 0: no session
    std::vector<uint32_t> connectPhases_;
    uint32_t contentsTransferMode_ = 0;
    std::optional<Bytes> deviceInfoOverride_;
    std::vector<uint32_t> storageIds_{0x00010001};
    std::map<uint32_t, StoredObject> objects_;
    std::map<std::pair<uint32_t, uint16_t>, SharedBytes> objectProps_;
    std::map<uint16_t, Bytes> properties_;
    std::map<uint16_t, SharedBytes> dataSets_;
    std::map<uint16_t, SharedBytes> rawAnswers_;
    std::map<uint16_t, std::vector<uint32_t>> responseParams_;
    std::deque<Injection> injections_;
    std::deque<FaultInjection> faults_;
    std::deque<Event> events_;
    std::multimap<uint16_t, Event> eventsOnOperation_;
    std::vector<RecordedOperation> history_;
};

}  // namespace tamor::camsim
