#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "rxlib/container/audio_receiver.h"
#include "rxlib/container/cpp_common_callback_info.h"
#include "rxlib/container/meta_receiver.h"
#include "rxlib/container/tamor_callback_info.h"
#include "rxlib/container/video_receiver.h"
#include "rxlib/report/rx_information.h"
#include "rxlib/start/start_param.h"
#include "rxlib/utils/worker.h"

namespace tamor {

class Logger;
class UsbPacketReceiver;

// One stream slot: the three receivers (made once, started and stopped with every stream), the
// USB intake of a USB stream, the stream's id, parameters and common callback. The pipeline
// stages of its receivers report to it through IRxInformation.
//
// Threads: create, start, stop, destroy, putUsbData, registerCallbackHook and the accessors run
// on the interface worker. getVideoFormat and getAudioFormat may be called from any thread that
// holds the container. The IRxInformation operations come from the pipeline workers.
//
// The stream-lost callback runs on the interface worker at most once per start, and never after
// the stop of the stream it was raised for; no host callback of a stream runs after its stop
// has returned.
class RxContainer final : public IRxInformation, public std::enable_shared_from_this<RxContainer> {
  public:
    using VideoFormatBlock = std::function<int32_t(const ::TamorVideoFormat&)>;
    using AudioFormatBlock = std::function<int32_t(const ::TamorAudioFormat&)>;

    // Makes the receivers (video, audio, metadata). When one cannot be made: logs W
    // "RxContainer create failed. e=" + the failure, destroys those made and rethrows.
    static std::shared_ptr<RxContainer> create(int32_t index, WorkerHandle interfaceWorker);
    ~RxContainer() override;
    RxContainer(const RxContainer&) = delete;
    RxContainer& operator=(const RxContainer&) = delete;

    // Starts the stream: the USB intake for connect type 3, then the metadata (unless its port
    // is -1), video and audio (unless -1) receivers. On a failure what was started is stopped,
    // every receiver drops its callbacks (also ones kept from a stop) and the code is returned.
    // Throws TamorError for a bad callback set (-7) or a failed init, after the same undo.
    int32_t start(int32_t id, StartParamRef param, const CallbackSet& info);
    // -1000 when idle. Otherwise stops the started receivers (video, audio, metadata), destroys
    // the USB intake and returns the results combined. Every receiver counts as awaited from the
    // beginning: the video chain's stop waits for focal records in the metadata receiver's hands.
    int32_t stop(bool keepCallbacks);
    // Destroys the receivers (their workers end); the results combined.
    int32_t destroy();
    // Marks every receiver awaited for as long as group lives: host callbacks of this stream
    // then no longer wait for the interface worker, which is about to wait for them.
    void awaitReceivers(ReceiverAwait::Group& group);
    // Hands the bytes to the USB intake; -8 with W "putUsbData is unsupported." without one.
    int32_t putUsbData(const uint8_t* data, int32_t size);
    // Only for a stream started with a managed callback set (-8 otherwise): hooks the C video
    // and audio data entries into it; the audio receiver only when that start ran it. Throws
    // TamorError -7 for a null record or a bad entry.
    int32_t registerCallbackHook(const ::TamorCallbackInfo* info);
    // Runs block with the current format on the receiver's worker (inline when already there)
    // and returns its result; a host callback of another receiver gets a copy at once instead.
    // Throws TamorError -1000 when that worker has ended (destroyed).
    int32_t getVideoFormat(const VideoFormatBlock& block);
    int32_t getAudioFormat(const AudioFormatBlock& block);

    int32_t index() const noexcept { return index_; }
    int32_t id() const noexcept { return id_; }
    bool inUse() const noexcept { return inUse_; }
    // The running stream's parameters; null when idle.
    const StartParamRef& param() const noexcept { return param_; }
    // The managed set of the last managed start, kept for its release; take clears it.
    const std::shared_ptr<TamorCallbackInfo>& managedInfo() const noexcept { return managedInfo_; }
    std::shared_ptr<TamorCallbackInfo> takeManagedInfo() noexcept {
        return std::move(managedInfo_);
    }

    // IRxInformation
    void downTimeElapsed() override;
    void notifyAuthFailed(int32_t kind) override;
    void notifyDecryptFailed(int32_t kind) override;
    void notifyFecRecover(int32_t kind, bool needed) override;
    void notifyFecRecoverFailed(int32_t kind) override;
    void notifyHeavyPacketLoss(int32_t kind) override;
    void notifyUndelivered(int32_t kind, int32_t slices) override;
    void notifyRefusedPackets(int32_t kind, int32_t packets) override;
    void notifyJpegSliceError(int32_t kind) override;
    void notifyMetaSliceError(int32_t kind) override;
    void updateAudioFormat(int32_t value) override;
    void updateResolutionAndRate(int32_t width, int32_t height, int32_t rate) override;
    void updateSampleRateAndChannel(int32_t sampleRate, int32_t channel) override;
    void updateVideoFormat(int32_t value) override;

  private:
    struct Token {};

  public:
    RxContainer(Token, int32_t index, WorkerHandle interfaceWorker);

  private:
    void takeCommonCallback(const CallbackSet& info);
    int32_t startReceivers(int32_t id, const StartParam& param, const CallbackSet& info,
                           UsbPacketReceiver* usb);
    // The receiver of kind 1, 2 or 3; null for any other kind.
    BaseReceiver* receiverOf(int32_t kind) const noexcept;
    void reportLostReceiving(uint64_t run);

    const int32_t index_;
    const WorkerHandle worker_;
    Logger& logger_;
    std::unique_ptr<VideoReceiver> video_;
    std::unique_ptr<AudioReceiver> audio_;
    std::unique_ptr<MetaReceiver> meta_;

    // Interface worker only.
    StartParamRef param_;
    std::unique_ptr<UsbPacketReceiver> usbReceiver_;
    std::shared_ptr<TamorCallbackInfo> managedInfo_;
    std::shared_ptr<ITamorCommonCallback> managedCommonCallback_;
    std::optional<CppCommonCallbackInfo> cppCommonCallback_;
    int32_t id_ = -1;
    // The last successful start ran the audio receiver (its port was not -1).
    bool audioStarted_ = false;
    bool inUse_ = false;
    bool lostReported_ = false;
    bool destroyed_ = false;

    // Changes at every start and stop; a stream-lost job carries the value it was raised in.
    std::atomic<uint64_t> run_{0};
};

}  // namespace tamor
