/*
 * Simulates the camera's side of PTP over USB: bulk-OUT transfers arrive through receiveOut, get
 * parsed as command or data containers, and are run on the camera model, with replies queued on
 * the bulk-IN pipe and events on the interrupt pipe. A command whose operation expects host data
 * is parked in pendingWrite_, and later transfers feed takeData until the announced length is
 * reached. The fault the model returns for the operation code is carried through each phase.
 * Stall, silence and unplug at the command or data-out phase act on the OUT side; later phases are
 * played onto bulk-IN by playFault.
 */
#include "testpeers/fake_libusb/ptp_usb_function.h"

#include <algorithm>

namespace tamor::fakeusb {

namespace {

using camsim::FaultKind;
using camsim::Phase;
using camsim::SharedBytes;

// Container type codes; every container starts with a 12-byte header of length (u32), type (u16),
// code (u16) and transaction id (u32).
constexpr uint16_t kCommand = 1, kData = 2, kResponse = 3, kEvent = 4;
constexpr std::size_t kHeader = 12;
// Largest data phase the camera takes from the host.
constexpr uint32_t kMaxDataOut = 256u << 20;

uint32_t le32(const uint8_t* p) {
    // The top byte is widened to uint32_t before shifting by 24 so the shift cannot land in the
    // sign bit of a promoted int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Writes the header fields in the order le16/le32 decode them: length at 0, type at 4, code at 6,
// transaction id at 8.
camsim::Bytes header(uint32_t length, uint16_t type, uint16_t code, uint32_t transactionId) {
    camsim::LeWriter w;
    w.u32(length).u16(type).u16(code).u32(transactionId);
    return w.take();
}

}  // namespace

PtpUsbFunction::PtpUsbFunction(std::shared_ptr<camsim::CameraModel> model)
    : model_(std::move(model)) {}

// Clears both IN queues and any half-received data phase, so nothing queued earlier is delivered
// after unplug; the OUT halt and silence flags are left as they are.
void PtpUsbFunction::unplug() {
    model_->unplug();
    bulkIn_.clear();
    interruptIn_.clear();
    pendingWrite_.reset();
}

// The checks run in this order: an unplugged device reports NoDevice even when halted, and a halt
// wins over silence. Pending leaves the bytes unconsumed.
PtpUsbFunction::OutOutcome PtpUsbFunction::receiveOut(const uint8_t* data, std::size_t length) {
    if (!plugged()) {
        return OutOutcome::NoDevice;
    }
    if (outHalted_) {
        return OutOutcome::Stall;
    }
    if (outSilent_ || model_->silent()) {
        return OutOutcome::Pending;
    }
    return pendingWrite_ ? takeData(data, length) : takeCommand(data, length);
}

PtpUsbFunction::OutOutcome PtpUsbFunction::takeCommand(const uint8_t* data, std::size_t length) {
    // Short transfers and non-command containers are accepted and dropped.
    if (length < kHeader || le16(data + 4) != kCommand) {
        return OutOutcome::Accepted;  // not a command: the camera ignores it
    }
    camsim::Operation op;
    op.code = le16(data + 6);
    op.transactionId = le32(data + 8);
    // The announced length is clamped to the bytes actually received, and only whole 4-byte words
    // after the header become parameters, up to kMaxParams; e.g. announced 20 with 24 bytes
    // received yields 2 parameters.
    const std::size_t announced = std::min<std::size_t>(le32(data), length);
    for (std::size_t at = kHeader; at + 4 <= announced && op.params.size() < camsim::kMaxParams;
         at += 4) {
        op.params.push_back(le32(data + at));
    }
    const camsim::Fault fault = model_->takeFault(op.code);
    if (fault.phase == Phase::Command) {
        switch (fault.kind) {
            case FaultKind::Stall:
                outHalted_ = true;
                return OutOutcome::Stall;
            case FaultKind::Silence:
                outSilent_ = true;
                return OutOutcome::Pending;
            case FaultKind::Unplug:
                unplug();
                return OutOutcome::NoDevice;
            default:
                break;
        }
    }
    // Operations that take host data are not run yet; the next OUT transfer goes to takeData.
    if (camsim::CameraModel::expectsDataOut(op.code)) {
        pendingWrite_ = PendingWrite{std::move(op), fault, 0, false};
        return OutOutcome::Accepted;
    }
    answer(std::move(op), fault);
    return OutOutcome::Accepted;
}

PtpUsbFunction::OutOutcome PtpUsbFunction::takeData(const uint8_t* data, std::size_t length) {
    PendingWrite& w = *pendingWrite_;
    // Data-out faults apply only on the first transfer after the command. Silence keeps the
    // pending write unstarted, so a later offer replays the same check.
    if (!w.started) {
        if (w.fault.phase == Phase::DataOut) {
            switch (w.fault.kind) {
                case FaultKind::Stall:
                    outHalted_ = true;
                    pendingWrite_.reset();
                    return OutOutcome::Stall;
                case FaultKind::Silence:
                    outSilent_ = true;
                    return OutOutcome::Pending;
                case FaultKind::Unplug:
                    unplug();
                    return OutOutcome::NoDevice;
                default:
                    break;
            }
        }
        // If the next transfer is not a data container, the parked operation runs with no data,
        // and a command container is then parsed as a new command.
        if (length < kHeader || le16(data + 4) != kData) {
            // No data phase after all (or a new command): run the operation without data.
            camsim::Operation op = std::move(w.op);
            const camsim::Fault fault = w.fault;
            pendingWrite_.reset();
            answer(std::move(op), fault);
            return length >= kHeader && le16(data + 4) == kCommand ? takeCommand(data, length)
                                                                   : OutOutcome::Accepted;
        }
        // Clamping to at least kHeader keeps the subtractions below from underflowing; an
        // announced length of 4 gives expected 12, so the operation runs at once with empty data.
        w.expected = std::max<uint32_t>(le32(data), kHeader);
        w.started = true;
        w.op.hasDataOut = true;
        w.op.dataOut.reserve(std::min(w.expected, kMaxDataOut) - kHeader);
        data += kHeader;
        length -= kHeader;
    }
    // Bytes beyond the announced length or the kMaxDataOut cap are dropped. E.g. expected 1000 and
    // two 512-byte transfers: 500 payload bytes from the first, then room is 500 and 500 of 512
    // are kept, and the total of 1012 completes the operation.
    const std::size_t room = std::min(w.expected, kMaxDataOut) - kHeader - w.op.dataOut.size();
    w.op.dataOut.insert(w.op.dataOut.end(), data, data + std::min(length, room));
    if (w.op.dataOut.size() + kHeader >= std::min(w.expected, kMaxDataOut)) {
        camsim::Operation op = std::move(w.op);
        const camsim::Fault fault = w.fault;
        pendingWrite_.reset();
        answer(std::move(op), fault);
    }
    return OutOutcome::Accepted;
}

// Returns true when the transaction goes on to its next phase; a fault of another phase is a
// no-op.
bool PtpUsbFunction::playFault(const camsim::Fault& fault, Phase phase, uint32_t transactionId) {
    if (fault.phase != phase) {
        return true;
    }
    switch (fault.kind) {
        case FaultKind::Stall:
            // A stall is queued but the transaction goes on; answer then skips the data container
            // and still sends the response.
            bulkIn_.pushStall();
            return true;
        case FaultKind::Silence:
            bulkIn_.pushSilence();
            return false;
        case FaultKind::Unanswered:
            return false;
        case FaultKind::Unplug:
            bulkIn_.pushUnplug();
            return false;
        case FaultKind::ZeroLengthPackets:
            for (uint64_t i = 0; i < fault.amount; ++i) {
                bulkIn_.pushData({});
            }
            return true;
        case FaultKind::StaleResponse:
            // At least one response is queued, even when amount is 0, carrying the previous
            // transaction id and an OK code.
            for (uint64_t i = 0; i < std::max<uint64_t>(fault.amount, 1); ++i) {
                bulkIn_.pushStray(
                    SharedBytes(header(kHeader, kResponse, camsim::rc::OK, transactionId - 1)), 0);
            }
            return true;
        case FaultKind::StrayTrickle:
            for (uint64_t i = 0; i < fault.amount; ++i) {
                bulkIn_.pushStray(
                    SharedBytes(header(kHeader, kResponse, camsim::rc::OK, transactionId - 1)),
                    std::max<uint64_t>(fault.intervalMs, 1));
            }
            return true;
        case FaultKind::DataBeforeResponse:
            // Only a 12-byte data header is queued, with no payload.
            bulkIn_.pushData({SharedBytes(header(kHeader, kData, camsim::rc::OK, transactionId))});
            return true;
        default:
            return true;
    }
}

void PtpUsbFunction::answer(camsim::Operation op, const camsim::Fault& fault) {
    // The id and code are copied before op is moved into the model.
    const uint32_t tid = op.transactionId;
    const uint16_t code = op.code;
    std::optional<camsim::Answer> a = model_->execute(std::move(op));
    if (!a) {
        return;  // the camera says nothing
    }
    if (a->hasDataIn) {
        if (!playFault(fault, Phase::DataIn, tid)) {
            return;
        }
        const bool stalled = fault.phase == Phase::DataIn && fault.kind == FaultKind::Stall;
        if (!stalled) {
            SharedBytes payload = a->dataIn;
            const uint64_t announced =
                fault.kind == FaultKind::UndersizedLength ? kHeader - 4 : kHeader + payload.size();
            std::vector<SharedBytes> segments{
                SharedBytes(header(static_cast<uint32_t>(std::min<uint64_t>(announced, UINT32_MAX)),
                                   kData, code, tid))};
            if (fault.kind == FaultKind::ShortData) {
                // The header already announced the full payload, so the container comes up short
                // of its own length.
                payload = payload.slice(0, fault.amount);
            }
            segments.push_back(payload);
            if (fault.kind == FaultKind::SurplusData) {
                // The filler bytes go after the payload and are not counted in the announced
                // length.
                segments.push_back(SharedBytes(camsim::Bytes(fault.amount, 0xEE)));
            }
            bulkIn_.pushData(std::move(segments));
        }
    }
    if (!playFault(fault, Phase::Response, tid)) {
        return;
    }
    // The response is queued after any data container, so the host reads data first.
    pushResponse(a->responseCode, tid, a->params);
}

void PtpUsbFunction::pushResponse(uint16_t code, uint32_t transactionId,
                                  const std::vector<uint32_t>& params) {
    // The response length is 12 plus 4 per parameter, capped at kMaxParams; e.g. 2 parameters give
    // 20 bytes.
    const std::size_t n = std::min(params.size(), camsim::kMaxParams);
    camsim::Bytes c =
        header(static_cast<uint32_t>(kHeader + 4 * n), kResponse, code, transactionId);
    camsim::LeWriter w;
    for (std::size_t i = 0; i < n; ++i) {
        w.u32(params[i]);
    }
    camsim::Bytes p = w.take();
    c.insert(c.end(), p.begin(), p.end());
    bulkIn_.pushData({SharedBytes(std::move(c))});
}

void PtpUsbFunction::pollEvents() {
    // Drains every queued event, each as one container with at most 3 parameters.
    while (auto e = model_->takeEvent()) {
        const std::size_t n = std::min<std::size_t>(e->params.size(), 3);
        camsim::Bytes c =
            header(static_cast<uint32_t>(kHeader + 4 * n), kEvent, e->code, e->transactionId);
        camsim::LeWriter w;
        for (std::size_t i = 0; i < n; ++i) {
            w.u32(e->params[i]);
        }
        camsim::Bytes p = w.take();
        c.insert(c.end(), p.begin(), p.end());
        interruptIn_.pushData({SharedBytes(std::move(c))});
    }
}

}  // namespace tamor::fakeusb
