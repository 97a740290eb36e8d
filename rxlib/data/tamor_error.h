/*
 * An exception that keeps a result code, an optional message and an optional earlier exception as
 * its cause.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace tamor {

// The library's one failure type that carries a negative result code.
class TamorError : public std::runtime_error {
  public:
    // Without a message, what() reads "TamorError <code>" (e.g. "TamorError -3"), while message()
    // still returns nullopt, so callers can tell a given text from the generated one.
    explicit TamorError(int32_t code, std::optional<std::string> message = std::nullopt,
                        std::exception_ptr cause = nullptr)
        : std::runtime_error(message.value_or("TamorError " + std::to_string(code))),
          code_(code),
          message_(std::move(message)),
          cause_(std::move(cause)) {}

    int32_t code() const noexcept { return code_; }
    const std::optional<std::string>& message() const noexcept { return message_; }
    const std::exception_ptr& cause() const noexcept { return cause_; }

  private:
    int32_t code_;
    std::optional<std::string> message_;
    std::exception_ptr cause_;
};

}  // namespace tamor
