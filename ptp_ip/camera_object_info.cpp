/*
 * Builds a camera's connection record from its description, either fetched over the network or
 * given as two HTTP answers. It also checks whether a camera's MAC has changed since its record
 * was made. Both builders read the identity into a local Identity and then call fillRecord.
 * fillRecord packs the identity with the IP and URL into the record's id memory block and copies
 * the text fields. The change check reads the IP and URL back out of that block.
 */
#include "ptp_ip/camera_object_info.h"

#include <cstdio>
#include <cstring>

#include "adaptor_common/MdTextCopy.h"
#include "ptp_ip/PTPIPdeviceinfo.h"
#include "ptp_ip/description_fetch.h"

namespace qalo_mandek {

namespace {

constexpr uint16_t kDetectorDescriptionPort = 64321;

// The identity read from a camera's description.
struct Identity {
    char name[PTPIPdeviceinfo::kNameSize] = {};
    uint8_t mac[PTPIPdeviceinfo::kMacSize] = {};
    char model[PTPIPdeviceinfo::kModelSize] = {};
    char uuid[PTPIPdeviceinfo::kUuidSize] = {};
    char pairing[PTPIPdeviceinfo::kPairingSize] = {};
    uint32_t ssh = 0;

    // Spans over the arrays, so the readers write straight into this Identity.
    CameraIdentityOutputs outputs() { return {name, mac, model, uuid, pairing, ssh}; }
};

void fillRecord(CameraObjectInfo* record, uint32_t ip, const char* url, const Identity& id) {
    MdCopyFieldText(record->ConnectionTypeName, "IP");
    MdCopyFieldText(record->AdaptorName, "Ov_PTP_IP");
    PTPIPdeviceinfo device;
    // Each length is the text up to its first NUL, bounded by its array.
    device.set(ip, id.name, uint32_t(strnlen(id.name, sizeof id.name)), id.mac, sizeof id.mac,
               id.model, uint32_t(strnlen(id.model, sizeof id.model)), url, id.uuid,
               uint32_t(strnlen(id.uuid, sizeof id.uuid)), id.pairing,
               uint32_t(strnlen(id.pairing, sizeof id.pairing)), id.ssh);
    uint8_t* block = nullptr;
    uint32_t size = 0;
    // The old block is freed and replaced only when a new one was made; otherwise the record keeps
    // its previous id memory while its text fields are still overwritten.
    if (device.getidmemoryblock(&block, &size)) {
        delete[] record->IdMemory;
        record->IdType = MdIdType_IpIdMemoryBlock;
        record->IdSize = size;
        record->IdMemory = block;
    }
    MdCopyFieldText(record->Name, id.name, sizeof id.name);
    MdCopyFieldText(record->Model, id.model, sizeof id.model);
    MdCopyFieldText(record->Uuid, id.uuid, sizeof id.uuid);
    MdCopyFieldText(record->PairingNecessity, id.pairing, sizeof id.pairing);
    record->SshSupport = id.ssh;
}

}  // namespace

bool getCameraObjectInfoFromIP(CameraObjectInfo* record, uint32_t ip, const char* url,
                               const DescriptionFetchLimits& limits) {
    if (record == nullptr || url == nullptr)
        return false;
    Identity id;
    // Only a result of 1 counts as success; the record is left untouched otherwise.
    if (getPTPIPdeviceinfofromip(ip, url, id.name, sizeof id.name, id.mac, sizeof id.mac, id.model,
                                 sizeof id.model, id.uuid, sizeof id.uuid, id.pairing,
                                 sizeof id.pairing, id.ssh, limits) != 1)
        return false;
    fillRecord(record, ip, url, id);
    return true;
}

bool describeRecordFromAnswers(CameraObjectInfo* record, uint32_t ip, const char* url,
                               const HttpAnswer& device, const HttpAnswer& imaging) {
    if (record == nullptr || url == nullptr)
        return false;
    Identity id;
    if (!identityFromAnswers(device, imaging, id.outputs()))
        return false;
    fillRecord(record, ip, url, id);
    return true;
}

bool isDeviceMacAddressChanged(const CameraObjectInfo* record, uint32_t& error,
                               const DescriptionFetchLimits& limits) {
    error = 0;
    if (record == nullptr)
        return false;
    PTPIPdeviceinfo device;
    device.attach(record->IdMemory, record->IdSize);
    // A block without a URL is reported as unchanged, with error 0.
    if (device.geturl()[0] == '\0')
        return false;
    uint8_t mac[PTPIPdeviceinfo::kMacSize] = {};
    error = getPTPIPDeviceMacAddressFromIP(device.getipaddress(), mac, sizeof mac, device.geturl(),
                                           limits);
    // A failed fetch is reported only through ERROR; the result is then false.
    if (error != 0)
        return false;
    // True only when the six fetched bytes differ from the stored ones.
    return std::memcmp(mac, device.getMACaddress(), sizeof mac) != 0;
}

void detectorDescriptionUrl(uint32_t ip, char* out, size_t capacity) {
    uint8_t octets[4];
    // The address's bytes are printed in memory order, so an address held in network order prints
    // in its usual dotted form.
    std::memcpy(octets, &ip, sizeof octets);
    std::snprintf(out, capacity, "http://%d.%d.%d.%d:%d/dd.xml", octets[0], octets[1], octets[2],
                  octets[3], kDetectorDescriptionPort);
}

}  // namespace qalo_mandek
