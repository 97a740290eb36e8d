/*
 * Cuts one byte stream into lists of spans that a test feeds in order, so each stream can be tried
 * under fixed-size, seeded random and magic-splitting chunkings; it also makes filler bytes that
 * hold no magic. The spans point into the caller's vector, which must outlive them and stay
 * unchanged while they are fed.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "rxlib/data/tamor_header.h"
#include "testsupport/seeded_random.h"

namespace tamor::test {

// Bytes that hold no magic ('T' is 84).
inline std::vector<uint8_t> garbage(std::size_t size) {
    std::vector<uint8_t> out(size);
    for (std::size_t i = 0; i < size; ++i) {
        // Values run from 0 to 82 and never reach 84, so no magic can start anywhere in the
        // filler.
        out[i] = static_cast<uint8_t>(i % 83);
    }
    return out;
}

// Ways to cut one USB byte stream into the chunks a host feeds in.
using Chunks = std::vector<std::span<const uint8_t>>;

// The last chunk holds the rest: 10 bytes with n = 4 give 4, 4, 2. n must be positive.
inline Chunks cutEvery(const std::vector<uint8_t>& s, std::size_t n) {
    Chunks out;
    for (std::size_t p = 0; p < s.size(); p += n) {
        out.emplace_back(s.data() + p, std::min(n, s.size() - p));
    }
    return out;
}

inline Chunks cutRandom(const std::vector<uint8_t>& s, uint64_t seed, std::size_t max) {
    sim::SeededRandom random(seed);
    Chunks out;
    for (std::size_t p = 0; p < s.size();) {
        const std::size_t n = std::min<std::size_t>(1 + random.below(max), s.size() - p);
        out.emplace_back(s.data() + p, n);
        p += n;
    }
    return out;
}

// Cuts inside every magic, k bytes after its start.
inline Chunks cutInsideMagics(const std::vector<uint8_t>& s, std::size_t k) {
    const auto& magic = TamorHeader::MAGIC;
    Chunks out;
    std::size_t from = 0;
    for (std::size_t p = 0; p + magic.size() <= s.size(); ++p) {
        if (std::equal(magic.begin(), magic.end(), s.begin() + static_cast<std::ptrdiff_t>(p))) {
            // Ends the chunk k bytes into the magic, so with k = 2 the magic arrives as 2 bytes,
            // then 3.
            out.emplace_back(s.data() + from, p + k - from);
            from = p + k;
        }
    }
    out.emplace_back(s.data() + from, s.size() - from);
    return out;
}

struct NamedChunking {
    const char* name;
    std::function<Chunks(const std::vector<uint8_t>&)> cut;
};

}  // namespace tamor::test
