#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "rxlib/data/tamor_header.h"

namespace tamor::test {

// One piece the USB intake should hand on: the consumer's kind and the bytes.
struct ModelPiece {
    int32_t kind = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const ModelPiece&) const = default;
};

// Where one such piece lies in the stream.
struct ModelSpan {
    int32_t kind = 0;
    std::size_t begin = 0;
    std::size_t size = 0;
};

// What a correct USB intake hands on for a whole byte stream, whatever its chunking: packets
// run from one magic to the next (bytes before the first magic belong to none); each is cut
// into pieces of the piece limit and a shorter last one (never an empty one); a packet shorter than
// a header is dropped; every piece of a packet goes to the kind of its type byte, none when it
// names none. Of the packet still open at the end, only the whole pieces that cannot touch a
// magic still arriving (the last 4 bytes) are handed on.
// piece: the piece limit.
inline std::vector<ModelSpan> modelSpans(std::span<const uint8_t> stream,
                                         std::size_t piece = 65'536) {
    const auto& magic = TamorHeader::MAGIC;
    std::vector<std::size_t> starts;
    for (std::size_t p = 0; p + magic.size() <= stream.size();) {
        if (stream[p] == magic[0] &&  // spares the fuzzers a compare per byte
            std::equal(magic.begin(), magic.end(),
                       stream.begin() + static_cast<std::ptrdiff_t>(p))) {
            starts.push_back(p);
            p += magic.size();
        } else {
            ++p;
        }
    }
    std::vector<ModelSpan> out;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t begin = starts[i];
        const bool closed = i + 1 < starts.size();
        std::size_t end = closed ? starts[i + 1] : stream.size();
        if (!closed) {
            const std::size_t usable = end >= begin + 4 ? end - 4 - begin : 0;
            end = begin + usable / piece * piece;
        }
        if (end - begin < static_cast<std::size_t>(TamorHeader::SIZE)) {
            continue;  // too short for a header (or nothing cut yet)
        }
        const auto kind = static_cast<int32_t>(TamorHeader::kindOf(stream[begin + 6]));
        for (std::size_t p = begin; p < end && kind != 0; p += piece) {
            out.push_back({kind, p, std::min(piece, end - p)});
        }
    }
    return out;
}

inline std::vector<ModelPiece> modelPieces(std::span<const uint8_t> stream) {
    std::vector<ModelPiece> out;
    for (const ModelSpan& s : modelSpans(stream)) {
        const auto from = stream.begin() + static_cast<std::ptrdiff_t>(s.begin);
        out.push_back(
            {s.kind, std::vector<uint8_t>(from, from + static_cast<std::ptrdiff_t>(s.size))});
    }
    return out;
}

}  // namespace tamor::test
