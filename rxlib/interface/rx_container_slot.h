/*
 * Adapts a shared RxContainer to the StreamContainer interface. Each override forwards its call
 * and arguments unchanged to the container, so the slot adds no state or checks of its own.
 */
#pragma once

#include <memory>

#include "rxlib/container/rx_container.h"
#include "rxlib/interface/stream_container.h"

namespace tamor {

// The production stream slot: an RxContainer with its receivers and pipeline.
class RxContainerSlot final : public StreamContainer {
  public:
    // The container must be non-null, because every forwarding call dereferences it without a
    // check.
    explicit RxContainerSlot(std::shared_ptr<RxContainer> container)
        : container_(std::move(container)) {}

    bool inUse() const override { return container_->inUse(); }
    int32_t id() const override { return container_->id(); }
    StartParamRef param() const override { return container_->param(); }
    int32_t start(int32_t id, StartParamRef param, CallbackSet callbacks) override {
        // param is moved on, so the container takes over this reference.
        return container_->start(id, std::move(param), callbacks);
    }
    int32_t stop(bool keepCallbacks) override { return container_->stop(keepCallbacks); }
    int32_t destroy() override { return container_->destroy(); }
    void awaitReceivers(ReceiverAwait::Group& group) override { container_->awaitReceivers(group); }
    int32_t putUsbData(const uint8_t* data, int32_t size) override {
        return container_->putUsbData(data, size);
    }
    int32_t registerCallbackHook(const ::TamorCallbackInfo* callbackInfo) override {
        return container_->registerCallbackHook(callbackInfo);
    }
    int32_t getVideoFormat(const VideoFormatBlock& block) override {
        return container_->getVideoFormat(block);
    }
    int32_t getAudioFormat(const AudioFormatBlock& block) override {
        return container_->getAudioFormat(block);
    }
    std::shared_ptr<TamorCallbackInfo> takeManagedInfo() override {
        return container_->takeManagedInfo();
    }

  private:
    // Never reset, so the container lives at least as long as the slot.
    const std::shared_ptr<RxContainer> container_;
};

}  // namespace tamor
