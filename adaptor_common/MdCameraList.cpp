/*
 * Creates, fills and frees the camera record arrays handed to the host. The trailing () in the
 * array new value-initialises, so every field, IdMemory included, starts at zero.
 */
#include "adaptor_common/MdCameraList.h"

#include <cstring>

namespace qalo_mandek {

CameraObjectInfo* MdNewCameraObjectList(uint32_t count) {
    return count == 0 ? nullptr : new CameraObjectInfo[count]();
}

void MdSetCameraId(CameraObjectInfo& record, MdIdType type, const uint8_t* id, uint32_t size) {
    // A fresh record's IdMemory is null, and delete[] of null does nothing, so this also serves
    // the first call.
    delete[] record.IdMemory;
    record.IdMemory = nullptr;
    record.IdType = type;
    record.IdSize = 0;
    if (id == nullptr || size == 0) {
        return;
    }
    record.IdMemory = new uint8_t[size];
    std::memcpy(record.IdMemory, id, size);
    record.IdSize = size;
}

int32_t MdReleaseCameraObjectList(CameraObjectInfo* list, uint32_t count) {
    if (list == nullptr) {
        return 1;
    }
    for (uint32_t i = 0; i < count; ++i) {
        delete[] list[i].IdMemory;
        list[i].IdMemory = nullptr;
    }
    delete[] list;
    return 1;
}

}  // namespace qalo_mandek
