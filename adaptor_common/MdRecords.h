#pragma once

// Records shared with the adaptor host. The host is built separately and relies on every offset,
// width and padding byte below (x86-64, little-endian); the static_asserts pin them.

#include <cstddef>
#include <cstdint>

namespace qalo_mandek {

class ICoreHost;

// One enumerated camera. Enumeration allocates these with array new and zeroes them; text
// fields hold NUL-terminated 8-bit text inside a zeroed field.
struct CameraObjectInfo {
    char ConnectionTypeName[32];  // "USB" or "IP"
    char Name[256];               // IP friendly name; empty for USB
    char Model[256];              // USB product string or IP model name; USB Connect matches it
    char Uuid[37];
    char PairingNecessity[30];
    uint8_t Padding263;
    uint16_t UsbPid;
    uint8_t Padding266[2];
    uint32_t IdType;          // MdIdType_*
    uint32_t IdSize;          // bytes at IdMemory
    uint8_t* IdMemory;        // array new; freed by ReleaseEnum
    uint8_t ProtocolVersion;  // asked for by the host; 0 means 300
    char AdaptorName[128];
    uint8_t Padding2F9[3];
    uint32_t SshSupport;
};

enum MdIdType : uint32_t {
    MdIdType_UsbSerialNumber = 0,
    MdIdType_IpIdMemoryBlock = 2,
};

// Host record given to Connect and to the IP CancelConnection.
struct MdCoreInfo {
    ICoreHost* CoreHost;  // its address is also the device tag of the connection's log lines
    uint32_t LogMask;
    uint8_t Padding0C[4];
};

// Host-owned; Connect takes it as ConnectionInfo**. The IP adaptor reads and writes the fields,
// the USB adaptor writes only Result. Anything behind these 0x98 bytes is the host's.
struct ConnectionInfo {
    const uint8_t* ApplicationGuid;      // in (IP): 16 bytes, must not be null
    uint16_t ApplicationHostName[40];    // in (IP): UTF-16 units
    uint16_t ApplicationHostNameLength;  // in (IP): at most 40; 0 selects "OVSDK"
    char Uuid[37];                       // out (IP)
    uint8_t Padding7F;
    uint32_t InitFailReason;   // out (IP): reason of an Init Fail packet, 0 when none
    uint8_t ConnectionStatus;  // out (IP): 1 once the Init Command Ack arrived
    uint8_t Padding85[3];
    int64_t ReceiveBufferSize;  // in (IP): below 1 selects 4 MiB
    uint8_t PairingWait;        // in (IP): nonzero lengthens the Init Command Ack wait
    uint8_t Padding91[3];
    int32_t Result;  // out (both): preset by the host, written only on the listed failures
};

// Host-owned transfer block. Data comes from malloc because GetImageAndInfo may realloc it.
struct ImageDataBlock {
    uint32_t Offset;  // in: start offset for GetPartialImage
    uint32_t Size;    // in: capacity of Data and bytes requested; out where an operation says so
    uint8_t* Data;
    uint32_t PTPRecvLength;  // out: bytes received in the data phase
    uint8_t Padding14[4];
};

// Host-owned description of a transferred object; the adaptors use only these 0x10C bytes.
struct ImageInfo {
    uint8_t FileNameLength;  // UTF-16 units of the name, terminator included, at most 255
    char FileName[259];      // low byte of each unit
    uint32_t ObjectFormat;
    uint32_t CompressedSize;
};

// Width and signedness of a property or command value.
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

// Bytes sent for a value of the given type; 0 for a code that is not an MdDataType.
inline constexpr uint32_t MdDataTypeWidth(uint32_t type) {
    switch (type) {
        case MdDataType_UInt8:
        case MdDataType_Int8:
            return 1;
        case MdDataType_UInt16:
        case MdDataType_Int16:
            return 2;
        case MdDataType_UInt32:
        case MdDataType_Int32:
            return 4;
        case MdDataType_UInt64:
        case MdDataType_Int64:
            return 8;
        default:
            return 0;
    }
}

// Host record of unsigned 64-bit fields that GetCoreSettings fills with the adaptor's fixed
// numbers; their meaning is the host's, so they are named by byte offset.
struct MdCoreSettings {
    uint64_t Field00;
    uint64_t Field08;
    uint64_t Field10;
    uint64_t Field18;
    uint64_t Field20;
    uint64_t Field28;
    uint64_t Field30;
    uint64_t Field38;
    uint64_t Field40;
};

// Objects the camera serves under fixed handles.
inline constexpr uint32_t MdHandle_CapturedImage = 0xFFFFC001;
inline constexpr uint32_t MdHandle_LiveView = 0xFFFFC002;
inline constexpr uint32_t MdHandle_ImageAndInfo = 0xFFFFC003;
inline constexpr uint32_t MdHandle_SetupFile = 0xFFFFC004;
inline constexpr uint32_t MdHandle_FtpTransferSettingFile = 0xFFFFC005;

// The host's event callback: user pointer, event code and up to three parameters (0 when the
// event carries fewer). Called on the thread of an operation in progress or on the IP event
// thread; it must return promptly and must not call into the same connection.
typedef void (*DeviceEventHandler)(void* user, uint16_t eventCode, uint32_t param1, uint32_t param2,
                                   uint32_t param3);

static_assert(sizeof(void*) == 8, "the host contract is defined for 64-bit pointers");

static_assert(sizeof(CameraObjectInfo) == 768);
static_assert(offsetof(CameraObjectInfo, ConnectionTypeName) == 0x000);
static_assert(offsetof(CameraObjectInfo, Name) == 0x020);
static_assert(offsetof(CameraObjectInfo, Model) == 0x120);
static_assert(offsetof(CameraObjectInfo, Uuid) == 0x220);
static_assert(offsetof(CameraObjectInfo, PairingNecessity) == 0x245);
static_assert(offsetof(CameraObjectInfo, Padding263) == 0x263);
static_assert(offsetof(CameraObjectInfo, UsbPid) == 0x264);
static_assert(offsetof(CameraObjectInfo, IdType) == 0x268);
static_assert(offsetof(CameraObjectInfo, IdSize) == 0x26C);
static_assert(offsetof(CameraObjectInfo, IdMemory) == 0x270);
static_assert(offsetof(CameraObjectInfo, ProtocolVersion) == 0x278);
static_assert(offsetof(CameraObjectInfo, AdaptorName) == 0x279);
static_assert(offsetof(CameraObjectInfo, Padding2F9) == 0x2F9);
static_assert(offsetof(CameraObjectInfo, SshSupport) == 0x2FC);

static_assert(sizeof(MdCoreInfo) == 0x10);
static_assert(offsetof(MdCoreInfo, CoreHost) == 0x00);
static_assert(offsetof(MdCoreInfo, LogMask) == 0x08);

static_assert(sizeof(ConnectionInfo) == 0x98);
static_assert(offsetof(ConnectionInfo, ApplicationGuid) == 0x00);
static_assert(offsetof(ConnectionInfo, ApplicationHostName) == 0x08);
static_assert(offsetof(ConnectionInfo, ApplicationHostNameLength) == 0x58);
static_assert(offsetof(ConnectionInfo, Uuid) == 0x5A);
static_assert(offsetof(ConnectionInfo, InitFailReason) == 0x80);
static_assert(offsetof(ConnectionInfo, ConnectionStatus) == 0x84);
static_assert(offsetof(ConnectionInfo, ReceiveBufferSize) == 0x88);
static_assert(offsetof(ConnectionInfo, PairingWait) == 0x90);
static_assert(offsetof(ConnectionInfo, Result) == 0x94);

static_assert(sizeof(ImageDataBlock) == 24);
static_assert(offsetof(ImageDataBlock, Offset) == 0x00);
static_assert(offsetof(ImageDataBlock, Size) == 0x04);
static_assert(offsetof(ImageDataBlock, Data) == 0x08);
static_assert(offsetof(ImageDataBlock, PTPRecvLength) == 0x10);

static_assert(sizeof(ImageInfo) == 0x10C);
static_assert(offsetof(ImageInfo, FileNameLength) == 0x000);
static_assert(offsetof(ImageInfo, FileName) == 0x001);
static_assert(offsetof(ImageInfo, ObjectFormat) == 0x104);
static_assert(offsetof(ImageInfo, CompressedSize) == 0x108);

static_assert(sizeof(MdDataType) == 4);
static_assert(sizeof(MdCoreSettings) == 0x48);
static_assert(offsetof(MdCoreSettings, Field18) == 0x18);
static_assert(offsetof(MdCoreSettings, Field20) == 0x20);
static_assert(offsetof(MdCoreSettings, Field38) == 0x38);
static_assert(offsetof(MdCoreSettings, Field40) == 0x40);

}  // namespace qalo_mandek
