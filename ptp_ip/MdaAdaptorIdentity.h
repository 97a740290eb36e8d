// The enumerated record of a network camera: filled from its description documents, and
// re-checked against the camera's current MAC address at Connect.
#pragma once

#include <cstdint>

#include "adaptor_common/MdRecords.h"

namespace qalo_mandek {

// Fills `record` for the camera at `address` (first octet in the low byte) whose description
// lies at `url`; true when filled. On failure the record is not written.
bool getCameraObjectInfoFromIP(CameraObjectInfo* record, uint32_t address, const char* url);

// True when the camera's MAC address differs from the record's. `error` receives 0, 0x8208
// (description unreachable) or 0x820F (MAC address unreadable); false without a URL.
bool isDeviceMacAddressChanged(const CameraObjectInfo* record, uint32_t* error);

}  // namespace qalo_mandek
