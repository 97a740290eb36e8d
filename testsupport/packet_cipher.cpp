/*
 * Seals packet payloads through the platform crypto layer for the simulated camera. The
 * constructor checks the key sizes and prepares one platform context. seal builds a per-packet IV
 * with packetIv, then encrypts in place and appends the tag. The destructor releases the context.
 * A cipher with cryptAlgo 0 and no auth key never prepares a context, and seal then returns
 * without touching the payload.
 */
#include "testsupport/packet_cipher.h"

#include <stdexcept>
#include <string>

#include "streamrecv_pf/streamrecv_pf.h"
#include "testsupport/header_fields.h"
#include "testsupport/wire_writer.h"

namespace tamor::sim {

PacketCipher::PacketCipher(uint8_t cryptAlgo, const std::vector<uint8_t>& key,
                           const std::array<uint8_t, 8>& streamIv,
                           const std::vector<uint8_t>& authKey)
    : cryptAlgo_(cryptAlgo), auth_(!authKey.empty()), streamIv_(streamIv) {
    // An empty key is accepted here, so an auth-only cipher with cryptAlgo 0 can still be built.
    if (!key.empty() && key.size() != 16 && key.size() != 32) {
        throw std::invalid_argument("PacketCipher: key must be 16 or 32 bytes");
    }
    if (auth_ && authKey.size() != 32) {
        throw std::invalid_argument("PacketCipher: authKey must be 32 bytes");
    }
    if (cryptAlgo_ != 0 && key.empty()) {
        throw std::invalid_argument("PacketCipher: cryptAlgo set without a key");
    }
    if (!active()) {
        return;
    }
    // The key length code goes to the platform and, through keyLengthCode, into the header: 0 for
    // no key, 1 for 16 bytes, 2 for 32 bytes.
    keyCode_ = key.empty() ? 0 : (key.size() == 16 ? 1 : 2);
    const int32_t rc = pf_crypto_prepare(key.empty() ? nullptr : key.data(), keyCode_,
                                         auth_ ? authKey.data() : nullptr, auth_ ? 1 : 0, &ctx_);
    if (rc != 0) {
        // ctx_ is released here because a constructor that throws never reaches the destructor.
        if (ctx_ != nullptr) {
            pf_crypto_destroy(ctx_);
        }
        throw std::runtime_error("PacketCipher: pf_crypto_prepare failed: " + std::to_string(rc));
    }
}

PacketCipher::~PacketCipher() {
    if (ctx_ != nullptr) {
        pf_crypto_destroy(ctx_);
    }
}

std::array<uint8_t, 16> PacketCipher::packetIv(const std::array<uint8_t, 8>& streamIv,
                                               int64_t fullSeq, uint8_t ptype) {
    // Value-initialised, so bytes 14 and 15 stay zero after the four writes below fill bytes 0 to
    // 13.
    std::array<uint8_t, 16> iv{};
    WireWriter w(iv);
    w.putBytes(0, streamIv);
    w.put8(8, rolloverOf(fullSeq));
    w.put32(9, seq31Of(fullSeq));
    w.put8(13, ptype);
    return iv;
}

void PacketCipher::seal(std::vector<uint8_t>& payload, int64_t fullSeq, uint8_t ptype) const {
    if (!active()) {
        return;
    }
    // The length is taken before the resize, so the original byte count is passed apart from
    // tagLength and the grown tail is left for the tag.
    const auto length = static_cast<int32_t>(payload.size());
    payload.resize(payload.size() + static_cast<size_t>(tagLength()));
    const auto iv = packetIv(streamIv_, fullSeq, ptype);
    const int32_t rc = pf_crypto_encrypt(ctx_, cryptAlgo_, iv.data(), auth_ ? 1 : 0, payload.data(),
                                         length, tagLength());
    if (rc != 0) {
        throw std::runtime_error("PacketCipher: pf_crypto_encrypt failed: " + std::to_string(rc));
    }
}

}  // namespace tamor::sim
