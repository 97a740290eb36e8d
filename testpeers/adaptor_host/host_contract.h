/*
 * Declares the binary interface the host shares with an adaptor: the records passed by pointer,
 * two virtual interfaces whose slot order is the calling contract, and a function-pointer type for
 * each exported entry. Every record is pinned by static_asserts to a fixed size and field offsets,
 * so a reordered or resized field fails to compile. A moved or inserted virtual method still
 * compiles but makes calls land on the wrong slot. The asserted offsets assume 8-byte pointers, as
 * MdCoreInfo placing LogMask at 8 shows.
 */
#pragma once

// The test host's own copy of the adaptor contract, kept apart from the adaptors' header on
// purpose: both are checked against the published offsets, so a slip in either shows up as a
// failed assertion or a wrong call rather than as two copies agreeing on the same mistake.

#include <cstddef>
#include <cstdint>

namespace host_sdk {

// The reserved arrays fill gaps explicitly so natural alignment lands each field on its asserted
// offset. For example, PairingNecessity ends at 581 + 30 = 611, and reserved0 takes that byte so
// UsbPid starts 2-aligned at 612. IdMemory sits 8-aligned at 624. AdaptorName ends at 761, and
// reserved2 brings SshSupport to 764; 764 + 4 = 768, which is 0x300.
struct CameraObjectInfo {
    char ConnectionTypeName[32];
    char Name[256];
    char Model[256];
    char Uuid[37];
    char PairingNecessity[30];
    uint8_t reserved0[1];
    uint16_t UsbPid;
    uint8_t reserved1[2];
    uint32_t IdType;
    uint32_t IdSize;
    // Points to IdSize bytes owned by whoever filled the record; the host copies them before
    // ReleaseEnum.
    uint8_t* IdMemory;
    uint8_t ProtocolVersion;
    char AdaptorName[128];
    uint8_t reserved2[3];
    uint32_t SshSupport;
};
static_assert(sizeof(CameraObjectInfo) == 0x300);
static_assert(offsetof(CameraObjectInfo, ConnectionTypeName) == 0);
static_assert(offsetof(CameraObjectInfo, Name) == 32);
static_assert(offsetof(CameraObjectInfo, Model) == 288);
static_assert(offsetof(CameraObjectInfo, Uuid) == 544);
static_assert(offsetof(CameraObjectInfo, PairingNecessity) == 581);
static_assert(offsetof(CameraObjectInfo, reserved0) == 611);
static_assert(offsetof(CameraObjectInfo, UsbPid) == 612);
static_assert(offsetof(CameraObjectInfo, reserved1) == 614);
static_assert(offsetof(CameraObjectInfo, IdType) == 616);
static_assert(offsetof(CameraObjectInfo, IdSize) == 620);
static_assert(offsetof(CameraObjectInfo, IdMemory) == 624);
static_assert(offsetof(CameraObjectInfo, ProtocolVersion) == 632);
static_assert(offsetof(CameraObjectInfo, AdaptorName) == 633);
static_assert(offsetof(CameraObjectInfo, reserved2) == 761);
static_assert(offsetof(CameraObjectInfo, SshSupport) == 764);

// Declared early because MdCoreInfo holds a pointer to it before its definition.
class ICoreHost;

// An 8-byte pointer, a 4-byte mask and 4 reserved bytes make exactly 16 bytes, with no implicit
// padding.
struct MdCoreInfo {
    ICoreHost* CoreHost;
    uint32_t LogMask;
    uint8_t reserved[4];
};
static_assert(sizeof(MdCoreInfo) == 16);
static_assert(offsetof(MdCoreInfo, CoreHost) == 0);
static_assert(offsetof(MdCoreInfo, LogMask) == 8);

// ApplicationHostName holds 40 16-bit units spanning bytes 8 to 88. Uuid runs from 90 to 127, and
// reserved0 brings InitFailReason to 128. reserved1 aligns the 8-byte ReceiveBufferSize at 136,
// and reserved2 places Result at 148, ending at 152.
struct ConnectionInfo {
    const uint8_t* ApplicationGuid;
    uint16_t ApplicationHostName[40];
    uint16_t ApplicationHostNameLength;
    char Uuid[37];
    uint8_t reserved0;
    uint32_t InitFailReason;
    uint8_t ConnectionStatus;
    uint8_t reserved1[3];
    int64_t ReceiveBufferSize;
    uint8_t PairingWait;
    uint8_t reserved2[3];
    int32_t Result;
};
static_assert(sizeof(ConnectionInfo) == 152);
static_assert(offsetof(ConnectionInfo, ApplicationGuid) == 0);
static_assert(offsetof(ConnectionInfo, ApplicationHostName) == 8);
static_assert(offsetof(ConnectionInfo, ApplicationHostNameLength) == 88);
static_assert(offsetof(ConnectionInfo, Uuid) == 90);
static_assert(offsetof(ConnectionInfo, reserved0) == 127);
static_assert(offsetof(ConnectionInfo, InitFailReason) == 128);
static_assert(offsetof(ConnectionInfo, ConnectionStatus) == 132);
static_assert(offsetof(ConnectionInfo, ReceiveBufferSize) == 136);
static_assert(offsetof(ConnectionInfo, PairingWait) == 144);
static_assert(offsetof(ConnectionInfo, Result) == 148);

// reserved rounds the record from 20 to 24 bytes, a multiple of the pointer's 8-byte alignment.
struct ImageDataBlock {
    uint32_t Offset;
    uint32_t Size;
    uint8_t* Data;
    uint32_t PTPRecvLength;
    uint8_t reserved[4];
};
static_assert(sizeof(ImageDataBlock) == 24);
static_assert(offsetof(ImageDataBlock, Offset) == 0);
static_assert(offsetof(ImageDataBlock, Size) == 4);
static_assert(offsetof(ImageDataBlock, Data) == 8);
static_assert(offsetof(ImageDataBlock, PTPRecvLength) == 16);

// 1 + 259 = 260, a multiple of 4, so ObjectFormat needs no padding byte before it.
struct ImageInfo {
    uint8_t FileNameLength;
    char FileName[259];
    uint32_t ObjectFormat;
    uint32_t CompressedSize;
};
static_assert(sizeof(ImageInfo) == 268);
static_assert(offsetof(ImageInfo, FileName) == 1);
static_assert(offsetof(ImageInfo, ObjectFormat) == 260);
static_assert(offsetof(ImageInfo, CompressedSize) == 264);

// GetCoreSettings fills fields at 0x00, 0x18, 0x20, 0x38 and 0x40; the host owns the record.
struct MdCoreSettings {
    // Nine 8-byte words; the byte offsets 0x00, 0x18, 0x20, 0x38 and 0x40 named above are
    // Values[0], [3], [4], [7] and [8].
    uint64_t Values[9];
};
static_assert(sizeof(MdCoreSettings) == 72);

// Each signed code is its unsigned counterpart plus 0x1000; UInt32 is 3 and Int32 is 0x1003.
enum MdDataType : uint32_t {
    MdDataType_UInt8 = 1,
    MdDataType_UInt16 = 2,
    MdDataType_UInt32 = 3,
    MdDataType_UInt64 = 4,
    MdDataType_Int8 = 0x1001,
    MdDataType_Int16 = 0x1002,
    MdDataType_Int32 = 0x1003,
    MdDataType_Int64 = 0x1004,
};
static_assert(sizeof(MdDataType) == 4);

using MdError = uint32_t;
// Enumerator-free enums with a uint32_t base, so any numeric control or delete value can be passed
// with the right width.
enum MdFTPJobListControlType : uint32_t {};
enum MdFTPJobListDeleteType : uint32_t {};

typedef void (*DeviceEventHandler)(void* user, uint16_t eventCode, uint32_t param1, uint32_t param2,
                                   uint32_t param3);

// Slot order is the contract: the destructor pair, then these 52.
class IDeviceConnection {
  public:
    // The virtual destructor comes first; every slot after it depends on this position.
    virtual ~IDeviceConnection() {}
    virtual int Terminate() = 0;
    virtual uint32_t GetBasePortNumberOfSsh() = 0;
    virtual MdError RefProxyVersion(uint32_t& version) = 0;
    virtual uint32_t RefVenderCodeVersion() = 0;
    virtual MdError RefDeviceInfo(uint8_t** data, int32_t* length) = 0;
    virtual MdError GetProperty(uint32_t size, uint8_t* buffer) = 0;
    virtual MdError GetAllProperties(uint32_t* params, uint32_t count, uint32_t size,
                                     uint8_t* buffer) = 0;
    virtual MdError SetProperty(uint32_t* params, uint32_t count, MdDataType type,
                                uint64_t value) = 0;
    virtual MdError SetPropertySTR(uint32_t* params, uint32_t count, uint32_t byteCount,
                                   uint8_t* bytes) = 0;
    virtual MdError SendCommond(uint32_t* params, uint32_t count, MdDataType type,
                                uint64_t value) = 0;
    virtual MdError GetFtpDisplayNameList(uint32_t size, uint8_t* buffer, uint64_t* length) = 0;
    virtual MdError GetImageInfo(ImageInfo** info) = 0;
    virtual MdError GetImage(ImageDataBlock* block) = 0;
    virtual MdError GetImageAndInfo(ImageDataBlock* block, ImageInfo** info) = 0;
    virtual void ReleaseImageMemoryBlock(ImageDataBlock* block) = 0;
    virtual MdError SetPartialBlockSize(uint32_t size) = 0;
    virtual MdError GetPartialImage(ImageDataBlock* block) = 0;
    virtual uint32_t GetLiveViewImageSize() = 0;
    virtual MdError GetLiveViewImage(ImageDataBlock* block) = 0;
    virtual void SetEventHandler(void* user, DeviceEventHandler handler) = 0;
    virtual void GetCoreSettings(MdCoreSettings* settings, uint32_t mode) = 0;
    virtual void SetCancelReceiveRetry() = 0;
    virtual MdError SetRemoteSDKInfo(uint8_t* record) = 0;
    virtual MdError SetContentsTransferMode(uint32_t mode) = 0;
    virtual MdError GetStorageIDs(uint32_t size, uint8_t* buffer) = 0;
    virtual MdError GetObjectHandles(uint32_t storageId, uint32_t format, uint32_t parent,
                                     uint32_t size, uint8_t* buffer, int32_t* length) = 0;
    virtual MdError GetObjectPropValue(uint32_t handle, uint32_t propertyCode, uint32_t size,
                                       uint8_t* buffer, int32_t* length) = 0;
    virtual MdError GetObjectPropList(uint32_t* params, uint32_t count, uint32_t size,
                                      uint8_t* buffer, int32_t* length) = 0;
    virtual MdError GetContentsBody(uint32_t handle, uint64_t offset, uint32_t length,
                                    uint8_t* buffer, uint32_t* received) = 0;
    virtual MdError GetThumbnailOrScreennail(uint32_t handle, uint16_t propertyCode,
                                             ImageDataBlock* block) = 0;
    virtual MdError GetSetupFileInfo(ImageInfo** info) = 0;
    virtual MdError GetSetupFile(ImageDataBlock* block) = 0;
    virtual MdError UploadSetupFile(uint8_t* bytes, uint32_t byteCount) = 0;
    virtual MdError GetFTPTransferSettingFileInfo(ImageInfo** info) = 0;
    virtual MdError DownloadFTPTransferSettingFile(ImageDataBlock* block) = 0;
    virtual MdError UploadFTPTransferSettingFile(uint8_t* bytes, uint32_t byteCount) = 0;
    virtual MdError SetFTPSettingFilePassword(uint8_t* bytes, uint32_t byteCount) = 0;
    virtual MdError GetDisplayStringList(uint32_t kind, uint32_t size, uint8_t* buffer,
                                         uint64_t* length) = 0;
    virtual MdError GetLensInfo(uint32_t kind, uint32_t size, uint8_t* buffer,
                                uint64_t* length) = 0;
    virtual MdError UploadData(uint32_t param, uint8_t* bytes, uint32_t byteCount) = 0;
    virtual MdError ControlUploadData(uint32_t param, uint8_t* bytes, uint32_t byteCount) = 0;
    virtual MdError GetFTPSettingList(uint32_t size, uint8_t* buffer, uint64_t* length) = 0;
    virtual MdError SetFTPSettingList(uint8_t* bytes, uint32_t byteCount) = 0;
    virtual MdError GetOperationResultsSupported(uint8_t* buffer, uint32_t* length) = 0;
    virtual MdError GetFTPJobList(uint32_t size, uint8_t* buffer, uint64_t* length) = 0;
    virtual MdError AddFTPJobList(uint8_t* bytes, uint32_t byteCount) = 0;
    virtual MdError DeleteSuspendResumeFTPJobList(MdFTPJobListControlType control,
                                                  MdFTPJobListDeleteType deletion, uint8_t* bytes,
                                                  uint32_t byteCount) = 0;
    virtual MdError ControlMonitoring(uint32_t param, uint8_t* bytes, uint32_t byteCount,
                                      uint32_t& out1, uint32_t& out2) = 0;
    virtual MdError GetPresetInfoList(uint32_t size, uint8_t* buffer, uint64_t* length) = 0;
    // Together with trReset and trKill, these occupy the last three slots; anything appended after
    // them would extend the table without moving them.
    virtual bool predLoss() = 0;
    virtual void trReset() = 0;
    virtual void trKill() = 0;
};

// Two slots and nothing else; the adaptor never deletes it.
class ICoreHost {
  public:
    // The only two slots; an adaptor reaches the host solely through these, in this order.
    virtual IDeviceConnection* GetConnection() = 0;
    virtual void SetConnection(IDeviceConnection* connection) = 0;

  protected:
    // Protected and non-virtual, so code holding an ICoreHost* cannot delete the host through it.
    ~ICoreHost() = default;
};

// The entries as the host binds them.
using InitFn = int32_t (*)();
using ReleaseFn = int32_t (*)();
using NameFn = int32_t (*)(char*, uint64_t);
using EnumCameraObjectsFn = int32_t (*)(CameraObjectInfo**, int32_t, uint32_t);
using ReleaseEnumFn = int32_t (*)(CameraObjectInfo*, uint32_t);
using UsbConnectFn = IDeviceConnection* (*)(CameraObjectInfo*, MdCoreInfo*, ConnectionInfo**,
                                            uint32_t);
using IpConnectFn = IDeviceConnection* (*)(CameraObjectInfo*, MdCoreInfo*, ConnectionInfo**,
                                           uint32_t, const char*, const char*, const char*,
                                           uint32_t, int32_t, int32_t);
using ReleaseConnectionFn = int32_t (*)(IDeviceConnection**);
using UsbCancelConnectionFn = int32_t (*)();
using IpCancelConnectionFn = int32_t (*)(bool, MdCoreInfo*);
using DetectorFn = CameraObjectInfo* (*)(const uint8_t*, int32_t);
using GetFingerprintFn = uint32_t (*)(uint32_t, char*, uint32_t*);

}  // namespace host_sdk
