#pragma once

#include <memory>
#include <variant>

#include "rxlib/container/tamor_callback.h"
#include "rxlib/include/tamor/tamor_api.h"
#include "rxlib/report/tamor_debug_callback.h"

namespace tamor {

// The managed callback set of a stream, entries in the order of the C record; any may be absent.
// A binding derives its own set from it to keep what it must release when the stream ends.
struct TamorCallbackInfo {
    virtual ~TamorCallbackInfo() = default;

    std::shared_ptr<ITamorCallback> videoCb;
    std::shared_ptr<ITamorCallback> audioCb;
    std::shared_ptr<ITamorCallback> metaCb;
    std::shared_ptr<ITamorCommonCallback> commonCb;
    std::shared_ptr<ITamorDebugCallback> videoDebugCb;
    std::shared_ptr<ITamorDebugCallback> audioDebugCb;
    std::shared_ptr<ITamorDebugCallback> metaDebugCb;
};

// What a start hands to the container and its receivers: nothing (keep the callbacks of the
// previous start), the host's C record (read during the call only) or a managed set.
using CallbackSet =
    std::variant<std::monostate, const ::TamorCallbackInfo*, std::shared_ptr<TamorCallbackInfo>>;

}  // namespace tamor
