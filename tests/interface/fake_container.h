/*
 * Fake stream slots for the interface tests. FakeInterfaceTest replaces the library's stream
 * container factory with one that builds FakeContainer objects, so Tamor_start and the other
 * entries run against slots that only record an id, parameters and callbacks. Every FakeContainer
 * reports into one FakeSlots owned by the test, which lets the test steer what a start answers and
 * count the slots created, destroyed or queried after their destroy. SetUp installs the factory
 * before Tamor_initializeLib, and TearDown finalises before it puts the saved factory back.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "rxlib/data/result_code.h"
#include "rxlib/include/tamor/tamor_api.h"
#include "rxlib/interface/stream_container.h"
#include "rxlib/interface/tamor_interface.h"

namespace tamor::test {

// What the fake slots share with the test: how starts answer and what was done to them.
struct FakeSlots {
    // Result of a start of slot `index`; 0 by default.
    std::function<int32_t(int32_t index)> startResult;
    // The factory raises created for each slot it builds, and destroy() raises destroyed, so after
    // a final finalise the two counts are expected to match.
    std::atomic<int32_t> created{0};
    std::atomic<int32_t> destroyed{0};
    // A format query that reached a slot after its destroy.
    std::atomic<int32_t> queriesAfterDestroy{0};
};

// A stream slot without a pipeline: keeps the id, parameters and callbacks like a container.
class FakeContainer final : public StreamContainer {
  public:
    FakeContainer(FakeSlots& slots, int32_t index) : slots_(slots), index_(index) {}

    bool inUse() const override { return inUse_; }
    int32_t id() const override { return id_; }
    StartParamRef param() const override { return param_; }
    // A non-zero startResult for this slot's index is returned unchanged and leaves the slot as it
    // was, so a failed start keeps inUse false and the previous id.
    int32_t start(int32_t id, StartParamRef param, CallbackSet callbacks) override {
        if (slots_.startResult) {
            if (const int32_t r = slots_.startResult(index_); r != 0) {
                return r;
            }
        }
        // Only a managed (shared_ptr) callback set is kept; a plain C pointer set drops any
        // earlier managed info, so registerCallbackHook then answers -8.
        if (auto* managed = std::get_if<std::shared_ptr<TamorCallbackInfo>>(&callbacks)) {
            managed_ = *managed;
        } else if (std::holds_alternative<const ::TamorCallbackInfo*>(callbacks)) {
            managed_.reset();
        }
        id_ = id;
        param_ = std::move(param);
        inUse_ = true;
        return 0;
    }
    // Stopping a slot that is not in use answers kInternal. A stop clears the id and parameters
    // but keeps managed_, so takeManagedInfo can still hand it over afterwards.
    int32_t stop(bool) override {
        if (!inUse_) {
            return ResultCode::kInternal;
        }
        inUse_ = false;
        id_ = -1;
        param_.reset();
        return 0;
    }
    // The slot is only marked destroyed, not cleared, so any later format query still answers and
    // is counted in queriesAfterDestroy.
    int32_t destroy() override {
        destroyed_.store(true);
        slots_.destroyed.fetch_add(1);
        return 0;
    }
    void awaitReceivers(ReceiverAwait::Group&) override {}
    int32_t putUsbData(const uint8_t*, int32_t) override {
        // Data is accepted only by a slot started with the USB connect type; an unstarted slot or
        // any other type gets -8.
        return param_ && param_->connectType == StartParam::USB ? 0 : -8;
    }
    int32_t registerCallbackHook(const ::TamorCallbackInfo*) override { return managed_ ? 0 : -8; }
    int32_t getVideoFormat(const VideoFormatBlock& block) override {
        noteQuery();
        ::TamorVideoFormat format{};
        format.width = 1920;
        format.height = 1080;
        // The fixed 1920x1080 format goes to the caller's block, and the block's return value
        // becomes the result.
        return block(format);
    }
    int32_t getAudioFormat(const AudioFormatBlock& block) override {
        noteQuery();
        ::TamorAudioFormat format{};
        format.sampleRate = 48000;
        return block(format);
    }
    // Moving empties managed_, so a second take yields null and registerCallbackHook answers -8
    // from then on.
    std::shared_ptr<TamorCallbackInfo> takeManagedInfo() override { return std::move(managed_); }

  private:
    void noteQuery() {
        if (destroyed_.load()) {
            slots_.queriesAfterDestroy.fetch_add(1);
        }
    }

    FakeSlots& slots_;
    const int32_t index_;
    // Atomic because in the concurrency test destroy and format queries can come from different
    // threads.
    std::atomic<bool> destroyed_{false};
    bool inUse_ = false;
    int32_t id_ = -1;
    StartParamRef param_;
    std::shared_ptr<TamorCallbackInfo> managed_;
};

// Installs fake slots and initialises the library; finalises it at the end.
class FakeInterfaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The previous factory is kept so TearDown can restore it for the tests that follow.
        saved_ = streamContainerFactory();
        streamContainerFactory() = [this](int32_t index, const WorkerHandle&) {
            slots_.created.fetch_add(1);
            return std::make_shared<FakeContainer>(slots_, index);
        };
        ASSERT_EQ(Tamor_initializeLib(), 0);
    }
    void TearDown() override {
        // The result is ignored because a test may already have finalised, in which case this call
        // answers -1.
        Tamor_finalizeLib();
        streamContainerFactory() = saved_;
    }

    static void noData(void*, int32_t, const ::TamorOutputInfo*, const ::TamorDataLostInfo*) {}

    // A C callback set whose three data tables are present.
    const ::TamorCallbackInfo* callbacks() {
        // All three entries point at one table whose callback does nothing; the set lives in the
        // fixture, so the returned pointer stays valid for the whole test.
        info_.videoCb.callback = &table_;
        info_.audioCb.callback = &table_;
        info_.metaCb.callback = &table_;
        return &info_;
    }

    int32_t startUnicast(const char* source, int32_t videoPort = 0) {
        ::TamorStartOption option{};
        option.videoPort = videoPort;
        // Connect type 1 with the source as its address and a zeroed option apart from the video
        // port.
        return Tamor_start(1, 0, nullptr, source, callbacks(), &option);
    }
    // Connect type 3 with no source or options; the fake putUsbData answers 0 for streams started
    // this way, so this type reaches the slot as StartParam::USB.
    int32_t startUsb() { return Tamor_start(3, 0, nullptr, nullptr, callbacks(), nullptr); }

    FakeSlots slots_;
    StreamContainerFactory saved_;
    ::TamorDataCallbackTable table_{&noData};
    ::TamorCallbackInfo info_{};
};

}  // namespace tamor::test
