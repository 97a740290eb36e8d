/*
 * Decrypts received packets on one or more worker threads and hands each result to a completion.
 * request numbers each packet with a ticket, then picks a worker: it stays on the current one
 * until that worker's backlog of waiting jobs reaches SPREAD_BACKLOG. Each job decrypts, logs and
 * reports the failure, then completes the packet. With one worker, completion calls the callback
 * directly; with more, it deposits the result with its ticket in the sequencer. start prepares
 * every worker's decryption context on that worker and rolls back on failure; stop releases the
 * contexts behind a per-worker barrier, and destroy ends the workers.
 */
#include "rxlib/analyser/data_decryptor.h"

#include "rxlib/data/stream_kind.h"
#include "rxlib/formatter/number_formatter.h"
#include "rxlib/logging/logger.h"
#include "rxlib/logging/logging.h"
#include "rxlib/media/rx_information.h"
#include "rxlib/trace/trace.h"
#include "rxlib/utils/worker_utils.h"
#include "streamrecv_pf/pf_result_codes.h"

namespace tamor {

namespace {

// Builds "[0x.., 0x..]" from each byte's g_hex2 entry, with ", " between entries; an empty span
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

// workerCount of zero or less creates no workers, and request then drops every packet.
DataDecryptor::DataDecryptor(int32_t slot, IRxInformation& rxInfo, int32_t kind,
                             int32_t workerCount, Completion completion)
    : rxInfo_(rxInfo),
      kind_(kind),
      name_(std::string("DD") + traitsOf(kind).letter + "-" + std::to_string(slot)),
      logger_(Logging::instance().getLogger(name_)),
      traceId_(Trace::getTraceId(Trace::ClassId::DataDecryptor, slot, kind, 0)),
      callback_(std::move(completion)) {
    for (int32_t i = 0; i < workerCount; ++i) {
        auto data = std::make_unique<WorkerData>();
        // Trace sub-id 0 is the decryptor's own (traceId_), so worker i takes i + 1.
        data->traceId = Trace::getTraceId(Trace::ClassId::DataDecryptor, slot, kind, i + 1);
        data->worker = WorkerUtils::startTamorWorker(name_ + "_" + std::to_string(i));
        workers_.push_back(std::move(data));
    }
    // A single worker calls the completion straight from complete; only with several does each
    // result pass through the sequencer together with its ticket.
    if (workers_.size() > 1) {
        sequencer_ = std::make_unique<ReorderSequencer>(
            [this](int32_t result, const PacketDataInfo& packet) { callback_(result, packet); });
    }
    for (const auto& data : workers_) {
        WorkerUtils::startTamorWorkerComplete(data->worker);
    }
    logger_.i("DataDecryptor created.");
}

DataDecryptor::~DataDecryptor() {
    // destroy sets destroyed_, so an explicit destroy followed by destruction ends the workers
    // only once.
    if (!destroyed_) {
        destroy();
    }
}

std::string DataDecryptor::startedName(int32_t id) const {
    return std::string("DD") + traitsOf(kind_).letter + ":" + std::to_string(id);
}

int32_t DataDecryptor::start(int32_t id, std::span<const uint8_t> secretKey,
                             std::span<const uint8_t> authKey, std::span<const uint8_t> iv,
                             std::shared_ptr<ITamorDebugCallback> debugCallback) {
    logger_.setTag(startedName(id));
    logger_.i("DataDecryptor starting...");
    // Keys are never written anywhere: their lengths only.
    logger_.d([&] {
        const bool none = secretKey.data() == nullptr;
        return "  secretKey=" + std::to_string(none ? 0 : secretKey.size() * 8) + "bit" +
               (none ? " null" : "");
    });
    logger_.d([&] { return "  iv=" + (iv.data() == nullptr ? "null" : byteList(iv)); });
    startedId_ = id;
    debugCallback_ = std::move(debugCallback);
    // Workers are prepared in order; if worker i fails, only workers 0 to i-1 are released, since
    // i's own prepare did not succeed, and its code is returned.
    for (size_t i = 0; i < workers_.size(); ++i) {
        const int32_t r = startWorker(*workers_[i], id, secretKey, authKey, iv);
        if (r != 0) {
            for (size_t j = 0; j < i; ++j) {
                stopWorker(*workers_[j]);
            }
            return r;
        }
    }
    logger_.i("DataDecryptor started");
    Trace::onStartReceive(traceId_, id);
    return 0;
}

// prepare runs as a job on the worker, so it is ordered after any decryption already queued there.
// Resetting the failure counter restarts the throttled logging for the new start. A failure
// without a message logs nothing; an empty message gets generic text.
int32_t DataDecryptor::startWorker(WorkerData& data, int32_t id, std::span<const uint8_t> secretKey,
                                   std::span<const uint8_t> authKey, std::span<const uint8_t> iv) {
    std::optional<std::string> message;
    const int32_t r = WorkerUtils::runOnWorker(*data.worker, [&] {
        data.failures.reset();
        return data.decryption.prepare(secretKey, authKey, iv, &message);
    });
    if (r == 0) {
        Trace::onStartReceive(data.traceId, id);
    } else if (message) {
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
    // Not started (or already stopped): nothing to release, still success.
    if (startedId_ == -1) {
        return 0;
    }
    // Every deposit, and the deliveries it made, runs inside a decryption job: once each worker
    // has passed its barrier, every packet requested before has been through the completion.
    for (const auto& data : workers_) {
        stopWorker(*data);
    }
    startedId_ = -1;
    debugCallback_.reset();
    logger_.i("DataDecryptor stopped.");
    // Restores the tag set before start, which replaced it with the started name.
    logger_.setTag(name_);
    Trace::onStopReceive(traceId_);
    return 0;
}

int32_t DataDecryptor::destroy() {
    // Ends the workers without stop; a decryptor still started is not released here.
    for (const auto& data : workers_) {
        data->worker->end();
    }
    destroyed_ = true;
    logger_.i("DataDecryptor destroyed.");
    return 0;
}

void DataDecryptor::request(const PacketDataInfo& packet) {
    if (workers_.empty()) {
        return;
    }
    // Tickets come from one counter shared by all workers, so they follow request order whatever
    // worker runs the job.
    const uint64_t ticket = next_.fetch_add(1, std::memory_order_relaxed);
    WorkerData& data = pickWorker();
    // Counted before the hand-off and uncounted when the job begins, so queued holds jobs waiting,
    // not the one running; pickWorker reads it as the backlog.
    data.queued.fetch_add(1, std::memory_order_relaxed);
    // data is captured by reference; it is owned by workers_ and lives as long as the decryptor.
    data.worker->handOff([this, &data, packet, ticket] {
        data.queued.fetch_sub(1, std::memory_order_relaxed);
        PacketDataInfo p = packet;  // the decryption shrinks the window by the tag
        doDecrypt(p, data, ticket);
    });
}

// Moves at most one step per call. Example: with 3 workers, current 2 and its backlog at
// SPREAD_BACKLOG, the pick becomes worker 0 and stays there until 0 backs up too. With one worker,
// index 0 is always returned.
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
    // Out-of-frame packets are logged and completed with the outcome's code but are not reported
    // to rxInfo_.
    if (outcome.failure == PacketDecryption::Failure::OutOfFrame) {
        logFailure(outcome, packet, data);
        Trace::recordNow(data.traceId, Trace::DD_DO_DECRYPT_END_SEQ_NO_ERROR, packet.seqNum.full());
        complete(outcome.code, packet, ticket);
        return;
    }
    if (outcome.code != 0) {
        logFailure(outcome, packet, data);
        // Tag and authentication failures count as auth failures and cipher failures as decrypt
        // failures; any other non-zero code is only logged.
        if (outcome.code == PF_CRYPTO_TAG_MISMATCH || outcome.code == PF_CRYPTO_AUTH_UNAVAILABLE) {
            rxInfo_.notifyAuthFailed(kind_);
        } else if (outcome.code == PF_CRYPTO_CIPHER_FAILED) {
            rxInfo_.notifyDecryptFailed(kind_);
        }
    }
    Trace::recordNow(data.traceId, Trace::DD_DO_DECRYPT_END, outcome.code, 0);
    // Each path ends in exactly one complete, so every ticket reaches the sequencer and none is
    // left waiting.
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
    // count() is evaluated first, so the failure counter advances even when warnings are disabled,
    // and the throttle keeps its place.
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
            // The decryption's own text for a platform error, or an empty line when it has none.
            logger_.w(data.decryption.lastErrorMessage().value_or(""));
            break;
        case PacketDecryption::Failure::None:
            break;
    }
}

// Global and replaceable: PacketAnalyser builds its decryptor through it, so assigning another
// factory changes what every new analyser uses.
DataDecryptorFactory dataDecryptorFactory = defaultDataDecryptorFactory;

std::unique_ptr<DataDecryptor> defaultDataDecryptorFactory(int32_t slot, IRxInformation& rxInfo,
                                                           int32_t kind, int32_t workerCount,
                                                           DataDecryptor::Completion completion) {
    return std::make_unique<DataDecryptor>(slot, rxInfo, kind, workerCount, std::move(completion));
}

}  // namespace tamor
