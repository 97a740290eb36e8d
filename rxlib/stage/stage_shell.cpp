/*
 * Implements the lifecycle every stage wrapper shares. The constructor starts the workers and
 * resolves the name, trace id and logger once. After that, workersReady finishes the workers'
 * start, and starting followed by started (or abandonStart) enters a run. stopped leaves the run,
 * and endWorkers and destroyed close the stage down. startedId_, debugCallback_ and the logger's
 * tag hold the current run: starting sets them, and both abandonStart and stopped put them back to
 * -1, null and the plain name.
 */
#include "rxlib/stage/stage_shell.h"

#include "rxlib/logging/logger.h"
#include "rxlib/logging/logging.h"
#include "rxlib/trace/trace.h"
#include "rxlib/utils/worker_utils.h"

namespace tamor {

namespace {

// Returns an empty list for a count of 0, which leaves worker_ null in the constructor.
std::vector<WorkerHandle> startWorkers(const std::string& name, int32_t count) {
    std::vector<WorkerHandle> workers;
    // ONE_WORKER (-1) makes a single worker named exactly name. The loop below then runs zero
    // times because -1 is not above 0.
    if (count == StageShell::ONE_WORKER) {
        workers.push_back(WorkerUtils::startTamorWorker(name));
    }
    // For a count n of 3, this makes workers name_0, name_1 and name_2.
    for (int32_t i = 0; i < count; ++i) {
        workers.push_back(WorkerUtils::startTamorWorker(name + "_" + std::to_string(i)));
    }
    return workers;
}

}  // namespace

// The initialisers run in member declaration order, not list order. Declaring name_ before
// allWorkers_ lets the workers be named after it. Declaring tag_ last means the earlier uses of
// tag still see the unmoved string before std::move empties it.
StageShell::StageShell(std::string_view stage, std::string tag, TraceClassId classId, int32_t slot,
                       int32_t kind, int32_t workerCount)
    : kind_(kind),
      name_(tag + "-" + std::to_string(slot)),
      allWorkers_(startWorkers(name_, workerCount)),
      worker_(allWorkers_.empty() ? nullptr : allWorkers_.front()),
      traceId_(Trace::getTraceId(classId, slot, kind, 0)),
      logger_(Logging::instance().getLogger(name_)),
      stage_(stage),
      tag_(std::move(tag)) {}

// Completes the workers only after the whole construction has succeeded, so a throw earlier leaves
// them to the error handler.
void StageShell::workersReady() {
    for (const WorkerHandle& worker : allWorkers_) {
        WorkerUtils::startTamorWorkerComplete(worker);
    }
    logger_.i([&] { return stage_ + " created."; });
}

// The logger tag changes from "<tag>-<slot>" to "<tag>:<id>" for the length of the run.
void StageShell::starting(int32_t id, std::shared_ptr<ITamorDebugCallback> debugCallback) {
    logger_.setTag(tag_ + ":" + std::to_string(id));
    startedId_ = id;
    debugCallback_ = std::move(debugCallback);
}

// An empty line logs the default text. Either way, the trace records the run's start under this
// stage's trace id.
void StageShell::started(int32_t id, std::string_view line) {
    if (line.empty()) {
        logger_.i([&] { return stage_ + " started."; });
    } else {
        logger_.i(line);
    }
    Trace::onStartReceive(traceId_, id);
}

// Unlike stopped, this emits no trace event, because started never recorded a start for this run.
void StageShell::abandonStart() {
    startedId_ = -1;
    debugCallback_.reset();
    logger_.setTag(name_);
}

// A non-zero result is logged as a warning with detail appended directly after ")". The run's
// state is cleared and the trace end is recorded whatever the result.
void StageShell::stopped(int32_t result, std::string_view detail) {
    if (result != 0) {
        logger_.w([&] {
            return stage_ + " stop failed. (ret=" + std::to_string(result) + ")" +
                   std::string(detail);
        });
    } else {
        logger_.i([&] { return stage_ + " stopped."; });
    }
    startedId_ = -1;
    debugCallback_.reset();
    logger_.setTag(name_);
    Trace::onStopReceive(traceId_);
}

// destroyed_ becomes true only after every worker has been asked to end.
void StageShell::endWorkers() {
    for (const WorkerHandle& worker : allWorkers_) {
        worker->end();
    }
    destroyed_ = true;
}

// Only logs; the result passes through unchanged so the caller can return it directly.
int32_t StageShell::destroyed(int32_t result) {
    if (result != 0) {
        logger_.w([&] { return stage_ + " destroy failed. (ret=" + std::to_string(result) + ")"; });
    } else {
        logger_.i([&] { return stage_ + " destroyed."; });
    }
    return result;
}

}  // namespace tamor
