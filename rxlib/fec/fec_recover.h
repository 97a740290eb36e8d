#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "rxlib/data/fec_block_info.h"
#include "rxlib/fec/fec_block_recovery.h"
#include "rxlib/fec/pf_erasure_decoder.h"
#include "rxlib/stage/factories.h"
#include "rxlib/stage/stage_shell.h"

namespace tamor {

class IRxInformation;
class ITamorDebugCallback;

// Rebuilds the lost media slices of one FEC block at a time on its own worker
// "Tamor-FR<kind letter>-<slot>", then calls the completion with the result on that worker.
//
// request may be called from any thread (it only posts). start, stop and destroy run on their
// caller's thread. The completion must not block: it runs on the recoverer's worker.
class FecRecover : protected StageShell {
  public:
    // result 0: every lost position of the block was rebuilt.
    using Completion = std::function<void(int32_t result, const FecBlockInfo& block)>;

    // Throws TamorError -4 when the worker cannot be made, or with the platform's code when its
    // Reed-Solomon context cannot.
    FecRecover(int32_t slot, IRxInformation& rxInfo, int32_t kind, Completion completion);
    virtual ~FecRecover();
    FecRecover(const FecRecover&) = delete;
    FecRecover& operator=(const FecRecover&) = delete;

    // Ends the worker (queued blocks are discarded) and releases the context: 0 or the
    // platform's code.
    virtual int32_t destroy();
    virtual void request(const FecBlockInfo& block);
    // Always 0.
    virtual int32_t start(int32_t id, std::shared_ptr<ITamorDebugCallback> debugCallback);
    // Waits for every block requested before; -8 when not started, else 0.
    virtual int32_t stop();

  private:
    void doFecRecover(const FecBlockInfo& block);

    IRxInformation& rxInfo_;
    const Completion completion_;
    PfErasureDecoder decoder_;  // used on worker_ only once construction is done
    FecBlockRecovery recovery_{decoder_};
};

}  // namespace tamor
