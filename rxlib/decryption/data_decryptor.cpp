/*
 * Decrypts the stream packets of one kind on one or more workers, each with its own
 * PacketDecryption context and failure counter. start prepares every worker's context on that
 * worker's thread, request queues a packet on the chosen worker, and stop releases each context
 * behind the packets already queued. doDecrypt decrypts, logs failures, reports authentication and
 * cipher failures to the receiver information, and hands the result to the completion. With more
 * than one worker, results go through a ReorderSequencer under the ticket drawn at request time
 * rather than straight to the completion.
 */
#include "rxlib/decryption/data_decryptor.h"

#include "rxlib/data/stream_kind.h"
#include "rxlib/formatter/number_formatter.h"
#include "rxlib/logging/logger.h"
#include "rxlib/report/rx_information.h"
#include "rxlib/trace/trace.h"
#include "rxlib/utils/worker_utils.h"
#include "streamrecv_pf/pf_result_codes.h"

namespace tamor {

namespace {

// Each byte's text comes from g_hex2 behind "0x", so two bytes give "[0x.., 0x..]"; an empty span
// gives "[]".
std::string byteList(std::span<const uint8_t> bytes) {
    std::string text = "[";
    for (size_t i = 0; i < bytes.size(); ++i) {
        text += i == 0 ? "0x" : ", 0x";
        text += NumberFormatter::g_hex2[bytes[i]];
    }
    return text + "]";
}

}  // namespace

// The stage name is "DD" plus the kind's letter, e.g. "DDv" for video; worker trace ids count from
// 1.
DataDecryptor::DataDecryptor(int32_t slot, IRxInformation& rxInfo, int32_t kind,
                             int32_t workerCount, Completion completion)
    : StageShell("DataDecryptor", std::string("DD") + traitsOf(kind).letter,
                 Trace::ClassId::DataDecryptor, slot, kind, workerCount),
      rxInfo_(rxInfo),
      callback_(std::move(completion)) {
    for (int32_t i = 0; i < workerCount; ++i) {
        auto data = std::make_unique<WorkerData>();
        data->traceId = Trace::getTraceId(Trace::ClassId::DataDecryptor, slot, kind, i + 1);
        data->worker = allWorkers_[i];
        workers_.push_back(std::move(data));
    }
    // One worker completes packets in the order it decrypts them, so only several workers need the
    // sequencer.
    if (workers_.size() > 1) {
        sequencer_ = std::make_unique<ReorderSequencer>(
            [this](int32_t result, const PacketDataInfo& packet) { callback_(result, packet); });
    }
    // Called only after workers_ is filled, since requests index into it.
    workersReady();
}

DataDecryptor::~DataDecryptor() {
    if (!isDestroyed()) {
        destroy();
    }
}

// On the first worker that fails to prepare, the workers already prepared are stopped again and
// its code is returned without marking the stage started.
int32_t DataDecryptor::start(int32_t id, std::span<const uint8_t> secretKey,
                             std::span<const uint8_t> authKey, std::span<const uint8_t> iv,
                             std::shared_ptr<ITamorDebugCallback> debugCallback) {
    starting(id, std::move(debugCallback));
    logger_.i("DataDecryptor starting...");
    // Keys are never written anywhere: their lengths only.
    logger_.d([&] {
        // Lengths are logged in bits: a 16-byte key shows as "128bit", a span with null data as
        // "0bit null".
        const bool none = secretKey.data() == nullptr;
        return "  secretKey=" + std::to_string(none ? 0 : secretKey.size() * 8) + "bit" +
               (none ? " null" : "");
    });
    logger_.d([&] { return "  iv=" + (iv.data() == nullptr ? "null" : byteList(iv)); });
    for (size_t i = 0; i < workers_.size(); ++i) {
        const int32_t r = startWorker(*workers_[i], id, secretKey, authKey, iv);
        if (r != 0) {
            for (size_t j = 0; j < i; ++j) {
                stopWorker(*workers_[j]);
            }
            return r;
        }
    }
    started(id, "DataDecryptor started");
    return 0;
}

int32_t DataDecryptor::startWorker(WorkerData& data, int32_t id, std::span<const uint8_t> secretKey,
                                   std::span<const uint8_t> authKey, std::span<const uint8_t> iv) {
    std::optional<std::string> message;
    // Preparation and the failure counter reset run on the worker's own thread, the same one that
    // later decrypts with that context, so each start begins a fresh failure count.
    const int32_t r = WorkerUtils::runOnWorker(*data.worker, [&] {
        data.failures.reset();
        return data.decryption.prepare(secretKey, authKey, iv, &message);
    });
    if (r == 0) {
        Trace::onStartReceive(data.traceId, id);
    } else if (message) {
        // A platform message is logged only when prepare set one; an empty one is replaced by a
        // generic text.
        logger_.w(message->empty() ? std::string("pf_crypto_prepare failed.") : *message);
    }
    return r;
}

void DataDecryptor::stopWorker(WorkerData& data) {
    // Runs behind every packet posted before, so no decryption can still use the context.
    WorkerUtils::runOnWorker(*data.worker, [&data] { data.decryption.release(); });
    Trace::onStopReceive(data.traceId);
}

int32_t DataDecryptor::stop() {
    // A stage that was never started, or is already stopped, has nothing to release.
    if (startedId_ == -1) {
        return 0;
    }
    // Every deposit, and the deliveries it made, runs inside a decryption job: once each worker
    // has passed its barrier, every packet requested before has been through the completion.
    for (const auto& data : workers_) {
        stopWorker(*data);
    }
    stopped();
    return 0;
}

int32_t DataDecryptor::destroy() {
    endWorkers();
    return destroyed(0);
}

void DataDecryptor::request(const PacketDataInfo& packet) {
    // With no workers, requests are dropped.
    if (workers_.empty()) {
        return;
    }
    // Every request draws a distinct ticket before it is queued, which the sequencer uses to place
    // its result.
    const uint64_t ticket = next_.fetch_add(1, std::memory_order_relaxed);
    WorkerData& data = pickWorker();
    // Counted before the hand-off so that pickWorker for the next packet already sees this one as
    // queued.
    data.queued.fetch_add(1, std::memory_order_relaxed);
    // A worker with queued packets is woken before SPREAD_BACKLOG: the spread never leaves
    // packets asleep on a worker that no later packet goes to.
    wakeGate_.handOff(
        *data.worker, packet.mayEndFrame, packet.receiveTime, [this, &data, packet, ticket] {
            data.queued.fetch_sub(1, std::memory_order_relaxed);
            PacketDataInfo p = packet;  // the decryption shrinks the window by the tag
            doDecrypt(p, data, ticket);
        });
}

// Stays on the current worker until SPREAD_BACKLOG packets wait on it, then moves one step round
// the workers (with two, from 1 to 0); it moves only one step even if that worker is full too.
DataDecryptor::WorkerData& DataDecryptor::pickWorker() noexcept {
    uint32_t w = current_.load(std::memory_order_relaxed);
    if (workers_.size() > 1 &&
        workers_[w]->queued.load(std::memory_order_relaxed) >= SPREAD_BACKLOG) {
        w = static_cast<uint32_t>((w + 1) % workers_.size());
        current_.store(w, std::memory_order_relaxed);
    }
    return *workers_[w];
}

void DataDecryptor::doDecrypt(PacketDataInfo& packet, WorkerData& data, uint64_t ticket) {
    Trace::recordNow(data.traceId, Trace::DD_DO_DECRYPT_START, packet.packetIndex);
    const PacketDecryption::Outcome outcome = data.decryption.decrypt(packet);
    // Out-of-frame packets complete with their code but are not reported as authentication or
    // decryption failures.
    if (outcome.failure == PacketDecryption::Failure::OutOfFrame) {
        logFailure(outcome, packet, data);
        Trace::recordNow(data.traceId, Trace::DD_DO_DECRYPT_END_SEQ_NO_ERROR, packet.seqNum.full());
        complete(outcome.code, packet, ticket);
        return;
    }
    if (outcome.code != 0) {
        logFailure(outcome, packet, data);
        // Tag mismatch and missing authentication count as authentication failures, a cipher
        // failure as a decryption failure; other nonzero codes are only logged.
        if (outcome.code == PF_CRYPTO_TAG_MISMATCH || outcome.code == PF_CRYPTO_AUTH_UNAVAILABLE) {
            rxInfo_.notifyAuthFailed(kind_);
        } else if (outcome.code == PF_CRYPTO_CIPHER_FAILED) {
            rxInfo_.notifyDecryptFailed(kind_);
        }
    }
    Trace::recordNow(data.traceId, Trace::DD_DO_DECRYPT_END, outcome.code, 0);
    complete(outcome.code, packet, ticket);
}

void DataDecryptor::complete(int32_t result, PacketDataInfo& packet, uint64_t ticket) {
    if (sequencer_) {
        sequencer_->deposit(ticket, result, std::move(packet));
    } else {
        callback_(result, packet);
    }
}

// Failures can repeat for every packet (a wrong key, an attacker): logged at the 1st, 10th,
// 100th ... one of each worker; the lines of the receiver's own checks carry the count.
void DataDecryptor::logFailure(const PacketDecryption::Outcome& outcome,
                               const PacketDataInfo& packet, WorkerData& data) {
    // count() is asked first, so the failure counter advances even while warnings are disabled.
    if (!data.failures.count() || !logger_.isEnabled(kLogWarn)) {
        return;
    }
    const TamorHeader& h = *packet.header;
    const std::string count = " (failure " + std::to_string(data.failures.total()) + ")";
    switch (outcome.failure) {
        case PacketDecryption::Failure::OutOfFrame:
            logger_.w("Invalid sequenceNumber. seqNum=" + std::to_string(packet.seqNum.full()) +
                      " seqNumBase=" + std::to_string(h.seqNumBase.full()) +
                      " totalMs=" + std::to_string(h.tms));
            break;
        case PacketDecryption::Failure::AuthNotAsked:
            logger_.w("Packet without authentication refused. seqNum=" +
                      std::to_string(packet.seqNum.full()) + count);
            break;
        case PacketDecryption::Failure::ShorterThanTag:
            logger_.w("Packet shorter than its authentication tag. seqNum=" +
                      std::to_string(packet.seqNum.full()) +
                      " size=" + std::to_string(packet.size) + count);
            break;
        case PacketDecryption::Failure::BadWindow:
            logger_.w("Packet window outside its buffer. seqNum=" +
                      std::to_string(packet.seqNum.full()) + count);
            break;
        case PacketDecryption::Failure::Platform:
            // Platform failures log the context's last message, an empty line when it kept none.
            logger_.w(data.decryption.lastErrorMessage().value_or(""));
            break;
        case PacketDecryption::Failure::None:
            break;
    }
}

// A replaceable global that builds each decryptor; by default it builds a plain DataDecryptor.
DataDecryptorFactory dataDecryptorFactory = defaultDataDecryptorFactory;

std::unique_ptr<DataDecryptor> defaultDataDecryptorFactory(int32_t slot, IRxInformation& rxInfo,
                                                           int32_t kind, int32_t workerCount,
                                                           DataDecryptor::Completion completion) {
    return std::make_unique<DataDecryptor>(slot, rxInfo, kind, workerCount, std::move(completion));
}

}  // namespace tamor
