// Transactions on the command connection: sending packets, the two request shapes and the
// receive loop with its probes, time limit and cancel and kill tests.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdlib>

#include "ptp_ip/PtpIpPacket.h"
#include "ptp_ip/PtpIpResponseAssembler.h"
#include "ptp_ip/PtpIpResult.h"
#include "ptp_ip/PtpIpSocket.h"
#include "ptp_ip/ptpipconnection.h"

using namespace ptpip;
using qalo_mandek::MdLog_Error;
using qalo_mandek::MdLog_Packet;
using qalo_mandek::MdLog_PtpIpReceive;
using qalo_mandek::MdLog_Request;
using qalo_mandek::MdLog_RequestFailed;

namespace {
// Consecutive send rounds without a single byte of progress that sendPieces allows before it gives
// up.
constexpr int kSendTries = 5;
}

// Sends `total` bytes gathered from `pieces`, with `progress` carrying across rounds how far
// sendRest got. Each round first waits up to 1 ms for the socket to become writable. The send ends
// with kOk once every byte is out. It fails on a reset or broken pipe, on the killed mark, or
// after kSendTries rounds in a row that sent nothing.
int ptpipconnection::sendPieces(int socket, const iovec* pieces, int count, size_t total) {
    SendProgress progress;
    int fruitless = 0;
    while (progress.sent < total) {
        // The poll result is ignored: the poll only bounds the wait, and sendRest reports what
        // really happened.
        pollfd p{socket, POLLOUT, 0};
        (void)::poll(&p, 1, 1);
        size_t before = progress.sent;
        sendRest(socket, pieces, count, total, progress);
        if (progress.sent == total)
            return kOk;
        // The peer is gone, so retrying cannot succeed.
        if (progress.error == ECONNRESET || progress.error == EPIPE)
            break;
        // A release ends a send that trickles on as well as one that makes no progress.
        if (killed())
            break;
        // A short send goes on with the rest; only tries without progress count.
        if (progress.sent > before) {
            fruitless = 0;
            continue;
        }
        // For example, five rounds in a row that send nothing end the send, even when earlier
        // rounds made progress.
        if (++fruitless >= kSendTries)
            break;
        // A round that reported an error pauses 10 ms before the next try. A round with no
        // progress and no error retries after only the poll wait.
        if (progress.error)
            usleep(10000);
    }
    // Every failure path ends here, so each failed send raises the network error once.
    raiseNetworkError();
    return kNotSent;
}

// Single-buffer form of sendPieces. It returns kOk or kNotSent.
int ptpipconnection::sendcommand(int socket, const uint8_t* packet, uint32_t length) {
    iovec piece{const_cast<uint8_t*>(packet), length};
    return sendPieces(socket, &piece, 1, length);
}

// Turns an otherwise successful result into kDeviceBusy when the response code recorded by
// receiveSince is device-busy. Every other result passes through unchanged.
int ptpipconnection::busyChecked(int result) const {
    // A busy camera has not done what was asked, whatever the operation.
    if (result == kOk && lastResponseCode == kResponseDeviceBusy)
        return kDeviceBusy;
    return result;
}

// Operation without a data phase. Both outputs are cleared first, so a send failure leaves them
// null and 0.
int ptpipconnection::sendCmdReq(uint16_t code, const uint32_t* params, int count, uint8_t** data,
                                uint64_t* length, uint32_t limitMs) {
    log(MdLog_Request, "start sendCmdReq on ptpip.");
    *data = nullptr;
    *length = 0;
    // The mark is read before the request goes out. A cancel asked for during the send or the
    // receive then differs from it and ends the receive after the next successful read.
    const uint32_t cancelMark = cancelRequests_.load();
    // The counter is advanced before use, and the same id is given to the receive, which assembles
    // only the answer for this transaction.
    uint32_t id = ++transactionCounter;
    auto request = buildOperationRequest(kDataPhaseNone, code, id, params, count);
    if (sendcommand(commandSocket, request.data(), uint32_t(request.size())) != 0) {
        log(MdLog_RequestFailed, "send sendCmdReq on ptpip. code %x", code);
        return kNotSent;
    }
    log(MdLog_Request, "send sendCmdReq on ptpip. code %x", code);
    int result = receiveSince(cancelMark, commandSocket, id, data, length, limitMs);
    log(result == kOk ? MdLog_Request : MdLog_RequestFailed, "receive sendCmdReq on ptpip. ret %d",
        result);
    // The event is given the raw receive result, before the busy mapping.
    sendConnectionErrorEvent(result);
    return busyChecked(result);
}

// Sends an OperationRequest with a data-out phase, then StartData announcing the length, then the
// Data packet, then EndData, and waits up to 60 s for the response. The first packet that fails to
// send ends the call with kNotSent.
int ptpipconnection::sendDataPhase(uint16_t code, const uint32_t* params, int count,
                                   const uint8_t* data, uint64_t length, uint8_t** answer,
                                   uint64_t* answerLength) {
    *answer = nullptr;
    *answerLength = 0;
    // The whole data phase goes in one Data packet whose length field is 32 bits.
    if (length > uint64_t(UINT32_MAX) - 12) {
        // For example, a length of 4294967284 is refused here, before any packet is sent.
        log(MdLog_RequestFailed, "send sendCmdData (data) on ptpip. code %d", kDataPhaseError);
        return kDataPhaseError;
    }
    const uint32_t cancelMark = cancelRequests_.load();
    uint32_t id = ++transactionCounter;
    auto request = buildOperationRequest(kDataPhaseOut, code, id, params, count);
    if (sendcommand(commandSocket, request.data(), uint32_t(request.size())) != 0) {
        log(MdLog_RequestFailed, "send sendCmdData (req) on ptpip. code %x", code);
        return kNotSent;
    }
    log(MdLog_Request, "send sendCmdData (req) on ptpip. code %x", code);
    usleep(1000);
    auto startData = buildStartData(id, length);
    if (sendcommand(commandSocket, startData.data(), uint32_t(startData.size())) != 0) {
        log(MdLog_RequestFailed, "send sendCmdData (req) on ptpip.. code %d", kNotSent);
        return kNotSent;
    }
    log(MdLog_Request, "send sendCmdData (req) on ptpip.. code %d", kOk);
    usleep(1000);
    auto dataHeader = buildDataHeader(id, length);
    // Header and payload go in one gathered send without first being copied into a single buffer.
    iovec pieces[2] = {{dataHeader.data(), dataHeader.size()},
                       {const_cast<uint8_t*>(data), size_t(length)}};
    if (sendPieces(commandSocket, pieces, data ? 2 : 1, dataHeader.size() + (data ? length : 0)) !=
        0) {
        log(MdLog_RequestFailed, "send sendCmdData (data) on ptpip. code %d", kNotSent);
        return kNotSent;
    }
    log(MdLog_Request, "send sendCmdData (data) on ptpip. code %d", kOk);
    usleep(1000);
    auto endData = buildEndData(id);
    if (sendcommand(commandSocket, endData.data(), uint32_t(endData.size())) != 0) {
        log(MdLog_RequestFailed, "send sendCmdData (end) on ptpip. code %d", kNotSent);
        return kNotSent;
    }
    log(MdLog_Request, "send sendCmdData (end) on ptpip. code %d", kOk);
    // The 60 s limit is fixed here and does not come from the caller.
    int result = receiveSince(cancelMark, commandSocket, id, answer, answerLength, 60000);
    sendConnectionErrorEvent(result);
    return busyChecked(result);
}

// One-parameter data-out operation. Any answer data is freed, and only the status is returned.
int ptpipconnection::sendCmdData(uint16_t code, uint32_t param, const uint8_t* data,
                                 uint64_t length) {
    uint8_t* answer = nullptr;
    uint64_t answerLength = 0;
    int result = sendDataPhase(code, &param, 1, data, length, &answer, &answerLength);
    std::free(answer);
    return result;
}

// Called when a non-blocking read found nothing. It waits up to timing_.silenceSelects for data.
// If the socket stays silent and no probe is outstanding, it sends a probe request on the event
// socket when one exists. This method only ever sets the outstanding flag, which keeps it from
// sending a second probe while one is pending; with a probe pending it pauses 10 ms.
void ptpipconnection::waitForAnswer(int socket) {
    if (waitReadable(socket, timing_.silenceSelects))
        return;
    if (probeOutstanding.load()) {
        usleep(10000);
    } else if (eventSocket.load() >= 0) {
        probeOutstanding.store(1);
        auto probe = buildProbe(kProbeRequest);
        (void)sendcommand(eventSocket.load(), probe.data(), uint32_t(probe.size()));
    }
}

// Takes the current cancel count as the mark, so only cancels asked for after this call end it
// after a successful read.
int ptpipconnection::receive(int socket, uint32_t transactionId, uint8_t** data, uint64_t* length,
                             uint32_t limitMs) {
    return receiveSince(cancelRequests_.load(), socket, transactionId, data, length, limitMs);
}

// Reads into the assembler until the assembler reports a complete answer, the connection closes,
// or the wait ends. The time limit counts only a continuous run of failed reads, measured from the
// first failure in that run. For example, with limitMs 5000 and reads failing from t=1000, the
// read at t=6001 (elapsed 5001) ends with kTimedOutOrCancelled.
int ptpipconnection::receiveSince(uint32_t cancelMark, int socket, uint32_t transactionId,
                                  uint8_t** data, uint64_t* length, uint32_t limitMs) {
    *data = nullptr;
    *length = 0;
    usleep(1000);
    ResponseAssembler assembler(transactionId, receiveBuffer, maxDataPhase_);
    bool failing = false;
    int64_t errorStart = 0;
    bool networkErrorRaised = false;
    int result = kOk;
    for (;;) {
        ResponseAssembler::Span span = assembler.readSpan();
        // Bytes already waiting are taken at once: the wait for readability, with its probe
        // after silence, is only needed when nothing is there yet.
        ssize_t n = ::recv(socket, span.data, span.size, MSG_DONTWAIT);
        int readErrno = n < 0 ? errno : 0;
        if (n < 0 && (readErrno == EAGAIN || readErrno == EWOULDBLOCK)) {
            waitForAnswer(socket);
            // The second read blocks. If it still fails, that failure is handled like any other
            // failed read.
            n = ::recv(socket, span.data, span.size, 0);
            readErrno = n < 0 ? errno : 0;
        }
        log(MdLog_Packet, "receive packet size=[%d] remaininpacket=[%d].", int(n), int(span.size));
        // A read of 0 bytes means the peer shut the connection down.
        if (n == 0) {
            result = kConnectionClosed;
            break;
        }
        if (n < 0) {
            log(MdLog_PtpIpReceive, "receive packet size=[%d] errno=[%d] remaininpacket=[%d].",
                int(n), readErrno, int(span.size));
            if (readErrno == ECONNRESET) {
                log(MdLog_Error, "Disconnected by system");
                log(MdLog_PtpIpReceive, "Network disconnected ECONNRESET");
                result = kConnectionClosed;
                break;
            }
            int64_t now = timing_.clock->nowMs();
            if (!failing) {
                failing = true;
                errorStart = now;
            }
            // Cancel and kill end the wait at the first failed read.
            if (cancelReceive.exchange(0)) {
                result = kTimedOutOrCancelled;
                break;
            }
            if (killed()) {
                result = kTimedOutOrCancelled;
                break;
            }
            int64_t elapsed = now - errorStart;
            if (elapsed > int64_t(limitMs)) {
                result = kTimedOutOrCancelled;
                break;
            }
            // The network error is raised at most once per call, however long the failures last.
            if (elapsed > timing_.networkErrorAfterMs && !networkErrorRaised) {
                networkErrorRaised = true;
                raiseNetworkError();
            }
            continue;
        }
        // A successful read ends the failing run, so a later failure starts a fresh errorStart.
        if (failing) {
            log(MdLog_PtpIpReceive, "Network error recovered");
            failing = false;
        }
        // consume returns true once the response is complete; the result may also be an assembler
        // error such as kDataPhaseError.
        if (assembler.consume(size_t(n))) {
            result = assembler.result();
            break;
        }
        // A camera that drips its answer never lets a read fail: the killed mark and a cancel
        // asked for during this transaction are heeded after every read. A flag raised before
        // the transaction began still waits for a failed read.
        if (killed() || cancelRequests_.load() != cancelMark) {
            // The pending cancel is cleared so it cannot also end the next transaction's first
            // failed read.
            cancelReceive.store(0);
            result = kTimedOutOrCancelled;
            break;
        }
        switch (assembler.lastNote()) {
            case AssemblyNote::StartData:
                log(MdLog_Packet, "start data packet [%llu].",
                    (unsigned long long)assembler.announcedLength());
                break;
            case AssemblyNote::EndData:
                log(MdLog_Packet, "end data packet [%llu]/[%llu].",
                    (unsigned long long)assembler.receivedLength(),
                    (unsigned long long)assembler.announcedLength());
                break;
            case AssemblyNote::HeaderDropped:
                log(MdLog_PtpIpReceive, "packet type [%u] dropped.", assembler.lastPacketType());
                break;
            default:
                break;
        }
    }
    // Without a response code, lastResponseCode keeps the value from an earlier transaction.
    if (assembler.hasResponseCode()) {
        lastResponseCode = assembler.lastResponseCode();
        log(lastResponseCode == kResponseOk ? MdLog_Request : MdLog_RequestFailed,
            "response packet [0x%x].", unsigned(lastResponseCode));
    } else if (result == kDataPhaseError) {
        log(MdLog_RequestFailed, "packet of type [%u] length [%u] refused.",
            assembler.lastPacketType(), assembler.lastPacketLength());
    }
    *data = assembler.takeData(*length);
    return result;
}
