/*
 * Checks the interface's life cycle. Every C entry and every managed TamorInterface member answers
 * -1 while no interface exists, and a second initialisation keeps the same object and its
 * "Tamor-VI" worker. With fake slots, finalisation stops the running streams and destroys every
 * slot it created, and the next initialisation numbers streams from 1 again.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "rxlib/include/tamor/tamor_api.h"
#include "rxlib/interface/tamor_interface.h"
#include "tests/interface/fake_container.h"

namespace tamor::test {
namespace {

struct Entry {
    std::string name;
    std::function<int32_t()> call;
};

// Every entry but the initialisation, with null pointers where it takes them.
std::vector<Entry> entriesWithNulls() {
    // Each entry gets null pointers or out-of-range values, and the tests expect -1 from all of
    // them regardless.
    return {
        {"finalizeLib", [] { return Tamor_finalizeLib(); }},
        {"start", [] { return Tamor_start(1, 0, nullptr, nullptr, nullptr, nullptr); }},
        {"stop", [] { return Tamor_stop(1); }},
        {"switchConnect", [] { return Tamor_switchConnect(1, 1, 0, nullptr, nullptr, nullptr); }},
        {"putUsbData", [] { return Tamor_putUsbData(1, nullptr, 0); }},
        {"getVideoFormat", [] { return Tamor_getVideoFormat(1, nullptr); }},
        {"getAudioFormat", [] { return Tamor_getAudioFormat(1, nullptr); }},
        {"updateSettings", [] { return Tamor_updateSettings(); }},
        {"startTrace", [] { return Tamor_startTrace(-5, false); }},
        {"finishTrace", [] { return Tamor_finishTrace(); }},
        {"registerCallbackHook", [] { return Tamor_registerCallbackHook(1, nullptr); }},
    };
}

TEST(InterfaceLifecycleTest, EveryEntryAnswersMinusOneBeforeInitialisation) {
    for (const Entry& entry : entriesWithNulls()) {
        EXPECT_EQ(entry.call(), -1) << entry.name;
    }
    EXPECT_EQ(TamorInterface::current(), nullptr);
}

TEST(InterfaceLifecycleTest, EveryEntryAnswersMinusOneAfterFinalisation) {
    ASSERT_EQ(Tamor_initializeLib(), 0);
    ASSERT_EQ(Tamor_finalizeLib(), 0);
    for (const Entry& entry : entriesWithNulls()) {
        EXPECT_EQ(entry.call(), -1) << entry.name;
    }
}

TEST(InterfaceLifecycleTest, ManagedMembersAnswerMinusOneWhenNotInitialised) {
    ::TamorVideoFormat video{};
    ::TamorAudioFormat audio{};
    EXPECT_EQ(TamorInterface::finalizeLib(nullptr), -1);
    EXPECT_EQ(TamorInterface::finishTrace(), -1);
    EXPECT_EQ(TamorInterface::getVideoFormat(1, video), -1);
    EXPECT_EQ(TamorInterface::getAudioFormat(1, audio), -1);
    EXPECT_EQ(TamorInterface::start(1, 0, std::nullopt, "127.0.0.1", nullptr, {}), -1);
    EXPECT_EQ(TamorInterface::startTrace(0, false), -1);
    EXPECT_EQ(TamorInterface::stop(1), -1);
    EXPECT_EQ(TamorInterface::switchConnect(1, 1, 0, std::nullopt, "127.0.0.1", {}), -1);
    EXPECT_EQ(TamorInterface::updateSettings(), -1);
    EXPECT_EQ(std::string(TamorInterface::version), "1.02");
}

TEST(InterfaceLifecycleTest, SecondInitialisationKeepsTheObject) {
    ASSERT_EQ(Tamor_initializeLib(), 0);
    const auto first = TamorInterface::current();
    EXPECT_EQ(Tamor_initializeLib(), 0);
    EXPECT_EQ(TamorInterface::current(), first);
    EXPECT_EQ(first->worker().name(), "Tamor-VI");
    EXPECT_EQ(Tamor_finalizeLib(), 0);
    // Once the interface is gone, a second finalise answers -1 like any other entry.
    EXPECT_EQ(Tamor_finalizeLib(), -1);
}

TEST_F(FakeInterfaceTest, ReinitialisationStartsIdsAgainFromOne) {
    EXPECT_EQ(startUsb(), 1);
    EXPECT_EQ(Tamor_finalizeLib(), 0);
    EXPECT_EQ(slots_.destroyed.load(), 1);
    ASSERT_EQ(Tamor_initializeLib(), 0);
    EXPECT_EQ(startUsb(), 1);
}

TEST_F(FakeInterfaceTest, FinalisationStopsRunningStreamsAndDestroysEveryContainer) {
    EXPECT_EQ(startUsb(), 1);
    EXPECT_EQ(Tamor_stop(1), 0);
    // Stream ids keep counting (1, 2, 3) while slots are reused, so three starts need only two
    // slots.
    EXPECT_EQ(startUnicast("127.0.0.1"), 2);  // takes the stopped slot
    EXPECT_EQ(startUnicast("127.0.0.2"), 3);
    EXPECT_EQ(Tamor_finalizeLib(), 0);
    // Two slots were created for the three starts, and finalisation destroyed both of them.
    EXPECT_EQ(slots_.created.load(), 2);
    EXPECT_EQ(slots_.destroyed.load(), 2);
    EXPECT_EQ(Tamor_stop(1), -1);
}

}  // namespace
}  // namespace tamor::test
