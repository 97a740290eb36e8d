/*
 * Checks how ErrorUtils turns a captured exception into a result code, how it describes an
 * exception as text, and when that text is logged. The handleError cases expect a TamorError's own
 * code to pass through when it is negative. Every other failure comes out as
 * ResultCode::kInternal, including a TamorError with code 0 or a positive code, a standard
 * exception, a thrown non-class value and a null pointer. The logging test expects a line only
 * after the logger's level is raised to error.
 */
#include "rxlib/utils/error_utils.h"
#include "rxlib/data/result_code.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>

#include "rxlib/data/tamor_error.h"
#include "rxlib/logging/logging.h"
#include "tests/utils/capture_printer.h"

namespace tamor {
namespace {

// Wraps any thrown value in an exception_ptr, so a single table can hold failures of unrelated
// types.
template <class E>
std::exception_ptr failureOf(E e) {
    return std::make_exception_ptr(std::move(e));
}

TEST(ErrorUtilsTest, MapsFailuresToCodes) {
    struct Case {
        const char* what;
        std::exception_ptr failure;
        int32_t expected;
    };
    // The labels give each TamorError's code. Only the two negative codes come back unchanged.
    const Case cases[] = {
        {"out of memory", failureOf(std::bad_alloc()), ResultCode::kOutOfMemory},
        {"TamorError -12", failureOf(TamorError(ResultCode::kNoFreeSlot)), ResultCode::kNoFreeSlot},
        {"TamorError -6000", failureOf(TamorError(PF_FILE_NO_SUCH_FILE, "missing")),
         PF_FILE_NO_SUCH_FILE},
        // A short read carries its count; it must not come out as success.
        {"TamorError 2", failureOf(TamorError(2)), ResultCode::kInternal},
        {"TamorError 0", failureOf(TamorError(0)), ResultCode::kInternal},
        {"index failure", failureOf(std::out_of_range("index")), ResultCode::kInternal},
        {"invalid argument", failureOf(std::invalid_argument("arg")), ResultCode::kInternal},
        {"not an exception class", failureOf(42), ResultCode::kInternal},
        {"no failure at all", nullptr, ResultCode::kInternal},
    };
    for (const Case& c : cases) {
        // A null logger means nothing is logged. The label is streamed so that a failing row names
        // itself.
        EXPECT_EQ(ErrorUtils::handleError(c.failure, nullptr), c.expected) << c.what;
    }
}

TEST(ErrorUtilsTest, DescribesTypeAndMessage) {
    // The expected form is the qualified type name, then ": ", then the message. Without a message
    // only the type is given, and a thrown 7 gives "int".
    EXPECT_EQ(
        ErrorUtils::describe(failureOf(TamorError(ResultCode::kFileOpenFailed, "Open failed."))),
        "tamor::TamorError: Open failed.");
    EXPECT_EQ(ErrorUtils::describe(failureOf(TamorError(ResultCode::kFileOpenFailed))),
              "tamor::TamorError");
    EXPECT_EQ(ErrorUtils::describe(failureOf(std::out_of_range("idx 9"))),
              "std::out_of_range: idx 9");
    EXPECT_EQ(ErrorUtils::describe(failureOf(7)), "int");
}

TEST(ErrorUtilsTest, LogsAtErrorOnlyThroughAnEnabledLogger) {
    auto printer = std::make_shared<test::CapturePrinter>();
    Logging logging(printer);
    Logger& logger = logging.getLogger("VI");

    EXPECT_EQ(ErrorUtils::handleError(failureOf(TamorError(ResultCode::kAlreadyStarted, "busy")),
                                      &logger),
              ResultCode::kAlreadyStarted);
    // The level starts off, so the error is mapped but nothing is printed.
    EXPECT_TRUE(printer->lines().empty());  // level off

    logging.setLogLevel(kLogError);
    EXPECT_EQ(ErrorUtils::handleError(failureOf(TamorError(ResultCode::kAlreadyStarted, "busy")),
                                      &logger),
              ResultCode::kAlreadyStarted);
    // The printed line is "[E]:", then the logger name in brackets, then the same text that
    // describe gives.
    EXPECT_EQ(printer->lines(), std::vector<std::string>{"[E]:[VI] tamor::TamorError: busy"});
}

}  // namespace
}  // namespace tamor
