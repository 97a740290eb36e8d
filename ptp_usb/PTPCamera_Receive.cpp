// The receiving steps of a transaction: the data phase from the camera, with the skip of what
// other transactions left on the pipe, and the response phase.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "adaptor_common/MdError.h"
#include "ptp_usb/PTPCamera.h"
#include "ptp_usb/PTPCameraSteps.h"
#include "ptp_usb/UsbClock.h"

using qalo_mandek::MdError_SessionAlreadyOpen;
using qalo_mandek::MdError_TransactionFailed;
using qalo_mandek::MdLog_Error;
using qalo_mandek::MdLog_Packet;
using namespace ptp_usb::container;
using namespace ptp_usb::steps;

namespace {

// Response parameters present in both the announced length and the bytes read, at most five.
void copyParams(const uint8_t* container, const Header& h, int32_t got, tagPTPVendorDataOut& out) {
    const uint32_t bytes = std::min<uint32_t>(h.length, static_cast<uint32_t>(got));
    const uint32_t count = bytes > kHeader ? std::min<uint32_t>((bytes - kHeader) / 4, 5) : 0;
    for (uint32_t i = 0; i < count; ++i) {
        out.Params[i] = le32(container + kHeader + 4 * i);
    }
}

}  // namespace

// Where the data of a read phase goes: ReadData of the response record and what it holds.
struct PTPCamera::ReadRoom {
    uint8_t* data;
    uint64_t room;
    uint64_t stored;
};

// One read of a read phase: the bytes it asked for, of which the first `got` came. A read that
// filled them may have stopped inside the camera's transmission.
struct PTPCamera::PhaseRead {
    std::vector<uint8_t> bytes;
    int32_t got = 0;

    bool full() const { return got == static_cast<int32_t>(bytes.size()); }
    // Drops the first `n` bytes, which belonged to another container.
    void dropFront(int32_t n) {
        bytes.erase(bytes.begin(), bytes.begin() + n);
        got -= n;
    }
};

// This transaction's data container as it is received, `left` of its `total` bytes (header
// included) still due. ReadData takes its bytes as they come, within the room.
struct PTPCamera::OwnData {
    ReadRoom& room;
    uint32_t total;
    uint64_t left;

    // Takes the container's next bytes, at most what is still due of it.
    void take(const uint8_t* bytes, uint64_t n) {
        n = std::min(n, left);
        const uint64_t pos = total - left;
        const uint64_t header = pos < kHeader ? std::min<uint64_t>(kHeader - pos, n) : 0;
        const uint64_t offset = pos + header - kHeader;
        if (offset < room.room) {
            const uint64_t copy = std::min(n - header, room.room - offset);
            std::memcpy(room.data + offset, bytes + header, static_cast<std::size_t>(copy));
            room.stored = offset + copy;
        }
        left -= n;
    }
    // Gives back what was taken: ReadData is zero again, as the caller allocated it.
    void forget() {
        std::memset(room.data, 0, static_cast<std::size_t>(room.stored));
        room.stored = 0;
    }
};

// The wait for a phase's container: the first read has the whole time-out, every read after it
// (a stray skipped, a failed read repeated) only what is left of it, so that skipped containers
// never add up to more than one time-out.
class PTPCamera::PhaseDeadline {
  public:
    uint32_t nextReadMs() {
        if (!started_) {
            started_ = true;
            start_ = UsbClockMs();
            return kUsbBulkTimeoutMs;
        }
        const uint64_t spent = UsbClockMs() - start_;
        // Past the deadline a read still gets a moment: a container already waiting is taken,
        // none ends the read as a time-out.
        return spent >= kUsbBulkTimeoutMs ? 1 : static_cast<uint32_t>(kUsbBulkTimeoutMs - spent);
    }
    bool expired() const { return started_ && UsbClockMs() - start_ >= kUsbBulkTimeoutMs; }

  private:
    bool started_ = false;
    uint64_t start_ = 0;
};

int PTPCamera::getPTPData(const tagPTPVendorDataIn& request, tagCAutoCoTaskMem& response,
                          int32_t& receivedLength) {
    log(MdLog_Packet, "getPTPData\n");
    receivedLength = 0;
    auto* resp = static_cast<tagPTPVendorDataOut*>(response.Memory);
    ReadRoom room{static_cast<uint8_t*>(response.Memory) + kResponseFixed,
                  response.MemSize - kResponseFixed, 0};
    const Own own{request.TransactionId, request.OpCode};
    PhaseRead read;
    Header h{};
    PhaseDeadline deadline;
    // What the last skipped data container announced beyond the end of its transmission.
    uint64_t unsent = 0;
    // A skip ended with the read that begins the next container already made.
    bool haveRead = false;
    // What comes next may still be bytes of the last skipped container's transmission.
    bool suspect = false;
    bool skippedAny = false;
    int skipped = 0;
    for (;; ++skipped) {
        if (!haveRead) {
            // After skipped bytes a camera that goes quiet may be one that never answers this
            // transaction: the phase fails, the device is not taken as lost.
            const UsbTransferWait wait{deadline.nextReadMs(), false, skipped > 0};
            read.bytes.assign(kContainerBuffer, 0);
            const int rc = readOnce(read.bytes.data(), kContainerBuffer, read.got, wait);
            if (read.got == 0 && rc != 0) {
                readOnce(read.bytes.data(), kContainerBuffer, read.got,
                         {deadline.nextReadMs(), false, skipped > 0});
            }
        }
        haveRead = false;
        const uint8_t* bytes = read.bytes.data();
        const int32_t got = read.got;
        if (got == 0) {
            device_.clearHaltAll();
            return kStepTransferFailed;
        }
        uint64_t staleLeft = unsent;
        int32_t from = kPacket;
        const Header first = got >= static_cast<int32_t>(kHeader) ? readHeader(bytes) : Header{};
        // Data under our id with another operation's code is another transaction's (left by a
        // session whose numbering started over).
        auto otherOperation = [&](const Header& c) {
            return c.type == kDataType && isOperationCode(c.code) && c.code != request.OpCode;
        };
        // Our data where more of a skipped transmission may come (the container carried more
        // than it announced, or stopped short without ending the transfer) is ours only with our
        // operation code and where the reads bear it out, as inside that container; what ends
        // its transfer before its length, or runs past it into no response of ours, is more of
        // what was skipped.
        const bool verify = suspect && first.type == kDataType && first.length >= kHeader &&
                            first.transactionId == request.TransactionId && !otherOperation(first);
        const bool skippedMore =
            verify && fitOwnData(bytes, got, static_cast<int32_t>(read.bytes.size()), first.length,
                                 first.length, request.TransactionId) == OwnFit::Refuted;
        if (verify && !skippedMore) {
            if (first.code != request.OpCode) {
                logPTP(bytes, static_cast<std::size_t>(got));
                return dropAfterFailure(kStepUnexpectedType, read.full(), deadline);
            }
            from = 0;
        } else if (!skippedMore &&
                   (unsent == 0 || beginsContainer(bytes, got, request.TransactionId))) {
            if (got < static_cast<int32_t>(kHeader)) {
                logPTP(bytes, static_cast<std::size_t>(got));
                return kStepMalformed;
            }
            h = readHeader(bytes);
            // A response or data container of another transaction (a late answer to one that
            // timed out, what one that failed left behind) is not ours, also when there were
            // too many.
            const bool another = h.transactionId != request.TransactionId || otherOperation(h);
            if (!another || (h.type != kResponseType && h.type != kDataType)) {
                break;
            }
            staleLeft = h.length;
        }
        // Another container, or the next part of the one skipped before sent as a transmission
        // of its own: skipped with it.
        logPTP(bytes, static_cast<std::size_t>(got));
        if (skipped == kMaxSkippedContainers) {
            return dropAfterFailure(kStepTooManyStrays, read.full(), deadline);
        }
        unsent = 0;
        skippedAny = true;
        const int rc =
            skipStale(read, staleLeft, from, own, room, deadline, unsent, haveRead, suspect);
        if (rc == kStepOwnData) {
            receivedLength = static_cast<int32_t>(std::min<uint64_t>(room.stored, INT32_MAX));
            return kStepOk;
        }
        if (rc == kStepOwnContainerAhead) {
            h = readHeader(read.bytes.data());
            break;
        }
        if (rc != kStepOk) {
            return rc;
        }
    }
    const uint8_t* bytes = read.bytes.data();
    const int32_t got = read.got;
    if (h.type == kResponseType) {
        // After skipped bytes an OK without data means ours went with them.
        if (skippedAny && h.code == kRcOk) {
            log(MdLog_Error, "getPTPData: OK without data after skipped bytes\n");
            return kStepUnexpectedType;
        }
        resp->ResponseCode = h.code;
        if (std::min<uint32_t>(h.length, static_cast<uint32_t>(got)) >= kHeader + 4) {
            resp->Params[0] = le32(bytes + kHeader);
        }
        return kStepResponseInstead;
    }
    if (h.type != kDataType) {
        return dropAfterFailure(kStepUnexpectedType, read.full(), deadline);
    }
    if (h.length < kHeader) {
        logPTP(bytes, static_cast<std::size_t>(got));
        return dropAfterFailure(kStepMalformed, read.full(), deadline);
    }
    OwnData data{room, h.length, h.length};
    const int rc = takeOwnData(
        data, bytes, got, fitOwnData(bytes, got, got, h.length, h.length, request.TransactionId));
    receivedLength = static_cast<int32_t>(std::min<uint64_t>(room.stored, INT32_MAX));
    return rc == kStepOwnData ? kStepOk : rc;
}

int PTPCamera::takeOwnData(OwnData& data, const uint8_t* bytes, int32_t got, OwnFit fit) {
    log(MdLog_Packet, "Get Data \n");
    const uint64_t taken = std::min<uint64_t>(static_cast<uint32_t>(got), data.left);
    data.take(bytes, taken);
    if (fit == OwnFit::Answered) {
        // Our container ended on whole packets without its zero-length packet and the response
        // ran on into the read: the response phase's first read.
        readAhead_.assign(bytes + taken, bytes + got);
    }
    if (data.left > 0) {
        const int rc = readRest(data.room, data.left);
        return rc == kStepOk ? kStepOwnData : rc;
    }
    return kStepOwnData;
}

int PTPCamera::skipStale(PhaseRead& read, uint64_t staleLeft, int32_t from, const Own& own,
                         ReadRoom& room, PhaseDeadline& deadline, uint64_t& unsent, bool& haveRead,
                         bool& suspect) {
    // The skipped container's truthful reading: its bytes still come, it ended exactly where a
    // read did, or the reads showed that it stopped short of its length or ran past it.
    enum class Stale { Open, Ended, Lied } stale = Stale::Open;
    // A data container of ours that the bytes read so far may hold. It is ours only once its
    // response comes at its exact end; while the truthful reading fits as well, the reads after
    // it tell which.
    std::optional<OwnData> pending;
    // Ours ended on a whole packet and no zero-length packet followed it.
    bool ownZeroLengthMissing = false;
    // The camera's transmission ended where the skipped container did (a short read, or a
    // zero-length packet where ours ended too): what follows begins a transmission of its own.
    bool transmissionEnded = false;
    auto forget = [&] {
        if (pending) {
            pending->forget();
            pending.reset();
        }
    };
    auto ambiguous = [&](bool full) {
        log(MdLog_Error,
            "getPTPData: skipped bytes hold what may be this transaction's container\n");
        forget();
        return dropAfterFailure(kStepAmbiguous, full, deadline);
    };
    // The read begins what comes after the skipped container.
    auto handBack = [&] {
        forget();
        haveRead = true;
        suspect = !transmissionEnded;
        unsent = stale == Stale::Lied ? staleLeft : 0;
        return kStepOk;
    };
    for (;;) {
        const uint8_t* bytes = read.bytes.data();
        const int32_t got = read.got;
        const auto ask = static_cast<int32_t>(read.bytes.size());
        bool truthful = stale == Stale::Open && fitsTruthful(got, ask, staleLeft);
        if (pending) {
            const OwnFit fit = ownZeroLengthMissing ? OwnFit::Refuted
                                                    : fitOwnData(bytes, got, ask, pending->left,
                                                                 pending->total, own.transactionId);
            const bool answered = fit == OwnFit::Answered;
            if (stale == Stale::Ended) {
                // After the skipped container comes a container; after ours what is left of it
                // or, at its exact end, our response. Our own data beginning the read is the
                // truthful reading: the other would need our data to hold its own header.
                const bool ourResponseNext = answered && pending->left == 0;
                if (fit == OwnFit::Refuted ||
                    (!ourResponseNext && beginsOwnData(bytes, got, ask, own))) {
                    return handBack();
                }
                if (!answered && beginsWholeContainer(bytes, got, ask, own.transactionId)) {
                    return ambiguous(read.full());
                }
                stale = Stale::Lied;
                staleLeft = 0;
            } else if (fit == OwnFit::Refuted) {
                forget();
                if (stale == Stale::Lied) {
                    return handBack();
                }
            } else if (answered && truthful) {
                return ambiguous(read.full());
            }
            if (pending && answered) {
                return takeOwnData(*pending, bytes, got, fit);
            }
            if (pending) {
                pending->take(bytes, static_cast<uint32_t>(got));
            }
        }
        // Where the skipped container stopped short without ending the transfer, the next one
        // goes on from a packet boundary: ours, or another one to skip in turn.
        int32_t base = 0;
        while (!pending && stale == Stale::Open) {
            const uint8_t* part = bytes + base;
            const int32_t partGot = got - base;
            const int32_t partAsk = ask - base;
            truthful = fitsTruthful(partGot, partAsk, staleLeft);
            const OwnCandidate c = ownCandidateIn(part, partGot, partAsk, from, own, !truthful);
            using Kind = OwnCandidate::Kind;
            if (c.kind == Kind::Another) {
                base += c.at;
                staleLeft = le32(bytes + base);
                from = kPacket;
                continue;
            }
            if ((c.kind == Kind::Response || c.kind == Kind::Failing) && !truthful) {
                read.dropFront(base + c.at);
                return kStepOwnContainerAhead;
            }
            const bool answered = c.kind == Kind::Data && c.fit == OwnFit::Answered;
            const bool failingToTheEnd = c.kind == Kind::Failing &&
                                         le32(part + c.at) == static_cast<uint32_t>(partGot - c.at);
            if (truthful && (c.kind == Kind::Response || answered || failingToTheEnd)) {
                return ambiguous(read.full());
            }
            if (c.kind == Kind::Data) {
                const Header h = readHeader(part + c.at);
                OwnData data{room, h.length, h.length};
                if (answered) {
                    return takeOwnData(data, part + c.at, partGot - c.at, c.fit);
                }
                pending.emplace(data);
                pending->take(part + c.at, static_cast<uint32_t>(partGot - c.at));
            }
            break;
        }
        from = 0;
        if (stale == Stale::Open) {
            staleLeft -= std::min<uint64_t>(static_cast<uint32_t>(got - base), staleLeft);
            // A read shorter than asked (a zero-length packet is one) ends the camera's
            // transmission: a container cut short ends there, and what comes next is a
            // container.
            if (!truthful) {
                stale = Stale::Lied;
            } else if (got < ask || staleLeft == 0) {
                stale = Stale::Ended;
                transmissionEnded = got < ask;
            }
        }
        if (!pending && stale != Stale::Open) {
            unsent = got < ask ? staleLeft : 0;
            suspect = stale == Stale::Lied;
            if (stale == Stale::Ended && got == ask) {
                // A truthful container that ends on a whole packet is followed by its zero-length
                // packet; anything else is more of its transmission.
                read.bytes.assign(kContainerBuffer, 0);
                const int rc = readOnce(read.bytes.data(), kContainerBuffer, read.got,
                                        {deadline.nextReadMs(), true, true});
                if (read.got == 0 && rc != 0) {
                    device_.clearHaltAll();
                    return kStepTransferFailed;
                }
                suspect = haveRead = read.got > 0;
            }
            return kStepOk;
        }
        if (deadline.expired()) {
            forget();
            return kStepTransferFailed;
        }
        const uint64_t want = stale == Stale::Open ? staleLeft
                              : pending->left > 0  ? pending->left
                                                   : kContainerBuffer;
        const auto next = static_cast<uint32_t>(
            std::min<uint64_t>((want + kPacket - 1) / kPacket * kPacket, kDrainChunk));
        // The skipped container ended on a whole packet while ours would go on: its zero-length
        // packet tells that it was truthful. Ours ended on a whole packet: its zero-length packet
        // is due before our response, and bytes in its place are more of the skipped one's.
        const bool staleProbe = stale == Stale::Ended && got == ask && pending->left > 0;
        const bool ownProbe = pending && pending->left == 0 && got == ask;
        read.bytes.assign(next, 0);
        int rc = readOnce(read.bytes.data(), next, read.got,
                          {deadline.nextReadMs(), staleProbe || ownProbe, true});
        if (staleProbe && read.got == 0 && rc == 0) {
            forget();
            unsent = 0;
            suspect = false;
            return kStepOk;
        }
        if (ownProbe && read.got == 0 && rc == 0) {
            transmissionEnded = stale == Stale::Ended;
            rc = readOnce(read.bytes.data(), next, read.got, {deadline.nextReadMs(), false, true});
        } else if (ownProbe) {
            ownZeroLengthMissing = true;
        }
        if ((rc != 0 && rc != kUsbStoreNotAvailable) || read.got == 0) {
            device_.clearHaltAll();
            forget();
            return kStepTransferFailed;
        }
    }
}

int PTPCamera::readRest(ReadRoom& room, uint64_t missing) {
    bool failedOnce = false;
    uint8_t tail[kPacket];
    std::vector<uint8_t> drain;
    while (missing > 0) {
        const uint64_t roomLeft = room.room - room.stored;
        uint8_t* target;
        uint32_t ask;
        bool direct = false;
        if (roomLeft >= kPacket && missing >= kPacket) {
            // Whole packets straight into ReadData.
            ask = static_cast<uint32_t>(std::min<uint64_t>({missing, roomLeft, kMaxTransfer}) /
                                        kPacket * kPacket);
            target = room.data + room.stored;
            direct = true;
        } else if (roomLeft > 0) {
            // The last packet goes through a buffer of its own, so that a device sending more
            // than it announced cannot write past ReadData.
            ask = kPacket;
            target = tail;
        } else {
            // Beyond the room of ReadData: read and dropped, so that the response can follow.
            ask = static_cast<uint32_t>(
                std::min<uint64_t>((missing + kPacket - 1) / kPacket * kPacket, kDrainChunk));
            drain.resize(ask);
            target = drain.data();
        }
        int32_t got = 0;
        const int rc = readOnce(target, ask, got);
        if (rc != 0 && rc != kUsbStoreNotAvailable) {
            device_.clearHaltAll();
            if (!failedOnce) {
                failedOnce = true;
                continue;
            }
            return kStepTransferFailed;
        }
        if (got <= 0) {
            return kStepTransferFailed;
        }
        // Twelve bytes that look like Store_Not_Available are the camera's only when the data
        // cannot have ended with them; otherwise they are image bytes.
        if (rc == kUsbStoreNotAvailable && static_cast<uint64_t>(got) < missing) {
            return kUsbStoreNotAvailable;
        }
        log(MdLog_Packet, "Get Data ++");
        const uint64_t useful = std::min<uint64_t>(static_cast<uint32_t>(got), missing);
        if (direct) {
            room.stored += useful;
        } else if (target == tail) {
            const uint64_t keep = std::min(useful, roomLeft);
            std::memcpy(room.data + room.stored, tail, static_cast<std::size_t>(keep));
            room.stored += keep;
        }
        missing -= useful;
    }
    return kStepOk;
}

int PTPCamera::dropRest(uint64_t& missing, PhaseDeadline& deadline) {
    std::vector<uint8_t> drain;
    while (missing > 0) {
        if (deadline.expired()) {
            return kStepTransferFailed;
        }
        const uint32_t ask =
            missing >= kQuietDrainChunk
                ? kQuietDrainChunk
                : static_cast<uint32_t>((missing + kPacket - 1) / kPacket * kPacket);
        drain.resize(ask);
        const UsbTransferWait wait{std::min(deadline.nextReadMs(), kDrainQuietMs), true, true};
        int32_t got = 0;
        const int rc = readOnce(drain.data(), ask, got, wait);
        if (rc != 0 && rc != kUsbStoreNotAvailable) {
            device_.clearHaltAll();
            return kStepTransferFailed;
        }
        missing -= std::min<uint64_t>(static_cast<uint32_t>(got), missing);
        // A read shorter than asked (a zero-length packet is one) is the end of the camera's
        // transmission.
        if (static_cast<uint32_t>(got) < ask) {
            return kStepOk;
        }
    }
    return kStepOk;
}

int PTPCamera::dropAfterFailure(int step, bool lastReadFull, PhaseDeadline& deadline) {
    // A read that filled its buffer may have ended inside a transmission of the camera's, whose
    // rest is then still due. Left there, the next transaction would read it as containers and
    // fail on it, read after read; dropped, only whole containers stay behind, which the next
    // one skips. The drain is a courtesy: it stops where the transmission ends or the camera
    // goes quiet, and neither costs the session. A read that ended short leaves nothing to drop.
    if (lastReadFull) {
        uint64_t rest = kWholeTransmission;
        dropRest(rest, deadline);
    }
    return step;
}

int PTPCamera::getPTPResponse(const tagPTPVendorDataIn& request, tagPTPVendorDataOut& response) {
    uint8_t buffer[kContainerBuffer] = {};
    uint16_t lastCode = 0;
    PhaseDeadline deadline;
    int32_t got = 0;
    // What a data container skipped here has still due beyond the reads so far, and whether
    // the last read skipped filled the buffer: its transmission may go on past that length.
    uint64_t staleLeft = 0;
    bool midTransmission = false;
    for (int read = 0; read <= kMaxSkippedContainers; ++read) {
        log(MdLog_Packet, "getPTPResponse\n");
        got = takeReadAhead(buffer);
        if (got == 0) {
            // After skipped bytes a camera that goes quiet may be one that never answers this
            // transaction: the phase fails, the device is not taken as lost.
            // A skipped container that ended with a full read is followed by its zero-length
            // packet when nothing of its transmission is left.
            const bool probe = midTransmission && staleLeft == 0;
            int rc =
                readOnce(buffer, kContainerBuffer, got, {deadline.nextReadMs(), probe, read > 0});
            if (probe && got == 0 && rc == 0) {
                midTransmission = false;
                rc = readOnce(buffer, kContainerBuffer, got, {deadline.nextReadMs(), false, true});
            }
            if (got == 0 && rc != 0) {
                readOnce(buffer, kContainerBuffer, got, {deadline.nextReadMs(), false, read > 0});
            }
        }
        if (got == 0) {
            device_.clearHaltAll();
            logPTP(buffer, kHeader);
            response.ResponseCode = lastCode;
            return lastCode == kRcSessionAlreadyOpen ? MdError_SessionAlreadyOpen
                                                     : MdError_TransactionFailed;
        }
        if (got < static_cast<int32_t>(kHeader)) {
            logPTP(buffer, static_cast<std::size_t>(got));
            staleLeft -= std::min<uint64_t>(static_cast<uint32_t>(got), staleLeft);
            midTransmission = false;
            continue;  // a fragment, not a container
        }
        // What is no response may be a transmission of whole packets left without its zero-length
        // packet; a response of ours then goes on from a later packet of the read, where it ends
        // the read. Inside a data container skipped here (sent whole or in parts) a read goes on
        // with its bytes, also where they begin like a response of ours, unless one ends the
        // read; nowhere is one ours where the skipped container ends exactly with it too.
        int32_t at = 0;
        const Header first = readHeader(buffer);
        const bool another = first.transactionId != request.TransactionId &&
                             (first.type == kDataType || first.type == kResponseType);
        // Where the skipped container's transmission goes on, another's header is its bytes too.
        const bool inside = staleLeft > 0 && (midTransmission || !another);
        // After skipped bytes a response of ours at a read's start is one only as it travels:
        // the whole read.
        const bool ownFirst =
            first.type == kResponseType && first.transactionId == request.TransactionId &&
            ((!inside && read == 0) || isOwnResponse(buffer, got, request.TransactionId));
        if (ownFirst && (inside ? fitsTruthful(got, kContainerBuffer, staleLeft)
                                : midTransmission && staleLeft == 0)) {
            return ambiguousResponse(response, lastCode);
        }
        if (!ownFirst) {
            const uint64_t due = inside                               ? staleLeft
                                 : another || first.type == kDataType ? first.length
                                                                      : 0;
            if (const int32_t own = ownResponseAt(buffer, got, request.TransactionId, kPacket);
                own < got) {
                // Inside a skipped container, or where its transmission may go on past its
                // length, what looks like ours cannot be told from its bytes.
                if (due > 0 || midTransmission) {
                    return ambiguousResponse(response, lastCode);
                }
                at = own;
            }
            // A read that ends short may end a transmission of part of it only.
            staleLeft = due - std::min<uint64_t>(static_cast<uint32_t>(got), due);
            midTransmission = got == static_cast<int32_t>(kContainerBuffer);
            if (at == 0) {
                lastCode = first.code;
                logPTP(buffer, static_cast<std::size_t>(got));
                continue;
            }
        } else {
            staleLeft = 0;
        }
        const Header h = readHeader(buffer + at);
        lastCode = h.code;
        logPTP(buffer + at, static_cast<std::size_t>(got - at));
        if (h.type != kResponseType || h.code == kRcSkip) {
            // Data left over from the data phase, a data container in place of the response,
            // or a container the camera marks as one to skip: read on.
            continue;
        }
        if (h.transactionId != request.TransactionId) {
            continue;  // another transaction's answer
        }
        if (static_cast<uint32_t>(got - at) > h.length) {
            // A response ends its transmission: bytes that go on past its length only begin
            // like one (what a container that carried more than it announced left).
            continue;
        }
        response.ResponseCode = h.code;
        copyParams(buffer + at, h, got - at, response);
        if (h.code == kRcOk) {
            return 0;
        }
        return h.code == kRcSessionAlreadyOpen ? MdError_SessionAlreadyOpen
                                               : MdError_TransactionFailed;
    }
    response.ResponseCode = lastCode;
    return dropAfterFailure(MdError_TransactionFailed,
                            got == static_cast<int32_t>(kContainerBuffer), deadline);
}

int PTPCamera::ambiguousResponse(tagPTPVendorDataOut& response, uint16_t lastCode) {
    log(MdLog_Error,
        "getPTPResponse: skipped bytes end with what may be this transaction's response\n");
    response.ResponseCode = lastCode;
    return MdError_TransactionFailed;
}

int32_t PTPCamera::takeReadAhead(uint8_t* buffer) {
    const auto n = static_cast<int32_t>(readAhead_.size());
    if (n > 0) {
        std::memcpy(buffer, readAhead_.data(), readAhead_.size());
        readAhead_.clear();
    }
    return n;
}
