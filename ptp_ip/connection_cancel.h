// Cancelling a connection that is being set up, from another host thread. Connect registers
// each connection it sets up; a cancel marks only a registered connection, under the registry's
// lock, so a stale name from the host never reaches a deleted connection, and a connection that
// Connect has already decided to return is never marked.
#pragma once

#include <cstdint>

#include "adaptor_common/ICoreHost.h"
#include "adaptor_common/IDeviceConnection.h"

namespace qalo_mandek {

// Called by Connect before it hands the connection to the host.
void registerConnectionBeingSetUp(ICoreHost* host, IDeviceConnection* connection);

// Ends the set-up: once it returns, no cancel reaches the connection. True when no cancel had
// marked it killed, so Connect may return it; false when it must be deleted.
bool finishConnectionSetUp(ICoreHost* host, IDeviceConnection* connection);

// Asks the host for the connection being set up every 33 ms for up to 1.5 s and marks the first
// registered one it gets killed. 1 when one was marked, 0 when none appeared. A null host only
// waits.
int32_t cancelConnectionBeingSetUp(ICoreHost* host);

}  // namespace qalo_mandek
