// The analyser's indexes against plain backward scans: on randomised traces whose keys collide
// often, both give the same records, packets, units and messages.
#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>

#include "rxlib/trace/trace_analyser.h"
#include "tests/trace_analysis/analysis_fixture.h"
#include "testsupport/seeded_random.h"

namespace tamor {
namespace {

using namespace test;

// Searches back record by record, newest first.
class ScanningLookBack final : public TraceLookBack {
  public:
    // Only a pointer to the list is kept, so the list must outlive the queries. added_ restarts at
    // 0 because nothing of the new list has been announced yet.
    void reset(const TraceInfoList& list) override {
        list_ = &list;
        added_ = 0;
    }
    void add(int32_t position) override {
        // Positions must arrive as 0, 1, 2 and so on; any skip or repeat fails the test. Queries
        // therefore see exactly the prefix of records added so far, which the indexed version must
        // also respect.
        ASSERT_EQ(position, added_);
        ++added_;
    }
    int32_t ofObject(int32_t traceId, int32_t eventId) const override {
        return scan(
            [&](const TraceInfo& r) { return r.traceId() == traceId && r.eventId() == eventId; });
    }
    // rxId, media type and event must all match first. Events 53 and 54 are then keyed by
    // packetNumber, and every other event by msInfoNumber.
    int32_t ofStream(int32_t rxId, int32_t mediaType, int32_t eventId, int64_t key) const override {
        return scan([&](const TraceInfo& r) {
            if (r.rxId != rxId || r.mediaType != mediaType || r.eventId() != eventId) {
                return false;
            }
            switch (eventId) {
                case 53:
                case 54:
                    return r.packetNumber == key;
                default:
                    return r.msInfoNumber == key;
            }
        });
    }
    // Unlike the other queries, this one walks forward from after + 1 and returns the oldest added
    // delivery whose dataSize equals key. For example, with matches at 3 and 7 and after = 3, it
    // returns 7; after = -1 starts at record 0.
    int32_t oldestDeliveryAfter(int32_t rxId, int32_t mediaType, int32_t eventId, int64_t key,
                                int32_t after) const override {
        for (int32_t i = after + 1; i < added_; ++i) {
            const TraceInfo& r = (*list_)[static_cast<size_t>(i)];
            if (r.rxId == rxId && r.mediaType == mediaType && r.eventId() == eventId &&
                r.dataSize == key) {
                return i;
            }
        }
        return -1;
    }
    int32_t received(int32_t mediaType, uint32_t low32) const override {
        // Only event 4 records match here, compared on the low 32 bits of receivedTime, because
        // the key arrives already truncated to 32 bits.
        return scan([&](const TraceInfo& r) {
            return r.eventId() == 4 && r.mediaType == mediaType &&
                   static_cast<uint32_t>(r.receivedTime) == low32;
        });
    }

  private:
    template <typename Match>
    int32_t scan(Match match) const {
        // Walking from added_ - 1 down to 0 makes the newest of several matches win, which is the
        // rule the indexes must reproduce.
        for (int32_t i = added_ - 1; i >= 0; --i) {
            if (match((*list_)[static_cast<size_t>(i)])) {
                return i;
            }
        }
        return -1;
    }

    const TraceInfoList* list_ = nullptr;
    int32_t added_ = 0;
};

// Searches the packet and unit lists from their ends; visits a block's packets in list order.
class ScanningTimelineIndex final : public TimelineIndex {
  public:
    // Packets are announced one at a time like records, so findPacket only sees the packets added
    // so far.
    void resetPackets(const PacketTraceInfoList& packets) override {
        packets_ = &packets;
        packetCount_ = 0;
    }
    void addPacket(int32_t position) override {
        ASSERT_EQ(position, packetCount_);
        ++packetCount_;
    }
    int32_t findPacket(int32_t rxId, int32_t mediaType, int64_t packetNum) const override {
        for (int32_t i = packetCount_ - 1; i >= 0; --i) {
            const PacketTraceInfo& p = (*packets_)[static_cast<size_t>(i)];
            if (p.rxId == rxId && p.mediaType == mediaType && p.packetNum == packetNum) {
                return i;
            }
        }
        return -1;
    }
    // Visits added packets whose seqNo lies in [low, high), or in [low, high] when includeHigh is
    // set, in list order. For example, low 10 and high 12 without includeHigh visit seqNo 10 and
    // 11.
    void forBlock(int32_t rxId, int32_t mediaType, int64_t low, int64_t high, bool includeHigh,
                  const std::function<void(int32_t)>& visit) const override {
        for (int32_t i = 0; i < packetCount_; ++i) {
            const PacketTraceInfo& p = (*packets_)[static_cast<size_t>(i)];
            if (p.rxId == rxId && p.mediaType == mediaType && low <= p.seqNo &&
                (includeHigh ? p.seqNo <= high : p.seqNo < high)) {
                visit(i);
            }
        }
    }
    // The packet pointer is rebound to the list the units are built from, and the unit count
    // restarts.
    void resetUnits(const PacketTraceInfoList& packets, const MsTraceInfoList& units) override {
        packets_ = &packets;
        units_ = &units;
        unitCount_ = 0;
    }
    int32_t packetOfUnit(int32_t rxId, int32_t mediaType, int32_t msInfoNumber) const override {
        // This searches the whole packet list, not a counted prefix, since every packet is known
        // by the time units are built. The newest match wins.
        for (size_t i = packets_->size(); i-- > 0;) {
            const PacketTraceInfo& p = (*packets_)[i];
            if (p.rxId == rxId && p.mediaType == mediaType && p.msInfoNumber == msInfoNumber) {
                return static_cast<int32_t>(i);
            }
        }
        return -1;
    }
    void addUnit(int32_t position) override {
        ASSERT_EQ(position, unitCount_);
        ++unitCount_;
    }
    // Only units added so far are visible, and the newest match wins.
    int32_t findUnit(int32_t rxId, int32_t mediaType, int32_t msInfoNumber) const override {
        for (int32_t i = unitCount_ - 1; i >= 0; --i) {
            const MsTraceInfo& m = (*units_)[static_cast<size_t>(i)];
            if (m.rxId == rxId && m.mediaType == mediaType && m.msInfoNumber == msInfoNumber) {
                return i;
            }
        }
        return -1;
    }

  private:
    const PacketTraceInfoList* packets_ = nullptr;
    const MsTraceInfoList* units_ = nullptr;
    int32_t packetCount_ = 0;
    int32_t unitCount_ = 0;
};

// Every spec field is rendered, so the comparison catches a difference in any of them.
std::string text(const TraceSpecInfo& s) {
    return std::to_string(s.format) + "/" + std::to_string(s.parity) + "/" +
           std::to_string(s.cryptAlgo) + "/" + std::to_string(s.keyLength) + "/" +
           std::to_string(s.auth) + "/" + std::to_string(s.videoFormat);
}

std::string text(const TraceInfo& r) {
    std::ostringstream s;
    // The dump plus every derived field, so two analyses agree only if each field agrees. name and
    // spec are dereferenced and must therefore be set.
    s << r.dump() << ' ' << r.dateTime.time_since_epoch().count() << ' ' << *r.name << ' '
      << text(*r.spec) << ' ' << r.receivedTime << ' '
      << r.receivedDateTime.time_since_epoch().count() << ' ' << r.packetSize << ' '
      << r.packetIndex << ' ' << r.seqNo << ' ' << r.pts << ' ' << r.packetNumber << ' '
      << r.seqNoBase << ' ' << r.slicePts << ' ' << r.curPts << ' ' << r.srcIndex << ' '
      << r.srcSize << ' ' << r.msPpIndex << ' ' << r.msPpSize << ' ' << r.fecBlockSize << ' '
      << r.curMs << ' ' << r.totalMs << ' ' << r.padding << ' ' << r.loss << ' ' << r.dataSize
      << ' ' << r.lossPacket << ' ' << r.value1 << ' ' << r.value2 << ' ' << r.lastMs << ' '
      << r.ambiguous << ' ' << r.hasSeqNo << ' ' << r.hasSeqNoBase;
    return s.str();
}

std::string text(const PacketTraceInfo& p) {
    std::ostringstream s;
    // Every packet field is rendered, with an absent fecResult shown as none.
    s << p.rxId << ' ' << p.mediaType << ' ' << text(*p.packetSpec) << ' ' << p.packetNum << ' '
      << p.receivedTime << ' ' << p.packetSize << ' ' << p.seqNo << ' ' << p.pts << ' '
      << p.seqNoBase << ' ' << p.msInfoNumber << ' ' << p.paStartTime << ' ' << p.paEndTime << ' '
      << p.ddStartTime << ' ' << p.ddEndTime << ' ' << p.cdStartTime << ' ' << p.cdEndTime << ' '
      << p.cdDeferTime << ' ' << p.fecResult.value_or("none") << ' ' << p.hasSeqNo << ' '
      << p.hasSeqNoBase;
    return s.str();
}

std::string text(const MsTraceInfo& m) {
    std::ostringstream s;
    // Every unit field is rendered, with an absent fecResult shown as none.
    s << m.rxId << ' ' << m.mediaType << ' ' << text(*m.packetSpec) << ' ' << m.msInfoNumber << ' '
      << m.firstPacketNum << ' ' << m.lastPacketNum << ' ' << m.firstReceivedTime << ' '
      << m.lastReceivedTime << ' ' << m.seqNoBase << ' ' << m.pts << ' ' << m.fecBlockSize << ' '
      << m.totalMs << ' ' << m.padding << ' ' << m.outputSize << ' ' << m.fecFailCount << ' '
      << m.requestTime << ' ' << m.frStartTime << ' ' << m.frEndTime << ' ' << m.rdStartTime << ' '
      << m.rdEndTime << ' ' << m.onReceiveStartTime << ' ' << m.onReceiveEndTime << ' '
      << m.onReceiveStartTimeJpgMeta << ' ' << m.onReceiveEndTimeJpgMeta << ' '
      << m.fecResult.value_or("none");
    return s.str();
}

// Repeated entries weight the draw; for example, event 4 appears 4 times among the 71 entries.
constexpr int32_t EVENTS[] = {
    0,   1,   2,   3,   4,   4,   4,   4,   5,   6,   7,   7,   7,   50,  50,  50,  50,  51,
    52,  53,  53,  53,  54,  55,  56,  57,  58,  59,  100, 100, 100, 101, 101, 102, 103, 104,
    105, 105, 106, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 150, 150, 151, 151,
    152, 153, 153, 154, 155, 155, 156, 157, 158, 159, 160, 200, 201, 202, 220, 221, 60};

// The object of the stage that records the event, mostly; now and then any other.
int32_t recorderOf(int32_t event, sim::SeededRandom& random) {
    // Picks uniformly among the listed ids, so an id listed twice is twice as likely.
    const auto pick = [&](std::initializer_list<int32_t> ids) {
        return *(ids.begin() + random.below(ids.size()));
    };
    // In 5% of cases any of the twelve objects records the event, so stages also see records from
    // objects they do not expect.
    if (random.chance(0.05)) {
        return static_cast<int32_t>(1 + random.below(PDM));
    }
    if (event <= 6) {
        return pick({PDU, PDU, PDM, PAV, PAM, PAA, CDV, RDV, RDM});
    }
    if (event == 7) {
        return pick({RCV, RCM});
    }
    if (event < 100) {
        return pick({PAV, PAV, PAA, PAM});
    }
    if (event < 150) {
        return CDV;
    }
    if (event < 200) {
        return pick({RDV, RDV, RDM});
    }
    return event < 220 ? DDV : FRV;
}

// Records of two streams whose numbers, sizes and receive times are drawn from small sets, so
// that many look-backs have several candidates and the newest must win.
std::vector<Record> randomTrace(sim::SeededRandom& random, size_t count) {
    std::vector<Record> records;
    int64_t time = START_NS;
    // Receive times by media kind of the recording object.
    std::vector<int64_t> receiveTimes[4] = {{START_NS}, {START_NS}, {START_NS}, {START_NS}};
    const auto kindOf = [](int32_t traceId) {
        for (const Object& o : streamObjects()) {
            if (o.traceId == traceId) {
                return o.kind;
            }
        }
        return 0;
    };
    for (size_t i = 0; i < count; ++i) {
        // Time advances by 0 to 4 per record, so many records share a time.
        time += static_cast<int64_t>(random.below(5));
        const int32_t event = EVENTS[random.below(std::size(EVENTS))];
        int32_t traceId = recorderOf(event, random);
        if (random.chance(0.02)) {
            traceId = 40 + static_cast<int32_t>(random.below(3));  // no such object
        }
        const auto small = [&](uint64_t n) { return static_cast<int32_t>(random.below(n)); };
        // By default p16 is 0 to 3 and p32 is 0 to 5, small ranges that keep keys colliding.
        Record r{time, event, traceId, small(4), small(6)};
        switch (event) {
            case 0:
            case 2:
                // p32 3 or 4 selects one of the two streams.
                r.p32 = 3 + small(2);  // two streams
                break;
            case 3:
                r.p16 = small(1 << 14);
                r.p32 = 3 + small(2);
                break;
            case 4:
                // The receive time is remembered per kind so that event 50 can refer back to it.
                r.p32 = 60 + small(200);
                receiveTimes[kindOf(traceId)].push_back(time);
                break;
            case 7:
                // The 48-bit parameter holds 0 to 5 shifted left by 24, plus 0 to 999.
                r = Record::p48(time, event, traceId, (int64_t{small(6)} << 24) + small(1000));
                break;
            case 50: {
                // Mostly the latest datagram of the kind; now and then an older one, or one
                // never received.
                const auto& times = receiveTimes[kindOf(traceId)];
                // 70% of the time this is the latest receive time of the kind. Otherwise it is any
                // earlier one, possibly plus 1, so it may match no datagram. It is stored in p32
                // as a 32-bit value.
                r.p32 = static_cast<int32_t>(random.chance(0.7)
                                                 ? times.back()
                                                 : times[random.below(times.size())] +
                                                       static_cast<int64_t>(random.below(2)));
                break;
            }
            case 51:
            case 52:
            case 53:
            case 54:
            case 100:
            case 116:
            case 200:
                // The 48-bit parameter is 10 to 21. The small time of 0 to 99 is kept only for
                // timeless events; all others get the running time.
                r = Record::p48(small(100), event, traceId, 10 + small(12));
                if (!TraceAnalyser::isTimeless(event)) {
                    r.time = time;
                }
                break;
            case 101:
                // The time packs 0 to 3 above bit 16 and 0 to 2 in the low bits.
                r.time = small(4) << 16 | small(3);
                break;
            case 115:
                r = Record::p48(time, event, traceId, 10 + small(12));
                break;
            default:
                if (TraceAnalyser::isTimeless(event)) {
                    // Timeless events get an arbitrary time below 2^30 instead of the running
                    // clock.
                    r.time = static_cast<int64_t>(random.below(1 << 30));
                }
                break;
        }
        records.push_back(r);
    }
    return records;
}

struct Outcome {
    std::vector<std::string> records;
    std::vector<std::string> packets;
    std::vector<std::string> units;
    std::string printed;
};

Outcome analyse(const std::vector<Record>& records, bool scanning) {
    const auto info = fileInfo(streamObjects(), records);
    std::ostringstream out;
    // Both runs get the same records. Only the look-back and timeline implementations differ
    // between them: the scanning classes above, or the library's indexed ones.
    TraceAnalyser analyser =
        scanning ? TraceAnalyser(info, out, std::make_unique<ScanningLookBack>(),
                                 std::make_unique<ScanningTimelineIndex>())
                 : TraceAnalyser(info, out, makeIndexedTraceLookBack(), makeIndexedTimelineIndex());
    Outcome run;
    const auto list = analyser.makeTraceInfoList();
    EXPECT_TRUE(list.ok());
    const auto packets = analyser.makePacketTraceInfoList(list.value());
    const auto units = analyser.makeMsTraceInfoList(list.value(), packets.value());
    for (const auto& r : list.value()) {
        run.records.push_back(text(r));
    }
    for (const auto& p : packets.value()) {
        run.packets.push_back(text(p));
    }
    for (const auto& m : units.value()) {
        run.units.push_back(text(m));
    }
    run.printed = out.str();
    return run;
}

TEST(LookBackEquivalence, IndexesAnswerAsBackwardScans) {
    size_t packets = 0;
    size_t units = 0;
    size_t marked = 0;
    // 40 seeds of 2000 records each. Records are compared one by one so that a failure names the
    // first index that differs.
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        sim::SeededRandom random(seed);
        const auto records = randomTrace(random, 2000);
        const Outcome scanned = analyse(records, true);
        const Outcome indexed = analyse(records, false);
        ASSERT_EQ(scanned.records.size(), indexed.records.size()) << seed;
        for (size_t i = 0; i < scanned.records.size(); ++i) {
            ASSERT_EQ(scanned.records[i], indexed.records[i]) << "seed " << seed << " record " << i;
        }
        ASSERT_EQ(scanned.packets, indexed.packets) << seed;
        ASSERT_EQ(scanned.units, indexed.units) << seed;
        ASSERT_EQ(scanned.printed, indexed.printed) << seed;
        packets += scanned.packets.size();
        units += scanned.units.size();
        // Counts packet lines whose text contains " Re" or " Can", which must appear more than 150
        // times across the seeds.
        for (const auto& line : scanned.packets) {
            marked +=
                line.find(" Re") != std::string::npos || line.find(" Can") != std::string::npos;
        }
    }
    // The traces reach the timelines, not only the record walk.
    EXPECT_GT(packets, 1000U);
    EXPECT_GT(marked, 150U);
    EXPECT_GT(units, 500U);
}

}  // namespace
}  // namespace tamor
