/*
 * Turns a receiver or platform result code into a short English name for log and debug output,
 * using one switch over the named codes; every returned string is a literal with static storage,
 * so callers never free it.
 */
#include "rxlib/data/result_code.h"

namespace tamor {

const char* resultCodeText(int32_t code) noexcept {
    switch (code) {
        case ResultCode::kSuccess:
            return "success";
        case ResultCode::kNotInitialized:
            return "not initialized";
        case ResultCode::kWorkerFailed:
            return "worker creation failed";
        case ResultCode::kOutOfMemory:
            return "out of memory";
        case ResultCode::kInvalidArgument:
            return "invalid argument";
        // kNotStarted and kRefusedInCallback share this value, so this one case names all three
        // meanings; a separate case for either would be a duplicate label and fail to compile.
        case ResultCode::kConflict:
            return "conflict, not started or refused in callback";
        case ResultCode::kAlreadyStarted:
            return "already started";
        case ResultCode::kFileOpenFailed:
            return "file open failed";
        case ResultCode::kSettingsFailed:
            return "settings read failed";
        case ResultCode::kNoFreeSlot:
            return "no free stream slot";
        case ResultCode::kJvmAttachFailed:
            return "Java VM attach failed";
        // kSeveralFailures has this same value, so a result combining two or more failures also
        // reads as internal failure.
        case ResultCode::kInternal:
            return "internal failure";
        // Platform codes pass through unchanged, so each must differ from every receiver code
        // above, or the switch no longer compiles.
        case PF_UDP_CLOSED:
            return "pf: socket closed";
        case PF_UDP_INVALID_ARGUMENT:
            return "pf: udp invalid argument";
        case PF_UDP_SYSTEM_FAILURE:
            return "pf: udp system failure";
        case PF_UDP_TABLE_FULL:
            return "pf: source table full";
        case PF_UDP_ALREADY_REGISTERED:
            return "pf: source already registered";
        case PF_UDP_NOT_REGISTERED:
            return "pf: source not registered";
        case PF_UDP_TRUNCATED:
            return "pf: datagram truncated";
        case PF_UDP_NOT_UNICAST:
            return "pf: not a unicast socket";
        case PF_CRYPTO_INVALID_ARGUMENT:
            return "pf: crypto invalid argument";
        case PF_CRYPTO_OUT_OF_MEMORY:
            return "pf: crypto out of memory";
        case PF_CRYPTO_TAG_MISMATCH:
            return "pf: tag mismatch";
        case PF_CRYPTO_CIPHER_FAILED:
            return "pf: decryption failed";
        case PF_CRYPTO_AUTH_UNAVAILABLE:
            return "pf: authentication failed";
        case PF_RS_INVALID_ARGUMENT:
            return "pf: rs invalid argument";
        case PF_RS_TOO_MANY_LOSSES:
            return "pf: too many losses";
        case PF_RS_OUT_OF_MEMORY:
            return "pf: rs out of memory";
        case PF_FILE_NO_SUCH_FILE:
            return "pf: no such file";
        case PF_FILE_INVALID_ARGUMENT:
            return "pf: file invalid argument";
        case PF_FILE_SYSTEM_FAILURE:
            return "pf: file system failure";
        case PF_FILE_CLOSED:
            return "pf: file closed";
        case PF_FILE_WRONG_MODE:
            return "pf: wrong file mode";
        // Any code without a case, a positive one included, gets unknown rather than null, so the
        // result can always be printed.
        default:
            return "unknown";
    }
}

}  // namespace tamor
