#pragma once

#include <array>
#include <cstdint>
#include <vector>

struct pf_crypto_context;

namespace tamor::sim {

// Seals packet payloads as the camera does: AES-CTR with a per-packet IV, then an HMAC tag
// appended to the payload, both through the platform layer. Not copyable (owns the context).
class PacketCipher {
  public:
    // cryptAlgo 0 with no authKey makes an inactive cipher that leaves payloads alone.
    // Throws std::invalid_argument for bad key sizes, std::runtime_error when the platform
    // refuses the keys.
    PacketCipher(uint8_t cryptAlgo, const std::vector<uint8_t>& key,
                 const std::array<uint8_t, 8>& streamIv, const std::vector<uint8_t>& authKey);
    ~PacketCipher();
    PacketCipher(const PacketCipher&) = delete;
    PacketCipher& operator=(const PacketCipher&) = delete;

    bool active() const { return cryptAlgo_ != 0 || auth_; }
    int32_t tagLength() const { return auth_ ? 32 : 0; }
    uint8_t keyLengthCode() const { return keyCode_; }

    // Encrypts payload in place (when cryptAlgo is not 0) and appends the tag (when
    // authenticated). fullSeq and ptype are those of the packet the receiver will see.
    void seal(std::vector<uint8_t>& payload, int64_t fullSeq, uint8_t ptype) const;

    // 16-byte IV: stream IV, rollover count, 31-bit sequence number (big-endian), packet type,
    // two zero bytes.
    static std::array<uint8_t, 16> packetIv(const std::array<uint8_t, 8>& streamIv, int64_t fullSeq,
                                            uint8_t ptype);

  private:
    uint8_t cryptAlgo_;
    bool auth_;
    uint8_t keyCode_ = 0;
    std::array<uint8_t, 8> streamIv_;
    pf_crypto_context* ctx_ = nullptr;
};

}  // namespace tamor::sim
