#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tamor {

// Levels: a line is written when the logger's level is at least the message's.
inline constexpr int32_t kLogOff = 0;
inline constexpr int32_t kLogError = 1;
inline constexpr int32_t kLogWarn = 2;
inline constexpr int32_t kLogInfo = 3;
inline constexpr int32_t kLogDebug = 4;

// Where the utilities' few lines go. The logging area's Logger implements it: the utilities log
// without depending on the logging area, which itself runs on their workers.
class LogSink {
  public:
    virtual int32_t sinkLevel() const noexcept = 0;
    // Writes the line of that letter as it is; the caller has checked the level.
    virtual void sinkWrite(char letter, std::string_view message) noexcept = 0;

  protected:
    ~LogSink() = default;
};

// Hands out a sink on first need, so that a call that logs nothing makes no logger.
using LogSinkSource = LogSink& (*)();

// Builds the text only when sink's level is at least messageLevel; never fails its caller.
template <class F>
void logTo(LogSink& sink, int32_t messageLevel, char letter, F&& make) noexcept {
    if (sink.sinkLevel() >= messageLevel) {
        try {
            const std::string text = make();
            sink.sinkWrite(letter, text);
        } catch (...) {  // a log call never fails its caller
        }
    }
}

}  // namespace tamor
