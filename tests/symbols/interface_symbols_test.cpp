// The TamorInterface block, the Java state reader and the C entries through the table.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "rxlib/data/result_code.h"
#include "tests/symbols/symbols_host.h"

namespace tamor::symbols_test {
namespace {

namespace fs = std::filesystem;

// Every test here reaches the interface entries through the shared table.
const TamorSymbolsTamorInterface& itf() {
    return table().tamorInterface;
}

// Runs each test in an empty directory, so no settings file of the machine is read, and leaves
// the library finalised.
class SymbolsInterface : public ::testing::Test {
  protected:
    // The previous working directory is saved before switching, so that TearDown can return to it.
    void SetUp() override {
        previous_ = fs::current_path();
        fs::current_path(dir_.path());
    }
    // finalizeLib is called even when a test never initialised the library; its result is ignored
    // because it returns -1 in that case.
    void TearDown() override {
        itf().finalizeLib(nullptr, nullptr);
        fs::current_path(previous_);
    }

  private:
    TempDir dir_;
    fs::path previous_;
};

// The version text matches the one the C helper reads, the instance is a single shared handle of
// the interface type, and userFromJvm is false in this host.
TEST_F(SymbolsInterface, VersionAndInstance) {
    EXPECT_EQ(takeText(itf().version()), "1.02");
    EXPECT_EQ(itf().instance(), itf().instance());
    EXPECT_TRUE(table().generic.isInstance(itf().instance(), itf().type()));
    EXPECT_FALSE(table().jvm.userFromJvm());
}

// Before initializeLib, every interface entry and every C entry must return -1.
TEST_F(SymbolsInterface, EveryEntryButInitializeGivesMinusOneBeforeInit) {
    // A handle of the wrong type is passed to getVideoFormat to show that the not-initialised -1
    // is returned before any argument check.
    Handle notAFormat(table().generic.boxInt32(0));
    const TamorSymbolsEntries& c = table().entries;
    struct Case {
        const char* name;
        std::function<int32_t()> call;
    };
    const Case cases[] = {
        {"finalizeLib", [] { return itf().finalizeLib(nullptr, nullptr); }},
        {"finishTrace", [] { return itf().finishTrace(); }},
        {"getAudioFormat", [] { return itf().getAudioFormat(1, nullptr); }},
        {"getVideoFormat", [&] { return itf().getVideoFormat(1, notAFormat.get()); }},
        {"start", [] { return itf().start(1, 0, nullptr, nullptr, nullptr, nullptr); }},
        {"startTrace", [] { return itf().startTrace(0, false); }},
        {"stop", [] { return itf().stop(1); }},
        {"switchConnect", [] { return itf().switchConnect(1, 1, 0, nullptr, nullptr, nullptr); }},
        {"updateSettings", [] { return itf().updateSettings(); }},
        {"Tamor_finalizeLib", [&] { return c.Tamor_finalizeLib(); }},
        {"Tamor_finishTrace", [&] { return c.Tamor_finishTrace(); }},
        {"Tamor_getAudioFormat", [&] { return c.Tamor_getAudioFormat(1, nullptr); }},
        {"Tamor_getVideoFormat", [&] { return c.Tamor_getVideoFormat(1, nullptr); }},
        {"Tamor_putUsbData", [&] { return c.Tamor_putUsbData(1, nullptr, 0); }},
        {"Tamor_registerCallbackHook", [&] { return c.Tamor_registerCallbackHook(1, nullptr); }},
        {"Tamor_start", [&] { return c.Tamor_start(1, 0, nullptr, nullptr, nullptr, nullptr); }},
        {"Tamor_startTrace", [&] { return c.Tamor_startTrace(0, false); }},
        {"Tamor_stop", [&] { return c.Tamor_stop(1); }},
        {"Tamor_switchConnect",
         [&] { return c.Tamor_switchConnect(1, 1, 0, nullptr, nullptr, nullptr); }},
        {"Tamor_updateSettings", [&] { return c.Tamor_updateSettings(); }},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(entry.call(), -1) << entry.name;
    }
}

// A second initializeLib also returns 0. Once initialised, bad arguments give kInvalidArgument: a
// stream that does not exist, an audio format passed where a video format is needed, or a negative
// trace level. After finalizeLib the entries return -1 again, including a second finalizeLib.
TEST_F(SymbolsInterface, InitializeQueryFinalize) {
    ASSERT_EQ(itf().initializeLib(), 0);
    EXPECT_EQ(itf().initializeLib(), 0);  // already initialised
    Handle format(table().videoFormat.construct());
    EXPECT_EQ(itf().getVideoFormat(1, format.get()),
              ResultCode::kInvalidArgument);  // no such stream
    Handle audio(table().audioFormat.construct());
    EXPECT_EQ(itf().getVideoFormat(1, audio.get()),
              ResultCode::kInvalidArgument);  // not a video format
    EXPECT_EQ(itf().startTrace(-1, false), ResultCode::kInvalidArgument);
    EXPECT_EQ(itf().finalizeLib(nullptr, nullptr), 0);
    EXPECT_EQ(itf().stop(1), -1);
    EXPECT_EQ(itf().finalizeLib(nullptr, nullptr), -1);
}

// start needs a callback set and a start option of the right type, and refuses either with
// kInvalidArgument; a valid call returns a stream id of 0 or more.
TEST_F(SymbolsInterface, StartedStreamHandsItsCallbackSetToTheReleaser) {
    ASSERT_EQ(itf().initializeLib(), 0);
    Handle callbacks(table().callbackInfo.construct());
    Handle option(table().startOption.construct(0, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr, 0));
    Handle notAnOption(table().generic.boxInt32(0));
    constexpr int32_t kUsb = 3;

    EXPECT_EQ(itf().start(kUsb, 0, nullptr, nullptr, nullptr, option.get()),
              ResultCode::kInvalidArgument);
    EXPECT_EQ(itf().start(kUsb, 0, nullptr, nullptr, callbacks.get(), notAnOption.get()),
              ResultCode::kInvalidArgument);
    const int32_t id = itf().start(kUsb, 0, nullptr, nullptr, callbacks.get(), option.get());
    ASSERT_GE(id, 0);
    callbacks.reset();  // the stream keeps its own reference

    Handle video(table().videoFormat.construct());
    EXPECT_EQ(itf().getVideoFormat(id, video.get()), 0);
    Handle audio(table().audioFormat.construct());
    EXPECT_EQ(itf().getAudioFormat(id, audio.get()), 0);
    EXPECT_EQ(itf().switchConnect(id, kUsb, 0, nullptr, nullptr, notAnOption.get()),
              ResultCode::kInvalidArgument);

    // Counts how many times the releaser ran and whether the last handle it was given was a
    // callback set.
    struct Released {
        int count = 0;
        bool wasCallbackInfo = false;
    } released;
    // The lambda captures nothing, so it converts to the plain function pointer that finalizeLib
    // takes; its state goes through userData instead.
    auto releaser = [](void* userData, TamorHandle info) {
        auto* seen = static_cast<Released*>(userData);
        ++seen->count;
        seen->wasCallbackInfo = table().generic.isInstance(info, table().callbackInfo.type());
    };
    // With one started stream, finalizeLib hands exactly one callback set to the releaser.
    EXPECT_EQ(itf().finalizeLib(releaser, &released), 0);
    EXPECT_EQ(released.count, 1);
    EXPECT_TRUE(released.wasCallbackInfo);
}

// Each slot of the entries block must hold the address of the exported C function of the same
// name.
TEST(SymbolsEntries, AreTheExportedFunctions) {
    const TamorSymbolsEntries& c = table().entries;
    EXPECT_EQ(c.Tamor_finalizeLib, &Tamor_finalizeLib);
    EXPECT_EQ(c.Tamor_finishTrace, &Tamor_finishTrace);
    EXPECT_EQ(c.Tamor_getAudioFormat, &Tamor_getAudioFormat);
    EXPECT_EQ(c.Tamor_getVideoFormat, &Tamor_getVideoFormat);
    EXPECT_EQ(c.Tamor_initializeLib, &Tamor_initializeLib);
    EXPECT_EQ(c.Tamor_putUsbData, &Tamor_putUsbData);
    EXPECT_EQ(c.Tamor_registerCallbackHook, &Tamor_registerCallbackHook);
    EXPECT_EQ(c.Tamor_start, &Tamor_start);
    EXPECT_EQ(c.Tamor_startTrace, &Tamor_startTrace);
    EXPECT_EQ(c.Tamor_stop, &Tamor_stop);
    EXPECT_EQ(c.Tamor_switchConnect, &Tamor_switchConnect);
    EXPECT_EQ(c.Tamor_updateSettings, &Tamor_updateSettings);
}

}  // namespace
}  // namespace tamor::symbols_test
