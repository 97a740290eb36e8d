// Cancelling a connection that is being set up, from another host thread, and the guard that
// keeps a failed Connect from deleting the connection while such a call still marks it.
#pragma once

#include <cstdint>

#include "adaptor_common/ICoreHost.h"

namespace qalo_mandek {

// Asks the host for the connection being set up every 33 ms for up to 1.5 s and marks the first
// one it gets killed. 1 when one was marked, 0 when none appeared. A null host only waits.
int32_t cancelConnectionBeingSetUp(ICoreHost* host);

// Called by Connect once the host no longer names the connection (SetConnection(null)): returns
// when no CancelConnection still holds a pointer it took from the host before that.
void waitForCancelsHoldingConnection();

}  // namespace qalo_mandek
