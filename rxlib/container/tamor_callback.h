#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "rxlib/report/tamor_output_info.h"
#include "rxlib/utils/worker.h"

namespace tamor {

class CppCallbackInfo;

// The host's callbacks on the managed side (a binding for another runtime implements them; the
// C tables go through CppCallbackInfo instead). Every call of one kind comes on that kind's
// receiver worker, one at a time.

// Takes the units of one kind. info and its bytes are valid only during the call.
class ITamorCallback {
  public:
    virtual ~ITamorCallback() = default;
    virtual void onReceiveData(int32_t id, const TamorOutputInfo& info,
                               const std::optional<TamorDataLostInfo>& lost) = 0;
};

// Told when every enabled kind of the stream has been silent past the down-time limit; called
// on the interface worker.
class ITamorCommonCallback {
  public:
    virtual ~ITamorCommonCallback() = default;
    virtual void onLostReceiving(int32_t id) = 0;
};

// A callback that must be prepared on the worker that will call it. A non-zero result aborts
// the start with that code.
class ICallbackInit {
  public:
    virtual ~ICallbackInit() = default;
    virtual int32_t init(const WorkerHandle& worker) = 0;
};

// A callback that holds resources to release when the receiver drops it (on its worker).
class IDestroyable {
  public:
    virtual ~IDestroyable() = default;
    virtual void destroy() = 0;
};

// A data callback that can hand its units to a C data entry from now on. Called on the
// receiver worker; the callback owns the hook and frees a hook it replaces there.
class ISetCallbackHook {
  public:
    virtual ~ISetCallbackHook() = default;
    virtual void setCallbackHook(std::unique_ptr<CppCallbackInfo> hook) = 0;
};

}  // namespace tamor
