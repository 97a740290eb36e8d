/*
 * Drives FrameRestorer directly from the test thread with slices built by SliceMaker, then checks
 * what reaches the recording callbacks, the fake report sink and the captured log. Each make()
 * call builds a fresh restorer and starts it with STREAM_ID and the current data_ and meta_
 * callbacks. Tests that loop over cases therefore assign a new callback first and call make()
 * after it. The cases cover slice reordering, loss records, dropping of unfinished frames, refused
 * or overflowing slices, H.264 and AAC fixtures, live-view cutting, and stop followed by a new
 * start.
 */
#include "rxlib/media/frame_restorer.h"

#include <gtest/gtest.h>

#include <memory>

#include "rxlib/logging/logging.h"
#include "tests/media/media_test_support.h"
#include "testsupport/media_samples.h"

namespace tamor::test {
namespace {

// Stream kinds passed to streamKindOf and SliceMaker; deliveries are checked against them, as META
// is in LossRecordTravelsWithTheFrame.
constexpr int32_t VIDEO = 1;
constexpr int32_t AUDIO = 2;
constexpr int32_t META = 3;
// Id given to start() and checked against each delivery's id, except after the restart with 6 in
// StopForgetsSlotsAndSlicesSetAside.
constexpr int32_t STREAM_ID = 5;

// Joins byte blocks in order; used to build the expected bytes of a frame whose slices are
// appended in arrival order.
Bytes concat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Writes v big-endian into the four bytes starting at at, so v=15 at 0 gives 00 00 00 0F; at+4
// must lie within b, since operator[] is unchecked.
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

class FrameRestorerTest : public ::testing::Test {
  protected:
    // Logs at kLogDebug; tests then look for restorer messages among the lines captured by
    // printer_.
    void SetUp() override {
        logging_.setLogLevel(kLogDebug);
        logger_ = &logging_.getLogger("RD-test");
    }

    // Replaces any earlier restorer, so pending slices and frame state start empty; start() takes
    // data_ and meta_ as they are at this moment, which is why looping tests assign new callbacks
    // before calling make().
    FrameRestorer& make(int32_t kind) {
        restorer_ =
            std::make_unique<FrameRestorer>(streamKindOf(kind), "RD-test", rx_, *logger_, 0);
        restorer_->start(STREAM_ID, data_, meta_, nullptr);
        return *restorer_;
    }

    // Hands every slice to the current restorer with the same lost count; most callers leave it at
    // 0.
    void feed(const std::vector<MediaSliceInfo>& slices, int32_t lost = 0) {
        for (const auto& s : slices)
            restorer_->request(s, lost);
    }

    // Declared before logging_, so the printer exists before the Logging that writes to it is
    // built.
    std::shared_ptr<CapturePrinter> printer_ = std::make_shared<CapturePrinter>();
    Logging logging_{printer_};
    Logger* logger_ = nullptr;
    FakeRxInformation rx_;
    std::shared_ptr<RecordingCallback> data_ = std::make_shared<RecordingCallback>();
    std::shared_ptr<RecordingCallback> meta_ = std::make_shared<RecordingCallback>();
    // Declared last, so it is destroyed first, before rx_ and the logging it was built with.
    std::unique_ptr<FrameRestorer> restorer_;
};

// Slices arrive from two senders (checker and recoverer), each in increasing order.
TEST_F(FrameRestorerTest, PutsSlicesBackInOrder) {
    struct Case {
        std::vector<int> arrival;
        std::vector<size_t> pendingAfterEach;
    };
    // Each frame has arrival.size()*100 bytes cut into 100-byte slices, one slice per entry.
    // pendingAfterEach counts slices set aside while an earlier index is missing: for {1, 2, 0},
    // slice 1 waits (1), slice 2 waits behind it (2), and slice 0 releases both (0).
    const std::vector<Case> cases = {
        {{0, 1, 2}, {0, 0, 0}},
        {{0, 2, 1}, {0, 1, 0}},
        {{1, 2, 0}, {1, 2, 0}},
        {{0, 3, 1, 2}, {0, 1, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arrival));
        // A fresh callback before make(), so the single delivery checked below belongs to this
        // case only.
        data_ = std::make_shared<RecordingCallback>();
        auto& r = make(META);
        SliceMaker maker(META, 0);
        const Bytes frame = sim::patternBytes(c.arrival.size() * 100, 11);
        const auto slices = maker.frame(frame, 1000, 100);
        for (size_t i = 0; i < c.arrival.size(); ++i) {
            r.request(slices[c.arrival[i]], 0);
            EXPECT_EQ(r.pendingCount(), c.pendingAfterEach[i]);
        }
        // Once the last gap closes, the last index is the frame's final slice, which is 3 for four
        // slices.
        EXPECT_EQ(r.lastIndex(), static_cast<int64_t>(slices.size()) - 1);
        const auto got = data_->deliveries();
        ASSERT_EQ(got.size(), 1U);
        EXPECT_EQ(got[0].bytes, frame);
        EXPECT_EQ(got[0].id, STREAM_ID);
        EXPECT_FALSE(got[0].lost);
    }
}

TEST_F(FrameRestorerTest, LossRecordTravelsWithTheFrame) {
    struct Case {
        std::vector<int32_t> lostPerSlice;
        std::optional<TamorDataLostInfo> expected;
    };
    // lostPerSlice holds the lost count sent with each of the three slices. The expected record is
    // 3 total plus the sum of the positive counts, so {0, 2, 0} and {1, 0, 1} both give 2 lost.
    const std::vector<Case> cases = {
        {{0, 0, 0}, std::nullopt},
        {{0, 2, 0}, TamorDataLostInfo{3, 2}},
        {{1, 0, 1}, TamorDataLostInfo{3, 2}},
        {{0, -1, 0}, std::nullopt},  // a negative count adds nothing
    };
    for (const auto& c : cases) {
        data_ = std::make_shared<RecordingCallback>();
        auto& r = make(META);
        // Format 7, so the delivery's format can be told apart from a default of 0.
        SliceMaker maker(META, 7);
        const auto slices = maker.frame(sim::patternBytes(300, 2), 40, 100);
        for (size_t i = 0; i < slices.size(); ++i)
            r.request(slices[i], c.lostPerSlice[i]);
        const auto got = data_->deliveries();
        ASSERT_EQ(got.size(), 1U);
        ASSERT_EQ(got[0].lost.has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(got[0].lost->totalSlices, c.expected->totalSlices);
            EXPECT_EQ(got[0].lost->lostSlices, c.expected->lostSlices);
        }
        EXPECT_EQ(got[0].format, 7);
        EXPECT_EQ(got[0].kind, META);
        EXPECT_EQ(got[0].pts, 40);
        // SliceMaker sets each dts to pts - 1, so pts 40 gives dts 39, and the delivery is
        // expected to keep both.
        EXPECT_EQ(got[0].dts, 39);
    }
}

TEST_F(FrameRestorerTest, FillerSliceAddsItsLossAndCompletesTheFrame) {
    auto& r = make(META);
    SliceMaker maker(META, 0);
    const Bytes first = sim::patternBytes(100, 3);
    // The first slice announces two slices. The second is empty, marked last and sent with lost 1,
    // so the frame should hold only the first 100 bytes, with a record of 2 total and 1 lost.
    r.request(maker.slice(first, 10, 2, false), 0);
    r.request(maker.slice({}, 10, 2, true), 1);
    const auto got = data_->deliveries();
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].bytes, first);
    ASSERT_TRUE(got[0].lost);
    EXPECT_EQ(got[0].lost->totalSlices, 2);
    EXPECT_EQ(got[0].lost->lostSlices, 1);
}

TEST_F(FrameRestorerTest, NewerFrameDropsTheIncompleteOneAndKeepsItsCounts) {
    auto& r = make(META);
    SliceMaker maker(META, 0);
    // An unfinished three-slice frame at pts 100, with a discontinuity and one lost slice. The
    // newer pts 200 that follows produces the expected drop line.
    auto dropped = maker.slice(sim::patternBytes(50, 1), 100, 3, false);
    dropped.discontinuity = true;
    r.request(dropped, 1);
    const Bytes b0 = sim::patternBytes(60, 2);
    const Bytes older = sim::patternBytes(20, 4);
    const Bytes b1 = sim::patternBytes(70, 3);
    r.request(maker.slice(b0, 200, 2, false), 0);
    r.request(maker.slice(older, 150, 2, false), 0);  // older pts: appended
    r.request(maker.slice(b1, 200, 2, true), 0);
    EXPECT_TRUE(printer_->contains("Frame data is dropped. pts=200 curPts=100"));
    const auto got = data_->deliveries();
    ASSERT_EQ(got.size(), 1U);
    // Bytes are expected in arrival order, 60 + 20 + 70, not sorted by pts.
    EXPECT_EQ(got[0].bytes, concat({b0, older, b1}));
    EXPECT_EQ(got[0].pts, 200);
    ASSERT_TRUE(got[0].lost);  // tms and loss of the dropped frame stay
    EXPECT_EQ(got[0].lost->totalSlices, 3);
    EXPECT_EQ(got[0].lost->lostSlices, 1);
}

// A frame's first slice drops the unfinished frame before it whatever its pts: with B frames it
// goes back, and it may stay the same. The dropped frame's bytes never reach the next one.
TEST_F(FrameRestorerTest, AFramesFirstSliceDropsTheUnfinishedOneWhateverItsPts) {
    // 50, 100 and 150 are older than, equal to and newer than the unfinished frame's pts of 100.
    // Each case expects only the new one-slice frame to be delivered.
    for (const int64_t nextPts : {int64_t{50}, int64_t{100}, int64_t{150}}) {
        SCOPED_TRACE("next pts " + std::to_string(nextPts));
        data_ = std::make_shared<RecordingCallback>();
        auto& r = make(META);
        SliceMaker maker(META, 0);
        r.request(maker.slice(sim::patternBytes(50, 1), 100, 2, false), 0);
        const Bytes next = sim::patternBytes(60, 2);
        MediaSliceInfo first = maker.slice(next, nextPts, 1, true);
        // Marking the slice as a frame start is what ends the unfinished frame here, whatever the
        // pts comparison gives.
        first.firstOfFrame = true;
        r.request(first, 0);
        const auto got = data_->deliveries();
        ASSERT_EQ(got.size(), 1U);
        EXPECT_EQ(got[0].bytes, next);
        EXPECT_EQ(got[0].pts, nextPts);
    }
}

// A frame's first slice after an unfinished frame of another slice count (a frame without FEC
// cut where the camera turned FEC on): the new frame's loss record is its own, not capped by the
// dropped frame's count, and the dropped frame's discontinuity does not mark its head damaged.
TEST_F(FrameRestorerTest, AFramesFirstSliceStartsItsOwnLossRecord) {
    // Runs for both kinds. VIDEO cannot be checked through a delivery because the patterned head
    // is not an IDR frame, so it is checked through the analysis log line.
    for (const int32_t kind : {META, VIDEO}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        data_ = std::make_shared<RecordingCallback>();
        auto& r = make(kind);
        SliceMaker maker(kind, 0);
        // Three-slice frame left unfinished, with a discontinuity and one lost slice.
        MediaSliceInfo cut = maker.slice(sim::patternBytes(50, 1), 100, 3, false);
        cut.discontinuity = true;
        r.request(cut, 1);
        const Bytes head = sim::patternBytes(80, 2);
        MediaSliceInfo first = maker.slice(head, 90, 10, false);
        first.firstOfFrame = true;
        r.request(first, 0);
        // Empty last slice reporting 6 lost. The expected record of 10 total and 6 lost uses the
        // new frame's own tms, not the dropped frame's 3.
        r.request(maker.slice({}, 90, 10, true), 6);
        if (kind == VIDEO) {
            // Not an IDR frame, so not delivered; but its head was analysed.
            EXPECT_TRUE(printer_->contains("couldn't analyse video frame type. pts=90"));
            continue;
        }
        const auto got = data_->deliveries();
        ASSERT_EQ(got.size(), 1U);
        EXPECT_EQ(got[0].bytes, head);
        EXPECT_EQ(got[0].pts, 90);
        ASSERT_TRUE(got[0].lost);
        EXPECT_EQ(got[0].lost->totalSlices, 10);
        EXPECT_EQ(got[0].lost->lostSlices, 6);
    }
}

// A slice whose bytes cannot be taken is counted as lost; the frame still completes, with its
// loss record.
TEST_F(FrameRestorerTest, RefusedSliceIsCountedAsLost) {
    // 3 << 20 is the frame buffer size that the overflow log line reports as 3145728.
    const int32_t mib = 1 << 20;
    struct Case {
        const char* name;
        std::function<MediaSliceInfo(SliceMaker&)> bad;
        const char* log;
    };
    // SliceMaker puts each slice at storage index 7 with 3 spare bytes, so a 10-byte slice has
    // storage of 10 + 7 + 3 = 20, and size 100 runs past it. Each bad slice is the first of two
    // and is sent with lost 0, so the single loss in the expected record can only come from the
    // refused slice.
    const std::vector<Case> cases = {
        {"negative size",
         [](SliceMaker& m) {
             auto s = m.slice(sim::patternBytes(10, 1), 5, 2, false);
             s.size = -1;
             return s;
         },
         "Invalid media slice. index=7 size=-1"},
        {"negative index",
         [](SliceMaker& m) {
             auto s = m.slice(sim::patternBytes(10, 1), 5, 2, false);
             s.index = -5;
             return s;
         },
         "Invalid media slice. index=-5 size=10"},
        {"window past its storage",
         [](SliceMaker& m) {
             auto s = m.slice(sim::patternBytes(10, 1), 5, 2, false);
             s.size = 100;
             return s;
         },
         "Invalid media slice. index=7 size=100 storage=20"},
        {"larger than the frame buffer",
         [mib](SliceMaker& m) { return m.slice(Bytes(3 * mib + 1, 1), 5, 2, false); },
         "Frame data overflow. totalMs=2 pts=5 lastMs=false buffer size=3145728 curSize=0 "
         "appendSize=3145729 index=7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        data_ = std::make_shared<RecordingCallback>();
        auto& r = make(META);
        SliceMaker maker(META, 0);
        r.request(c.bad(maker), 0);
        const Bytes good = sim::patternBytes(30, 9);
        // The good slice is marked last and closes the frame despite the refused one.
        r.request(maker.slice(good, 5, 2, true), 0);
        EXPECT_TRUE(printer_->contains(c.log));
        const auto got = data_->deliveries();
        ASSERT_EQ(got.size(), 1U);
        EXPECT_EQ(got[0].bytes, good);
        ASSERT_TRUE(got[0].lost);
        EXPECT_EQ(got[0].lost->totalSlices, 2);
        EXPECT_EQ(got[0].lost->lostSlices, 1);
    }
}

TEST_F(FrameRestorerTest, OverflowOfTheLastSliceStillDeliversWithLoss) {
    auto& r = make(META);
    SliceMaker maker(META, 0);
    // Ten bytes short of the video traits' frame size. The test relies on this being the metadata
    // restorer's room too, so the 11-byte last slice overflows by one byte.
    const Bytes big(traitsOf(StreamKind::Video).frameSize - 10, 0x5A);
    r.request(maker.slice(big, 1, 2, false), 0);
    r.request(maker.slice(sim::patternBytes(11, 1), 1, 2, true), 0);
    const auto got = data_->deliveries();
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].bytes, big);
    ASSERT_TRUE(got[0].lost);
    EXPECT_EQ(got[0].lost->lostSlices, 1);
    // The next frame starts in the other, empty buffer.
    const Bytes next = sim::patternBytes(500, 2);
    // 500 bytes in the default 1400-byte slices make a one-slice frame, which must come out whole.
    feed(maker.frame(next, 2));
    ASSERT_EQ(data_->deliveries().size(), 2U);
    EXPECT_EQ(data_->deliveries()[1].bytes, next);
}

// One fixture's expectations: the size and rate the restorer should report, and one picture-type
// letter per access unit.
struct H264Expect {
    std::string file;
    int32_t width, height, rate;
    std::string pictTypes;
};

// The rate is num/den with integer truncation: "30000/1001" gives 2*30000/1001 = 59, then 59/2 =
// 29.
std::vector<H264Expect> h264Table() {
    std::vector<H264Expect> rows;
    for (auto& row : readTable("h264.tsv")) {
        const auto& fr = row["r_frame_rate"];
        const int64_t num = std::stoll(fr.substr(0, fr.find('/')));
        const int64_t den = std::stoll(fr.substr(fr.find('/') + 1));
        // The stream's timing gives ticks of half a frame: (time_scale / num_units) / 2.
        rows.push_back({row["file"], std::stoi(row["width"]), std::stoi(row["height"]),
                        static_cast<int32_t>((2 * num / den) / 2), row["pict_types"]});
    }
    return rows;
}

int32_t frameTypeOf(char pictType) {
    return pictType == 'I' ? 1 : pictType == 'P' ? 2 : 3;
}

// Encoder output, both framings: frames come out byte-identical, typed, after one size report.
TEST_F(FrameRestorerTest, H264FramesFromTheEncoderComeOutIdentical) {
    const auto table = h264Table();
    ASSERT_FALSE(table.empty());
    for (const auto& row : table) {
        // Format 1 pairs with the start-code .h264 fixture and format 2 with the length-prefixed
        // .avc one; SliceMaker stamps the value on every slice.
        for (const int32_t format : {1, 2}) {
            SCOPED_TRACE(row.file + " format " + std::to_string(format));
            data_ = std::make_shared<RecordingCallback>();
            rx_.sizes.clear();
            auto& r = make(VIDEO);
            const auto units = format == 1 ? splitAtDelimiters(readFixture(row.file + ".h264"))
                                           : splitLengthPrefixed(readFixture(row.file + ".avc"));
            // One access unit per picture-type letter, so the table and the fixture must describe
            // the same frames.
            ASSERT_EQ(units.size(), row.pictTypes.size());
            SliceMaker maker(VIDEO, format);
            for (size_t i = 0; i < units.size(); ++i)
                feed(maker.frame(units[i], 1000 + i, 700));
            (void)r;
            const auto got = data_->deliveries();
            ASSERT_EQ(got.size(), units.size());
            for (size_t i = 0; i < units.size(); ++i) {
                EXPECT_EQ(got[i].bytes, units[i]) << "frame " << i;
                EXPECT_EQ(got[i].frameType, frameTypeOf(row.pictTypes[i])) << "frame " << i;
                EXPECT_EQ(got[i].format, format);
                EXPECT_FALSE(got[i].lost);
            }
            // Exactly one size report for the whole stream, matching the table row.
            ASSERT_EQ(rx_.sizes.size(), 1U);
            EXPECT_EQ(rx_.sizes[0], (FakeRxInformation::Size{row.width, row.height, row.rate}));
        }
    }
}

TEST_F(FrameRestorerTest, NothingBeforeTheFirstIdrFrame) {
    auto& r = make(VIDEO);
    const auto units = splitAtDelimiters(readFixture("baseline_320x240_30.h264"));
    // Needs the IDR unit 0 and the unit after it.
    ASSERT_GE(units.size(), 2U);
    SliceMaker maker(VIDEO, 1);
    // Unit 1 alone, before any IDR unit, is expected to give neither a delivery nor a size report.
    feed(maker.frame(units[1], 1));
    EXPECT_TRUE(data_->deliveries().empty());
    EXPECT_TRUE(rx_.sizes.empty());
    feed(maker.frame(units[0], 2));
    // The same unit after the IDR is now delivered, typed 2.
    feed(maker.frame(units[1], 3));
    const auto got = data_->deliveries();
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(got[0].frameType, 1);
    EXPECT_EQ(got[0].bytes, units[0]);
    EXPECT_EQ(got[1].frameType, 2);
    EXPECT_EQ(rx_.sizes.size(), 1U);
    (void)r;
}

// A frame with losses whose head cannot be trusted goes out without a frame-type analysis.
TEST_F(FrameRestorerTest, DamagedHeadIsNotAnalysed) {
    struct Case {
        const char* name;
        bool zeroHead;
        bool discontinuity;
        int32_t lost;
        int32_t frameType;
    };
    // frameType 0 means no analysis happened; 2 is what units[1] is typed as when analysed. Only
    // loss combined with a discontinuity or a zeroed head skips the analysis; either condition
    // alone does not.
    const std::vector<Case> cases = {
        {"loss and discontinuity", false, true, 1, 0},
        {"loss and zero head", true, false, 1, 0},
        {"loss, head intact", false, false, 1, 2},
        {"discontinuity without loss", false, true, 0, 2},
    };
    const auto units = splitAtDelimiters(readFixture("baseline_320x240_30.h264"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        data_ = std::make_shared<RecordingCallback>();
        make(VIDEO);
        SliceMaker maker(VIDEO, 1);
        // An IDR unit first, so the frame under test is not held back for want of one, and
        // deliveries hold two entries.
        feed(maker.frame(units[0], 1));
        Bytes frame = units[1];
        if (c.zeroHead)
            std::fill(frame.begin(), frame.begin() + 4, 0);
        auto slices = maker.frame(frame, 2, 500);
        slices[0].discontinuity = c.discontinuity;
        // Only the first slice carries the discontinuity and the loss, since it holds the head.
        restorer_->request(slices[0], c.lost);
        for (size_t i = 1; i < slices.size(); ++i)
            restorer_->request(slices[i], 0);
        const auto got = data_->deliveries();
        ASSERT_EQ(got.size(), 2U);
        EXPECT_EQ(got[1].bytes, frame);
        EXPECT_EQ(got[1].frameType, c.frameType);
        EXPECT_EQ(got[1].lost.has_value(), c.lost != 0);
    }
}

TEST_F(FrameRestorerTest, AacUnitsFromTheEncoderComeOutIdentical) {
    // Each row names an ADTS fixture with its expected sample rate and channel count.
    for (auto& row : readTable("aac.tsv")) {
        SCOPED_TRACE(row["file"]);
        data_ = std::make_shared<RecordingCallback>();
        rx_.audio.clear();
        make(AUDIO);
        const auto frames = splitAdts(readFixture(row["file"] + ".aac"));
        ASSERT_GE(frames.size(), 2U);
        SliceMaker maker(AUDIO, 0x11);
        for (size_t i = 0; i < frames.size(); ++i)
            feed(maker.frame(frames[i], 10 + i));
        const auto got = data_->deliveries();
        ASSERT_EQ(got.size(), frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(got[i].bytes, frames[i]);
            EXPECT_EQ(got[i].frameType, 0);
        }
        // One sample-rate report for the whole fixture.
        ASSERT_EQ(rx_.audio.size(), 1U);
        EXPECT_EQ(rx_.audio[0], (FakeRxInformation::Audio{std::stoi(row["sample_rate"]),
                                                          std::stoi(row["channels"])}));
    }
}

TEST_F(FrameRestorerTest, AudioWaitsForAReadableHeader) {
    make(AUDIO);
    SliceMaker maker(AUDIO, 0x11);
    // Patterned bytes hold no ADTS header, so this frame is expected to be held back with a
    // delimiter error; the real ADTS frame after it is delivered.
    feed(maker.frame(sim::patternBytes(40, 1), 1));
    EXPECT_TRUE(data_->deliveries().empty());
    EXPECT_TRUE(printer_->contains("AAC data error. delimiter not found."));
    const auto frame = sim::makeAdtsFrame(48000, 2);
    feed(maker.frame(frame, 2));
    ASSERT_EQ(data_->deliveries().size(), 1U);
    EXPECT_EQ(data_->deliveries()[0].bytes, frame);
}

// Live view: the JPEG part goes to the video target, the focal-frame record to the metadata
// target, both as windows on the one frame buffer.
TEST_F(FrameRestorerTest, LiveViewFramesAreCutIntoTheirParts) {
    const Bytes jpeg = readFixture("baseline_160x120.jpg");
    const Bytes progressive = readFixture("baseline_160x120_progressive.jpg");
    const Bytes focal = sim::patternBytes(64, 5);
    // The damaged variants below overwrite four-byte big-endian fields of good at offsets 0, 4 and
    // 12, the JPEG offset, JPEG size and focal size as the case names call them.
    const Bytes good = sim::makeLiveViewFrame(jpeg, focal);
    struct Case {
        const char* name;
        Bytes frame;
        int32_t lost;
        bool discontinuity;
        std::optional<Bytes> video;
        bool metaDelivered;
        int jpegErrors, metaErrors;
        const char* log;
    };
    // Moves the JPEG start to byte 15, which is expected to produce a JPEG slice error.
    Bytes jpegAt15 = good;
    put32(jpegAt15, 0, 15);
    Bytes focalTooLong = good;
    put32(focalTooLong, 12, static_cast<uint32_t>(focal.size() + 1));
    Bytes negativeSize = good;
    // All ones reads as a size of -1, as the expected log line shows.
    put32(negativeSize, 4, 0xFFFFFFFF);
    // Each case gives the expected video bytes (none when nothing reaches data_), whether the
    // focal record reaches meta_, the expected JPEG and metadata slice-error counts, and a log
    // fragment. The damaged-head case expects the whole frame uncut on the video target and
    // nothing on metadata.
    const std::vector<Case> cases = {
        {"whole", good, 0, false, jpeg, true, 0, 0, nullptr},
        {"with loss", good, 1, false, jpeg, true, 0, 0, nullptr},
        {"JPEG offset 15", jpegAt15, 0, false, std::nullopt, false, 1, 0,
         "LiveViewImage Slice Error. index=15 size="},
        {"JPEG size negative", negativeSize, 0, false, std::nullopt, false, 1, 0,
         "LiveViewImage Slice Error. index=16 size=-1"},
        {"focal past the end", focalTooLong, 0, false, jpeg, false, 0, 1,
         "MetaFocalFrameInfo Slice Error. index="},
        {"progressive JPEG", sim::makeLiveViewFrame(progressive, focal), 0, false, std::nullopt,
         false, 0, 0, "JPEG data error. SOF0 not found."},
        {"shorter than the directory", Bytes(10, 1), 0, false, std::nullopt, false, 1, 0,
         "LiveViewImage Slice Error."},
        {"damaged head: uncut", good, 1, true, good, false, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        data_ = std::make_shared<RecordingCallback>();
        meta_ = std::make_shared<RecordingCallback>();
        rx_.sizes.clear();
        rx_.jpegSliceErrors = rx_.metaSliceErrors = 0;
        make(VIDEO);
        SliceMaker maker(VIDEO, FrameRestorer::LIVE_VIEW_FORMAT);
        // The frame's head falls in slice 0, which is the slice given the case's loss and
        // discontinuity.
        auto slices = maker.frame(c.frame, 77, 1000);
        slices[0].discontinuity = c.discontinuity;
        restorer_->request(slices[0], c.lost);
        for (size_t i = 1; i < slices.size(); ++i)
            restorer_->request(slices[i], 0);

        const auto video = data_->deliveries();
        const auto meta = meta_->deliveries();
        ASSERT_EQ(video.size(), c.video ? 1U : 0U);
        if (c.video) {
            EXPECT_EQ(video[0].bytes, *c.video);
            EXPECT_EQ(video[0].frameType, 0);
            EXPECT_EQ(video[0].kind, VIDEO);
            EXPECT_EQ(video[0].format, FrameRestorer::LIVE_VIEW_FORMAT);
            EXPECT_EQ(video[0].pts, 77);
            EXPECT_EQ(video[0].lost.has_value(), c.lost != 0);
        }
        ASSERT_EQ(meta.size(), c.metaDelivered ? 1U : 0U);
        if (c.metaDelivered) {
            EXPECT_EQ(meta[0].bytes, focal);
            // The focal record is expected with zeroed pts, dts, format and frameType and META
            // kind, not the frame's own values.
            EXPECT_EQ(meta[0].pts, 0);
            EXPECT_EQ(meta[0].dts, 0);
            EXPECT_EQ(meta[0].kind, META);
            EXPECT_EQ(meta[0].format, 0);
            EXPECT_EQ(meta[0].frameType, 0);
            EXPECT_EQ(meta[0].lost.has_value(), c.lost != 0);
        }
        // A size report is expected only when the JPEG went out cut from an undamaged head; the
        // uncut case has video bytes but a discontinuity, so it reports nothing.
        const bool sized = c.video && !c.discontinuity;
        EXPECT_EQ(rx_.sizes.size(), sized ? 1U : 0U);
        if (sized) {
            EXPECT_EQ(rx_.sizes[0], (FakeRxInformation::Size{160, 120, 30}));
        }
        EXPECT_EQ(rx_.jpegSliceErrors, c.jpegErrors);
        EXPECT_EQ(rx_.metaSliceErrors, c.metaErrors);
        if (c.log) {
            EXPECT_TRUE(printer_->contains(c.log));
        }
    }
}

// A damaged first live-view frame ends the size probing: later frames go out unprobed.
TEST_F(FrameRestorerTest, DamagedFirstLiveViewFrameEndsProbing) {
    make(VIDEO);
    SliceMaker maker(VIDEO, FrameRestorer::LIVE_VIEW_FORMAT);
    const Bytes jpeg = readFixture("baseline_48x32.jpg");
    const Bytes frame = sim::makeLiveViewFrame(jpeg, sim::patternBytes(8, 1));
    auto slices = maker.frame(frame, 1);
    // A discontinuity plus one loss damages the first frame's head, so it is expected to go out
    // whole and uncut.
    slices[0].discontinuity = true;
    restorer_->request(slices[0], 1);
    // The second frame is intact and goes out cut to its JPEG, yet no size report follows.
    feed(maker.frame(frame, 2));
    const auto got = data_->deliveries();
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(got[0].bytes, frame);
    EXPECT_EQ(got[1].bytes, jpeg);
    EXPECT_TRUE(rx_.sizes.empty());
}

TEST_F(FrameRestorerTest, StopForgetsSlotsAndSlicesSetAside) {
    auto& r = make(META);
    SliceMaker maker(META, 0);
    // 300 bytes in 100-byte slices give indexes 0, 1 and 2. Sending 0 then 2 leaves slice 2 set
    // aside waiting for 1.
    auto slices = maker.frame(sim::patternBytes(300, 1), 1, 100);
    r.request(slices[0], 0);
    r.request(slices[2], 0);
    EXPECT_EQ(r.pendingCount(), 1U);
    r.stop();
    EXPECT_EQ(r.pendingCount(), 0U);
    EXPECT_EQ(r.lastIndex(), -1);
    // After stop the noop target takes frames; a new start counts slices from 0.
    r.start(6, data_, meta_, nullptr);
    SliceMaker again(META, 0);
    const Bytes frame = sim::patternBytes(150, 4);
    feed(again.frame(frame, 9, 100));
    const auto got = data_->deliveries();
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].bytes, frame);
    // The id given to the second start, not STREAM_ID.
    EXPECT_EQ(got[0].id, 6);
}

}  // namespace
}  // namespace tamor::test
