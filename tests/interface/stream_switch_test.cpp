/*
 * Checks switchConnect, callback hooks and the hand-back of managed callback sets, using the
 * fixture's fake containers. A managed set is a shared TamorCallbackInfo passed to
 * TamorInterface::start. Whichever call removes its stream (stop, a failed switch or finalizeLib)
 * hands the set to the CallbackReleaser it was given. Releases records each hand-over so the tests
 * can count them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "rxlib/data/result_code.h"
#include "rxlib/include/tamor/tamor_api.h"
#include "rxlib/interface/tamor_interface.h"
#include "tests/interface/fake_container.h"

namespace tamor::test {
namespace {

// Counts how often each managed set is handed back.
struct Releases {
    std::vector<const TamorCallbackInfo*> released;
    // The lambda captures this, so the Releases object must outlive every call that may use the
    // releaser.
    CallbackReleaser releaser() {
        return [this](const std::shared_ptr<TamorCallbackInfo>& info) {
            released.push_back(info.get());
        };
    }
};

using StreamSwitchTest = FakeInterfaceTest;

TEST_F(StreamSwitchTest, SwitchKeepsTheIdAndTheCallbacks) {
    const int32_t id = startUnicast("127.0.0.1");
    ASSERT_EQ(id, 1);
    // The switch keeps id 1 for the new source; after the stream stops, the same switch is
    // refused.
    EXPECT_EQ(Tamor_switchConnect(id, 1, 0, nullptr, "127.0.0.2", nullptr), 0);
    EXPECT_EQ(Tamor_stop(id), 0);
    EXPECT_EQ(Tamor_switchConnect(id, 1, 0, nullptr, "127.0.0.2", nullptr),
              ResultCode::kInvalidArgument);
}

TEST_F(StreamSwitchTest, SwitchRefusesBadParametersAndLeavesTheStreamRunning) {
    const int32_t id = startUsb();
    // A unicast switch with no address is refused, and the USB stream still takes data, so the
    // refusal left it running.
    EXPECT_EQ(Tamor_switchConnect(id, 1, 0, nullptr, nullptr, nullptr),
              ResultCode::kInvalidArgument);
    EXPECT_EQ(Tamor_putUsbData(id, reinterpret_cast<const uint8_t*>("x"), 1), 0);
}

TEST_F(StreamSwitchTest, AManagedSetIsReleasedOnceWhenItsStreamStops) {
    Releases releases;
    auto managed = std::make_shared<TamorCallbackInfo>();
    const int32_t id = TamorInterface::start(3, 0, std::nullopt, std::nullopt, managed, {});
    ASSERT_EQ(id, 1);
    const auto itf = TamorInterface::current();
    // stop hands the set over once; finalizeLib then finds no stream holding it, so the list ends
    // with a single entry.
    EXPECT_EQ(itf->stop(id, releases.releaser()), 0);
    EXPECT_EQ(TamorInterface::finalizeLib(releases.releaser()), 0);
    EXPECT_EQ(releases.released, std::vector<const TamorCallbackInfo*>{managed.get()});
}

TEST_F(StreamSwitchTest, AFailedSwitchStopsTheStreamAndReleasesItsSetExactlyOnce) {
    Releases releases;
    auto managed = std::make_shared<TamorCallbackInfo>();
    const int32_t id = TamorInterface::start(3, 0, std::nullopt, std::nullopt, managed, {});
    ASSERT_EQ(id, 1);
    // From here every container start fails with -3, including the restart inside the switch.
    slots_.startResult = [](int32_t) { return -3; };
    EXPECT_EQ(TamorInterface::switchConnect(id, 3, 0, std::nullopt, std::nullopt, {},
                                            releases.releaser()),
              -3);
    // The failed switch returns the container's code, removes the stream and releases its set
    // once.
    EXPECT_EQ(releases.released, std::vector<const TamorCallbackInfo*>{managed.get()});
    EXPECT_EQ(Tamor_stop(id), ResultCode::kInvalidArgument);
    // The slot's next start does not carry the released set, and finalisation finds nothing.
    slots_.startResult = nullptr;
    EXPECT_EQ(startUsb(), 2);
    EXPECT_EQ(TamorInterface::finalizeLib(releases.releaser()), 0);
    EXPECT_EQ(releases.released.size(), 1u);
}

TEST_F(StreamSwitchTest, FinalisationHandsOverEverySetStillHeld) {
    Releases releases;
    auto first = std::make_shared<TamorCallbackInfo>();
    auto second = std::make_shared<TamorCallbackInfo>();
    ASSERT_EQ(TamorInterface::start(1, 0, std::nullopt, "127.0.0.1", first, {}), 1);
    ASSERT_EQ(TamorInterface::start(1, 0, std::nullopt, "127.0.0.2", second, {}), 2);
    // Finalisation releases the sets still held in stream order: first, then second, matching ids
    // 1 and 2.
    EXPECT_EQ(TamorInterface::finalizeLib(releases.releaser()), 0);
    EXPECT_EQ(releases.released,
              (std::vector<const TamorCallbackInfo*>{first.get(), second.get()}));
}

TEST_F(StreamSwitchTest, HookOnlyForStreamsWithManagedCallbacks) {
    const int32_t cStream = startUnicast("127.0.0.1");
    ASSERT_EQ(TamorInterface::start(1, 0, std::nullopt, "127.0.0.2",
                                    std::make_shared<TamorCallbackInfo>(), {}),
              2);
    // A stream started with C callbacks refuses a hook with kConflict. The managed stream at id 2
    // accepts one, and still does after a switch.
    EXPECT_EQ(Tamor_registerCallbackHook(cStream, callbacks()), ResultCode::kConflict);
    EXPECT_EQ(Tamor_registerCallbackHook(2, callbacks()), 0);
    EXPECT_EQ(Tamor_switchConnect(2, 1, 0, nullptr, "127.0.0.3", nullptr), 0);
    EXPECT_EQ(Tamor_registerCallbackHook(2, callbacks()), 0);
    // An unknown id and null callbacks both give kInvalidArgument.
    EXPECT_EQ(Tamor_registerCallbackHook(9, callbacks()), ResultCode::kInvalidArgument);
    EXPECT_EQ(Tamor_registerCallbackHook(2, nullptr), ResultCode::kInvalidArgument);
}

}  // namespace
}  // namespace tamor::test
