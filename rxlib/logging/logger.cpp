/*
 * Holds Logger's tag and file accessors under its mutex, plus the emit path. A line is built under
 * the mutex and printed at once. If a log file is attached, the line is stamped with local time
 * and posted to the logging worker, which appends it there.
 */
#include "rxlib/logging/logger.h"

#include <utility>

#include "rxlib/logging/local_time.h"
#include "rxlib/logging/log_file.h"
#include "rxlib/logging/log_printer.h"

namespace tamor {

Logger::Logger(std::string tag, std::shared_ptr<LogPrinter> printer, std::shared_ptr<LogFile> file,
               WorkerHandle worker, int32_t level)
    : level_(level),
      printer_(std::move(printer)),
      worker_(std::move(worker)),
      tag_(std::move(tag)),
      logFile_(std::move(file)) {}

std::string Logger::tag() const {
    std::lock_guard lock(mutex_);
    return tag_;
}

void Logger::setTag(std::string tag) {
    std::lock_guard lock(mutex_);
    tag_ = std::move(tag);
}

void Logger::setLogFile(std::shared_ptr<LogFile> file) {
    std::lock_guard lock(mutex_);
    logFile_ = std::move(file);
}

std::string Logger::buildLogMessage(char letter, std::string_view message) const {
    std::string line;
    std::lock_guard lock(mutex_);
    // The 7 extra characters are "[", the letter, "]:[" and "] ".
    line.reserve(tag_.size() + message.size() + 7);
    line += '[';
    line += letter;
    line += "]:[";
    line += tag_;
    line += "] ";
    line += message;
    return line;
}

std::string Logger::getDateTimeStr() {
    return LocalDateTime::now().timeStamp();
}

void Logger::emit(char letter, std::string_view message) noexcept {
    try {
        std::string line = buildLogMessage(letter, message);
        printer_->log(line);
        // The file pointer is copied under the lock and used after it is released. The posted task
        // owns its own share, so a setLogFile(nullptr) in the meantime cannot destroy the file
        // before the write runs.
        std::shared_ptr<LogFile> file;
        {
            std::lock_guard lock(mutex_);
            file = logFile_;
        }
        if (file != nullptr) {
            // Stamped now, written later by the logging worker in posting order.
            std::string text = getDateTimeStr();
            text += line;
            text += '\n';
            worker_->post([file = std::move(file), text = std::move(text)] { file->write(text); });
        }
    } catch (...) {  // a log call never fails its caller
    }
}

}  // namespace tamor
