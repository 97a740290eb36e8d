/*
 * Checks the argument checks and results of the query entry points: USB data input, format
 * queries, tracing and the settings update. Streams are started through the FakeInterfaceTest
 * fixture's startUnicast and startUsb helpers, which run on fake containers.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "rxlib/data/result_code.h"
#include "rxlib/include/tamor/tamor_api.h"
#include "rxlib/interface/tamor_interface.h"
#include "tests/interface/fake_container.h"

namespace tamor::test {
namespace {

using QueriesTest = FakeInterfaceTest;

TEST_F(QueriesTest, UsbDataArgumentsAreCheckedBeforeTheStream) {
    const uint8_t byte = 0;
    struct Case {
        int32_t id;
        const uint8_t* data;
        int32_t size;
        int32_t expected;
    };
    ASSERT_EQ(startUnicast("127.0.0.1"), 1);
    // Each row breaks one check: null data, zero size, negative size, and an id with no running
    // stream. The last row is a valid call on the unicast stream started above, and it is refused
    // with kConflict rather than kInvalidArgument.
    const Case cases[] = {
        {1, nullptr, 1, ResultCode::kInvalidArgument},
        {1, &byte, 0, ResultCode::kInvalidArgument},
        {1, &byte, -5, ResultCode::kInvalidArgument},
        {7, &byte, 1, ResultCode::kInvalidArgument},  // no such stream
        {1, &byte, 1, ResultCode::kConflict},         // a unicast stream takes no USB data
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Tamor_putUsbData(c.id, c.data, c.size), c.expected) << c.id << " " << c.size;
    }
}

TEST_F(QueriesTest, FormatQueriesCheckTheIdFirstThenTheRecord) {
    const int32_t id = startUsb();
    ::TamorVideoFormat video{};
    ::TamorAudioFormat audio{};
    EXPECT_EQ(Tamor_getVideoFormat(id, &video), 0);
    EXPECT_EQ(video.width, 1920);
    EXPECT_EQ(video.height, 1080);
    EXPECT_EQ(Tamor_getAudioFormat(id, &audio), 0);
    EXPECT_EQ(audio.sampleRate, 48000);
    EXPECT_EQ(Tamor_getVideoFormat(id, nullptr), ResultCode::kInvalidArgument);
    EXPECT_EQ(Tamor_getAudioFormat(id, nullptr), ResultCode::kInvalidArgument);
    // Both the id and the record are wrong here, and the result is kInvalidArgument.
    EXPECT_EQ(Tamor_getVideoFormat(id + 1, nullptr), ResultCode::kInvalidArgument);
    ::TamorVideoFormat managed{};
    // The managed variant fills a record passed by reference, so only the id can be wrong.
    EXPECT_EQ(TamorInterface::getVideoFormat(id, managed), 0);
    EXPECT_EQ(managed.width, 1920);
    EXPECT_EQ(TamorInterface::getVideoFormat(id + 1, managed), ResultCode::kInvalidArgument);
}

TEST_F(QueriesTest, TraceStartAndFinish) {
    // finishTrace with no trace running returns 0, not an error.
    EXPECT_EQ(Tamor_finishTrace(), 0);  // none in force
    EXPECT_EQ(Tamor_startTrace(-1, false), ResultCode::kInvalidArgument);
    // This size passes the argument check, but the start fails with kInternal and leaves no trace
    // running, since the next start succeeds.
    EXPECT_EQ(Tamor_startTrace(134'217'728, false), ResultCode::kInternal);
    EXPECT_EQ(Tamor_startTrace(64, true), 0);
    // Once a trace runs, any further start returns kAlreadyStarted; repeating the call shows the
    // refusal changes nothing.
    EXPECT_EQ(Tamor_startTrace(0, false), ResultCode::kAlreadyStarted);
    EXPECT_EQ(Tamor_startTrace(0, false), ResultCode::kAlreadyStarted);
}

TEST_F(QueriesTest, SettingsUpdateWithoutFilesSucceeds) {
    // The settings update returns 0 when there are no settings files to read.
    EXPECT_EQ(Tamor_updateSettings(), 0);
}

}  // namespace
}  // namespace tamor::test
