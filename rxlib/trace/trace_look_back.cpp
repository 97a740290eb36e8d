/*
 * Builds the hash-indexed TraceLookBack. Each add files a record's position under every key it can
 * be found by, overwriting older positions so each map holds the newest match. Deliveries (events
 * 155 and 156) instead keep every position in a list, so they can be searched forward. Searches
 * are single map lookups that return -1 on no match. reset must come before any add, since add
 * reads the record through the list pointer reset stores.
 */
#include "rxlib/trace/trace_look_back.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace tamor {

namespace {

// Equality compares all four fields, so the same key under a different stream, kind or event stays
// a separate entry.
struct StreamKey {
    int32_t rxId;
    int32_t mediaType;
    int32_t eventId;
    int64_t key;
    bool operator==(const StreamKey&) const = default;
};

struct StreamKeyHash {
    // Each field is mixed in by multiplying with a fixed odd 64-bit constant and xoring; the final
    // fold brings high bits down so they also pick the bucket.
    size_t operator()(const StreamKey& k) const noexcept {
        uint64_t h = static_cast<uint32_t>(k.rxId);
        h = h * 0x9E37'79B9'7F4A'7C15ULL ^ static_cast<uint32_t>(k.mediaType);
        h = h * 0x9E37'79B9'7F4A'7C15ULL ^ static_cast<uint32_t>(k.eventId);
        // The three ints enter as their 32-bit patterns while key contributes all 64 bits, so a
        // key of -1 mixes in as all ones.
        h = h * 0x9E37'79B9'7F4A'7C15ULL ^ static_cast<uint64_t>(k.key);
        return static_cast<size_t>(h ^ (h >> 29));
    }
};

// The field that a search of stream records or deliveries keys on, by event; none for other
// events.
bool streamKeyOf(const TraceInfo& r, int64_t& key) {
    // Events 155 and 156 key on dataSize and feed the delivery lists, not the newest-only map.
    switch (r.eventId()) {
        case 53:
        case 54:
            key = r.packetNumber;
            return true;
        case 105:
        case 106:
        case 112:
        case 113:
        case 114:
            key = r.msInfoNumber;
            return true;
        case 155:
        case 156:
            key = r.dataSize;
            return true;
        default:
            return false;
    }
}

// Only the low 8 bits of eventId are kept, which loses nothing for ids read from the record's
// one-byte field. Trace id 3 with event 4 gives 3*256+4 = 772.
int64_t objectKey(int32_t traceId, int32_t eventId) {
    return static_cast<int64_t>(traceId) * 256 + (eventId & 0xFF);
}

// mediaType fills the high 32 bits and low32 the low 32: mediaType 2 with low32 5 gives 2*2^32+5.
int64_t receivedKey(int32_t mediaType, uint32_t low32) {
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(mediaType)) << 32 |
                                low32);
}

class IndexedTraceLookBack final : public TraceLookBack {
  public:
    // Clears every index, so positions from a previous list can never be returned during the new
    // walk.
    void reset(const TraceInfoList& list) override {
        list_ = &list;
        ofObject_.clear();
        ofStream_.clear();
        deliveries_.clear();
        received_.clear();
    }

    void add(int32_t position) override {
        const TraceInfo& r = (*list_)[static_cast<size_t>(position)];
        // Overwrites any earlier position, so this map keeps the newest record for each object and
        // event.
        ofObject_[objectKey(r.traceId(), r.eventId())] = position;
        int64_t key = 0;
        if (streamKeyOf(r, key)) {
            const StreamKey k{r.rxId, r.mediaType, r.eventId(), key};
            if (r.eventId() == 155 || r.eventId() == 156) {
                deliveries_[k].push_back(position);  // positions grow: a sorted list
            } else {
                // A later record with the same stream key replaces the earlier one, which gives
                // ofStream its newest-match answer.
                ofStream_[k] = position;
            }
        } else if (r.eventId() == 4) {
            // Only the low 32 bits of receivedTime are indexed, matching the 32-bit value a search
            // passes; a later record with the same low bits replaces the earlier one.
            received_[receivedKey(r.mediaType, static_cast<uint32_t>(r.receivedTime))] = position;
        }
    }

    int32_t ofObject(int32_t traceId, int32_t eventId) const override {
        const auto it = ofObject_.find(objectKey(traceId, eventId));
        return it == ofObject_.end() ? -1 : it->second;
    }

    int32_t ofStream(int32_t rxId, int32_t mediaType, int32_t eventId, int64_t key) const override {
        const auto it = ofStream_.find(StreamKey{rxId, mediaType, eventId, key});
        return it == ofStream_.end() ? -1 : it->second;
    }

    int32_t oldestDeliveryAfter(int32_t rxId, int32_t mediaType, int32_t eventId, int64_t key,
                                int32_t after) const override {
        const auto it = deliveries_.find(StreamKey{rxId, mediaType, eventId, key});
        if (it == deliveries_.end()) {
            return -1;
        }
        // upper_bound finds the first position strictly greater than after. With positions 3, 8
        // and 12, after 8 gives 12, after -1 gives 3 and after 12 gives -1.
        const auto next = std::upper_bound(it->second.begin(), it->second.end(), after);
        return next == it->second.end() ? -1 : *next;
    }

    int32_t received(int32_t mediaType, uint32_t low32) const override {
        const auto it = received_.find(receivedKey(mediaType, low32));
        return it == received_.end() ? -1 : it->second;
    }

  private:
    const TraceInfoList* list_ = nullptr;
    std::unordered_map<int64_t, int32_t> ofObject_;
    std::unordered_map<StreamKey, int32_t, StreamKeyHash> ofStream_;
    std::unordered_map<StreamKey, std::vector<int32_t>, StreamKeyHash> deliveries_;
    std::unordered_map<int64_t, int32_t> received_;
};

}  // namespace

std::unique_ptr<TraceLookBack> makeIndexedTraceLookBack() {
    return std::make_unique<IndexedTraceLookBack>();
}

}  // namespace tamor
