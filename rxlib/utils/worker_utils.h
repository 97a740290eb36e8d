#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "rxlib/data/tamor_error.h"
#include "rxlib/utils/worker.h"

namespace tamor {

// Starts the library's named workers and keeps the registry of workers whose owner is still
// being built, so that the error handler can end them when that construction fails. Each entry
// remembers the thread that registered it: a failure ends only the half-built workers of the
// thread that handles it, never those of a construction running on another thread.
class WorkerUtils {
  public:
    static constexpr std::string_view kNamePrefix = "Tamor-";

    // How a named worker is made; replaceable so that tests can refuse the creation.
    using WorkerFactory = std::function<WorkerHandle(const std::string& fullName)>;
    static WorkerFactory workerFactory;

    // Starts "Tamor-" + name and registers it. Throws TamorError -4
    // ("Worker \"<name>\" create failed.") when the worker cannot be made.
    static WorkerHandle startTamorWorker(std::string_view name);

    // Last step of a successful construction: removes the worker from the registry.
    static void startTamorWorkerComplete(const WorkerHandle& worker);

    // Ends every registered worker (waiting for each, with the registry unlocked) and empties
    // the registry.
    static void endRegisteredWorkers();
    // Ends the workers that the calling thread registered, as endRegisteredWorkers does.
    static void endWorkersRegisteredHere();

    static std::size_t registeredCount();

    // Runs block on worker and returns its value; inline when the caller is that worker.
    // A failure of the block reaches the caller in both cases; run on the worker, it first ends
    // the workers the block's failed constructions left registered there, as the caller's
    // handler cannot see them. Throws TamorError -1000 when the
    // worker ended before the block could run.
    template <class F>
    static std::invoke_result_t<F&> runOnWorker(Worker& worker, F&& block) {
        using R = std::invoke_result_t<F&>;
        if (worker.isCurrent()) {
            return block();
        }
        std::exception_ptr failure;
        if constexpr (std::is_void_v<R>) {
            waitFor(worker, worker.submit([&block, &failure] {
                try {
                    block();
                } catch (...) {
                    failure = std::current_exception();
                    endAfterFailure();
                }
            }));
            rethrowIf(failure);
        } else {
            std::optional<R> result;
            waitFor(worker, worker.submit([&block, &failure, &result] {
                try {
                    result.emplace(block());
                } catch (...) {
                    failure = std::current_exception();
                    endAfterFailure();
                }
            }));
            rethrowIf(failure);
            return std::move(*result);
        }
    }

  private:
    static void waitFor(const Worker& worker, const JobFuture& future);
    static void endAfterFailure() noexcept;
    static void rethrowIf(const std::exception_ptr& failure) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
};

}  // namespace tamor
