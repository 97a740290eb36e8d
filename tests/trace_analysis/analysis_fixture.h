/*
 * Shared setup for the analyser tests. It defines a fixed set of twelve objects of stream 3, each
 * with a trace id, class and further fields, and helpers that build start records and join record
 * lists. Analysis turns objects and records into a TraceFileInfo and runs makeTraceInfoList on
 * construction. It then offers lookups over the resulting records and runs the packet and unit
 * stages on them. Units are built from the packet list, so packets() has to come before units().
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "rxlib/trace/trace_analyser.h"
#include "tests/trace_analysis/trace_builder.h"

namespace tamor::test {

// The objects of one stream (id 3) of the tests: a dispatcher and the stages of each kind.
enum Id : int32_t {
    // Each id is the trace id of that object in streamObjects and in records. They run 1 to 12
    // without gaps, so 1 + random.below(PDM) can pick any of them.
    PDU = 1,
    PAV = 2,
    CDV = 3,
    RDV = 4,
    DDV = 5,
    FRV = 6,
    PAA = 7,
    PAM = 8,
    RDM = 9,
    RCV = 10,
    RCM = 11,
    PDM = 12,
};

inline std::vector<Object> streamObjects() {
    return {{PDU, TraceClassId::UnicastPacketDispatcher, 5004, 1},
            {PAV, TraceClassId::PacketAnalyser, 0, 1},
            {CDV, TraceClassId::CheckData, 0, 1},
            {RDV, TraceClassId::RestoreData, 0, 1},
            {DDV, TraceClassId::DataDecryptor, 0, 1, 1},
            {FRV, TraceClassId::FecRecover, 0, 1},
            {PAA, TraceClassId::PacketAnalyser, 0, 2},
            {PAM, TraceClassId::PacketAnalyser, 0, 3},
            {RDM, TraceClassId::RestoreData, 0, 3},
            {RCV, TraceClassId::Receiver, 0, 1},
            {RCM, TraceClassId::Receiver, 0, 3},
            {PDM, TraceClassId::UnicastPacketDispatcher, 5006, 3}};
}

// The stream number written into p32 of the start records.
constexpr int32_t STREAM = 3;

// Start records (event 0) of every object for stream 3.
inline std::vector<Record> startAll(int64_t time = START_NS) {
    // One record per object, in streamObjects order, with event 0, p16 0 and p32 STREAM.
    std::vector<Record> records;
    for (const Object& o : streamObjects()) {
        records.push_back({time, 0, o.traceId, 0, STREAM});
    }
    return records;
}

// a is taken by value, so the caller's vector is left alone and the joined copy is returned.
inline std::vector<Record> concat(std::vector<Record> a, const std::vector<Record>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// info and out are declared before analyser, so both exist when the initializer list builds the
// analyser from them.
struct Analysis {
    std::shared_ptr<TraceFileInfo> info;
    std::ostringstream out;
    std::unique_ptr<TraceAnalyser> analyser;
    TraceInfoList list;

    Analysis(const std::vector<Object>& objects, const std::vector<Record>& records,
             int64_t count = -1)
        : info(fileInfo(objects, records, count)),
          analyser(std::make_unique<TraceAnalyser>(info, out)) {
        // A failed build is recorded as a non-fatal failure and leaves list empty. Later lookups
        // then report through ADD_FAILURE instead of indexing a missing list.
        auto result = analyser->makeTraceInfoList();
        EXPECT_TRUE(result.ok());
        if (result.ok()) {
            list = std::move(result).value();
        }
    }
    explicit Analysis(const std::vector<Record>& records) : Analysis(streamObjects(), records) {}

    // The first record with this event at or after from.
    const TraceInfo& first(int32_t eventId, size_t from = 0) const {
        for (size_t i = from; i < list.size(); ++i) {
            if (list[i].eventId() == eventId) {
                return list[i];
            }
        }
        // The static blank record lets the caller carry on after the failure has been reported.
        ADD_FAILURE() << "no record of event " << eventId;
        static const TraceInfo none(0, 0, 0, 0);
        return none;
    }
    const TraceInfo& last(int32_t eventId) const {
        // The i-- > 0 loop counts the unsigned index down to 0 without wrapping, and it returns
        // the newest match.
        for (size_t i = list.size(); i-- > 0;) {
            if (list[i].eventId() == eventId) {
                return list[i];
            }
        }
        ADD_FAILURE() << "no record of event " << eventId;
        static const TraceInfo none(0, 0, 0, 0);
        return none;
    }

    // On error this returns an empty list after the failed expectation, so units() can still run
    // on it.
    PacketTraceInfoList packets() {
        auto result = analyser->makePacketTraceInfoList(list);
        EXPECT_TRUE(result.ok());
        return result.ok() ? std::move(result).value() : PacketTraceInfoList{};
    }
    MsTraceInfoList units(const PacketTraceInfoList& packets) {
        auto result = analyser->makeMsTraceInfoList(list, packets);
        EXPECT_TRUE(result.ok());
        return result.ok() ? std::move(result).value() : MsTraceInfoList{};
    }
};

}  // namespace tamor::test
