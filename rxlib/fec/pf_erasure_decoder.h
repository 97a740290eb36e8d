#pragma once

#include <cstdint>
#include <string>

#include "rxlib/fec/erasure_decoder.h"
#include "streamrecv_pf/streamrecv_pf.h"

namespace tamor {

// The platform library's Reed-Solomon decoder with its own context.
class PfErasureDecoder : public ErasureDecoder {
  public:
    // Throws TamorError with the platform's code when the context cannot be made.
    PfErasureDecoder();
    ~PfErasureDecoder() override;
    PfErasureDecoder(const PfErasureDecoder&) = delete;
    PfErasureDecoder& operator=(const PfErasureDecoder&) = delete;

    int32_t decode(int32_t k, int32_t m, uint8_t* data, int32_t size,
                   const int32_t* slotMap) override;
    std::string lastErrorMessage() const override;
    // Releases the context; 0 or the platform's code. Later decodes fail.
    int32_t destroy();

  private:
    pf_rs_context* ctx_ = nullptr;
};

}  // namespace tamor
