/*
 * Owns the video, audio and metadata receivers of one index and drives them from the interface
 * worker. start takes the common callback, optionally creates a USB intake, and starts meta, video
 * and audio in that order, undoing everything on failure. stop and destroy mark every receiver
 * awaited before waiting on it. The container also counts intake notices in the receivers'
 * monitors, posts format changes to the receiver workers, and reports lost reception to the host
 * once per run.
 */
#include "rxlib/container/rx_container.h"

#include <exception>
#include <utility>

#include "rxlib/container/host_call_scope.h"
#include "rxlib/data/result_code.h"
#include "rxlib/data/tamor_error.h"
#include "rxlib/intake/packet_dispatcher.h"
#include "rxlib/intake/usb_packet_receiver.h"
#include "rxlib/logging/logger.h"
#include "rxlib/logging/logging.h"
#include "rxlib/monitor/packet_monitor.h"
#include "rxlib/utils/error_utils.h"
#include "rxlib/utils/utils.h"
#include "rxlib/utils/worker_utils.h"

namespace tamor {

namespace {

// Port value for a stream that is not configured; audio and meta start only when their port
// differs from it.
constexpr int32_t NO_PORT = -1;
constexpr int32_t LIVE_VIEW_FORMAT = 3;
constexpr int32_t LIVE_VIEW_FRAME_RATE = 30;
constexpr int64_t LIVE_VIEW_BIT_RATE = 15'728'640;
constexpr int64_t LARGE_PICTURE_BIT_RATE = 36'700'160;
constexpr int64_t PICTURE_BIT_RATE = 10'485'760;
constexpr int32_t LARGE_PICTURE_SIDE = 2000;
constexpr int64_t AUDIO_BIT_RATE = 131'072;

using Event = PacketMonitor::DebugEvent;

// An unknown kind maps to a null receiver, and the event is then dropped.
void count(BaseReceiver* receiver, Event event) {
    if (receiver != nullptr) {
        receiver->monitor().addDebugEvent(event);
    }
}

}  // namespace

std::shared_ptr<RxContainer> RxContainer::create(int32_t index, WorkerHandle interfaceWorker) {
    return std::make_shared<RxContainer>(Token{}, index, std::move(interfaceWorker));
}

RxContainer::RxContainer(Token, int32_t index, WorkerHandle interfaceWorker)
    : index_(index),
      worker_(std::move(interfaceWorker)),
      logger_(Logging::instance().getLogger("VI")) {
    // If any receiver constructor throws, the ones already built are destroyed before rethrowing,
    // because the destructor of a partly built object never runs.
    try {
        video_ = std::make_unique<VideoReceiver>(index, *this);
        audio_ = std::make_unique<AudioReceiver>(index, *this);
        meta_ = std::make_unique<MetaReceiver>(index, *this);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        logger_.w([&] { return "RxContainer create failed. e=" + ErrorUtils::describe(failure); });
        for (BaseReceiver* r :
             {static_cast<BaseReceiver*>(video_.get()), static_cast<BaseReceiver*>(audio_.get()),
              static_cast<BaseReceiver*>(meta_.get())}) {
            if (r != nullptr) {
                r->destroy();
            }
        }
        throw;
    }
    logger_.i("RxContainer created.");
}

RxContainer::~RxContainer() {
    try {
        // A container still streaming is stopped first, dropping its callbacks, then destroyed;
        // destroy returns at once if already done.
        if (inUse_) {
            stop(false);
        }
        destroy();
    } catch (...) {  // a destructor must not throw; the receivers end their workers themselves
    }
}

BaseReceiver* RxContainer::receiverOf(int32_t kind) const noexcept {
    switch (kind) {
        case TAMOR_KIND_VIDEO:
            return video_.get();
        case TAMOR_KIND_AUDIO:
            return audio_.get();
        case TAMOR_KIND_META:
            return meta_.get();
        default:
            return nullptr;
    }
}

void RxContainer::takeCommonCallback(const CallbackSet& info) {
    // The set holds either managed or C callback info; taking one kind clears the common callback
    // of the other.
    if (const auto* managed = std::get_if<std::shared_ptr<TamorCallbackInfo>>(&info)) {
        if (*managed == nullptr) {
            throw TamorError(ResultCode::kInvalidArgument);
        }
        auto common = (*managed)->commonCb;
        // A common callback that needs setup is bound to the interface worker, and a nonzero
        // result aborts the start as a TamorError before the callback is kept.
        if (auto* init = dynamic_cast<ICallbackInit*>(common.get())) {
            if (const int32_t result = init->init(worker_); result != 0) {
                throw TamorError(result);
            }
        }
        managedCommonCallback_ = std::move(common);
        cppCommonCallback_.reset();
    } else if (const auto* c = std::get_if<const ::TamorCallbackInfo*>(&info)) {
        if (*c == nullptr) {
            throw TamorError(ResultCode::kInvalidArgument);
        }
        managedCommonCallback_.reset();
        cppCommonCallback_ = CppCommonCallbackInfo::from((*c)->commonCb);
    }
}

int32_t RxContainer::start(int32_t id, StartParamRef param, const CallbackSet& info) {
    if (param == nullptr) {
        throw TamorError(ResultCode::kInvalidArgument);
    }
    takeCommonCallback(info);
    // A stream-lost job of an earlier run finds the run changed.
    run_.fetch_add(1);

    // The intake is created before any receiver so their sources can register with it; it moves
    // into usbReceiver_ only after all have started.
    std::unique_ptr<UsbPacketReceiver> usb;
    if (param->connectType == StartParam::USB) {
        auto [code, created] = UsbPacketReceiver::create(id);
        if (code != 0) {
            return code;
        }
        usb = std::move(created);
    }
    const int32_t result = startReceivers(id, *param, info, usb.get());
    if (result != 0) {
        return result;
    }
    // These fields change only after every receiver started. A failed start has still replaced the
    // common callback and advanced run_.
    id_ = id;
    audioStarted_ = param->option.audioPort != NO_PORT;
    param_ = std::move(param);
    usbReceiver_ = std::move(usb);
    inUse_ = true;
    lostReported_ = false;
    // Hooks can be registered later only when the stream was started with managed callbacks; a C
    // set clears the stored info.
    if (const auto* managed = std::get_if<std::shared_ptr<TamorCallbackInfo>>(&info)) {
        managedInfo_ = *managed;
    } else if (std::holds_alternative<const ::TamorCallbackInfo*>(info)) {
        managedInfo_.reset();
    }
    return 0;
}

int32_t RxContainer::startReceivers(int32_t id, const StartParam& param, const CallbackSet& info,
                                    UsbPacketReceiver* usb) {
    // The analysers ask the class-wide dispatcher entry for their UDP dispatchers.
    PacketSources sources{&PacketDispatcher::connect, nullptr};
    if (usb != nullptr) {
        sources.usb = [usb](int32_t kind, PacketConsumer consumer) {
            usb->registerCallback(kind, std::move(consumer));
        };
    }
    const bool withMeta = param.option.metaPort != NO_PORT;
    const bool withAudio = param.option.audioPort != NO_PORT;
    bool metaStarted = false;
    bool videoStarted = false;
    // The intake object goes with the caller's unique_ptr. No receiver keeps callbacks of a
    // failed start, so a set that is released after it (or kept ones of a failed restart) is
    // never reached again.
    auto undo = [&] {
        // As in stop: the receivers started so far may be delivering.
        ReceiverAwait::Group awaited;
        awaitReceivers(awaited);
        if (usb != nullptr) {
            usb->destroy();
        }
        // meta and video are stopped only if their start succeeded. Audio, the last to start,
        // never has on this path, so it only drops its callbacks.
        if (metaStarted) {
            meta_->stop(false);
        } else {
            meta_->destroyCallbacks();
        }
        if (videoStarted) {
            video_->stop(false);
        } else {
            video_->destroyCallbacks();
        }
        audio_->destroyCallbacks();
    };
    try {
        // Meta starts before video because video is handed meta's data callback, which carries the
        // live-view focal records.
        if (withMeta) {
            if (const int32_t r = meta_->start(id, param, info, sources); r != 0) {
                undo();
                return r;
            }
            metaStarted = true;
        }
        if (const int32_t r = video_->start(id, param, info, sources, meta_->dataCallback());
            r != 0) {
            undo();
            return r;
        }
        videoStarted = true;
        if (withAudio) {
            if (const int32_t r = audio_->start(id, param, info, sources); r != 0) {
                undo();
                return r;
            }
        }
    } catch (...) {
        // A thrown start rolls back the same way as a failure code, then the exception propagates.
        undo();
        throw;
    }
    return 0;
}

int32_t RxContainer::stop(bool keepCallbacks) {
    if (!inUse_) {
        return ResultCode::kInternal;
    }
    // All receivers are marked awaited before any is stopped, so a callback on a receiver worker
    // learns it must not wait for the interface worker.
    ReceiverAwait::Group awaited;
    awaitReceivers(awaited);
    // Bumping run_ makes any lost-receiving job already posted return without reporting.
    run_.fetch_add(1);
    const int32_t rv = video_->stop(keepCallbacks);
    // Audio and meta are stopped only when the stored parameters gave them ports, mirroring which
    // of them start started.
    const int32_t ra = param_->option.audioPort != NO_PORT ? audio_->stop(keepCallbacks) : 0;
    const int32_t rm = param_->option.metaPort != NO_PORT ? meta_->stop(keepCallbacks) : 0;
    const int32_t ru = usbReceiver_ ? usbReceiver_->destroy() : 0;
    usbReceiver_.reset();
    id_ = -1;
    param_.reset();
    inUse_ = false;
    return Utils::decideResult(rv, ra, rm, ru);
}

int32_t RxContainer::destroy() {
    // Repeat calls return 0 without touching the receivers, so the destructor can call this after
    // an explicit destroy.
    if (destroyed_) {
        return 0;
    }
    destroyed_ = true;
    ReceiverAwait::Group awaited;
    awaitReceivers(awaited);
    const int32_t rv = video_->destroy();
    const int32_t ra = audio_->destroy();
    const int32_t rm = meta_->destroy();
    return Utils::decideResult(rv, ra, rm);
}

void RxContainer::awaitReceivers(ReceiverAwait::Group& group) {
    group.add(video_->await());
    group.add(audio_->await());
    group.add(meta_->await());
}

int32_t RxContainer::putUsbData(const uint8_t* data, int32_t size) {
    if (!usbReceiver_) {
        logger_.w("putUsbData is unsupported.");
        return ResultCode::kConflict;
    }
    return usbReceiver_->putUsbData(data, size);
}

int32_t RxContainer::registerCallbackHook(const ::TamorCallbackInfo* info) {
    // Hooks need a start made with managed callbacks; otherwise this returns kConflict before the
    // argument is checked.
    if (!managedInfo_) {
        return ResultCode::kConflict;
    }
    if (info == nullptr) {
        throw TamorError(ResultCode::kInvalidArgument);
    }
    // The hook waits for the video and audio workers, each between two deliveries.
    ReceiverAwait::Group awaited;
    awaited.add(video_->await());
    if (audioStarted_) {
        awaited.add(audio_->await());
    }
    // A receiver that the stream did not start has only the no-op callback, which takes no hook.
    const int32_t rv = video_->registerCallbackHook(*info);
    const int32_t ra = audioStarted_ ? audio_->registerCallbackHook(*info) : 0;
    return Utils::decideResult(rv, ra);
}

int32_t RxContainer::getVideoFormat(const VideoFormatBlock& block) {
    VideoReceiver& r = *video_;
    if (HostCallScope::active() && !r.worker().isCurrent()) {
        // A callback of another receiver must not wait for this one, which may be waiting for it.
        return block(r.format.get());
    }
    // Otherwise the block runs on the video worker, after any format update already posted there.
    return WorkerUtils::runOnWorker(r.worker(), [&r, &block] { return block(r.format.get()); });
}

int32_t RxContainer::getAudioFormat(const AudioFormatBlock& block) {
    AudioReceiver& r = *audio_;
    if (HostCallScope::active() && !r.worker().isCurrent()) {
        // A callback of another receiver must not wait for this one, which may be waiting for it.
        return block(r.format.get());
    }
    return WorkerUtils::runOnWorker(r.worker(), [&r, &block] { return block(r.format.get()); });
}

void RxContainer::downTimeElapsed() {
    // The loss is reported only once all three monitors have stopped receiving.
    if (video_->isReceiving() || audio_->isReceiving() || meta_->isReceiving()) {
        return;  // the last monitor to stop raises it
    }
    // The job captures run_ now and holds only a weak reference. It does nothing if the container
    // is gone, and reportLostReceiving drops it if a stop or restart has bumped run_ since.
    worker_->post([container = weak_from_this(), run = run_.load()] {
        if (auto self = container.lock()) {
            self->reportLostReceiving(run);
        }
    });
}

void RxContainer::reportLostReceiving(uint64_t run) {
    if (!inUse_ || run != run_.load() || lostReported_) {
        return;  // stopped or restarted since, or already reported for this start
    }
    lostReported_ = true;
    // The copies keep the id fixed and both callbacks alive for the whole call, even if the
    // members are replaced meanwhile.
    const int32_t id = id_;
    const auto managed = managedCommonCallback_;
    const auto c = cppCommonCallback_;
    // Marks the calls below as host callbacks, so library calls made from them avoid blocking
    // waits.
    HostCallScope scope;
    if (managed) {
        managed->onLostReceiving(id);
    }
    if (c) {
        c->onLostReceiving(c->userData, id);
    }
}

// Each notice below is counted in the monitor of the receiver of that kind.
void RxContainer::notifyAuthFailed(int32_t kind) {
    count(receiverOf(kind), Event::AuthFailed);
}

void RxContainer::notifyDecryptFailed(int32_t kind) {
    count(receiverOf(kind), Event::DecryptFailed);
}

void RxContainer::notifyFecRecover(int32_t kind, bool needed) {
    count(receiverOf(kind), needed ? Event::FecNeededBlock : Event::FecCleanBlock);
}

void RxContainer::notifyFecRecoverFailed(int32_t kind) {
    count(receiverOf(kind), Event::FecRecoverFailed);
}

void RxContainer::notifyHeavyPacketLoss(int32_t kind) {
    count(receiverOf(kind), Event::HeavyPacketLoss);
}

void RxContainer::notifyUndelivered(int32_t kind, int32_t slices) {
    // Undelivered slices and refused packets both count as lost in the monitor of that kind; an
    // unknown kind is ignored.
    if (BaseReceiver* r = receiverOf(kind)) {
        r->monitor().addLost(slices);
    }
}

void RxContainer::notifyRefusedPackets(int32_t kind, int32_t packets) {
    if (BaseReceiver* r = receiverOf(kind)) {
        r->monitor().addLost(packets);
    }
}

void RxContainer::notifyJpegSliceError(int32_t kind) {
    count(receiverOf(kind), Event::JpegSliceError);
}

void RxContainer::notifyMetaSliceError(int32_t kind) {
    count(receiverOf(kind), Event::MetaSliceError);
}

void RxContainer::updateVideoFormat(int32_t value) {
    // Format changes run as jobs on the receiver's worker, so they follow the deliveries already
    // queued there, while the GuardedFormat lock lets other threads read meanwhile.
    video_->worker().post([r = video_.get(), value] {
        r->format.update([value](::TamorVideoFormat& f) { f.mediaFormat = value; });
    });
}

void RxContainer::updateAudioFormat(int32_t value) {
    audio_->worker().post([r = audio_.get(), value] {
        r->format.update([value](::TamorAudioFormat& f) { f.mediaFormat = value; });
    });
}

void RxContainer::updateResolutionAndRate(int32_t width, int32_t height, int32_t rate) {
    // Width and height travel as one 32-bit value: width in the high half (with its sign),
    // height in the low 16 bits.
    const auto packed =
        static_cast<int32_t>(static_cast<uint32_t>(width) * 65536U + static_cast<uint32_t>(height));
    // Example: 1920 by 1080 packs to 1920 * 65536 + 1080, and the shift and mask below recover
    // 1920 and 1080.
    video_->worker().post([r = video_.get(), packed, rate] {
        r->format.update([packed, rate](::TamorVideoFormat& f) {
            f.width = packed >> 16;
            f.height = packed & 0xFFFF;
            // Reads the mediaFormat left by an earlier updateVideoFormat job; live-view streams
            // get fixed rates whatever rate was passed.
            if (f.mediaFormat == LIVE_VIEW_FORMAT) {
                f.frameRate = LIVE_VIEW_FRAME_RATE;
                f.bitRate = LIVE_VIEW_BIT_RATE;
            } else {
                // Rates above 50 become 60 and all others 30: 59 gives 60, while 50 gives 30.
                f.frameRate = rate > 50 ? 60 : 30;
                // Large only when both sides reach LARGE_PICTURE_SIDE: 4000 by 3000 takes
                // LARGE_PICTURE_BIT_RATE, but 4000 by 1080 takes PICTURE_BIT_RATE.
                f.bitRate = f.width >= LARGE_PICTURE_SIDE && f.height >= LARGE_PICTURE_SIDE
                                ? LARGE_PICTURE_BIT_RATE
                                : PICTURE_BIT_RATE;
            }
        });
    });
}

void RxContainer::updateSampleRateAndChannel(int32_t sampleRate, int32_t channel) {
    audio_->worker().post([r = audio_.get(), sampleRate, channel] {
        r->format.update([sampleRate, channel](::TamorAudioFormat& f) {
            // The audio bit rate is fixed; only sample rate and channel come from the caller.
            f.bitRate = AUDIO_BIT_RATE;
            f.sampleRate = sampleRate;
            f.channel = channel;
        });
    });
}

}  // namespace tamor
