/*
 * Runs the logging facility. The logger map is touched only on the logging worker, reached through
 * WorkerUtils::runOnWorker, which waits for the result. The directory, the current file and its
 * name sit under mutex_ so any thread can read them. setLogLevel pushes the level to every logger
 * and then opens or closes the file; setLogDirectory turns file logging on before opening. Opening
 * creates the file on the worker, publishes it under the mutex and hands it to each logger;
 * closing detaches it from the loggers before closing it. New loggers take the current level and
 * file when made.
 */
#include "rxlib/logging/logging.h"

#include <utility>

#include "rxlib/data/result_code.h"
#include "rxlib/logging/local_time.h"
#include "rxlib/logging/log_file.h"
#include "rxlib/logging/log_printer.h"
#include "rxlib/pf/platform_file.h"
#include "rxlib/utils/error_utils.h"
#include "rxlib/utils/worker_utils.h"

namespace tamor {

namespace {

constexpr const char* kDefaultDirectory = "log";
constexpr const char* kInterfaceTag = "VI";

}  // namespace

Logging& Logging::instance() {
    // Allocated and never deleted, so the facility and every Logger reference it hands out stay
    // valid through static destruction.
    static auto* const logging = new Logging(std::make_shared<StdLogPrinter>());  // never destroyed
    return *logging;
}

Logging::Logging(std::shared_ptr<LogPrinter> printer)
    : printer_(std::move(printer)), worker_(Worker::start(std::string())) {}

Logging::~Logging() {
    worker_->end();
    std::lock_guard lock(mutex_);
    if (logFile_ != nullptr) {
        logFile_->close();
    }
}

Logger& Logging::getLogger(const std::string& tag) {
    return *WorkerUtils::runOnWorker(*worker_, [&] {
        // operator[] inserts an empty slot for a new tag. The Logger lives behind a unique_ptr, so
        // the returned pointer stays valid as the map grows.
        std::unique_ptr<Logger>& slot = loggers_[tag];
        if (slot == nullptr) {
            std::shared_ptr<LogFile> file;
            {
                std::lock_guard lock(mutex_);
                file = logFile_;
            }
            // Logger's constructor is private to Logging, so the logger is built with new rather
            // than make_unique.
            slot.reset(new Logger(tag, printer_, std::move(file), worker_, level()));
        }
        return slot.get();
    });
}

void Logging::setLogLevel(int32_t level) {
    // The level is stored before the worker task runs, so a logger made afterwards by getLogger
    // reads the new level.
    level_.store(level, std::memory_order_relaxed);
    WorkerUtils::runOnWorker(*worker_, [this] {
        for (auto& [tag, logger] : loggers_) {
            logger->setLevel(this->level());
        }
    });
    if (level != kLogOff) {
        openLogFile();
    } else {
        closeLogFile();
    }
}

int32_t Logging::setLogDirectory(std::optional<std::string> directory) {
    {
        std::lock_guard lock(mutex_);
        logDir_ = std::move(directory);
    }
    // The directory is stored first, so the openLogFile below uses it.
    fileLogging_.store(true, std::memory_order_relaxed);
    return openLogFile();
}

int32_t Logging::openLogFile() {
    std::optional<std::string> directory;
    {
        std::lock_guard lock(mutex_);
        // Returns 0 without opening when a file is already open, the level is off, or
        // setLogDirectory has never been called. Until setLogDirectory runs, setLogLevel therefore
        // never creates a file.
        if (logFile_ != nullptr || level() == kLogOff || !fileLogging()) {
            return 0;
        }
        directory = logDir_;
    }
    const int32_t result =
        WorkerUtils::runOnWorker(*worker_, [&] { return openOnWorker(directory); });
    // Any nonzero result from the worker is reported as kFileOpenFailed. For example, kInternal
    // from an open that returned null without a failure report also ends up here.
    return result != 0 ? ResultCode::kFileOpenFailed : ResultCode::kSuccess;
}

int32_t Logging::openOnWorker(const std::optional<std::string>& directory) {
    {
        std::lock_guard lock(mutex_);
        // The check in openLogFile ran off the worker. Two callers may both pass it, and only the
        // first to reach the worker opens a file.
        if (logFile_ != nullptr) {  // another caller opened it meanwhile
            return 0;
        }
    }
    // For example, "tamorlib_261213044715.log" for 13 December 2026 at 04:47:15.
    const std::string name = "tamorlib_" + LocalDateTime::now().fileNameDateTime() + ".log";
    int32_t result = 0;
    std::unique_ptr<PlatformFile> opened =
        PlatformFile::open(directory.value_or(kDefaultDirectory), name, PlatformFile::Mode::Write,
                           [&](const std::exception_ptr& failure) {
                               // The "VI" logger is read straight from the map because getLogger
                               // would wait on this same worker. The warning is written only when
                               // that logger exists and its level is above error.
                               auto vi = loggers_.find(kInterfaceTag);
                               if (vi != loggers_.end() && vi->second->level() > kLogError) {
                                   vi->second->w(ErrorUtils::describe(failure));
                               }
                               result = ErrorUtils::handleError(failure, nullptr);
                           });
    // An open that returned null without calling the failure callback still counts as a failure.
    if (opened == nullptr && result == 0) {
        result = ResultCode::kInternal;
    }
    // After a failed open, logFile_ stays null and the name is cleared, so a later openLogFile
    // tries again.
    std::shared_ptr<LogFile> file =
        opened != nullptr ? std::make_shared<LogFile>(std::move(opened)) : nullptr;
    {
        std::lock_guard lock(mutex_);
        logFile_ = file;
        logFileName_ = file != nullptr ? std::optional<std::string>(name) : std::nullopt;
    }
    for (auto& [tag, logger] : loggers_) {
        logger->setLogFile(file);
    }
    return result;
}

int32_t Logging::closeLogFile() {
    {
        std::lock_guard lock(mutex_);
        // This quick check runs off the worker. The worker task below checks again through
        // exchange.
        if (logFile_ == nullptr) {
            return 0;
        }
    }
    return WorkerUtils::runOnWorker(*worker_, [this] {
        // Loggers are detached first, so no new line is posted for this file. A line that copied
        // the file just before the detach runs after the close, finds the file closed and is
        // dropped.
        for (auto& [tag, logger] : loggers_) {
            logger->setLogFile(nullptr);
        }
        std::shared_ptr<LogFile> file;
        {
            std::lock_guard lock(mutex_);
            file = std::exchange(logFile_, nullptr);
            logFileName_.reset();
        }
        // A concurrent close already took it: nothing to close twice.
        return file != nullptr ? file->close() : 0;
    });
}

std::optional<std::string> Logging::logDirectory() const {
    std::lock_guard lock(mutex_);
    return logDir_;
}

std::optional<std::string> Logging::logFileName() const {
    std::lock_guard lock(mutex_);
    return logFileName_;
}

Logger& jniLogger() {
    // Resolved once. The first call waits on the logging worker, so it must not come from that
    // worker.
    static Logger& logger = Logging::instance().getLogger("JNI");
    return logger;
}

LogSink& jniLogSink() {
    return jniLogger();
}

}  // namespace tamor
