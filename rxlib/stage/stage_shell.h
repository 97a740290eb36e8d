#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rxlib/trace/trace_class_id.h"
#include "rxlib/utils/worker.h"

namespace tamor {

class ITamorDebugCallback;
class Logger;

// The part every stage wrapper (analyser, decryptor, checker, recoverer, restorer) shares: its
// worker "Tamor-<tag>-<slot>" (or workers "..._<n>"), its logger named the same and tagged
// "<tag>:<id>" while started, its trace entry, the id of the run it is in and the lines it logs
// as it is created, started, stopped and destroyed. The wrapper drives its core on the worker
// and connects the core's output to the next stage.
//
// The wrapper's constructor calls workersReady as its last step, so that a failure before
// leaves the workers to the error handler. starting, started, abandonStart, stopped, endWorkers
// and destroyed run on the wrapper's caller thread.
class StageShell {
  public:
    // The worker count of a stage with one worker named after the stage itself.
    static constexpr int32_t ONE_WORKER = -1;

    StageShell(const StageShell&) = delete;
    StageShell& operator=(const StageShell&) = delete;

  protected:
    // tag: the class letters and the kind letter ("FRv"); stage: the class name in the log
    // lines. A workerCount n other than ONE_WORKER makes n workers named "<name>_0".."_n-1".
    // Throws TamorError -4 when a worker cannot be made.
    StageShell(std::string_view stage, std::string tag, TraceClassId classId, int32_t slot,
               int32_t kind, int32_t workerCount = ONE_WORKER);
    ~StageShell() = default;

    bool isDestroyed() const noexcept { return destroyed_; }

    // Leaves the worker registry and logs "<stage> created.".
    void workersReady();
    // Tags the logger for the run and keeps its id and debug callback.
    void starting(int32_t id, std::shared_ptr<ITamorDebugCallback> debugCallback = nullptr);
    // The line (by default "<stage> started.") and the trace's start of the run.
    void started(int32_t id, std::string_view line = {});
    // A start that failed after starting: back to the stopped state, without a trace event.
    void abandonStart();
    // Logs "<stage> stopped." or "<stage> stop failed. (ret=<result>)<detail>", leaves the run
    // and records its end in the trace.
    void stopped(int32_t result = 0, std::string_view detail = {});
    // Ends every worker; queued jobs are discarded.
    void endWorkers();
    // Logs "<stage> destroyed." or "<stage> destroy failed. (ret=<result>)"; returns result.
    int32_t destroyed(int32_t result);

    const int32_t kind_;
    const std::string name_;
    const std::vector<WorkerHandle> allWorkers_;
    const WorkerHandle worker_;  // the first of allWorkers_; null without workers
    const int32_t traceId_;
    Logger& logger_;
    std::atomic<int32_t> startedId_{-1};
    // Written on the caller's thread by start and stop, while no packet flows.
    std::shared_ptr<ITamorDebugCallback> debugCallback_;

  private:
    const std::string stage_;
    const std::string tag_;
    bool destroyed_ = false;
};

}  // namespace tamor
