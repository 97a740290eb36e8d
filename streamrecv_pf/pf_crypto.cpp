// Packet cipher (AES-CTR) and authentication (HMAC-SHA256, encrypt-then-MAC) with OpenSSL 3.
// The context keeps the keys only inside OpenSSL's cipher context and the HMAC states, both
// wiped when freed.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <new>
#include <string>

#include "streamrecv_pf/error_text.h"
#include "streamrecv_pf/hmac_sha256.h"
#include "streamrecv_pf/streamrecv_pf.h"

using tamor::pf::fail;

namespace {

// Length of an HMAC-SHA256 tag; with authentication a packet carries exactly this many tag bytes
// after its payload.
constexpr int32_t kTagLength = 32;
constexpr int32_t kAuthKeyLength = 32;
// The only cipher algorithm accepted besides 0, which means no encryption.
constexpr int32_t kAesCtr = 1;

}  // namespace

// Handle made by pf_crypto_prepare and passed to every packet call; error holds the text that
// pf_crypto_get_last_error_msg returns for it.
struct pf_crypto_context {
    tamor::pf::ErrorText error;
    EVP_CIPHER_CTX* cipher = nullptr;  // keyed AES-CTR; counter mode encrypts and decrypts alike
    tamor::pf::HmacSha256 mac;         // keyed when an authentication key was given

    // cipher stays null when no cipher key was given, and EVP_CIPHER_CTX_free accepts null.
    ~pf_crypto_context() { EVP_CIPHER_CTX_free(cipher); }
};

namespace {

int32_t keyCipher(pf_crypto_context* ctx, const uint8_t* key, int32_t keyCode) {
    // keyCode 1 selects AES-128-CTR and 2 selects AES-256-CTR, so key must hold 16 or 32 bytes.
    // pf_crypto_prepare rejects every other code before this runs.
    EVP_CIPHER* aes =
        EVP_CIPHER_fetch(nullptr, keyCode == 1 ? "AES-128-CTR" : "AES-256-CTR", nullptr);
    ctx->cipher = EVP_CIPHER_CTX_new();
    // Keyed once with no IV; each packet later supplies its own IV through applyCipher without
    // keying again.
    bool ok = aes != nullptr && ctx->cipher != nullptr &&
              EVP_EncryptInit_ex2(ctx->cipher, aes, key, nullptr, nullptr) == 1;
    // Freed on success and on failure alike; EVP_CIPHER_free accepts null.
    EVP_CIPHER_free(aes);
    // On failure ctx->cipher may already be allocated; the destructor frees it when the caller
    // destroys the context.
    return ok ? 0 : fail(ctx, PF_CRYPTO_CIPHER_FAILED, "pf_crypto_prepare: cipher set-up failed");
}

int32_t keyMac(pf_crypto_context* ctx, const uint8_t* authKey) {
    // The authentication key is always kAuthKeyLength (32) bytes; authKeyCode 1 is the only
    // non-zero code.
    return ctx->mac.setKey(authKey, kAuthKeyLength)
               ? 0
               : fail(ctx, PF_CRYPTO_CIPHER_FAILED,
                      "pf_crypto_prepare: authentication set-up failed");
}

// HMAC-SHA256 of bytes under the context's key; runs for every packet and never allocates.
bool computeTag(pf_crypto_context* ctx, const uint8_t* bytes, int32_t length,
                uint8_t (&tag)[kTagLength]) {
    return ctx->mac.compute(bytes, static_cast<size_t>(length), tag);
}

// Restarts the counter at iv16 for this packet, then transforms the bytes in place. CTR output is
// as long as its input and needs no final call. A zero-length payload only resets the IV.
bool applyCipher(pf_crypto_context* ctx, const uint8_t* iv16, uint8_t* bytes, int32_t length) {
    int produced = 0;
    return EVP_EncryptInit_ex2(ctx->cipher, nullptr, nullptr, iv16, nullptr) == 1 &&
           (length == 0 || EVP_EncryptUpdate(ctx->cipher, bytes, &produced, bytes, length) == 1);
}

// Everything that both directions refuse before touching any byte.
int32_t checkPacket(pf_crypto_context* ctx, int32_t cryptAlgo, const uint8_t* iv16, int32_t auth,
                    const uint8_t* data, int32_t length, int32_t tagLength, const char* call) {
    // The message is built only on failure: this runs for every packet.
    auto message = [call](const std::string& what) { return std::string(call) + ": " + what; };
    if (data == nullptr || length < 0) {
        return fail(ctx, PF_CRYPTO_INVALID_ARGUMENT, message("data is null or length negative"));
    }
    // The tag length must be exactly 32 with auth and 0 without; auth 1 with tagLength 16 fails
    // here.
    if (tagLength != (auth != 0 ? kTagLength : 0)) {
        return fail(ctx, PF_CRYPTO_INVALID_ARGUMENT,
                    message("tag length " + std::to_string(tagLength) + " does not match auth " +
                            std::to_string(auth)));
    }
    if (cryptAlgo != 0 && cryptAlgo != kAesCtr) {
        return fail(ctx, PF_CRYPTO_CIPHER_FAILED,
                    message("unknown cipher algorithm " + std::to_string(cryptAlgo)));
    }
    // AES-CTR on a context prepared with keyCode 0 fails here rather than inside OpenSSL.
    if (cryptAlgo == kAesCtr && ctx->cipher == nullptr) {
        return fail(ctx, PF_CRYPTO_CIPHER_FAILED, message("no cipher key"));
    }
    if (cryptAlgo == kAesCtr && iv16 == nullptr) {
        return fail(ctx, PF_CRYPTO_INVALID_ARGUMENT, message("iv is null"));
    }
    if (auth != 0 && !ctx->mac.keyed()) {
        return fail(ctx, PF_CRYPTO_AUTH_UNAVAILABLE, message("no authentication key"));
    }
    return 0;
}

}  // namespace

extern "C" {

// On success the context is ready for pf_crypto_decrypt and pf_crypto_encrypt. It is stored in
// *out before any check, so after a failed check the caller still gets a handle that carries the
// error text and must be passed to pf_crypto_destroy.
PF_API int32_t pf_crypto_prepare(const uint8_t* key, int32_t keyCode, const uint8_t* authKey,
                                 int32_t authKeyCode, pf_crypto_context** out) {
    if (out == nullptr) {
        return fail<pf_crypto_context>(nullptr, PF_CRYPTO_INVALID_ARGUMENT,
                                       "pf_crypto_prepare: out is null");
    }
    pf_crypto_context* ctx = new (std::nothrow) pf_crypto_context;
    *out = ctx;
    if (ctx == nullptr) {
        return fail<pf_crypto_context>(nullptr, PF_CRYPTO_OUT_OF_MEMORY,
                                       "pf_crypto_prepare: out of memory");
    }
    if (keyCode < 0 || keyCode > 2 || authKeyCode < 0 || authKeyCode > 1) {
        return fail(ctx, PF_CRYPTO_INVALID_ARGUMENT,
                    "pf_crypto_prepare: key code " + std::to_string(keyCode) +
                        " or authentication key code " + std::to_string(authKeyCode) +
                        " not supported");
    }
    // A zero code ignores its key pointer, so null is accepted there.
    if ((keyCode != 0 && key == nullptr) || (authKeyCode != 0 && authKey == nullptr)) {
        return fail(ctx, PF_CRYPTO_INVALID_ARGUMENT,
                    "pf_crypto_prepare: key code given without a key");
    }
    if (keyCode != 0) {
        if (int32_t r = keyCipher(ctx, key, keyCode); r != 0) {
            return r;
        }
    }
    if (authKeyCode != 0) {
        return keyMac(ctx, authKey);
    }
    return 0;
}

// Here length covers the payload plus the trailing tag. The tag is checked over the ciphertext
// before any byte changes, so a mismatch leaves data untouched.
PF_API int32_t pf_crypto_decrypt(pf_crypto_context* ctx, int32_t cryptAlgo, const uint8_t* iv16,
                                 int32_t auth, uint8_t* data, int32_t length, int32_t tagLength) {
    if (ctx == nullptr) {
        return fail<pf_crypto_context>(nullptr, PF_CRYPTO_INVALID_ARGUMENT,
                                       "pf_crypto_decrypt: context is null");
    }
    if (int32_t r =
            checkPacket(ctx, cryptAlgo, iv16, auth, data, length, tagLength, "pf_crypto_decrypt");
        r != 0) {
        return r;
    }
    // Reachable only with auth, since tagLength is otherwise 0; for example length 20 against a
    // 32-byte tag fails.
    if (length < tagLength) {
        return fail(
            ctx, PF_CRYPTO_AUTH_UNAVAILABLE,
            "pf_crypto_decrypt: " + std::to_string(length) + " bytes are shorter than the tag");
    }
    // For example length 132 with auth gives a 100-byte payload and the tag at data + 100.
    const int32_t payload = length - tagLength;
    if (auth != 0) {
        uint8_t tag[kTagLength];
        if (!computeTag(ctx, data, payload, tag)) {
            return fail(ctx, PF_CRYPTO_CIPHER_FAILED,
                        "pf_crypto_decrypt: authentication failed to run");
        }
        // CRYPTO_memcmp takes the same time whichever byte differs, so the timing does not show
        // how much of the tag matched.
        if (CRYPTO_memcmp(tag, data + payload, kTagLength) != 0) {
            return fail(ctx, PF_CRYPTO_TAG_MISMATCH,
                        "pf_crypto_decrypt: authentication tag mismatch");
        }
    }
    if (cryptAlgo == kAesCtr && !applyCipher(ctx, iv16, data, payload)) {
        return fail(ctx, PF_CRYPTO_CIPHER_FAILED, "pf_crypto_decrypt: decryption failed");
    }
    return 0;
}

// Encrypts first and then tags the ciphertext, the reverse of the order in pf_crypto_decrypt. Here
// length is the payload only.
PF_API int32_t pf_crypto_encrypt(pf_crypto_context* ctx, int32_t cryptAlgo, const uint8_t* iv16,
                                 int32_t auth, uint8_t* data, int32_t length, int32_t tagLength) {
    if (ctx == nullptr) {
        return fail<pf_crypto_context>(nullptr, PF_CRYPTO_INVALID_ARGUMENT,
                                       "pf_crypto_encrypt: context is null");
    }
    if (int32_t r =
            checkPacket(ctx, cryptAlgo, iv16, auth, data, length, tagLength, "pf_crypto_encrypt");
        r != 0) {
        return r;
    }
    if (cryptAlgo == kAesCtr && !applyCipher(ctx, iv16, data, length)) {
        return fail(ctx, PF_CRYPTO_CIPHER_FAILED, "pf_crypto_encrypt: encryption failed");
    }
    if (auth != 0) {
        uint8_t tag[kTagLength];
        if (!computeTag(ctx, data, length, tag)) {
            return fail(ctx, PF_CRYPTO_CIPHER_FAILED,
                        "pf_crypto_encrypt: authentication failed to run");
        }
        // The tag goes after the payload, so with auth the buffer must hold length + 32 bytes.
        std::copy(tag, tag + kTagLength, data + length);
    }
    return 0;
}

// delete on null does nothing, so a null context is accepted.
PF_API int32_t pf_crypto_destroy(pf_crypto_context* ctx) {
    delete ctx;
    return 0;
}

PF_API const char* pf_crypto_get_last_error_msg(pf_crypto_context* ctx_or_null) {
    return ctx_or_null != nullptr ? ctx_or_null->error.get() : tamor::pf::threadError();
}

}  // extern "C"
