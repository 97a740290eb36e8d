// Reading a camera's two description documents over HTTP and extracting its identity.
// Both connections are bounded: 3 s to connect and 3 s per read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ptpip {

// 80 when the URL contains ":80/dd.xml", else 64321.
uint16_t descriptionPort(const char* url);

// Fills the five buffers and the SSH flag from "/dd.xml" and "/DigitalImagingDesc.xml" of the
// camera at `address` (network order in memory). 1 on success, 0 on failure.
int getPTPIPdeviceinfofromip(uint32_t address, const char* url, char* name, size_t nameSize,
                             uint8_t* mac, size_t macSize, char* model, size_t modelSize,
                             char* uuid, size_t uuidSize, char* pairing, size_t pairingSize,
                             uint32_t* sshSupport);

// The MAC address only: 0, 0x8208 when a description could not be read, 0x820F when no MAC
// address could be extracted.
int getPTPIPDeviceMacAddressFromIP(uint32_t address, uint8_t* mac, size_t macSize, const char* url);

}  // namespace ptpip
