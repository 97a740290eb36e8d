/*
 * Assembles the reply to one transaction as a state machine over Header, DataId, DataPayload and
 * Body. A header of a known type and valid length leads either to DataId, where the 4-byte
 * transaction id is read behind it, or to Body, read whole into scratch_ and handled by
 * finishBody(). Start Data allocates data_ to the announced total, Data packets of this
 * transaction write straight into it, and the matching Operation Response ends the transaction
 * through finish(), after which takeData() hands data_ over.
 */
#include "ptp_ip/PtpIpResponseAssembler.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ptp_ip/PtpIpResult.h"

namespace ptpip {

namespace {

// A large data phase fills fresh memory page by page; huge pages make that many times fewer
// faults. Advice only: the buffer stays an ordinary malloc'd one.
void adviseHugePages(uint8_t* data, uint64_t size) {
    constexpr uint64_t kWorthIt = 4u << 20;
    constexpr uintptr_t kPage = 4096;
    if (size < kWorthIt)
        return;
    // Rounds the start up and the end down to 4096, so only whole pages inside the buffer are
    // advised; data at 0x1000010 with 8 MiB gives 0x1001000 to 0x1800000.
    uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kPage - 1);
    if (end > begin)
        (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

ResponseAssembler::ResponseAssembler(uint32_t transactionId, uint8_t* scratch,
                                     uint64_t maxDataPhase)
    : id_(transactionId), scratch_(scratch), maxDataPhase_(maxDataPhase) {}

ResponseAssembler::~ResponseAssembler() {
    std::free(data_);
}

ResponseAssembler::Span ResponseAssembler::readSpan() {
    switch (state_) {
        case State::Header:
            return {head_ + headFill_, kHeaderSize - headFill_};
        case State::DataId:
            // The 4 id bytes land at head_[8..11], behind the header already held there.
            return {head_ + headFill_, 12 - headFill_};
        case State::DataPayload:
            if (payloadOurs_)
                return {data_ + received_, size_t(payloadLeft_)};
            // Payload of another transaction is read into scratch_ and overwritten on the next
            // read, in pieces of at most kMaxControlPacket.
            return {scratch_, size_t(std::min<uint64_t>(payloadLeft_, kMaxControlPacket))};
        case State::Body:
            return {scratch_ + bodyFill_, bodySize_ - bodyFill_};
    }
    return {nullptr, 0};
}

void ResponseAssembler::finish(int result) {
    finished_ = true;
    result_ = result;
}

bool ResponseAssembler::consume(size_t n) {
    // The note describes only this call, so it is reset before every step.
    note_ = AssemblyNote::None;
    switch (state_) {
        case State::Header:
            headFill_ += n;
            if (headFill_ == kHeaderSize)
                startPacket();
            break;
        case State::DataId:
            headFill_ += n;
            if (headFill_ < 12)
                break;
            headFill_ = 0;
            // minimumPacketLength(kData) is 12, so this cannot underflow; a 12-byte Data packet
            // has an empty payload and goes straight back to Header.
            payloadLeft_ = header_.length - 12u;
            payloadOurs_ = readLe32(head_ + 8) == id_;
            // received_ never exceeds announced_, so the difference is the room left in data_;
            // with 100 announced and 90 received, a 20-byte payload is refused.
            if (payloadOurs_ && payloadLeft_ > announced_ - received_) {
                // Refused before a byte of it is read: more than the Start Data announced.
                note_ = AssemblyNote::Data;
                finish(kDataPhaseError);
                break;
            }
            note_ = payloadOurs_ ? AssemblyNote::Data : AssemblyNote::Skipped;
            state_ = payloadLeft_ ? State::DataPayload : State::Header;
            break;
        case State::DataPayload:
            if (payloadOurs_)
                received_ += n;
            payloadLeft_ -= n;
            if (payloadLeft_ == 0)
                state_ = State::Header;
            break;
        case State::Body:
            bodyFill_ += n;
            if (bodyFill_ == bodySize_)
                finishBody();
            break;
    }
    return finished_;
}

void ResponseAssembler::startPacket() {
    headFill_ = 0;
    header_ = readHeader(head_);
    if (!isKnownPacketType(header_.type)) {
        // Nothing can be trusted about its length: drop the header and read the next one.
        note_ = AssemblyNote::HeaderDropped;
        return;
    }
    if (header_.length < minimumPacketLength(header_.type)) {
        finish(kDataPhaseError);
        return;
    }
    if (header_.type == kData) {
        headFill_ = kHeaderSize;  // the id goes behind the header
        state_ = State::DataId;
        return;
    }
    // Data was handled above, so this cap applies only to control packets, whose bodies must fit
    // in scratch_.
    if (header_.length > kMaxControlPacket) {
        finish(kDataPhaseError);
        return;
    }
    bodySize_ = header_.length - kHeaderSize;
    bodyFill_ = 0;
    if (bodySize_ == 0) {
        finishBody();
        return;
    }
    state_ = State::Body;
}

void ResponseAssembler::finishBody() {
    state_ = State::Header;
    const uint8_t* b = scratch_;  // the body, after the header
    switch (header_.type) {
        case kStartData: {
            // A Start Data of another transaction falls through to Skipped.
            if (readLe32(b) != id_)
                break;
            uint64_t total = readLe64(b + 4);
            note_ = AssemblyNote::StartData;
            if (total > maxDataPhase_) {
                finish(kDataPhaseError);
                return;
            }
            // A second Start Data replaces the first: earlier data is freed and counting starts
            // again.
            std::free(data_);
            data_ = nullptr;
            dataSize_ = 0;
            received_ = 0;
            announced_ = total;
            if (total > 0) {
                data_ = static_cast<uint8_t*>(std::malloc(size_t(total)));
                if (!data_) {
                    announced_ = 0;
                    finish(kDataPhaseError);
                    return;
                }
                dataSize_ = total;
                adviseHugePages(data_, total);
            }
            return;
        }
        case kEndData:
            if (readLe32(b) != id_)
                break;
            note_ = AssemblyNote::EndData;
            return;
        case kOperationResponse: {
            // Operation Response body: code at 0, transaction id at 2, parameters from 6, which is
            // offset 14 of the packet.
            if (readLe32(b + 2) != id_)
                break;
            note_ = AssemblyNote::Response;
            hasResponseCode_ = true;
            uint16_t code = readLe16(b);
            // A data phase that received fewer bytes than Start Data announced ends the
            // transaction with -2 as both result and response code.
            if (announced_ != received_) {
                lastResponseCode_ = kDataPhaseError;
                finish(kDataPhaseError);
                return;
            }
            lastResponseCode_ = code;
            // Parameters are kept only for an OK answer without a data phase; otherwise takeData
            // returns the data phase.
            if (code == kResponseOk && received_ == 0) {
                uint64_t paramBytes = header_.length - 14u;
                if (paramBytes > 0) {
                    std::free(data_);
                    data_ = static_cast<uint8_t*>(std::malloc(size_t(paramBytes)));
                    if (!data_) {
                        finish(kDataPhaseError);
                        return;
                    }
                    std::memcpy(data_, b + 6, size_t(paramBytes));
                    paramLength_ = paramBytes;
                }
            }
            finish(resultOfResponse(code));
            return;
        }
        default:
            break;
    }
    note_ = AssemblyNote::Skipped;
}

uint8_t* ResponseAssembler::takeData(uint64_t& length) {
    // Ownership of data_ passes to the caller and data_ is cleared, so the destructor's free does
    // not release it.
    length = paramLength_ ? paramLength_ : received_;
    uint8_t* d = data_;
    data_ = nullptr;
    return d;
}

}  // namespace ptpip
