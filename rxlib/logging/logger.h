#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "rxlib/utils/log_sink.h"
#include "rxlib/utils/worker.h"

namespace tamor {

class LogFile;
class LogPrinter;

// One per tag, made by Logging::getLogger and never destroyed. A call below the level costs one
// relaxed load and a comparison: pass a callable returning the text to build it only when it is
// written. A log call never fails its caller.
class Logger final : public LogSink {
  public:
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    int32_t level() const noexcept { return level_.load(std::memory_order_relaxed); }
    bool isEnabled(int32_t messageLevel) const noexcept { return level() >= messageLevel; }

    void e(std::string_view message) noexcept { logAt(kLogError, 'E', message); }
    void w(std::string_view message) noexcept { logAt(kLogWarn, 'W', message); }
    void i(std::string_view message) noexcept { logAt(kLogInfo, 'I', message); }
    void d(std::string_view message) noexcept { logAt(kLogDebug, 'D', message); }

    template <class F>
    requires std::invocable<F&> && std::convertible_to<std::invoke_result_t<F&>, std::string>
    void e(F&& make) noexcept { logLazy(kLogError, 'E', make); }
    template <class F>
    requires std::invocable<F&> && std::convertible_to<std::invoke_result_t<F&>, std::string>
    void w(F&& make) noexcept { logLazy(kLogWarn, 'W', make); }
    template <class F>
    requires std::invocable<F&> && std::convertible_to<std::invoke_result_t<F&>, std::string>
    void i(F&& make) noexcept { logLazy(kLogInfo, 'I', make); }
    template <class F>
    requires std::invocable<F&> && std::convertible_to<std::invoke_result_t<F&>, std::string>
    void d(F&& make) noexcept { logLazy(kLogDebug, 'D', make); }

    // The tag printed in lines; owners may replace it (e.g. with a stream id while running).
    std::string tag() const;
    void setTag(std::string tag);

    int32_t sinkLevel() const noexcept override { return level(); }
    void sinkWrite(char letter, std::string_view message) noexcept override {
        emit(letter, message);
    }

    // "[" letter "]:[" tag "] " message
    std::string buildLogMessage(char letter, std::string_view message) const;
    // "[hh:mm:ss.mmm]" of the current local time.
    static std::string getDateTimeStr();

  private:
    friend class Logging;
    Logger(std::string tag, std::shared_ptr<LogPrinter> printer, std::shared_ptr<LogFile> file,
           WorkerHandle worker, int32_t level);

    void logAt(int32_t messageLevel, char letter, std::string_view message) noexcept {
        if (level() >= messageLevel) {
            emit(letter, message);
        }
    }
    template <class F>
    void logLazy(int32_t messageLevel, char letter, F& make) noexcept {
        if (level() >= messageLevel) {
            try {
                const std::string text = make();
                emit(letter, text);
            } catch (...) {  // a log call never fails its caller
            }
        }
    }
    void emit(char letter, std::string_view message) noexcept;

    // Written by Logging on its worker.
    void setLevel(int32_t level) noexcept { level_.store(level, std::memory_order_relaxed); }
    void setLogFile(std::shared_ptr<LogFile> file);

    std::atomic<int32_t> level_;
    const std::shared_ptr<LogPrinter> printer_;
    const WorkerHandle worker_;
    mutable std::mutex mutex_;  // guards tag_ and logFile_
    std::string tag_;
    std::shared_ptr<LogFile> logFile_;
};

}  // namespace tamor
