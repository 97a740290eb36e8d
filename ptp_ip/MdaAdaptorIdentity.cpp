/*
 * Builds a camera's enumerated record from its description documents and, at Connect, reads the
 * camera's MAC address again to compare it with the one in the record's id memory block.
 * getCameraObjectInfoFromIP fetches into local buffers, packs them through PTPIPdeviceinfo into
 * that block and copies the texts into the record's own fields. isDeviceMacAddressChanged unpacks
 * the same block to find the address and URL to ask again.
 */
#include "ptp_ip/MdaAdaptorIdentity.h"

#include <cstring>

#include "ptp_ip/PTPIPdeviceinfo.h"
#include "ptp_ip/PtpIpDescriptionFetch.h"

namespace qalo_mandek {

namespace {

// At most room - 1 characters, the field's last byte a NUL.
void putText(char* field, size_t room, const char* text) {
    std::memset(field, 0, room);
    std::strncpy(field, text, room - 1);
}

}  // namespace

bool getCameraObjectInfoFromIP(CameraObjectInfo* record, uint32_t address, const char* url) {
    if (!record)
        return false;
    // Sized like PTPIPdeviceinfo's fields, so the texts pass through the block without being cut.
    // The fetch writes only into these locals, which leaves the record untouched when it fails.
    char name[256], model[256], uuid[37], pairing[30];
    uint8_t mac[6];
    uint32_t ssh = 0;
    if (!ptpip::getPTPIPdeviceinfofromip(address, url, name, sizeof name, mac, sizeof mac, model,
                                         sizeof model, uuid, sizeof uuid, pairing, sizeof pairing,
                                         &ssh))
        return false;
    putText(record->ConnectionTypeName, sizeof record->ConnectionTypeName, "IP");
    putText(record->AdaptorName, sizeof record->AdaptorName, "Ov_PTP_IP");
    PTPIPdeviceinfo info;
    info.set(address, name, uint32_t(std::strlen(name)), mac, sizeof mac, model,
             uint32_t(std::strlen(model)), url, uuid, uint32_t(std::strlen(uuid)), pairing,
             uint32_t(std::strlen(pairing)), ssh);
    uint8_t* block = nullptr;
    uint32_t size = 0;
    if (info.getidmemoryblock(&block, &size)) {
        record->IdType = MdIdType_IpIdMemoryBlock;
        record->IdSize = size;
        // From here the record owns the array-new block.
        record->IdMemory = block;
    }
    putText(record->Name, sizeof record->Name, name);
    putText(record->Model, sizeof record->Model, model);
    putText(record->Uuid, sizeof record->Uuid, uuid);
    putText(record->PairingNecessity, sizeof record->PairingNecessity, pairing);
    record->SshSupport = ssh;
    return true;
}

bool isDeviceMacAddressChanged(const CameraObjectInfo* record, uint32_t* error) {
    if (error)
        *error = 0;
    if (!record || !record->IdMemory)
        return false;
    PTPIPdeviceinfo info;
    info.attach(record->IdMemory, record->IdSize);
    // A block that attach refused leaves url_ unset, so a damaged block also ends here with false
    // and error 0.
    if (info.geturl()[0] == '\0')
        return false;
    uint8_t mac[6];
    int result =
        ptpip::getPTPIPDeviceMacAddressFromIP(info.getipaddress(), mac, sizeof mac, info.geturl());
    if (error)
        *error = uint32_t(result);
    return result == 0 && std::memcmp(mac, info.getMACaddress(), sizeof mac) != 0;
}

}  // namespace qalo_mandek
