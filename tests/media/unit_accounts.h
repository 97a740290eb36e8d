#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/media/media_test_support.h"
#include "testsupport/media_samples.h"

namespace tamor::test {

// A live-view unit of one slice: a small picture and a focal record that names the unit.
inline std::vector<MediaSliceInfo> liveViewUnit(SliceMaker& maker, int64_t unit) {
    Bytes focal(8);
    for (size_t i = 0; i < focal.size(); ++i) {
        focal[i] = static_cast<uint8_t>(unit >> (8 * i));
    }
    return maker.frame(sim::makeLiveViewFrame(sim::makeJpeg(48, 32), focal), unit, 1 << 20);
}

inline int64_t unitOfFocalRecord(const Delivery& d) {
    int64_t unit = 0;
    for (size_t i = 0; i < d.bytes.size() && i < 8; ++i) {
        unit |= int64_t{d.bytes[i]} << (8 * i);
    }
    return unit;
}

// Units numbered 1..sent by their pts, one slice each, as the host got them: whole units (or a
// live-view unit's picture) on the data target, focal records on the metadata target, whose unit
// focalUnit tells. Holds when every unit reached the host at most once and in order, each loss
// record counts exactly the units missing between the unit before it and its own (so units
// delivered + slices lost in records = units sent, the last unit being delivered), and a focal
// record reached the host exactly for the units whose picture did.
inline ::testing::AssertionResult unitsAddUp(
    const std::vector<Delivery>& data, const std::vector<Delivery>& focal, int64_t sent,
    const std::function<int64_t(const Delivery&)>& focalUnit = nullptr) {
    int64_t before = 0;
    int64_t lost = 0;
    std::set<int64_t> pictures;
    for (const Delivery& d : data) {
        const int32_t recordLost = d.lost ? d.lost->lostSlices : 0;
        const int32_t recordTotal = d.lost ? d.lost->totalSlices : 1;
        if (d.pts <= before || d.pts > sent) {
            return ::testing::AssertionFailure()
                   << "unit " << d.pts << " delivered after unit " << before;
        }
        if (recordLost != d.pts - before - 1 || recordTotal != recordLost + 1) {
            return ::testing::AssertionFailure()
                   << "unit " << d.pts << " after unit " << before << " records " << recordLost
                   << " of " << recordTotal << " slices lost";
        }
        lost += recordLost;
        before = d.pts;
        pictures.insert(d.pts);
    }
    if (static_cast<int64_t>(data.size()) + lost != sent) {
        return ::testing::AssertionFailure() << data.size() << " units delivered + " << lost
                                             << " lost in records, of " << sent << " sent";
    }
    if (focalUnit) {
        std::set<int64_t> records;
        for (const Delivery& d : focal) {
            if (!records.insert(focalUnit(d)).second) {
                return ::testing::AssertionFailure()
                       << "focal record of unit " << focalUnit(d) << " delivered twice";
            }
        }
        if (records != pictures) {
            return ::testing::AssertionFailure()
                   << records.size() << " focal records for " << pictures.size() << " pictures";
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace tamor::test
