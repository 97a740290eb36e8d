#include "rxlib/utils/error_utils.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>

#include "rxlib/data/tamor_error.h"
#include "rxlib/logging/logging.h"
#include "tests/utils/capture_printer.h"

namespace tamor {
namespace {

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
    const Case cases[] = {
        {"out of memory", failureOf(std::bad_alloc()), -6},
        {"TamorError -12", failureOf(TamorError(-12)), -12},
        {"TamorError -6000", failureOf(TamorError(-6000, "missing")), -6000},
        // A short read carries its count; it must not come out as success.
        {"TamorError 2", failureOf(TamorError(2)), -1000},
        {"TamorError 0", failureOf(TamorError(0)), -1000},
        {"index failure", failureOf(std::out_of_range("index")), -1000},
        {"invalid argument", failureOf(std::invalid_argument("arg")), -1000},
        {"not an exception class", failureOf(42), -1000},
        {"no failure at all", nullptr, -1000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorUtils::handleError(c.failure, nullptr), c.expected) << c.what;
    }
}

TEST(ErrorUtilsTest, DescribesTypeAndMessage) {
    EXPECT_EQ(ErrorUtils::describe(failureOf(TamorError(-10, "Open failed."))),
              "tamor::TamorError: Open failed.");
    EXPECT_EQ(ErrorUtils::describe(failureOf(TamorError(-10))), "tamor::TamorError");
    EXPECT_EQ(ErrorUtils::describe(failureOf(std::out_of_range("idx 9"))),
              "std::out_of_range: idx 9");
    EXPECT_EQ(ErrorUtils::describe(failureOf(7)), "int");
}

TEST(ErrorUtilsTest, LogsAtErrorOnlyThroughAnEnabledLogger) {
    auto printer = std::make_shared<test::CapturePrinter>();
    Logging logging(printer);
    Logger& logger = logging.getLogger("VI");

    EXPECT_EQ(ErrorUtils::handleError(failureOf(TamorError(-9, "busy")), &logger), -9);
    EXPECT_TRUE(printer->lines().empty());  // level off

    logging.setLogLevel(kLogError);
    EXPECT_EQ(ErrorUtils::handleError(failureOf(TamorError(-9, "busy")), &logger), -9);
    EXPECT_EQ(printer->lines(), std::vector<std::string>{"[E]:[VI] tamor::TamorError: busy"});
}

}  // namespace
}  // namespace tamor
