/*
 * Keeps lookup maps over the analyser's packet and media-unit lists, so that timelines can find a
 * list position by receiver, kind and number, and list the packets of a sequence-number block. The
 * packet maps are filled by resetPackets followed by one addPacket per position, and the unit maps
 * by resetUnits followed by addUnit. Each map keeps the last position added for a key, and a
 * missing key is reported as -1. Only list pointers are kept, so each list must outlive its use
 * here.
 */
#include "rxlib/trace/timeline_index.h"

#include <map>
#include <unordered_map>

namespace tamor {

namespace {

struct UnitKey {
    int32_t rxId;
    int32_t mediaType;
    int64_t number;
    bool operator==(const UnitKey&) const = default;
};

// Mixes the three fields by multiplying and xoring in turn, then folds the high bits down so that
// the low bits, which pick the bucket, depend on every field.
struct UnitKeyHash {
    size_t operator()(const UnitKey& k) const noexcept {
        uint64_t h = static_cast<uint32_t>(k.rxId);
        h = h * 0x9E37'79B9'7F4A'7C15ULL ^ static_cast<uint32_t>(k.mediaType);
        h = h * 0x9E37'79B9'7F4A'7C15ULL ^ static_cast<uint64_t>(k.number);
        return static_cast<size_t>(h ^ (h >> 29));
    }
};

using NewestByKey = std::unordered_map<UnitKey, int32_t, UnitKeyHash>;

// Turns a missing key into the -1 that every lookup returns.
int32_t find(const NewestByKey& map, const UnitKey& key) {
    const auto it = map.find(key);
    return it == map.end() ? -1 : it->second;
}

// Puts rxId in the high 32 bits and mediaType in the low 32 bits. Each is cast to unsigned first,
// so a negative value cannot sign-extend into the other half. Example: rxId 1 and mediaType 2 give
// 0x1'0000'0002.
int64_t streamOf(int32_t rxId, int32_t mediaType) {
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(rxId)) << 32 |
                                static_cast<uint32_t>(mediaType));
}

class IndexedTimelineIndex final : public TimelineIndex {
  public:
    void resetPackets(const PacketTraceInfoList& packets) override {
        packets_ = &packets;
        packetByNumber_.clear();
        bySeqNo_.clear();
    }

    // position must index the list last passed to resetPackets. A repeated packet number
    // overwrites, so the newest position added wins. The multimap keeps duplicate seqNos, with
    // equal ones in insertion order.
    void addPacket(int32_t position) override {
        const PacketTraceInfo& p = (*packets_)[static_cast<size_t>(position)];
        packetByNumber_[UnitKey{p.rxId, p.mediaType, p.packetNum}] = position;
        bySeqNo_[streamOf(p.rxId, p.mediaType)].emplace(p.seqNo, position);
    }

    int32_t findPacket(int32_t rxId, int32_t mediaType, int64_t packetNum) const override {
        return find(packetByNumber_, UnitKey{rxId, mediaType, packetNum});
    }

    void forBlock(int32_t rxId, int32_t mediaType, int64_t low, int64_t high, bool includeHigh,
                  const std::function<void(int32_t)>& visit) const override {
        const auto stream = bySeqNo_.find(streamOf(rxId, mediaType));
        if (stream == bySeqNo_.end()) {
            return;
        }
        const auto& packets = stream->second;
        // Example: seqNos 3, 5, 5, 7 with low 5 and high 7 visit both 5s, and also the 7 when
        // includeHigh is set.
        const auto end = includeHigh ? packets.upper_bound(high) : packets.lower_bound(high);
        for (auto it = packets.lower_bound(low); it != packets.end() && it != end; ++it) {
            // When low > high, lower_bound(low) lies beyond end and the loop would never meet it,
            // so this break stops the walk.
            if (it->first > high) {
                break;
            }
            visit(it->second);
        }
    }

    void resetUnits(const PacketTraceInfoList& packets, const MsTraceInfoList& units) override {
        units_ = &units;
        unitByNumber_.clear();
        packetByUnit_.clear();
        // All packets are scanned in list order, so the highest position per unit key wins.
        // Packets whose msInfoNumber is -1 are keyed too.
        for (size_t i = 0; i < packets.size(); ++i) {
            const PacketTraceInfo& p = packets[i];
            packetByUnit_[UnitKey{p.rxId, p.mediaType, p.msInfoNumber}] = static_cast<int32_t>(i);
        }
    }

    int32_t packetOfUnit(int32_t rxId, int32_t mediaType, int32_t msInfoNumber) const override {
        return find(packetByUnit_, UnitKey{rxId, mediaType, msInfoNumber});
    }

    void addUnit(int32_t position) override {
        const MsTraceInfo& m = (*units_)[static_cast<size_t>(position)];
        unitByNumber_[UnitKey{m.rxId, m.mediaType, m.msInfoNumber}] = position;
    }

    int32_t findUnit(int32_t rxId, int32_t mediaType, int32_t msInfoNumber) const override {
        return find(unitByNumber_, UnitKey{rxId, mediaType, msInfoNumber});
    }

  private:
    const PacketTraceInfoList* packets_ = nullptr;
    const MsTraceInfoList* units_ = nullptr;
    NewestByKey packetByNumber_;
    std::unordered_map<int64_t, std::multimap<int64_t, int32_t>> bySeqNo_;
    NewestByKey packetByUnit_;
    NewestByKey unitByNumber_;
};

}  // namespace

std::unique_ptr<TimelineIndex> makeIndexedTimelineIndex() {
    return std::make_unique<IndexedTimelineIndex>();
}

}  // namespace tamor
