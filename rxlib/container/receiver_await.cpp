#include "rxlib/container/receiver_await.h"

namespace tamor {

namespace {

thread_local ReceiverAwait* tCurrent = nullptr;

}  // namespace

ReceiverAwait* ReceiverAwait::current() noexcept {
    return tCurrent;
}

void ReceiverAwait::bindCurrentThread() noexcept {
    tCurrent = this;
}

std::mutex& ReceiverAwait::mutex() noexcept {
    static std::mutex m;
    return m;
}

std::condition_variable& ReceiverAwait::changed() noexcept {
    static std::condition_variable c;
    return c;
}

ReceiverAwait::Scope::Scope(ReceiverAwait& receiver) : receiver_(receiver) {
    {
        std::lock_guard lock(mutex());
        ++receiver_.depth_;
    }
    changed().notify_all();
}

ReceiverAwait::Scope::~Scope() {
    std::lock_guard lock(mutex());
    --receiver_.depth_;
}

}  // namespace tamor
