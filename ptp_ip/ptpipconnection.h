// The PTP/IP client of the IP adaptor: the command and event connections to one camera, the
// Init handshake, transactions with their receive loop, the event thread, the session and the
// vendor connect sequence, and every camera operation.
//
// Threads: every method runs on the host's thread, one transaction at a time (the command
// connection has no lock). The event thread reads the event connection and calls the host's
// handler; synthetic connection events are raised on the host's thread. `setcancelreceiveretry`
// may be called from any thread. The handler must be thread-safe and must not call back into
// this connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "adaptor_common/MdLogUtil.h"
#include "adaptor_common/MdRecords.h"
#include "ptp_ip/PtpIpEventAssembler.h"
#include "ptp_ip/PtpIpOwner.h"
#include "ptp_ip/PtpIpTiming.h"

class SshManager;

class ptpipconnection {
  public:
    ptpipconnection();
    ~ptpipconnection();
    ptpipconnection(const ptpipconnection&) = delete;
    ptpipconnection& operator=(const ptpipconnection&) = delete;

    // Set-up, in the order the device connection calls them.
    void setowner(ptpip::PtpIpOwner* owner) { owner_ = owner; }
    void setapplicationguid(const uint8_t* guid);
    void setapplicationhostname(const uint16_t* units, uint16_t count);
    void setrcvbuf(int64_t size) { receiveBufferSize = size; }
    void setlogger(qalo_mandek::MdLogUtil* log) { logger = log; }
    uint8_t getconnectionstatus(uint8_t* guidOut, uint32_t& failReason) const;

    // Test seams: the PTP/IP port of a direct connection and the time limits.
    void setport(uint32_t port) { ptpipPort = port; }
    void settiming(const ptpip::Timing& timing) { timing_ = timing; }
    // Largest data phase accepted from the camera (default 4 GiB - 1).
    void setmaxdataphase(uint64_t bytes) { maxDataPhase_ = bytes; }

    // Connections and handshake.
    int openPTPIP(const char* host, bool pairing);
    int closePTPIP();

    // Transactions.
    int sendcommand(int socket, const uint8_t* packet, uint32_t length);
    int sendCmdReq(uint16_t code, const uint32_t* params, int count, uint8_t** data,
                   uint64_t* length, uint32_t limitMs);
    int sendCmdData(uint16_t code, uint32_t param, const uint8_t* data, uint64_t length);
    int receive(int socket, uint32_t transactionId, uint8_t** data, uint64_t* length,
                uint32_t limitMs);
    void setcancelreceiveretry() {
        cancelReceive.store(1);
        cancelRequests_.fetch_add(1);
    }

    // Events.
    void seteventcallback(void* user, qalo_mandek::DeviceEventHandler handler);
    void sendConnectionErrorEvent(int result);
    // Reads and handles one packet of the event connection; 0xFFFF while the thread goes on.
    uint32_t recvEvent();

    // Session and connection sequence.
    int connectptpip_pre_ssh(const char* user, const char* password, const uint8_t* fingerprint,
                             uint32_t fingerprintLength, int localPortA, int localPortB);
    int connectptpip(const char* host, bool pairing, uint32_t openMode);
    int disconnectptpip();
    int connectptpip_get_baseport() const { return int(ptpipPort) - 51001; }
    int refproxyversion(uint32_t& version) const;
    uint32_t refvendercodeversion() const { return vendorCodeVersion; }
    int refdeviceinfo(uint8_t** data, int* length) const;

    // Camera operations. Data outputs are malloc'd and freed by the caller; name outputs are
    // arrays released with delete[].
    int getFtpDisplayNameList(uint8_t** data, uint64_t& length);
    int getproperties(const uint32_t* params, int count, uint8_t** data, uint64_t& length);
    int setSdkOsInfo(const uint8_t* data, uint64_t length);
    int setproperty(const uint32_t* params, int count, const uint8_t* data, uint64_t length);
    int sendcontrolcommand(const uint32_t* params, int count, const uint8_t* data, uint64_t length);
    int setContentsTransferMode(uint32_t first, uint32_t second);
    int getStorageIDs(uint8_t** data, int* length);
    int getcapturedimage(uint8_t** data, uint64_t& length);
    int getObjectPropValue(uint32_t handle, uint32_t property, uint8_t** data, int* length);
    int getObjectHandles(uint32_t storage, uint32_t format, uint32_t parent, uint8_t** data,
                         int* length);
    int getObjectPropList(const uint32_t* params, int count, uint8_t** data, int* length);
    int getContentsBody(uint32_t handle, uint32_t offsetLow, uint32_t offsetHigh,
                        uint32_t bodyLength, uint8_t** data, uint32_t* length);
    int getThumbnailOrScreennail(uint32_t handle, uint32_t property, uint32_t size, uint8_t** data,
                                 uint32_t* length);
    int getDisplayStringList(uint8_t kind, uint8_t** data, uint64_t* length);
    int getLensInfo(uint8_t kind, uint8_t** data, uint64_t* length);
    int getsetupfile(uint8_t** data, uint64_t& length);
    int sendsetupFile(const uint8_t* data, uint64_t length);
    int uploadData(uint32_t value, const uint8_t* data, uint64_t length);
    int controlUploadData(uint32_t value, const uint8_t* data, uint64_t length);
    int getFTPSettingList(uint8_t** data, uint64_t* length);
    int setFTPSettingList(const uint8_t* data, uint64_t length);
    int downloadFTPTransferSettingFile(uint8_t** data, uint64_t& length);
    int uploadFTPTransferSettingFile(const uint8_t* data, uint64_t length);
    int setFTPSettingFilePassword(const uint8_t* data, uint64_t length);
    int getOperationResultsSupported(uint8_t** data, uint64_t& length);
    int getFTPJobList(uint8_t** data, uint64_t* length);
    int addFTPJobList(const uint8_t* data, uint64_t length);
    int deleteSuspendResumeFTPJobList(uint32_t controlType, uint32_t deleteType,
                                      const uint8_t* data, uint64_t length);
    int getZoomAndFocusPreset(uint8_t** data, uint64_t* length);
    int controlMonitoring(uint32_t value, const uint8_t* data, uint32_t length, uint32_t& first,
                          uint32_t& second);
    int getobjectinfo(uint16_t kind, uint16_t** name, uint32_t& nameLength, uint64_t& size,
                      uint16_t& format);
    int getcapturedimageandinfo(uint16_t** name, uint32_t& nameLength, uint16_t& format,
                                uint8_t*& image, uint64_t& imageLength);
    int getliveviewimage(uint8_t** data, uint64_t& length);
    int getpartialcapturedimage(uint8_t*& buffer, uint32_t& length, uint32_t offset);

    // Probe of the receive loop still unanswered (read by tests).
    bool probeIsOutstanding() const { return probeOutstanding.load(); }
    uint32_t lastTransactionId() const { return transactionCounter; }
    int lastResponse() const { return lastResponseCode; }

    // Rows describing one read or write operation.
    struct ReadOp;
    struct WriteOp;

  private:
    int runRead(const ReadOp& op, const uint32_t* params, int count, uint8_t** data,
                uint64_t* length);
    int runWrite(const WriteOp& op, const uint32_t* params, int count, const uint8_t* data,
                 uint64_t length, uint8_t** answer, uint64_t* answerLength);
    int busyChecked(int result) const;
    bool killed();
    void log(uint32_t category, const char* format, ...) const
        __attribute__((format(printf, 3, 4)));
    void raiseEvent(uint16_t code);
    void raiseNetworkError();
    int failSetup(int result, const char* message, bool closeSessionFirst);
    int waitInitCommandAck(bool pairing);
    int waitInitEventAck();
    int connectSocket(int socket, const char* host, const char* failMessage);
    int sendInitCmdReq();
    int initialSsh(const char* host);
    int openSession(uint32_t mode);
    int closeSession();
    int VNDRconnect(uint32_t phase);
    int getdeviceinfo(uint16_t* list, uint32_t& listCount);
    int getVenderCode();
    int getExtDeviceInfo(uint32_t& version);
    int startEventThread();
    void stopEventThread();
    void forgetSsh();
    int sendDataPhase(uint16_t code, const uint32_t* params, int count, const uint8_t* data,
                      uint64_t length, uint8_t** answer, uint64_t* answerLength);
    void eventThreadBody();
    int sendPieces(int socket, const struct iovec* pieces, int count, size_t total);
    // `receive` for a transaction that began when `cancelRequests_` read `cancelMark`: a cancel
    // asked for since then ends it after any read, not only after a failed one.
    int receiveSince(uint32_t cancelMark, int socket, uint32_t transactionId, uint8_t** data,
                     uint64_t* length, uint32_t limitMs);
    // The wait before a read of the command connection: up to the silence bound, then a probe
    // (or a pause while one is unanswered).
    void waitForAnswer(int socket);

    // Guards eventHandler and eventUserData and is held while the handler runs, so a handler is
    // always called with the user pointer of its own registration and never once a clearing
    // registration (or disconnectptpip) has returned.
    mutable std::mutex handlerMutex_;
    qalo_mandek::DeviceEventHandler eventHandler = nullptr;
    void* eventUserData = nullptr;
    int32_t lastConnectionEvent = 0;  // host's thread only
    uint8_t applicationGuid[16] = {};
    uint16_t clientName[44] = {};
    uint16_t clientNameLength = 0;
    SshManager* sshManager = nullptr;
    int32_t sshEnabled = 0;
    const char* sshUser = nullptr;
    const char* sshPassword = nullptr;
    std::string sshFingerprint;
    int commandSocket = -1;
    uint32_t transactionCounter = 0;
    std::atomic<int> eventSocket{-1};
    int32_t eventChannelReady = 0;
    uint32_t connectionNumber = 0;
    int32_t lastResponseCode = 0;
    uint32_t initFailReason = 0;
    uint8_t cameraGuid[16] = {};
    int64_t receiveBufferSize = -1;
    uint8_t connected = 0;
    std::atomic<uint8_t> eventThreadStop{0};
    qalo_mandek::MdLogUtil* logger = nullptr;
    std::atomic<uint8_t> cancelReceive{0};
    // Counts setcancelreceiveretry calls, so a transaction can tell a cancel asked for while it
    // runs from a flag left raised before it began.
    std::atomic<uint32_t> cancelRequests_{0};
    std::atomic<uint8_t> abortPartialRetry{0};
    uint32_t vendorCodeVersion = 0;
    uint32_t proxyVersion = 0;
    uint8_t* deviceInfo = nullptr;
    uint32_t deviceInfoSize = 0;
    std::thread eventThread;
    uint8_t* receiveBuffer = nullptr;
    std::atomic<uint8_t> probeOutstanding{0};
    uint32_t liveViewSize = 0;
    uint16_t liveViewFormat = 0;
    ptpip::PtpIpOwner* owner_ = nullptr;
    uint32_t ptpipPort = 15740;
    uint32_t secondForwardPort = 8080;

    ptpip::EventAssembler eventAssembler_;  // event thread only
    ptpip::Timing timing_;
    uint64_t maxDataPhase_ = 0xFFFFFFFFu;
};
