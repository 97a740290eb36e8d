#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "rxlib/report/tamor_output_info.h"
#include "rxlib/utils/job_future.h"

namespace tamor {

// Where the restorer hands finished units (RestoreData::Callback). Implemented by the receivers,
// which post the host call to their own worker and return that job's future.
//
// Called on the restorer's worker. info, and the frame-buffer bytes its data window refers to,
// stay untouched until the returned future has completed (or was cancelled); a target must be
// done with both by then. An invalid future means there is nothing to wait for. Must not block.
class RestoreCallback {
  public:
    virtual ~RestoreCallback() = default;

    virtual JobFuture onReceiveData(int32_t id, const TamorOutputInfo& info,
                                    const std::optional<TamorDataLostInfo>& lost) = 0;

    // The target of a restorer that is not started: takes nothing, returns no future.
    static const std::shared_ptr<RestoreCallback>& noop();
};

}  // namespace tamor
