/*
 * Tests the process-wide recorder behind Trace's static functions, which share one trace in force
 * and one registry of traced objects; each test's teardown resets both. start builds a new trace
 * and seeds it from the registry: a NOW_RECEIVING record for each object that is receiving, then a
 * PACKET_SPEC record for each such object that has a spec. record writes until a non-ring trace
 * uses its last slot. After that, isEnabled turns false, but inForce stays true until detach or
 * finish takes the trace away. getTraceId hands out consecutive ids for new keys. onStartReceive
 * and onStopReceive always update the registry entry, and they also write a record when a trace is
 * enabled.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "rxlib/data/result_code.h"
#include "rxlib/data/tamor_error.h"
#include "rxlib/trace/trace.h"
#include "tests/trace/scratch_directory.h"

namespace tamor {
namespace {

// Every test leaves the recorder as it found it: no trace in force, an empty registry.
class TraceRecorder : public ::testing::Test {
  protected:
    // Detaching comes first so that no trace stays in force for the next test. The registry is
    // then emptied so that id numbering starts again, as TraceIdsFollowRegistration expects.
    void TearDown() override {
        Trace::detach();
        Trace::clearObjects();
    }

    // One 16-byte record, decoded into the fields of its layout, all little endian.
    struct Record {
        int64_t time;
        int32_t event;
        int32_t traceId;
        int32_t p16;
        int32_t p32;
    };

    // Reads the 16 bytes at index * 16 of the trace's buffer.
    static Record recordAt(const Trace& trace, int32_t index) {
        const auto b = trace.buffer().subspan(static_cast<size_t>(index) * 16, 16);
        Record r{};
        // Bytes 6 down to 0 are shifted in, so byte 0 becomes the lowest byte of the 56-bit time.
        // Byte 7 holds the event and is not part of the time.
        for (int i = 6; i >= 0; --i) {
            r.time = r.time << 8 | b[i];
        }
        r.event = b[7];
        r.traceId = b[8] | b[9] << 8;
        r.p16 = b[10] | b[11] << 8;
        // Byte 15 is widened to uint32_t before the shift by 24, so its top bit lands in bit 31 of
        // an unsigned value. The cast then gives negative p32 values in two's complement.
        r.p32 = static_cast<int32_t>(b[12] | b[13] << 8 | b[14] << 16 |
                                     static_cast<uint32_t>(b[15]) << 24);
        return r;
    }
};

TEST_F(TraceRecorder, NonRingTraceStopsRecordingOnItsLastSlotAndStaysInForce) {
    // Four slots and no ring, so the fourth record uses the last slot.
    ASSERT_EQ(Trace::start(4, false), 0);
    EXPECT_TRUE(Trace::isEnabled());
    for (int32_t n = 1; n <= 4; ++n) {
        Trace::record(n, 1, Trace::START, n, 0);
    }
    // Writing into slot 3 ends recording, yet the trace stays in force until it is detached.
    EXPECT_FALSE(Trace::isEnabled());
    EXPECT_TRUE(Trace::inForce());
    Trace::record(5, 1, Trace::START, 5, 0);  // nothing records any more

    const auto trace = Trace::detach();
    ASSERT_NE(trace, nullptr);
    // The count is 4, not 5, because the fifth call found recording off and reached no trace.
    // Trace::set called directly on a full trace still counts each record past the capacity.
    EXPECT_EQ(trace->count(), 4U);
    EXPECT_EQ(recordAt(*trace, 3).p32, 4);
    EXPECT_FALSE(Trace::inForce());
}

TEST_F(TraceRecorder, StartResults) {
    // A negative count gives a result code here, whereas the Trace constructor throws for it, and
    // no trace is left in force.
    EXPECT_EQ(Trace::start(-1, false), ResultCode::kInvalidArgument);
    EXPECT_FALSE(Trace::inForce());
    try {
        // MAX_BUFFER_NUM + 1 slots of 16 bytes would pass 2^31 bytes. start reports this by
        // throwing TamorError with kInternal, not with a return code.
        Trace::start(Trace::MAX_BUFFER_NUM + 1, false);
        FAIL() << "a buffer past 2^31 bytes was made";
    } catch (const TamorError& e) {
        EXPECT_EQ(e.code(), ResultCode::kInternal);
    }
    // A capacity of 0 selects DEFAULT_BUFFER_NUM, as the checks after detach show.
    ASSERT_EQ(Trace::start(0, true), 0);
    EXPECT_EQ(Trace::start(8, false), ResultCode::kAlreadyStarted);
    EXPECT_EQ(Trace::start(-1, false), ResultCode::kAlreadyStarted);  // recording is tested first
    const auto trace = Trace::detach();
    EXPECT_EQ(trace->capacity(), Trace::DEFAULT_BUFFER_NUM);
    EXPECT_TRUE(trace->isRing());
}

TEST_F(TraceRecorder, FullTraceIsReplacedByANewStart) {
    ASSERT_EQ(Trace::start(1, false), 0);
    Trace::record(1, 1, Trace::START, 1, 0);
    ASSERT_FALSE(Trace::isEnabled());
    // A full trace that no longer records does not block start. The new trace replaces it, which
    // is why the capacity read after detach is 2.
    EXPECT_EQ(Trace::start(2, false), 0);
    EXPECT_TRUE(Trace::isEnabled());
    EXPECT_EQ(Trace::detach()->capacity(), 2);
}

TEST_F(TraceRecorder, StartSeedsReceivingObjectsAndKnownSpecs) {
    // The CheckData object is registered but never receives, so it must yield no seed record.
    const int32_t video = Trace::getTraceId(Trace::ClassId::PacketAnalyser, 0, 1, 0);
    const int32_t idle = Trace::getTraceId(Trace::ClassId::CheckData, 0, 1, 0);
    const int32_t audio = Trace::getTraceId(Trace::ClassId::PacketAnalyser, 0, 2, 0);
    Trace::onStartReceive(video, 5);
    Trace::onStartReceive(audio, 6);
    // For media type 1 this spec packs to 3 + 32 + 256 + 4096 + 8192 = 12579, as in the packing
    // table.
    Trace::objectInfo(video)->setSpec({2, 4, 1, 2, 1, -1});

    ASSERT_EQ(Trace::start(16, false), 0);
    const auto trace = Trace::detach();
    ASSERT_EQ(trace->count(), 3U);
    // Seeds come in this order: NOW_RECEIVING for each receiving object in registration order,
    // then PACKET_SPEC with the packed spec in p16 and the object's value in p32. All of them are
    // stamped with startNs.
    const Record expected[] = {
        {trace->startNs(), Trace::NOW_RECEIVING, video, 0, 5},
        {trace->startNs(), Trace::NOW_RECEIVING, audio, 0, 6},
        {trace->startNs(), Trace::PACKET_SPEC, video, 3 + (4 << 3) + 256 + 4096 + 8192, 5},
    };
    for (int32_t i = 0; i < 3; ++i) {
        const Record r = recordAt(*trace, i);
        // Only 56 bits of time are stored, so the expected start time is masked to its low 7
        // bytes.
        EXPECT_EQ(r.time, expected[i].time & 0x00FFFFFFFFFFFFFF) << i;
        EXPECT_EQ(r.event, expected[i].event) << i;
        EXPECT_EQ(r.traceId, expected[i].traceId) << i;
        EXPECT_EQ(r.p16, expected[i].p16) << i;
        EXPECT_EQ(r.p32, expected[i].p32) << i;
    }
    EXPECT_NE(idle, video);
}

// Seed records that fill a non-ring trace leave it full, not recording: a later start must
// not be refused with -9 for ever.
TEST_F(TraceRecorder, TraceFilledBySeedRecordsDoesNotRecord) {
    // Two receiving objects give two seed records, exactly the capacity of the trace started next.
    for (int32_t i = 0; i < 2; ++i) {
        Trace::onStartReceive(Trace::getTraceId(Trace::ClassId::Receiver, i, 1, 0), i);
    }
    ASSERT_EQ(Trace::start(2, false), 0);
    EXPECT_TRUE(Trace::inForce());
    EXPECT_FALSE(Trace::isEnabled());
    // The full seeded trace does not count as recording, so a second start is accepted and
    // replaces it.
    EXPECT_EQ(Trace::start(4, false), 0);
    EXPECT_TRUE(Trace::isEnabled());
}

TEST_F(TraceRecorder, TraceIdsFollowRegistration) {
    const int32_t a = Trace::getTraceId(Trace::ClassId::DataDecryptor, 3, 1, 1);
    EXPECT_EQ(Trace::getTraceId(Trace::ClassId::DataDecryptor, 3, 1, 1), a);
    EXPECT_EQ(Trace::getTraceId(Trace::ClassId::DataDecryptor, 3, 1, 2), a + 1);
    EXPECT_EQ(Trace::getTraceId(Trace::ClassId::FecRecover, 3, 1, 1), a + 2);
    EXPECT_EQ(Trace::objects().size(), 3U);
    // a + 3 was never handed out, so objectInfo throws.
    EXPECT_THROW(Trace::objectInfo(a + 3), std::out_of_range);
    // The hooks ignore an id without entry (a library finalised meanwhile removed it).
    EXPECT_NO_THROW(Trace::onStartReceive(a + 3, 1));
    EXPECT_NO_THROW(Trace::onStopReceive(a + 3));
}

TEST_F(TraceRecorder, StartAndStopReceiveRecordAndResetTheEntry) {
    const int32_t id = Trace::getTraceId(Trace::ClassId::RestoreData, 1, 3, 0);
    const auto info = Trace::objectInfo(id);

    // Not recording: the entry changes, nothing is recorded anywhere.
    Trace::onStartReceive(id, 9);
    // The spec is set while nothing records; onStopReceive must clear it again.
    info->setSpec({1, 2, 0, 0, 0, -1});
    EXPECT_EQ(info->value(), 9);
    Trace::onStopReceive(id);
    // Stopping resets the value to -1 and the spec to none.
    EXPECT_EQ(info->value(), -1);
    EXPECT_TRUE(info->spec()->isNone());

    ASSERT_EQ(Trace::start(8, false), 0);
    Trace::onStartReceive(id, 11);
    // The time is passed in explicitly (77), and the record stores it instead of a clock reading.
    Trace::setPacketSpecEvent(77, *info);
    Trace::onStopReceive(id);
    const auto trace = Trace::detach();
    ASSERT_EQ(trace->count(), 3U);
    EXPECT_EQ(recordAt(*trace, 0).event, Trace::START);
    EXPECT_EQ(recordAt(*trace, 0).p32, 11);
    EXPECT_EQ(recordAt(*trace, 1).event, Trace::PACKET_SPEC);
    EXPECT_EQ(recordAt(*trace, 1).time, 77);
    // The STOP record carries the value as it was before onStopReceive reset it, here 11.
    EXPECT_EQ(recordAt(*trace, 2).event, Trace::STOP);
    EXPECT_EQ(recordAt(*trace, 2).p32, 11);
}

TEST_F(TraceRecorder, FinishWithoutATraceWritesNothing) {
    test::ScratchDirectory dir;
    // With no trace in force, finish returns kInternal and creates no file.
    EXPECT_EQ(Trace::finish(dir.path(), nullptr), ResultCode::kInternal);
    EXPECT_TRUE(dir.filesStartingWith("tamorlib_trace_").empty());
}

TEST_F(TraceRecorder, FinishWritesTheFileAndEndsTheTrace) {
    test::ScratchDirectory dir;
    ASSERT_EQ(Trace::start(4, false), 0);
    Trace::recordNow(1, Trace::MS_PP_BUFFER_LOOPED, 0, 0);
    EXPECT_EQ(Trace::finish(dir.path(), nullptr), 0);
    EXPECT_FALSE(Trace::inForce());
    EXPECT_FALSE(Trace::isEnabled());
    const auto files = dir.filesStartingWith("tamorlib_trace_");
    ASSERT_EQ(files.size(), 1U);
    // Only the used slot is written, not all four slots of the capacity.
    EXPECT_EQ(dir.read(files[0]).size(), 4U * 16);  // 3 header blocks and 1 record
}

}  // namespace
}  // namespace tamor
