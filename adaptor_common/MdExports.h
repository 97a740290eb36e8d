#pragma once

// The C-linkage entries an adaptor exports, as the host binds them by name. Where the host
// contract gives a result only as values (1 for success, 0 for a refused argument), the C type
// chosen here is int32_t: Init, Release, GetAdaptorName, GetConnectionTypeName, ReleaseEnum,
// ReleaseConnection and CancelConnection. EnumCameraObjects returns a count or -1 as int32_t;
// GetFingerprint returns an MdError as uint32_t. The IPv4 address given to
// GetCameraObjectInfofromDetector is read as 4 bytes, first octet first.

#include <cstdint>

#include "adaptor_common/IDeviceConnection.h"
#include "adaptor_common/MdRecords.h"

// Marks an adaptor's exported entry: C linkage and visible, while everything else stays hidden.
#define MD_ADAPTOR_EXPORT extern "C" __attribute__((visibility("default")))

namespace qalo_mandek {

using MdInitFn = int32_t (*)();
using MdReleaseFn = int32_t (*)();
using MdGetAdaptorNameFn = int32_t (*)(char* buffer, uint64_t length);
using MdGetConnectionTypeNameFn = int32_t (*)(char* buffer, uint64_t length);
using MdEnumCameraObjectsFn = int32_t (*)(CameraObjectInfo** list, int32_t searchSeconds,
                                          uint32_t logMask);
using MdReleaseEnumFn = int32_t (*)(CameraObjectInfo* list, uint32_t count);
using MdUsbConnectFn = IDeviceConnection* (*)(CameraObjectInfo* camera, MdCoreInfo* core,
                                              ConnectionInfo** connection, uint32_t openMode);
using MdIpConnectFn = IDeviceConnection* (*)(CameraObjectInfo* camera, MdCoreInfo* core,
                                             ConnectionInfo** connection, uint32_t openMode,
                                             const char* sshUser, const char* sshPassword,
                                             const char* fingerprint, uint32_t fingerprintLength,
                                             int32_t preferredPtpIpPort, int32_t preferredHttpPort);
using MdReleaseConnectionFn = int32_t (*)(IDeviceConnection** connection);
using MdUsbCancelConnectionFn = int32_t (*)();
using MdIpCancelConnectionFn = int32_t (*)(bool cancel, MdCoreInfo* core);
using MdGetCameraObjectInfofromDetectorFn = CameraObjectInfo* (*)(const uint8_t* ipv4Address,
                                                                  int32_t addressSize);
using MdGetFingerprintFn = uint32_t (*)(uint32_t ipv4Address, char* buffer, uint32_t* length);
// GetFingerprint takes no capacity: the buffer must hold kMdFingerprintTextLength bytes, the
// SHA-256 host-key hash in Base64, written without a NUL. Null buffer or length: 0x8701.
inline constexpr uint32_t kMdFingerprintTextLength = 44;

// Names by which the host looks the entries up.
inline constexpr const char* kMdExportInit = "Init";
inline constexpr const char* kMdExportRelease = "Release";
inline constexpr const char* kMdExportGetAdaptorName = "GetAdaptorName";
inline constexpr const char* kMdExportGetConnectionTypeName = "GetConnectionTypeName";
inline constexpr const char* kMdExportEnumCameraObjects = "EnumCameraObjects";
inline constexpr const char* kMdExportReleaseEnum = "ReleaseEnum";
inline constexpr const char* kMdExportConnect = "Connect";
inline constexpr const char* kMdExportReleaseConnection = "ReleaseConnection";
inline constexpr const char* kMdExportCancelConnection = "CancelConnection";
inline constexpr const char* kMdExportGetCameraObjectInfofromDetector =
    "GetCameraObjectInfofromDetector";
inline constexpr const char* kMdExportGetFingerprint = "GetFingerprint";

}  // namespace qalo_mandek
