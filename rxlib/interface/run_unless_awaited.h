#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "rxlib/container/receiver_await.h"
#include "rxlib/data/result_code.h"
#include "rxlib/data/tamor_error.h"
#include "rxlib/utils/worker.h"

namespace tamor {

// Runs job on worker for a host callback running on a receiver worker, and waits for it; but
// while the job has not started, the wait ends without it (nullopt) as soon as a receiver the
// callback holds up is awaited: worker then waits for the callback, and the job queued behind
// that wait would never start. A job that has started is waited for. Throws what the job threw, or
// TamorError -1000 when worker ended before the job could run.
template <class F>
std::optional<std::invoke_result_t<F&>> runUnlessAwaited(Worker& worker,
                                                         const CallerReceivers& caller, F& job) {
    using R = std::invoke_result_t<F&>;
    enum class State { Pending, Running, Finished, Dropped };
    struct Shared {
        State state = State::Pending;  // guarded by ReceiverAwait::mutex()
        std::optional<R> result;
        std::exception_ptr failure;
    };
    // Marks the job dropped when the worker discards it unrun (it is ending).
    struct DropGuard {
        explicit DropGuard(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
        DropGuard(const DropGuard&) = delete;
        DropGuard& operator=(const DropGuard&) = delete;
        std::shared_ptr<Shared> shared;
        ~DropGuard() {
            {
                std::lock_guard lock(ReceiverAwait::mutex());
                if (shared->state == State::Pending) {
                    shared->state = State::Dropped;
                }
            }
            ReceiverAwait::changed().notify_all();
        }
    };
    auto shared = std::make_shared<Shared>();
    auto guard = std::make_shared<DropGuard>(shared);
    // The job captures job by reference: it runs only while this call still waits for it.
    const bool posted = worker.post([guard, &job] {
        Shared& s = *guard->shared;
        {
            std::lock_guard lock(ReceiverAwait::mutex());
            if (s.state != State::Pending) {
                return;
            }
            s.state = State::Running;
        }
        try {
            s.result.emplace(job());
        } catch (...) {
            s.failure = std::current_exception();
        }
        {
            std::lock_guard lock(ReceiverAwait::mutex());
            s.state = State::Finished;
        }
        ReceiverAwait::changed().notify_all();
    });
    guard.reset();
    if (!posted) {
        throw TamorError(ResultCode::kInternal, "The interface worker has ended.");
    }
    // Stage hand-offs of this thread wake their workers before it blocks.
    Worker::releaseHeldWakes();
    std::unique_lock lock(ReceiverAwait::mutex());
    ReceiverAwait::changed().wait(lock, [&] {
        return shared->state == State::Finished || shared->state == State::Dropped ||
               (shared->state == State::Pending && caller.awaitedLocked());
    });
    switch (shared->state) {
        case State::Finished:
            if (shared->failure) {
                std::rethrow_exception(shared->failure);
            }
            return std::move(shared->result);
        case State::Pending:
            shared->state = State::Dropped;
            return std::nullopt;
        default:
            throw TamorError(ResultCode::kInternal, "The interface worker has ended.");
    }
}

}  // namespace tamor
