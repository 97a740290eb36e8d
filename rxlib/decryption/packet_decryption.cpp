/*
 * Wraps one platform crypto context for a decrypt worker. prepare builds the context from the keys
 * and copies the stream's IV into bytes 0-7. decrypt checks each packet's header and window,
 * writes bytes 8-13 of the IV for cipher packets, and calls the platform on the packet's bytes in
 * place. release frees the context and wipes the IV. Both prepare and the destructor call release
 * first, so a second prepare replaces the earlier context instead of leaking it.
 */
#include "rxlib/decryption/packet_decryption.h"

#include <algorithm>

#include "rxlib/data/sequence_number.h"
#include "rxlib/pf/pf_context.h"
#include "rxlib/utils/utils.h"
#include "streamrecv_pf/pf_result_codes.h"
#include "streamrecv_pf/streamrecv_pf.h"

namespace tamor {

namespace {

constexpr size_t AUTH_KEY_LENGTH = 32;

// Gives the platform a length code: 0 when the span has no data, 1 for exactly 32 bytes, and -1
// for any other length. A 16-byte key therefore reaches pf_crypto_prepare as -1 rather than being
// refused here.
int32_t authKeyLen(std::span<const uint8_t> key) noexcept {
    if (key.data() == nullptr) {
        return 0;
    }
    return key.size() == AUTH_KEY_LENGTH ? 1 : -1;
}

}  // namespace

PacketDecryption::~PacketDecryption() {
    release();
}

int32_t PacketDecryption::prepare(std::span<const uint8_t> secretKey,
                                  std::span<const uint8_t> authKey, std::span<const uint8_t> iv,
                                  std::optional<std::string>* message) {
    // Runs release first, so a failing prepare leaves no context from an earlier start and leaves
    // the IV zeroed.
    release();
    int32_t r = 0;
    pf_crypto_context* ctx = getPfContext<pf_crypto_context>([&](pf_crypto_context** out) {
        r = pf_crypto_prepare(secretKey.data(),
                              Utils::secretKeyLen(secretKey.data(), secretKey.size()),
                              authKey.data(), authKeyLen(authKey), out);
    });
    // If the platform returned a context despite failing, its error text is read before the
    // context is destroyed, so ctx_ stays null.
    if (r != 0) {
        if (ctx != nullptr) {
            if (message != nullptr) {
                const char* text = pf_crypto_get_last_error_msg(ctx);
                *message = std::string(text != nullptr ? text : "");
            }
            pf_crypto_destroy(ctx);
        }
        return r;
    }
    ctx_ = ctx;
    // Set from whether an authentication key was given, not from its length code; decrypt uses it
    // to refuse headers that ask for no authentication.
    authRequired_ = authKey.data() != nullptr;
    if (iv.data() != nullptr) {
        // At most 8 bytes are copied into bytes 0-7. A longer span is cut off, and a shorter one
        // leaves the rest as zeros from release.
        std::copy_n(iv.begin(), std::min<size_t>(iv.size(), STREAM_IV_LENGTH), iv_.begin());
    }
    return 0;
}

void PacketDecryption::release() noexcept {
    if (ctx_ != nullptr) {
        pf_crypto_destroy(ctx_);
        ctx_ = nullptr;
    }
    authRequired_ = false;
    iv_.fill(0);
}

void PacketDecryption::writePacketIv(SequenceNumber fullSeqNum, int32_t ptype) noexcept {
    const auto seq = static_cast<uint32_t>(fullSeqNum.seq31());
    // Byte 8 holds the bits above the low 31. For a full sequence number of 0x80000005, byte 8 is
    // 1 and bytes 9-12 are 00 00 00 05.
    iv_[8] = static_cast<uint8_t>(fullSeqNum.full() >> 31);
    iv_[9] = static_cast<uint8_t>(seq >> 24);
    iv_[10] = static_cast<uint8_t>(seq >> 16);
    iv_[11] = static_cast<uint8_t>(seq >> 8);
    iv_[12] = static_cast<uint8_t>(seq);
    iv_[13] = static_cast<uint8_t>(ptype);
}

PacketDecryption::Outcome PacketDecryption::decrypt(PacketDataInfo& packet) {
    const TamorHeader& h = *packet.header;
    const int32_t tagLength = h.auth != 0 ? TAG_LENGTH : 0;
    // The frame bound applies only to cipher packets without FEC. With seqNumBase 100 and tms 4,
    // sequence numbers 104 and above are refused; with tms 0, only 100 passes.
    if (h.cryptAlgo != 0 && h.fbs <= 0) {
        // A frame that names no slice count is one slice long.
        const int64_t slices = h.tms == 0 ? 1 : h.tms;
        if (packet.seqNum >= h.seqNumBase + slices) {
            return {OUT_OF_FRAME, Failure::OutOfFrame};
        }
    }
    Outcome outcome;
    if (authRequired_ && h.auth == 0) {
        // The header is not authenticated, so it must not be able to switch checking off.
        outcome = {PF_CRYPTO_AUTH_UNAVAILABLE, Failure::AuthNotAsked};
    } else if (packet.index < 0 || packet.size < 0 ||
               int64_t{packet.index} + packet.size > packet.capacity()) {
        outcome = {PF_CRYPTO_CIPHER_FAILED, Failure::BadWindow};
    } else if (packet.size < tagLength) {
        outcome = {PF_CRYPTO_AUTH_UNAVAILABLE, Failure::ShorterThanTag};
    } else {
        // Authentication-only packets (cryptAlgo 0) do not touch bytes 8-13, so they reuse what
        // the previous cipher packet wrote.
        if (h.cryptAlgo != 0) {
            writePacketIv(packet.seqNum, h.ptype);
        }
        const int32_t r =
            pf_crypto_decrypt(ctx_, h.cryptAlgo, iv_.data(), h.auth,
                              packet.storage().get() + packet.index, packet.size, tagLength);
        outcome = {r, r == 0 ? Failure::None : Failure::Platform};
    }
    // Runs on every path that reaches here, including refusals, so downstream stages see the
    // length without the tag.
    packet.dropTag(tagLength);
    return outcome;
}

std::optional<std::string> PacketDecryption::lastErrorMessage() const {
    const char* text = pf_crypto_get_last_error_msg(ctx_);
    if (text == nullptr) {
        return std::nullopt;
    }
    return std::string(text);
}

}  // namespace tamor
