#pragma once

// Ownership of the camera records an adaptor hands to the host: one array new of zeroed
// records, each with its own array-new identifier, released together by ReleaseEnum.

#include <cstdint>

#include "adaptor_common/MdRecords.h"

namespace qalo_mandek {

// count zeroed records; null for a count of 0.
CameraObjectInfo* MdNewCameraObjectList(uint32_t count);

// Gives the record its own copy of size identifier bytes (replacing any it had).
void MdSetCameraId(CameraObjectInfo& record, MdIdType type, const uint8_t* id, uint32_t size);

// Frees the identifiers of the first count records (clearing each pointer), then the array.
// A null list is accepted. Always 1, the result ReleaseEnum returns.
int32_t MdReleaseCameraObjectList(CameraObjectInfo* list, uint32_t count);

}  // namespace qalo_mandek
