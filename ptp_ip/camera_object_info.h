// Filling an enumerated camera record from the camera's description, and the check at connect
// time that the camera behind the record's address is still the same one.
#pragma once

#include <cstdint>

#include "adaptor_common/MdRecords.h"
#include "ptp_ip/description_fetch.h"

namespace qalo_mandek {

// Fills the record (names, identity, id memory block) from the description at the IPv4 address
// (network byte order in memory). False, record untouched, when the description cannot be read.
bool getCameraObjectInfoFromIP(CameraObjectInfo* record, uint32_t ip, const char* url,
                               const DescriptionFetchLimits& limits = {});

// The same from the two answers already read (device and imaging description).
bool describeRecordFromAnswers(CameraObjectInfo* record, uint32_t ip, const char* url,
                               const HttpAnswer& device, const HttpAnswer& imaging);

// True when the camera's current MAC address differs from the record's. `error` receives 0, or
// 0x8208 / 0x820F when the description or the MAC address could not be read.
bool isDeviceMacAddressChanged(const CameraObjectInfo* record, uint32_t& error,
                               const DescriptionFetchLimits& limits = {});

// "http://a.b.c.d:64321/dd.xml" for the IPv4 address.
void detectorDescriptionUrl(uint32_t ip, char* out, size_t capacity);

}  // namespace qalo_mandek
