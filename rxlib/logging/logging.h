#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "rxlib/logging/logger.h"
#include "rxlib/utils/worker.h"

namespace tamor {

class LogFile;
class LogPrinter;

// The logging facility: per-tag loggers, the global level and the log file
// "tamorlib_<YYMMDDhhmmss>.log" in the configured directory (or "log"). File lines are written by
// its own unnamed worker in the order they were logged. The settings drive it through
// setLogLevel and setLogDirectory.
//
// getLogger, setLogLevel, openLogFile and closeLogFile wait for the logging worker, so they must
// not be called from it.
class Logging {
  public:
    // The process-wide facility, made on first use and never destroyed.
    static Logging& instance();

    // A separate facility (tests); the process-wide one prints to standard output.
    explicit Logging(std::shared_ptr<LogPrinter> printer);
    ~Logging();
    Logging(const Logging&) = delete;
    Logging& operator=(const Logging&) = delete;

    // The logger of this tag; the same object for the same tag.
    Logger& getLogger(const std::string& tag);

    // Sets the global level on every logger, then opens (level > 0) or closes (level 0) the
    // log file.
    void setLogLevel(int32_t level);
    // Sets the directory for the next file, turns file logging on and opens the file when the
    // level allows; 0 or -10.
    int32_t setLogDirectory(std::optional<std::string> directory);
    // 0 when a file is open, not wanted or was opened now; -10 when opening failed.
    int32_t openLogFile();
    // 0 when no file was open, else the close result.
    int32_t closeLogFile();

    int32_t level() const noexcept { return level_.load(std::memory_order_relaxed); }
    bool fileLogging() const noexcept { return fileLogging_.load(std::memory_order_relaxed); }
    // The configured log directory (also where the trace and dump files go), or none.
    std::optional<std::string> logDirectory() const;
    // The name of the open log file (without directory), or none.
    std::optional<std::string> logFileName() const;

    Worker& worker() noexcept { return *worker_; }

  private:
    int32_t openOnWorker(const std::optional<std::string>& directory);

    const std::shared_ptr<LogPrinter> printer_;
    const WorkerHandle worker_;
    std::atomic<int32_t> level_{kLogOff};
    std::atomic<bool> fileLogging_{false};

    mutable std::mutex mutex_;  // guards logDir_, logFile_, logFileName_; never held while waiting
    std::optional<std::string> logDir_;
    std::shared_ptr<LogFile> logFile_;
    std::optional<std::string> logFileName_;

    std::map<std::string, std::unique_ptr<Logger>> loggers_;  // only on the logging worker
};

// The Java binding's logger, tag "JNI"; also the sink of the Java VM thread attachment.
Logger& jniLogger();
LogSink& jniLogSink();

}  // namespace tamor
