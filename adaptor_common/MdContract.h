#pragma once

// Everything an adaptor shares with its host: records, result codes, the connection interface,
// the host's core object and the exported entry types.

#include "adaptor_common/ICoreHost.h"
#include "adaptor_common/IDeviceConnection.h"
#include "adaptor_common/MdError.h"
#include "adaptor_common/MdExports.h"
#include "adaptor_common/MdRecords.h"
