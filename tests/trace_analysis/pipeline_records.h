#pragma once

#include <cstdint>
#include <vector>

#include "tests/trace_analysis/analysis_fixture.h"

namespace tamor::test {

// Builds the records of video packets of stream 3 as the pipeline would record them.
class Pipeline {
  public:
    Pipeline() : records_(startAll()) {}

    // Received, analysed (sequence number seq) and handed to the checker as packet number.
    Pipeline& analyse(int64_t number, int64_t seq) {
        receive();
        records_.push_back(Record::p48(0, 52, PAV, seq));
        records_.push_back(Record::p48(next(), 53, PAV, number));
        return *this;
    }
    // The same for a packet whose sequence number the analyser never recorded.
    Pipeline& analyseWithoutNumber(int64_t number) {
        receive();
        records_.push_back(Record::p48(next(), 53, PAV, number));
        return *this;
    }
    // The checker starts the packet; offset > -1 makes it open a new block offset packets
    // after the block's first.
    Pipeline& check(int64_t number, int32_t offset = -1) {
        records_.push_back(Record::p48(next(), 100, CDV, number));
        if (offset >= 0) {
            records_.push_back({int64_t{offset} << 16, 101, CDV, 3, 0});
        }
        return *this;
    }
    Pipeline& event(int32_t eventId, int32_t traceId, int32_t p16 = 0, int32_t p32 = 0) {
        records_.push_back({next(), eventId, traceId, p16, p32});
        return *this;
    }
    Pipeline& p48(int32_t eventId, int32_t traceId, int64_t value) {
        records_.push_back(Record::p48(next(), eventId, traceId, value));
        return *this;
    }
    const std::vector<Record>& records() const { return records_; }

  private:
    void receive() {
        const int64_t t = next();
        records_.push_back({t, 4, PDU, 0, 200});
        records_.push_back({next(), 50, PAV, 0, static_cast<int32_t>(t)});
    }
    int64_t next() { return START_NS + 10 * static_cast<int64_t>(++tick_); }

    std::vector<Record> records_;
    int tick_ = 0;
};

}  // namespace tamor::test
