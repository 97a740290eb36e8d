#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "rxlib/data/packet_data_info.h"
#include "rxlib/data/result_code.h"

struct pf_crypto_context;

namespace tamor {

// The per-packet work of one decrypt worker: the platform's cipher context made from the
// stream's keys, the 16-byte IV, and the decision what to do with a packet.
//
// IV: bytes 0-7 the stream's IV; 8 the rollover count, 9-12 the low 31 bits of the packet's
// full sequence number (big-endian), 13 the packet type, 14-15 zero. Bytes 8-13 are rewritten
// for every packet with a cipher; an authentication-only packet keeps what the one before left.
//
// The keys are only read by prepare and are kept nowhere but inside the platform's context.
// Not thread-safe: used by its worker only.
class PacketDecryption {
  public:
    static constexpr int32_t TAG_LENGTH = 32;
    static constexpr int32_t IV_LENGTH = 16;
    static constexpr int32_t STREAM_IV_LENGTH = 8;

    // A packet beyond its frame. The other refusals of its own take the platform's codes
    // (PF_CRYPTO_AUTH_UNAVAILABLE, PF_CRYPTO_CIPHER_FAILED), so that they are counted alike.
    static constexpr int32_t OUT_OF_FRAME = ResultCode::kInternal;

    // Why a packet failed; Platform means the platform's code and message.
    enum class Failure { None, OutOfFrame, AuthNotAsked, ShorterThanTag, BadWindow, Platform };

    struct Outcome {
        int32_t code = 0;
        Failure failure = Failure::None;
    };

    PacketDecryption() = default;
    ~PacketDecryption();
    PacketDecryption(const PacketDecryption&) = delete;
    PacketDecryption& operator=(const PacketDecryption&) = delete;

    // Makes the cipher context (also without keys: length codes 0 and 0). A key span without
    // data means no key. iv: the stream's 8 bytes, or no data for none. Returns 0 or the
    // platform's code; on failure no context is kept. When the platform made a context that
    // failed, *message (when given) gets its text, empty when it gave none.
    int32_t prepare(std::span<const uint8_t> secretKey, std::span<const uint8_t> authKey,
                    std::span<const uint8_t> iv, std::optional<std::string>* message = nullptr);
    // Destroys the context and zeroes the whole IV.
    void release() noexcept;
    bool prepared() const noexcept { return ctx_ != nullptr; }

    // Decrypts and authenticates the packet's window in place and removes the tag from its
    // size (whatever the result). Refused before the platform is called: a packet without FEC
    // beyond its frame (OUT_OF_FRAME); with an authentication key, a packet whose header asks
    // for no authentication (PF_CRYPTO_AUTH_UNAVAILABLE); a packet shorter than the tag
    // (PF_CRYPTO_AUTH_UNAVAILABLE); a window outside its storage (PF_CRYPTO_CIPHER_FAILED).
    Outcome decrypt(PacketDataInfo& packet);

    // The platform's text for the last failure, or none.
    std::optional<std::string> lastErrorMessage() const;
    const std::array<uint8_t, IV_LENGTH>& iv() const noexcept { return iv_; }

  private:
    void writePacketIv(SequenceNumber fullSeqNum, int32_t ptype) noexcept;

    pf_crypto_context* ctx_ = nullptr;
    bool authRequired_ = false;
    std::array<uint8_t, IV_LENGTH> iv_{};
};

}  // namespace tamor
