#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace tamor {

class LogSink;

class ErrorUtils {
  public:
    // The single error handler: ends the workers of half-built objects that the calling thread
    // registered (a construction under way on another thread keeps its workers), logs
    // the failure at E through logger (when given and not off) and returns its code: out of
    // memory -6, a TamorError its negative code, anything else -1000. A TamorError carrying a
    // code of 0 or above is still a failure and gives -1000.
    static int32_t handleError(const std::exception_ptr& failure, LogSink* logger) noexcept;

    // "<qualified type name>: <message>", or the type name alone when there is no message.
    static std::string describe(const std::exception_ptr& failure);
};

}  // namespace tamor
