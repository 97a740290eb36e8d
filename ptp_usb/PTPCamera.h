#pragma once

// One camera on USB: a USBDevice of its own together with the state of a PTP session. Runs one
// transaction at a time over the bulk pipes in the still-image container format (command,
// optional data phase in either direction, response), opens and closes the session, and hands
// the camera's event containers from the interrupt pipe to the host's handler.
//
// No lock: one call at a time. The event handler is called from inside this camera's USB event
// handling, on the thread of whatever transfer is in progress; it must not call back into the
// camera.

#include <cstdint>
#include <string>
#include <vector>

#include "adaptor_common/MdLogUtil.h"
#include "adaptor_common/MdRecords.h"
#include "ptp_usb/PtpContainer.h"
#include "ptp_usb/USBDevice.h"

#pragma pack(push, 1)
// Request of one transaction; the data to send (WriteData) follows the fixed part.
struct tagPTPVendorDataIn {
    uint16_t OpCode;
    uint32_t SessionId;
    uint32_t TransactionId;  // written by escapeCommand
    uint32_t Params[5];
    uint32_t NumParams;  // 0 to 5
    uint32_t NextPhase;
};
// Response of one transaction; the received data (ReadData) follows the fixed part.
struct tagPTPVendorDataOut {
    uint16_t ResponseCode;
    uint32_t SessionId;
    uint32_t TransactionId;
    uint32_t Params[5];
};
#pragma pack(pop)
static_assert(sizeof(tagPTPVendorDataIn) == 38);
static_assert(sizeof(tagPTPVendorDataOut) == 30);

// One request or response record, allocated zero-filled by the caller, who also frees it.
struct tagCAutoCoTaskMem {
    void* Memory;
    uint32_t MemSize;  // bytes allocated, fixed part included
};

inline constexpr uint32_t NextPhaseRead = 3;
inline constexpr uint32_t NextPhaseWrite = 4;
inline constexpr uint32_t NextPhaseNone = 5;

class PTPCamera {
  public:
    explicit PTPCamera(const USBDevice& device);
    PTPCamera(const PTPCamera& other);
    PTPCamera& operator=(const PTPCamera&) = delete;
    ~PTPCamera();

    // Results: 0 (ran to a response; ResponseCode holds it), MdError_TransactionFailed,
    // MdError_SessionAlreadyOpen, or 0x2013 when the camera sent Store_Not_Available in the
    // middle of a data phase. writtenLength receives a write phase's data length; receivedLength
    // (may be null) the bytes of a read phase actually stored in ReadData.
    int escapeCommand(tagCAutoCoTaskMem& request, tagCAutoCoTaskMem& response,
                      uint32_t& writtenLength, int32_t* receivedLength);
    int openCameraDevice(uint32_t mode);
    int closeCameraDevice();
    void SetEventHandler(void* user, qalo_mandek::DeviceEventHandler handler);
    static void AsyncEventCallback(uint8_t* data, uint32_t length, void* eventPair);
    bool IsConnected();
    std::string GetCameraName() const { return device_.nameText(); }
    std::string GetCameraID() const { return device_.idText(); }
    uint32_t GetCameraPid() const { return device_.productId(); }
    int SetProxyVersion(int32_t version);
    uint32_t RefProxyVersion() const { return proxyVersion_; }
    void setlogger(qalo_mandek::MdLogUtil* logger);
    void Terminate();

    uint32_t nextTransactionId() const { return nextTransactionId_; }
    // Lets a test reach the transaction ID wrap without four billion transactions.
    void SetNextTransactionIdForTest(uint32_t id) { nextTransactionId_ = id; }

  private:
    struct EventPair {
        void* user = nullptr;
        qalo_mandek::DeviceEventHandler handler = nullptr;
    };
    struct ReadRoom;
    struct PhaseRead;
    struct OwnData;
    class PhaseDeadline;

    int sendPTPRequest(const tagPTPVendorDataIn& request);
    int sendPTPData(const tagPTPVendorDataIn& request, const uint8_t* data, uint32_t length);
    int sendPTPFileData(const tagPTPVendorDataIn& request, const uint8_t* data, uint32_t length);
    int getPTPData(const tagPTPVendorDataIn& request, tagCAutoCoTaskMem& response,
                   int32_t& receivedLength);
    int getPTPResponse(const tagPTPVendorDataIn& request, tagPTPVendorDataOut& response);
    int readRest(ReadRoom& room, uint64_t missing);
    // Skips another transaction's container (or the next part of one) from `read` on, `staleLeft`
    // of its bytes due at that read's start; a container of ours is looked for from packet
    // boundary `from` of that read (kPacket when the skipped container's header begins it). A
    // truthful container is skipped whole whatever its bytes hold; one that stopped short of its
    // length without ending the transfer is followed in the same read by ours, whose data is
    // taken once our response comes at its exact end. kStepOk: skipped; `unsent` keeps what it
    // announced beyond its transmission, `haveRead` tells that `read` already holds what comes
    // next, and `suspect` that what comes next may still be bytes of its transmission.
    // kStepOwnData: our data was received; kStepOwnContainerAhead: `read` begins with another
    // container of ours.
    int skipStale(PhaseRead& read, uint64_t staleLeft, int32_t from,
                  const ptp_usb::container::Own& own, ReadRoom& room, PhaseDeadline& deadline,
                  uint64_t& unsent, bool& haveRead, bool& suspect);
    // Takes our data container from `bytes` (`got` of them, of which `fit` tells) and reads what
    // is still due of it; kStepOwnData or the failure of that read.
    int takeOwnData(OwnData& data, const uint8_t* bytes, int32_t got,
                    ptp_usb::container::OwnFit fit);
    // Reads and drops up to `missing` bytes of the transmission a failed phase stopped in, ending
    // where that transmission ends or once the camera stays quiet for a short while; `missing`
    // keeps what was not dropped. The quiet end leaves the device as it was.
    int dropRest(uint64_t& missing, PhaseDeadline& deadline);
    // A failed read phase drops what is left of the transmission its last read ended in, when
    // that read filled its buffer; returns `step`.
    int dropAfterFailure(int step, bool lastReadFull, PhaseDeadline& deadline);
    // Ends a response phase whose skipped bytes end with what may be its response, or may be
    // the end of the skipped container.
    int ambiguousResponse(tagPTPVendorDataOut& response, uint16_t lastCode);
    // Moves what the data phase read past its container into `buffer` (a container buffer) as
    // the response phase's first read; returns its length, 0 when there is none.
    int32_t takeReadAhead(uint8_t* buffer);
    int readOnce(uint8_t* buffer, uint32_t length, int32_t& got, UsbTransferWait wait = {});
    void logPTP(const uint8_t* container, std::size_t bytes) const;
    void log(uint32_t category, const char* format, ...) const
        __attribute__((format(printf, 3, 4)));

    USBDevice device_;
    uint32_t sessionId_ = 1;
    uint32_t nextTransactionId_ = 1;
    uint32_t proxyVersion_ = 101;
    qalo_mandek::MdLogUtil* logger_ = nullptr;
    uint8_t eventBuffer_[24] = {};
    EventPair events_;
    // What a read of the data phase took past this transaction's data container (its response,
    // run on into the read): the start of the response phase.
    std::vector<uint8_t> readAhead_;
};
