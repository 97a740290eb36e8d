/*
 * Checks how the interface hands out stream ids and container slots. Ids count up from 1, wrap
 * past the largest int32 to 0 and skip ids still running, while a stopped stream's slot is reused,
 * as the fake's creation count shows. It also covers refused starts: duplicate parameters, USB
 * mixed with network transports, the 128th concurrent stream and bad arguments. For each, the
 * tests check whether an id or a slot was used up. Every test goes through FakeInterfaceTest and
 * its startUnicast and startUsb helpers.
 */
#include <gtest/gtest.h>

#include "rxlib/data/result_code.h"
#include "rxlib/include/tamor/tamor_api.h"
#include "rxlib/interface/tamor_interface.h"
#include "tests/interface/fake_container.h"

namespace tamor::test {
namespace {

using StreamIdsTest = FakeInterfaceTest;

TEST_F(StreamIdsTest, IdsCountUpAndAStoppedSlotIsReused) {
    EXPECT_EQ(startUnicast("127.0.0.1"), 1);
    EXPECT_EQ(startUnicast("127.0.0.2"), 2);
    EXPECT_EQ(Tamor_stop(1), 0);
    // The new stream gets id 3, not the stopped id 1, yet it takes the stopped stream's slot, so
    // only two containers were ever created.
    EXPECT_EQ(startUnicast("127.0.0.3"), 3);
    EXPECT_EQ(slots_.created.load(), 2);
}

TEST_F(StreamIdsTest, StopOfAnIdNotRunningIsRefused) {
    // Stopping an id that never ran and stopping the same id twice are both refused.
    EXPECT_EQ(Tamor_stop(1), ResultCode::kInvalidArgument);
    EXPECT_EQ(startUsb(), 1);
    EXPECT_EQ(Tamor_stop(1), 0);
    EXPECT_EQ(Tamor_stop(1), ResultCode::kInvalidArgument);
}

// Each row: a running stream, then a second start that must be refused with `expected`.
struct ConflictCase {
    const char* name;
    // Transport type per row, as the row names show: 1 unicast, 2 multicast, 3 USB.
    int32_t firstType, firstGroup;
    const char* firstAddress;
    int32_t firstVideoPort;
    int32_t secondType, secondGroup;
    const char* secondAddress;
    int32_t secondVideoPort;
    int32_t expected;
};

TEST_F(StreamIdsTest, SameParametersAndMixedTransportsAreRefused) {
    const ConflictCase cases[] = {
        {"unicast same source, other port", 1, 0, "127.0.0.1", 0, 1, 0, "127.0.0.1", 50000,
         ResultCode::kAlreadyStarted},
        {"multicast same group, other address", 2, 3, nullptr, 0, 2, 3, "239.1.1.1", 0,
         ResultCode::kAlreadyStarted},
        {"multicast same address, other group", 2, 3, "239.1.1.1", 0, 2, 4, "239.1.1.1", 0,
         ResultCode::kAlreadyStarted},
        {"usb twice", 3, 0, nullptr, 0, 3, 0, nullptr, 0, ResultCode::kAlreadyStarted},
        {"usb while unicast runs", 1, 0, "127.0.0.1", 0, 3, 0, nullptr, 0, ResultCode::kConflict},
        {"unicast while usb runs", 3, 0, nullptr, 0, 1, 0, "127.0.0.1", 0, ResultCode::kConflict},
        {"multicast while usb runs", 3, 0, nullptr, 0, 2, 1, nullptr, 0, ResultCode::kConflict},
    };
    // Each row's first stream is stopped at the end of the iteration, so the next row starts with
    // no stream running.
    for (const ConflictCase& c : cases) {
        ::TamorStartOption first{};
        first.videoPort = c.firstVideoPort;
        const int32_t id =
            Tamor_start(c.firstType, c.firstGroup, nullptr, c.firstAddress, callbacks(), &first);
        ASSERT_GE(id, 0) << c.name;
        ::TamorStartOption second{};
        second.videoPort = c.secondVideoPort;
        EXPECT_EQ(Tamor_start(c.secondType, c.secondGroup, nullptr, c.secondAddress, callbacks(),
                              &second),
                  c.expected)
            << c.name;
        EXPECT_EQ(Tamor_stop(id), 0) << c.name;
    }
}

TEST_F(StreamIdsTest, UsbStartsAfterTheUnicastStreamStopped) {
    const int32_t unicast = startUnicast("127.0.0.1");
    ASSERT_EQ(Tamor_stop(unicast), 0);
    // The USB start is accepted once the unicast stream is gone and takes the next id, 2.
    EXPECT_EQ(startUsb(), unicast + 1);
}

TEST_F(StreamIdsTest, TheHundredTwentyEighthStreamIsRefused) {
    // 127 streams fill every slot, with ids 1 to 127.
    for (int32_t i = 0; i < 127; ++i) {
        const std::string source =
            "127.0." + std::to_string(i / 200) + "." + std::to_string(i % 200);
        ASSERT_EQ(startUnicast(source.c_str()), i + 1);
    }
    // The refusal comes before an id is taken, as the retry below shows.
    EXPECT_EQ(startUnicast("127.1.0.1"), ResultCode::kNoFreeSlot);
    EXPECT_EQ(slots_.created.load(), 127);
    // The refused start used up no slot; a stopped one is taken again.
    ASSERT_EQ(Tamor_stop(5), 0);
    // Id 128 is the one the refused call did not use up.
    EXPECT_EQ(startUnicast("127.1.0.1"), 128);
}

TEST_F(StreamIdsTest, IdsWrapAfterTheLargestAndSkipRunningOnes) {
    ASSERT_EQ(startUnicast("127.0.0.1"), 1);
    // Moves the counter to the largest int32, so the wrap is reached without starting that many
    // streams.
    TamorInterface::current()->setNextIdForTest(2147483647);
    EXPECT_EQ(startUnicast("127.0.0.2"), 2147483647);
    // After 2147483647 the counter wraps to 0, and 0 is handed out like any other id.
    EXPECT_EQ(startUnicast("127.0.0.3"), 0);
    EXPECT_EQ(startUnicast("127.0.0.4"), 2);  // 1 still runs
    TamorInterface::current()->setNextIdForTest(2147483647);
    EXPECT_EQ(startUnicast("127.0.0.5"), 3);  // 2147483647, 0, 1 and 2 are taken
}

TEST_F(StreamIdsTest, AFailedContainerStartUsesUpItsIdAndLeavesTheSlotIdle) {
    // The fake container start fails for this stream. Its id 1 is used up, so the next start gets
    // 2, and its idle slot is reused, keeping the creation count at 1.
    slots_.startResult = [](int32_t) { return ResultCode::kWorkerFailed; };
    EXPECT_EQ(startUsb(), ResultCode::kWorkerFailed);
    slots_.startResult = nullptr;
    EXPECT_EQ(startUsb(), 2);
    EXPECT_EQ(slots_.created.load(), 1);
}

TEST_F(StreamIdsTest, RefusedArgumentsGiveMinusSeven) {
    ::TamorCallbackInfo noVideo = *callbacks();
    noVideo.videoCb.callback = nullptr;
    ::TamorCallbackInfo noMeta = *callbacks();
    noMeta.metaCb.callback = nullptr;
    ::TamorStartOption keyWithoutCode{};
    const uint8_t key[16] = {};
    keyWithoutCode.secretKey = key;
    // Refused in order: no callbacks, a null video callback, a null meta callback, a unicast start
    // with no address, transport type 4, and a secret key without its code.
    EXPECT_EQ(Tamor_start(1, 0, nullptr, "127.0.0.1", nullptr, nullptr),
              ResultCode::kInvalidArgument);
    EXPECT_EQ(Tamor_start(1, 0, nullptr, "127.0.0.1", &noVideo, nullptr),
              ResultCode::kInvalidArgument);
    EXPECT_EQ(Tamor_start(1, 0, nullptr, "127.0.0.1", &noMeta, nullptr),
              ResultCode::kInvalidArgument);
    EXPECT_EQ(Tamor_start(1, 0, nullptr, nullptr, callbacks(), nullptr),
              ResultCode::kInvalidArgument);  // no source
    EXPECT_EQ(Tamor_start(4, 0, nullptr, nullptr, callbacks(), nullptr),
              ResultCode::kInvalidArgument);
    EXPECT_EQ(Tamor_start(1, 0, nullptr, "127.0.0.1", callbacks(), &keyWithoutCode),
              ResultCode::kInvalidArgument);
    // Every argument check comes before a slot is created or an id is taken.
    EXPECT_EQ(slots_.created.load(), 0);
    EXPECT_EQ(startUsb(), 1);  // no id was used up
}

}  // namespace
}  // namespace tamor::test
