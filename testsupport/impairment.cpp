#include "testsupport/impairment.h"

#include <utility>

#include "testsupport/header_fields.h"
#include "testsupport/malformer.h"

namespace tamor::sim {

std::set<int64_t> ImpairmentLog::lost(bool authenticated) const {
    std::set<int64_t> out = dropped;
    out.insert(malformed.begin(), malformed.end());
    if (authenticated) {
        out.insert(corrupted.begin(), corrupted.end());
    }
    return out;
}

Datagram strayCopyOf(const Datagram& d) {
    Datagram copy = d;
    for (size_t i = kHeaderSize; i < copy.bytes.size(); ++i) {
        copy.bytes[i] ^= 0xA5;
    }
    return copy;
}

std::vector<Datagram> Impairment::apply(const std::vector<Datagram>& in) {
    std::vector<Datagram> out;
    std::vector<bool> stray;  // by place in out
    out.reserve(in.size());
    size_t protectedCount = 0;
    for (const Datagram& d : in) {
        if (seen_++ < config_.untouchedLeading) {
            out.push_back(d);
            stray.push_back(false);
            ++protectedCount;
            continue;
        }
        // Every datagram draws the same number of values, so one fault's rate does not shift
        // the choices of the others.
        const bool drop = random_.chance(config_.dropRate) || config_.dropSeqs.contains(d.fullSeq);
        const bool bad = random_.chance(config_.malformRate);
        const auto badKind = static_cast<Malform>(random_.below(kMalformKinds));
        const bool corrupt = random_.chance(config_.corruptRate);
        const uint64_t corruptAt = random_.next();
        const bool duplicate = random_.chance(config_.duplicateRate);
        // Drawn last, and only with a rate: a stream without strays draws as it did before.
        const bool strayCopy = random_.chance(config_.strayRate) && d.hasHeader;
        if (drop) {
            log_.dropped.insert(d.fullSeq);
            continue;
        }
        Datagram kept = bad ? malform(d, badKind) : d;
        if (bad) {
            log_.malformed.insert(d.fullSeq);
        }
        const size_t start = kept.hasHeader ? kHeaderSize : 0;
        if (corrupt && kept.bytes.size() > start) {
            kept.bytes[start + corruptAt % (kept.bytes.size() - start)] ^= 0x5A;
            log_.corrupted.insert(d.fullSeq);
        }
        if (duplicate) {
            log_.duplicated.insert(d.fullSeq);
            out.push_back(kept);
            stray.push_back(false);
        }
        out.push_back(std::move(kept));
        stray.push_back(false);
        if (strayCopy) {
            log_.strayed.insert(d.fullSeq);
            out.push_back(strayCopyOf(d));
            stray.push_back(true);
        }
    }
    // A stray stays behind the datagram it copies: neither swaps, nor does that datagram past it.
    const auto strayUpTo = [&](size_t i, size_t j) {
        for (size_t k = i + 1; k <= j; ++k) {
            if (stray[k] && out[k].fullSeq == out[i].fullSeq) {
                return true;
            }
        }
        return false;
    };
    if (config_.reorderRate > 0.0 && config_.reorderDepth > 0) {
        for (size_t i = protectedCount; i + 1 < out.size(); ++i) {
            const bool swap = random_.chance(config_.reorderRate);
            const size_t j = i + 1 + random_.below(static_cast<uint64_t>(config_.reorderDepth));
            if (swap && j < out.size() && !stray[i] && !stray[j] && !strayUpTo(i, j)) {
                log_.reordered.insert(out[i].fullSeq);
                log_.reordered.insert(out[j].fullSeq);
                std::swap(out[i], out[j]);  // neither a stray: their marks stay
            }
        }
    }
    return out;
}

}  // namespace tamor::sim
