#pragma once

#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>

namespace tamor::pf {

// HMAC-SHA256 under one key, computed without touching the heap: the key is folded into the
// SHA-256 states after the inner and the outer padded key block once, and every tag starts from
// copies of those two states. The states are as secret as the key and are wiped on destruction
// and when the key changes.
class HmacSha256 {
  public:
    static constexpr size_t TAG_LENGTH = 32;

    HmacSha256() = default;
    ~HmacSha256();
    HmacSha256(const HmacSha256&) = delete;
    HmacSha256& operator=(const HmacSha256&) = delete;

    // Any key length; a key longer than one block is hashed first. False when the digest failed
    // (the object is then unkeyed).
    bool setKey(const uint8_t* key, size_t length);
    bool keyed() const noexcept { return keyed_; }

    // The tag of bytes[0, length). False when unkeyed or the digest failed.
    bool compute(const uint8_t* bytes, size_t length, uint8_t (&tag)[TAG_LENGTH]) const;

  private:
    void wipe() noexcept;

    SHA256_CTX inner_{};  // after key ^ ipad
    SHA256_CTX outer_{};  // after key ^ opad
    bool keyed_ = false;
};

}  // namespace tamor::pf
