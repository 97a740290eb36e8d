/*
 * Tests the trace that a "tamor.json" in the working directory forces. Each test runs in a scratch
 * directory named after the process id, whose config sends the logs there and forces a trace, and
 * then counts the "tamorlib_trace_" files written into it. The working directory changes before
 * the library initialises and is restored only after it finalises.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "rxlib/data/result_code.h"
#include "rxlib/include/tamor/tamor_api.h"
#include "rxlib/trace/trace.h"
#include "tests/interface/fake_container.h"

namespace tamor::test {
namespace {

namespace fs = std::filesystem;

// Runs in a scratch directory whose "tamor.json" forces a trace written to that directory.
class ForcedTraceTest : public FakeInterfaceTest {
  protected:
    void SetUp() override {
        previous_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("tamor_forced_trace_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        std::ofstream(dir_ / "tamor.json")
            << R"({"log-settings": {"directory": ")" << dir_.string()
            << R"("}, "force-trace": {"buffer-num": 1000, "use-ring-buffer": false}})";
        fs::current_path(dir_);
        FakeInterfaceTest::SetUp();
    }
    void TearDown() override {
        FakeInterfaceTest::TearDown();
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }
    // Only names starting with the trace prefix are counted, since the config file sits in the
    // same directory.
    int traceFiles() const {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            count += entry.path().filename().string().starts_with("tamorlib_trace_") ? 1 : 0;
        }
        return count;
    }

    fs::path previous_;
    fs::path dir_;
};

TEST_F(ForcedTraceTest, TheLastStopFinishesTheTraceTheFirstStartBegan) {
    ASSERT_EQ(startUsb(), 1);
    EXPECT_TRUE(Trace::inForce());
    ASSERT_EQ(Tamor_stop(1), 0);
    EXPECT_EQ(Tamor_updateSettings(), 0);  // runs after the posted finish
    EXPECT_FALSE(Trace::inForce());
    EXPECT_EQ(traceFiles(), 1);
}

TEST_F(ForcedTraceTest, AFailedStartFinishesItsTraceAtOnce) {
    // Every slot start fails, so Tamor_start returns the worker failure code, and the trace it
    // forced must already be finished and written.
    slots_.startResult = [](int32_t) { return ResultCode::kWorkerFailed; };
    EXPECT_EQ(startUsb(), ResultCode::kWorkerFailed);
    EXPECT_FALSE(Trace::inForce());
    EXPECT_EQ(traceFiles(), 1);
}

}  // namespace
}  // namespace tamor::test
