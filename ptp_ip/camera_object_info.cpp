#include "ptp_ip/camera_object_info.h"

#include <cstdio>
#include <cstring>

#include "adaptor_common/MdTextCopy.h"
#include "ptp_ip/PTPIPdeviceinfo.h"
#include "ptp_ip/description_fetch.h"

namespace qalo_mandek {

namespace {
constexpr uint16_t kDetectorDescriptionPort = 64321;
}

bool getCameraObjectInfoFromIP(CameraObjectInfo* record, uint32_t ip, const char* url,
                               const DescriptionFetchLimits& limits) {
    if (record == nullptr || url == nullptr)
        return false;
    char name[PTPIPdeviceinfo::kNameSize] = {};
    uint8_t mac[PTPIPdeviceinfo::kMacSize] = {};
    char model[PTPIPdeviceinfo::kModelSize] = {};
    char uuid[PTPIPdeviceinfo::kUuidSize] = {};
    char pairing[PTPIPdeviceinfo::kPairingSize] = {};
    uint32_t ssh = 0;
    if (getPTPIPdeviceinfofromip(ip, url, name, sizeof name, mac, sizeof mac, model, sizeof model,
                                 uuid, sizeof uuid, pairing, sizeof pairing, ssh, limits) != 1)
        return false;

    MdCopyFieldText(record->ConnectionTypeName, "IP");
    MdCopyFieldText(record->AdaptorName, "Ov_PTP_IP");
    PTPIPdeviceinfo device;
    device.set(ip, name, uint32_t(strnlen(name, sizeof name)), mac, sizeof mac, model,
               uint32_t(strnlen(model, sizeof model)), url, uuid,
               uint32_t(strnlen(uuid, sizeof uuid)), pairing,
               uint32_t(strnlen(pairing, sizeof pairing)), ssh);
    uint8_t* block = nullptr;
    uint32_t size = 0;
    if (device.getidmemoryblock(&block, &size)) {
        delete[] record->IdMemory;
        record->IdType = MdIdType_IpIdMemoryBlock;
        record->IdSize = size;
        record->IdMemory = block;
    }
    MdCopyFieldText(record->Name, name, sizeof name);
    MdCopyFieldText(record->Model, model, sizeof model);
    MdCopyFieldText(record->Uuid, uuid, sizeof uuid);
    MdCopyFieldText(record->PairingNecessity, pairing, sizeof pairing);
    record->SshSupport = ssh;
    return true;
}

bool isDeviceMacAddressChanged(const CameraObjectInfo* record, uint32_t& error,
                               const DescriptionFetchLimits& limits) {
    error = 0;
    if (record == nullptr)
        return false;
    PTPIPdeviceinfo device;
    device.attach(record->IdMemory, record->IdSize);
    if (device.geturl()[0] == '\0')
        return false;
    uint8_t mac[PTPIPdeviceinfo::kMacSize] = {};
    error = getPTPIPDeviceMacAddressFromIP(device.getipaddress(), mac, sizeof mac, device.geturl(),
                                           limits);
    if (error != 0)
        return false;
    return std::memcmp(mac, device.getMACaddress(), sizeof mac) != 0;
}

void detectorDescriptionUrl(uint32_t ip, char* out, size_t capacity) {
    uint8_t octets[4];
    std::memcpy(octets, &ip, sizeof octets);
    std::snprintf(out, capacity, "http://%d.%d.%d.%d:%d/dd.xml", octets[0], octets[1], octets[2],
                  octets[3], kDetectorDescriptionPort);
}

}  // namespace qalo_mandek
