#pragma once

// The host's core object, named by MdCoreInfo::CoreHost. Only these two virtual operations are
// part of the contract, in this slot order; there is deliberately no virtual destructor, which
// would take the first slots. The adaptors never delete it.

#include "adaptor_common/IDeviceConnection.h"

namespace qalo_mandek {

class ICoreHost {
  public:
    // The connection the host is setting up, or null. Called on the thread that runs the IP
    // CancelConnection while Connect runs SetConnection on another; the host guards its record.
    virtual IDeviceConnection* GetConnection() = 0;
    // Records the connection being set up. Its result is not used, so it has none.
    virtual void SetConnection(IDeviceConnection* connection) = 0;

  protected:
    ~ICoreHost() = default;
};

}  // namespace qalo_mandek
