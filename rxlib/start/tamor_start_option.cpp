/*
 * Converts the host's C start option into the library's own record. It rejects a key given with
 * length code 0, and copies key and IV bytes out of the host's buffers by the sizes that the
 * length codes and IV_SIZE imply. Ports and the down-time limit are copied as given, leaving range
 * checks to the validator.
 */
#include "rxlib/start/tamor_start_option.h"

#include "rxlib/data/result_code.h"
#include "rxlib/data/tamor_error.h"

namespace tamor {

namespace {

// Reads count bytes from the host pointer, so the host buffer must hold at least that many.
std::vector<uint8_t> copyOf(const uint8_t* bytes, std::size_t count) {
    return std::vector<uint8_t>(bytes, bytes + count);
}

}  // namespace

TamorStartOption TamorStartOption::from(const ::TamorStartOption* c) {
    TamorStartOption option;
    // With no record, the length codes stay unset, so validation takes the Java path of checking
    // byte counts.
    if (c == nullptr) {
        return option;
    }
    if (c->secretKey != nullptr && c->secretKeyLen == 0) {
        throw TamorError(ResultCode::kInvalidArgument,
                         "Invalid argument: secretKey is specified, but secretKeyLen is 0.");
    }
    if (c->authKey != nullptr && c->authKeyLen == 0) {
        throw TamorError(ResultCode::kInvalidArgument,
                         "Invalid argument: authKey is specified, but authKeyLen is 0.");
    }
    // A missing key forces code 0 whatever code was passed, so a code without a key is later
    // accepted as "no key".
    option.secretKeyLen = c->secretKey == nullptr ? 0 : c->secretKeyLen;
    // Code 1 copies 16 bytes and code 2 copies 32. Any other non-zero code copies nothing, and
    // validateSecretKeyLen then refuses it.
    if (*option.secretKeyLen == 1) {
        option.secretKey = copyOf(c->secretKey, 16);
    } else if (*option.secretKeyLen == 2) {
        option.secretKey = copyOf(c->secretKey, 32);
    }
    // The IV is copied whenever a pointer is given, even with no secret key, and always as IV_SIZE
    // (8) bytes.
    if (c->iv != nullptr) {
        option.iv = copyOf(c->iv, IV_SIZE);
    }
    option.authKeyLen = c->authKey == nullptr ? 0 : c->authKeyLen;
    // Only code 1 copies the 32-byte authentication key; any other non-zero code is left for
    // validation to refuse.
    if (*option.authKeyLen == 1) {
        option.authKey = copyOf(c->authKey, 32);
    }
    option.videoPort = c->videoPort;
    option.audioPort = c->audioPort;
    option.metaPort = c->metaPort;
    option.downTimeLimit = c->downTimeLimit;
    return option;
}

}  // namespace tamor
