#pragma once

#include <array>
#include <cstdint>

#include "rxlib/include/tamor/tamor_api.h"

namespace tamor {

// The stream kind of a receive chain; the values are the API's TAMOR_KIND_* constants.
enum class StreamKind : int32_t {
    None = 0,
    Video = TAMOR_KIND_VIDEO,
    Audio = TAMOR_KIND_AUDIO,
    Metadata = TAMOR_KIND_META,
};

// One of the host's C callback entries of a stream.
using CallbackEntry = decltype(&::TamorCallbackInfo::videoCb);

// Everything that differs between the kinds' receive chains, in one row per kind.
struct StreamKindTraits {
    // Worker and file names: "PAv-0", "tamorlib_data_3_a.bin".
    char letter;
    // The analyser's ring, where FEC blocks are assembled; also the byte budget of its payload
    // copies of packets without FEC.
    int32_t ringSize;
    // Decryption with authentication is the heaviest stage of a packet, and only video's rate
    // needs it spread; the others keep one worker.
    int32_t decryptWorkers;
    // A UDP dispatcher's receive array per client.
    int32_t receiveSize;
    // Each of the restorer's two frame buffers.
    int32_t frameSize;
    // Bytes of slices queued in front of the restorer before the host counts as behind.
    int64_t restoreBacklogBytes;
    // The format code that a media slice's packet type gives.
    int32_t (*formatOf)(int32_t ptype);
    // The host's C entries of the kind: data and debug. Null for no kind.
    CallbackEntry dataEntry;
    CallbackEntry debugEntry;
};

namespace stream_kind_detail {

inline constexpr int64_t kMiB = 1 << 20;

inline constexpr std::array<StreamKindTraits, 4> kTable{{
    {.letter = '?',
     .ringSize = 0,
     .decryptWorkers = 1,
     .receiveSize = 0,
     .frameSize = 0,
     .restoreBacklogBytes = 32 * kMiB,
     .formatOf = [](int32_t) { return 0; },
     .dataEntry = nullptr,
     .debugEntry = nullptr},
    {.letter = 'v',
     .ringSize = 7'864'320,
     .decryptWorkers = 2,
     .receiveSize = 0x300000,
     .frameSize = 3'145'728,
     .restoreBacklogBytes = 32 * kMiB,
     .formatOf = [](int32_t ptype) { return ptype + 1; },
     .dataEntry = &::TamorCallbackInfo::videoCb,
     .debugEntry = &::TamorCallbackInfo::videoDebugCb},
    {.letter = 'a',
     .ringSize = 512'000,
     .decryptWorkers = 1,
     .receiveSize = 0x20000,
     .frameSize = 512'000,
     .restoreBacklogBytes = 4 * kMiB,
     .formatOf = [](int32_t ptype) { return (ptype << 4) | 1; },
     .dataEntry = &::TamorCallbackInfo::audioCb,
     .debugEntry = &::TamorCallbackInfo::audioDebugCb},
    {.letter = 'm',
     .ringSize = 6'291'456,
     .decryptWorkers = 1,
     .receiveSize = 0x40000,
     .frameSize = 3'145'728,
     .restoreBacklogBytes = 32 * kMiB,
     .formatOf = [](int32_t ptype) { return ptype; },
     .dataEntry = &::TamorCallbackInfo::metaCb,
     .debugEntry = &::TamorCallbackInfo::metaDebugCb},
}};

}  // namespace stream_kind_detail

// The typed kind of an API kind value; None for anything but 1, 2, 3.
constexpr StreamKind streamKindOf(int32_t kind) noexcept {
    return kind >= TAMOR_KIND_VIDEO && kind <= TAMOR_KIND_META ? static_cast<StreamKind>(kind)
                                                               : StreamKind::None;
}

constexpr int32_t apiKindOf(StreamKind kind) noexcept {
    return static_cast<int32_t>(kind);
}

constexpr const StreamKindTraits& traitsOf(StreamKind kind) noexcept {
    return stream_kind_detail::kTable[static_cast<size_t>(streamKindOf(apiKindOf(kind)))];
}

constexpr const StreamKindTraits& traitsOf(int32_t kind) noexcept {
    return traitsOf(streamKindOf(kind));
}

}  // namespace tamor
