/*
 * Supplies the default UDP connector, which refuses every dispatcher request with the internal
 * code and no handle.
 */
#include "rxlib/analyser/packet_source.h"

#include "rxlib/data/result_code.h"

namespace tamor {

std::pair<int32_t, std::unique_ptr<DispatcherHandle>> noDispatcherConnector(
    const DispatcherRequest& /*request*/) {
    return {ResultCode::kInternal, nullptr};
}

DispatcherConnector dispatcherConnector = noDispatcherConnector;

}  // namespace tamor
