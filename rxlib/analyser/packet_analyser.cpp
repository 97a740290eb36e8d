/*
 * Receives a stream's packets from a USB source or a UDP dispatcher and analyses each one on the
 * stage's worker through PacketAnalysis. The analysis reports back through Output, which routes
 * packets to the decryptor or the checker and feeds the monitor, the packet dump and the trace.
 * The decryptor's completion comes back to onDecrypted, which sends the result to the analysis or
 * the checker. A shared Gate numbers each start's run; posts and jobs carry their run, so packets
 * from a closed run are refused. start starts the decryptor, then the checker, sets the auth flag
 * on the worker, and only then opens the gate and connects a source. stop runs the steps in
 * reverse, with worker barriers between them.
 */
#include "rxlib/analyser/packet_analyser.h"

#include <algorithm>
#include <limits>

#include "rxlib/analyser/packet_dump.h"
#include "rxlib/data/result_code.h"
#include "rxlib/data/tamor_error.h"
#include "rxlib/decryption/data_decryptor.h"
#include "rxlib/fec/check_data.h"
#include "rxlib/logging/logger.h"
#include "rxlib/logging/logging.h"
#include "rxlib/monitor/packet_monitor.h"
#include "rxlib/report/rx_information.h"
#include "rxlib/report/tamor_debug_callback.h"
#include "rxlib/settings/settings.h"
#include "rxlib/trace/trace.h"
#include "rxlib/utils/error_utils.h"
#include "rxlib/utils/utils.h"
#include "rxlib/utils/worker_utils.h"

namespace tamor {

namespace {

// Saturates at INT32_MAX: for example, 3000000000 becomes 2147483647. Smaller and negative values
// pass unchanged.
int32_t clampedCount(int64_t count) {
    return static_cast<int32_t>(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
}

}  // namespace

uint64_t PacketAnalyser::Gate::open() {
    std::lock_guard lock(mutex);
    // The low bit marks the gate open and the upper bits count runs. Example: 0 opens to
    // ((0>>1)+1)*2+1 = 3, close makes it 2, and the next open gives 5. Each open therefore yields
    // a run value that no earlier open produced.
    const uint64_t r = ((run.load() >> 1) + 1) * 2 + 1;
    run.store(r);
    return r;
}

void PacketAnalyser::Gate::close() {
    std::lock_guard lock(mutex);
    // Clears only the open bit and keeps the run count, so the next open moves past this run.
    run.store(run.load() & ~uint64_t{1});
}

// The check and the post happen under the mutex that open and close take, so a post cannot
// interleave with a change of run.
void PacketAnalyser::Gate::post(uint64_t r, const PacketDataInfo& packet) {
    std::lock_guard lock(mutex);
    if (!accepts(r)) {
        return;
    }
    PacketAnalyser* analyser = owner;
    // The job captures the packet by value and the owner as a raw pointer.
    worker->post([analyser, r, packet] { analyser->doAnalyse(r, packet); });
}

PacketAnalyser::PacketAnalyser(int32_t slot, IRxInformation& rxInfo, PacketMonitor& monitor,
                               int32_t kind)
    : StageShell("PacketAnalyser", std::string("PA") + traitsOf(kind).letter,
                 Trace::ClassId::PacketAnalyser, slot, kind),
      rxInfo_(rxInfo),
      monitor_(monitor),
      ringSize_(traitsOf(kind).ringSize),
      ring_(Buffer::create(ringSize_, name_)),
      checker_(checkDataFactory(slot, rxInfo, kind, ring_)),
      decryptor_(dataDecryptorFactory(
          slot, rxInfo, kind, traitsOf(kind).decryptWorkers,
          [this](int32_t result, const PacketDataInfo& packet) { onDecrypted(result, packet); })),
      analysis_(streamKindOf(kind), ringSize_, output_),
      gate_(std::make_shared<Gate>()) {
    gate_->worker = worker_;
    gate_->owner = this;
    workersReady();
}

PacketAnalyser::~PacketAnalyser() {
    if (!isDestroyed()) {
        destroy();
    }
}

void PacketAnalyser::request(const PacketDataInfo& packet) {
    // Tagged with the run current at the moment of the call.
    gate_->post(gate_->run.load(), packet);
}

void PacketAnalyser::doAnalyse(uint64_t run, const PacketDataInfo& packet) {
    if (!gate_->accepts(run)) {
        return;  // delivered after its run ended
    }
    Trace::recordNow(traceId_, Trace::PA_DO_ANALYSE_START, static_cast<int32_t>(packet.receiveTime),
                     0);
    // Every analysed packet starts the monitor again; this is why stop stops the monitor only
    // after its worker barrier.
    monitor_.startReceiving();
    analysis_.analyse(packet);
}

void PacketAnalyser::onDecrypted(int32_t result, const PacketDataInfo& packet) {
    // Set before the run's first packet was handed on. The decryptor calls here one packet at a
    // time in hand-on order (from one of its workers), and stop waits for every call before the
    // analysis is reset.
    if (analysis_.authRequired()) {
        analysis_.verified(result, packet);
    } else if (result != 0) {
        checker_->onDecryptedFailed(packet);
    } else {
        checker_->request(packet);
    }
}

int32_t PacketAnalyser::start(int32_t id, const AnalyserStartParam& param,
                              std::shared_ptr<RestoreData::Callback> dataCallback,
                              const PacketSources& sources,
                              std::shared_ptr<ITamorDebugCallback> debugCallback,
                              std::shared_ptr<RestoreData::Callback> metaCallback) {
    starting(id, debugCallback);
    logger_.i("PacketAnalyser starting...");
    int32_t r = decryptor_->start(id, param.secretKey, param.authKey, param.iv, debugCallback);
    // The checker starts only if the decryptor did; either failure undoes the whole start.
    if (r == 0) {
        r = checker_->start(id, std::move(dataCallback), debugCallback, std::move(metaCallback));
    }
    if (r != 0) {
        undoStart();
        return r;
    }
    // Decided by the key's data pointer: a non-null pointer counts as required even when the span
    // is empty.
    const bool authRequired = param.authKey.data() != nullptr;
    // Set synchronously on the worker before the gate opens, so the run's first packet already
    // sees the flag.
    WorkerUtils::runOnWorker(*worker_,
                             [this, authRequired] { analysis_.setAuthRequired(authRequired); });

    if (param.connectType == AnalyserStartParam::USB) {
        const uint64_t run = gate_->open();
        // Without a USB source the run still opens and start succeeds, but no packets arrive.
        if (sources.usb) {
            // The source holds the gate by shared pointer, so the gate outlives the analyser for
            // as long as the source keeps this callback.
            sources.usb(kind_,
                        [gate = gate_, run](const PacketDataInfo& p) { gate->post(run, p); });
        }
    } else {
        // The gate opens before connecting so that packets arriving during the connect are
        // accepted; a failed connect is closed again by undoStart.
        r = connectUdp(param, gate_->open(), sources.udp);
        if (r != 0) {
            logger_.w(
                [&] { return "PacketAnalyser start failed. (ret=" + std::to_string(r) + ")"; });
            undoStart();
            return r;
        }
    }
    started(id);
    if (Settings::current()->savePacket) {
        openPacketFile(id);
    }
    return 0;
}

int32_t PacketAnalyser::connectUdp(const AnalyserStartParam& param, uint64_t run,
                                   const DispatcherConnector& connector) {
    DispatcherRequest request;
    // The port follows the stream kind. An unknown kind, like a missing address, closes the gate
    // and throws; a connect type other than unicast or multicast returns kInternal instead.
    switch (streamKindOf(kind_)) {
        case StreamKind::Video:
            request.port = param.videoPort;
            break;
        case StreamKind::Audio:
            request.port = param.audioPort;
            break;
        case StreamKind::Metadata:
            request.port = param.metaPort;
            break;
        default:
            gate_->close();
            throw TamorError(ResultCode::kInvalidArgument,
                             "PacketAnalyser: no port for kind " + std::to_string(kind_));
    }
    if (!param.address) {
        gate_->close();
        throw TamorError(ResultCode::kInternal, "PacketAnalyser: no address to receive from");
    }
    if (param.connectType != AnalyserStartParam::UNICAST &&
        param.connectType != AnalyserStartParam::MULTICAST) {
        return ResultCode::kInternal;
    }
    request.connectType = param.connectType;
    request.kind = kind_;
    request.bindAddress = param.bindAddress;
    request.group = param.group;
    request.address = *param.address;
    request.worker = worker_;
    // Runs on the worker, where the analyser lives as long as jobs run.
    request.callback = [gate = gate_, run](const PacketDataInfo& p) {
        // Calls doAnalyse directly rather than posting, since the callback already runs on the
        // worker; the run check still applies.
        gate->owner->doAnalyse(run, p);
    };
    if (!connector) {
        return ResultCode::kInternal;
    }
    int32_t code = 0;
    try {
        // The handle is kept only when the code is 0; a handle that comes with a failure code is
        // destroyed at once.
        auto [c, handle] = connector(request);
        code = c;
        if (code == 0 && handle) {
            dispatcher_ = std::move(handle);
        } else if (handle) {
            handle->destroy();
        }
    } catch (...) {
        // An exception from the connector becomes a result code through handleError.
        code = ErrorUtils::handleError(std::current_exception(), &logger_);
    }
    // A reported success without a handle still counts as a failure.
    if (code == 0 && !dispatcher_) {
        code = ResultCode::kInternal;
    }
    return code;
}

void PacketAnalyser::undoStart() {
    // The gate closes first so no new packet is accepted while the decryptor and checker stop.
    gate_->close();
    decryptor_->stop();
    checker_->stop();
    abandonStart();
}

int32_t PacketAnalyser::stop() {
    // Unlike the decryptor's stop, a second stop reports kNotStarted.
    if (startedId_ == -1) {
        return ResultCode::kNotStarted;
    }
    // No packet comes in any more; then every analysis job queued before has run (those handed
    // on quietly too, as they would have had they woken the worker) and a multicast receive
    // loop has returned.
    const int32_t r1 = dispatcher_ ? dispatcher_->stopPacket() : 0;
    // Empty job used as a barrier: every analysis job posted before it has run once it returns.
    WorkerUtils::runOnWorker(*worker_, [] {});
    gate_->close();
    // Only now: a packet analysed before the barrier could have started the monitor again.
    monitor_.stopReceiving();
    const int32_t r2 = decryptor_->stop();
    const int32_t r3 = checker_->stop();
    const int32_t r4 = dispatcher_ ? dispatcher_->destroy() : 0;
    // decideResult folds the four codes into one, so each step runs even when an earlier one
    // failed.
    const int32_t result = Utils::decideResult(r1, r2, r3, r4);
    // Reset on the worker only after the decryptor stopped, so no onDecrypted call can still reach
    // the analysis.
    WorkerUtils::runOnWorker(*worker_, [this] { analysis_.reset(); });
    dispatcher_.reset();
    stopped(result, " dispatcherStopResult=" + std::to_string(r1));
    closePacketFile();
    return result;
}

int32_t PacketAnalyser::destroy() {
    // Destroys the decryptor and the checker without stopping this stage first, then closes the
    // gate, ends the workers and frees the ring.
    const int32_t result = Utils::decideResult(decryptor_->destroy(), checker_->destroy());
    gate_->close();
    endWorkers();
    ring_.destroy();
    return destroyed(result);
}

void PacketAnalyser::openPacketFile(int32_t id) {
    dumpOwner_ =
        PacketDump::open(Logging::instance().logDirectory(), id, traitsOf(kind_).letter, logger_);
    // received() reads the dump through this atomic raw pointer on the worker, while dumpOwner_
    // keeps ownership.
    dump_.store(dumpOwner_.get());
}

void PacketAnalyser::closePacketFile() {
    // Cleared before closing, and stop calls this only after its barrier, so no analysis job is
    // still writing.
    dump_.store(nullptr);
    if (dumpOwner_) {
        dumpOwner_->close(logger_);
        dumpOwner_.reset();
    }
}

void PacketAnalyser::recordPacketSpec(const TamorHeader& h) {
    try {
        auto entry = Trace::objectInfo(traceId_);
        // The trace entry records the stream's layout as the header gives it.
        entry->setSpec(TraceSpecInfo{h.ptype, h.pp, h.cryptAlgo, h.keyLength, h.auth, -1});
        if (Trace::isEnabled()) {
            Trace::setPacketSpecEvent(Trace::clockNs(), *entry);
        }
    } catch (const std::out_of_range&) {
        // The registry was emptied (library finalising): no entry to record the stream layout on.
    }
}

void PacketAnalyser::Output::firstPacket(const TamorHeader& h) {
    PacketAnalyser& a = owner_;
    if (streamKindOf(a.kind_) == StreamKind::Video) {
        // The format is reported only for video and audio streams; metadata streams report none.
        a.rxInfo_.updateVideoFormat(traitsOf(a.kind_).formatOf(h.ptype));
    } else if (streamKindOf(a.kind_) == StreamKind::Audio) {
        a.rxInfo_.updateAudioFormat(traitsOf(a.kind_).formatOf(h.ptype));
    }
    if (a.debugCallback_) {
        // ppCount is reported as the parity count only when fbs > 0, else 0; the last argument is
        // 1 whenever auth is non-zero.
        a.debugCallback_->onNotifyPacketSpec(a.startedId_, h.fbs > 0 ? h.pp : 0, h.cryptAlgo,
                                             h.keyLength, h.auth, h.auth != 0 ? 1 : 0);
    }
    a.logger_.i([&] {
        const std::string common = "cryptAlgo=" + std::to_string(h.cryptAlgo) +
                                   " keyLength=" + std::to_string(h.keyLength) +
                                   " auth=" + std::to_string(h.auth);
        return h.fbs > 0 ? "PacketSpec: ppCount=" + std::to_string(h.pp) + " " + common
                         : "PacketSpec: " + common;
    });
}

void PacketAnalyser::Output::tracePacketSpec(const TamorHeader& header) {
    owner_.recordPacketSpec(header);
}

void PacketAnalyser::Output::traceHeader(const PacketDataInfo& packet, bool ownHeader) {
    if (ownHeader) {
        // A packet under its own header is traced with its pts; a piece under an earlier header is
        // traced with 0.
        Trace::record(packet.header->pts, owner_.traceId_, Trace::PA_HEADER, packet.seqNum.full());
    } else {
        Trace::record(0, owner_.traceId_, Trace::PA_PACKET_INDEX, packet.seqNum.full());
    }
}

void PacketAnalyser::Output::traceGap(int64_t lost) {
    Trace::recordNow(owner_.traceId_, Trace::PA_PACKET_LOSS, clampedCount(lost), 0);
}

void PacketAnalyser::Output::traceRepeat() {
    Trace::recordNow(owner_.traceId_, Trace::PA_DO_ANALYSE_END_DUP_AUDIO, 0, 0);
}

void PacketAnalyser::Output::received(const PacketDataInfo& packet) {
    if (PacketDump* dump = owner_.dump_.load()) {
        dump->write(packet);
    }
}

void PacketAnalyser::Output::accepted(const PacketDataInfo& packet) {
    owner_.monitor_.received(packet);
}

void PacketAnalyser::Output::gap(int64_t lost) {
    owner_.monitor_.addLost(clampedCount(lost));
}

void PacketAnalyser::Output::copied(const PacketDataInfo& from, const PacketDataInfo& copy) {
    if (Trace::isEnabled()) {
        // Packs the copy into one value: index shifted left 24 bits plus size. Example: index 3
        // and size 1000 give 50331648 + 1000 = 50332648.
        Trace::record((int64_t{copy.index} << 24) + copy.size, owner_.traceId_,
                      Trace::PA_COPY_TO_MS_PP_BUFFER, from.index, from.size);
    }
}

void PacketAnalyser::Output::handOn(PacketAnalysis::Route route, const PacketDataInfo& packet) {
    switch (route) {
        case PacketAnalysis::Route::Decryptor:
            Trace::recordNow(owner_.traceId_, Trace::PA_REQUEST_DATA_DECRYPTOR, packet.packetIndex);
            owner_.decryptor_->request(packet);
            break;
        case PacketAnalysis::Route::Checker:
            Trace::recordNow(owner_.traceId_, Trace::PA_REQUEST_CHECK_DATA, packet.packetIndex);
            owner_.checker_->request(packet);
            break;
        // A packet the analysis already verified goes to the checker without a trace record.
        case PacketAnalysis::Route::Verified:
            owner_.checker_->request(packet);
            break;
    }
}

void PacketAnalyser::Output::refused(const PacketDataInfo& packet) {
    // Refused by the analysis: the checker handles it as a failed decryption.
    owner_.checker_->onDecryptedFailed(packet);
}

void PacketAnalyser::Output::dropped(PacketAnalysis::Drop reason, const PacketDataInfo& packet) {
    using Drop = PacketAnalysis::Drop;
    switch (reason) {
        case Drop::NoHeader:
            Trace::recordNow(owner_.traceId_, Trace::PA_DO_ANALYSE_END_NO_HEADER, 0, 0);
            break;
        case Drop::NotBlockStart:
            Trace::recordNow(owner_.traceId_, Trace::PA_DO_ANALYSE_END_NOT_FIRST_PACKET, 0, 0);
            break;
        case Drop::RepeatedAudio:
            Trace::recordNow(owner_.traceId_, Trace::PA_DO_ANALYSE_END_DUP_AUDIO, 0, 0);
            break;
        case Drop::NoRoom:
            // A packet without room in the ring counts as lost; the warning itself is throttled by
            // noRoom_.
            owner_.monitor_.addLost(1);
            if (noRoom_.count()) {
                owner_.logger_.w([&] {
                    return "MS/PP ring buffer is full: packet counted as lost. seqNum=" +
                           std::to_string(packet.seqNum.full()) +
                           " count=" + std::to_string(noRoom_.total());
                });
            }
            break;
        case Drop::BadWindow:
            // A bad window is only logged, with throttling, and is not counted as lost.
            if (badWindow_.count()) {
                owner_.logger_.w([&] {
                    return "Packet window outside its buffer dropped. index=" +
                           std::to_string(packet.index) + " size=" + std::to_string(packet.size) +
                           " count=" + std::to_string(badWindow_.total());
                });
            }
            break;
    }
}

// Global and replaceable, like the decryptor's factory; each new analyser is built through
// whatever it holds.
PacketAnalyserFactory packetAnalyserFactory = defaultPacketAnalyserFactory;

std::unique_ptr<PacketAnalyser> defaultPacketAnalyserFactory(int32_t slot, IRxInformation& rxInfo,
                                                             PacketMonitor& monitor, int32_t kind) {
    return std::make_unique<PacketAnalyser>(slot, rxInfo, monitor, kind);
}

}  // namespace tamor
