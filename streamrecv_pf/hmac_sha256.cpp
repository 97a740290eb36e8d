// Deprecated in OpenSSL 3, but the only SHA-256 whose state is copied without a heap allocation.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "streamrecv_pf/hmac_sha256.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>

namespace tamor::pf {

namespace {

constexpr size_t kBlock = SHA256_CBLOCK;
constexpr uint8_t kInnerPad = 0x36;
constexpr uint8_t kOuterPad = 0x5c;

// The SHA-256 state after one block of key ^ pad.
bool padState(const std::array<uint8_t, kBlock>& key, uint8_t pad, SHA256_CTX& state) {
    std::array<uint8_t, kBlock> block;
    for (size_t i = 0; i < kBlock; ++i) {
        block[i] = key[i] ^ pad;
    }
    const bool ok = SHA256_Init(&state) == 1 && SHA256_Update(&state, block.data(), kBlock) == 1;
    OPENSSL_cleanse(block.data(), block.size());
    return ok;
}

}  // namespace

HmacSha256::~HmacSha256() {
    wipe();
}

void HmacSha256::wipe() noexcept {
    OPENSSL_cleanse(&inner_, sizeof inner_);
    OPENSSL_cleanse(&outer_, sizeof outer_);
    keyed_ = false;
}

bool HmacSha256::setKey(const uint8_t* key, size_t length) {
    wipe();
    std::array<uint8_t, kBlock> padded{};
    bool ok = true;
    if (length > kBlock) {
        ok = SHA256(key, length, padded.data()) != nullptr;
    } else if (length > 0) {
        std::copy(key, key + length, padded.begin());
    }
    ok = ok && padState(padded, kInnerPad, inner_) && padState(padded, kOuterPad, outer_);
    OPENSSL_cleanse(padded.data(), padded.size());
    if (!ok) {
        wipe();
        return false;
    }
    keyed_ = true;
    return true;
}

bool HmacSha256::compute(const uint8_t* bytes, size_t length, uint8_t (&tag)[TAG_LENGTH]) const {
    if (!keyed_) {
        return false;
    }
    SHA256_CTX inner = inner_;
    SHA256_CTX outer = outer_;
    uint8_t innerHash[SHA256_DIGEST_LENGTH];
    const bool ok =
        SHA256_Update(&inner, bytes, length) == 1 && SHA256_Final(innerHash, &inner) == 1 &&
        SHA256_Update(&outer, innerHash, sizeof innerHash) == 1 && SHA256_Final(tag, &outer) == 1;
    // A final digest overwrites its keyed state; only a failure leaves one on the stack.
    if (!ok) {
        OPENSSL_cleanse(&inner, sizeof inner);
        OPENSSL_cleanse(&outer, sizeof outer);
    }
    return ok;
}

}  // namespace tamor::pf
