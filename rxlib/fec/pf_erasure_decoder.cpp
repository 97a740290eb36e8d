/*
 * Wraps one platform Reed-Solomon context: the constructor prepares it or throws, decode and
 * lastErrorMessage pass through to it, and destroy releases it at most once, so the destructor's
 * call after an explicit destroy does nothing.
 */
#include "rxlib/fec/pf_erasure_decoder.h"

#include "rxlib/data/tamor_error.h"

namespace tamor {

PfErasureDecoder::PfErasureDecoder() {
    pf_rs_context* ctx = nullptr;
    const int32_t r = pf_rs_prepare(&ctx);
    if (r != 0) {
        const char* msg = pf_rs_get_last_error_msg(ctx);
        std::optional<std::string> text;
        if (msg != nullptr) {
            text = msg;
        }
        // The message is copied into text first, because it is read from the context that this
        // call releases.
        pf_rs_destroy(ctx);
        throw TamorError(r, text);
    }
    ctx_ = ctx;
}

PfErasureDecoder::~PfErasureDecoder() {
    destroy();
}

int32_t PfErasureDecoder::decode(int32_t k, int32_t m, uint8_t* data, int32_t size,
                                 const int32_t* slotMap) {
    return pf_rs_decode(ctx_, k, m, data, size, slotMap);
}

std::string PfErasureDecoder::lastErrorMessage() const {
    const char* msg = pf_rs_get_last_error_msg(ctx_);
    return msg != nullptr ? std::string(msg) : std::string();
}

int32_t PfErasureDecoder::destroy() {
    if (ctx_ == nullptr) {
        return 0;
    }
    const int32_t r = pf_rs_destroy(ctx_);
    // Cleared so a repeated destroy returns 0 instead of releasing again.
    ctx_ = nullptr;
    return r;
}

}  // namespace tamor
