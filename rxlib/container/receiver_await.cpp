/*
 * Keeps two per-thread pointers: the receiver a worker serves, and the chain of the delivery in
 * progress. One process-wide mutex and condition variable guard every receiver's awaited depth.
 * Scope and Group raise depths under the mutex, notify after unlocking, and lower them again when
 * they end.
 */
#include "rxlib/container/receiver_await.h"

namespace tamor {

namespace {

// Set by bindCurrentThread on a receiver worker; stays null on threads never bound.
thread_local ReceiverAwait* tCurrent = nullptr;
thread_local const ReceiverAwait* tChain = nullptr;

}  // namespace

ReceiverAwait* ReceiverAwait::current() noexcept {
    return tCurrent;
}

void ReceiverAwait::bindCurrentThread() noexcept {
    tCurrent = this;
}

const ReceiverAwait* ReceiverAwait::chain() noexcept {
    return tChain;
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
        receiver_.enterLocked();
    }
    changed().notify_all();
}

ReceiverAwait::Scope::~Scope() {
    std::lock_guard lock(mutex());
    receiver_.leaveLocked();
}

void ReceiverAwait::Group::add(ReceiverAwait& receiver) {
    // Reserving first means push_back cannot throw after enterLocked, so no depth is raised
    // without a member left to lower it.
    members_.reserve(members_.size() + 1);
    {
        std::lock_guard lock(mutex());
        receiver.enterLocked();
        members_.push_back(&receiver);
    }
    changed().notify_all();
}

ReceiverAwait::Group::~Group() {
    std::lock_guard lock(mutex());
    for (ReceiverAwait* receiver : members_) {
        receiver->leaveLocked();
    }
}

ReceiverAwait::ChainScope::ChainScope(const ReceiverAwait* receiver) noexcept : previous_(tChain) {
    tChain = receiver;
}

ReceiverAwait::ChainScope::~ChainScope() {
    tChain = previous_;
}

}  // namespace tamor
