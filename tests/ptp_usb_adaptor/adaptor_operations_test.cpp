// Every operation of the connection as the host calls it: the arguments, what the simulated
// camera saw (operation, parameters, data), and what the host got back. Then the camera's
// refusals as the host sees them, and the connection sequence's choices.

#include <cstring>
#include <optional>
#include <sstream>

#include "tests/ptp_usb_adaptor/usb_adaptor_fixture.h"

namespace usb_adaptor_test {
namespace {

using namespace qalo_mandek;
namespace op = camsim::op;
namespace rc = camsim::rc;

// What the camera saw of one operation.
struct Seen {
    uint16_t code;
    std::vector<uint32_t> params;
    Bytes data;  // the data phase towards the camera
};

// The text has the code in hex, the parameters in hex inside parentheses and separated by commas,
// then the outbound data in hex. An empty data phase leaves a trailing space, as in the expected
// "0x9209 () ".
std::string Describe(const std::optional<Seen>& seen) {
    if (!seen) {
        return "nothing";
    }
    std::ostringstream text;
    text << std::hex << "0x" << seen->code << " (";
    for (size_t i = 0; i < seen->params.size(); ++i) {
        text << (i ? "," : "") << "0x" << seen->params[i];
    }
    text << ") " << Hex(seen->data);
    return text.str();
}

// Joins each recorded operation's description with "; ", or gives "nothing" when the camera saw no
// operation. Rows that make two calls, such as SetContentsTransferMode, expect both operations in
// order.
std::string Describe(const std::vector<camsim::RecordedOperation>& operations) {
    if (operations.empty()) {
        return "nothing";
    }
    std::string text;
    for (const auto& operation : operations) {
        text += (text.empty() ? "" : "; ") +
                Describe(Seen{operation.code, operation.params, operation.dataOut.toVector()});
    }
    return text;
}

// The code is printed in hex without padding, so 0 prints as "0x0" and 0x870e keeps its lowercase
// digits.
std::string Result(uint32_t code) {
    std::ostringstream text;
    text << "0x" << std::hex << code;
    return text.str();
}

// A host-owned block of the given capacity, filled with 0xEE so untouched bytes show.
struct HostBlock {
    // Offset and Size are set as a host would set them before a call. Data() reads the block's
    // Size at the time it is called, so it reflects whatever Size the call left.
    explicit HostBlock(uint32_t size, uint32_t offset = 0) {
        block.Offset = offset;
        block.Size = size;
        // Asking for at least one byte gives a pointer even when size is zero. The memset that
        // follows then writes nothing.
        block.Data = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
        std::memset(block.Data, 0xEE, size);
    }
    ~HostBlock() { std::free(block.Data); }
    Bytes Data() const { return Bytes(block.Data, block.Data + block.Size); }
    ImageDataBlock block{};
};

std::string DescribeInfo(const ImageInfo& info) {
    std::ostringstream text;
    // The name is read up to its NUL within FileNameLength, and the length is printed through int
    // so that it shows as a number. For example, the 12 characters of IMG_0001.JPG give len=13,
    // which counts the NUL.
    text << "name=" << std::string(info.FileName, strnlen(info.FileName, info.FileNameLength))
         << " len=" << int(info.FileNameLength) << " format=0x" << std::hex << info.ObjectFormat
         << std::dec << " size=" << info.CompressedSize;
    return text.str();
}

struct Row {
    const char* operation;
    // call runs one operation and renders as text what the host got back. cameraSaw and hostGot
    // hold the expected renderings.
    std::function<std::string(IDeviceConnection&)> call;  // what the host got
    std::string cameraSaw;
    std::string hostGot;
};

using UsbAdaptorOperationsTest = UsbAdaptorTest;

TEST_F(UsbAdaptorOperationsTest, EveryOperationThroughTheHost) {
    const StockContent content;
    Bytes sdkInfo = Pattern(38, 9);
    Bytes upload = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    Bytes password = {'p', 'w'};
    Bytes deviceInfoSeen;

    const std::vector<Row> rows = {
        {"GetBasePortNumberOfSsh",
         [](IDeviceConnection& c) { return std::to_string(c.GetBasePortNumberOfSsh()); }, "nothing",
         "0"},
        {"RefProxyVersion",
         [](IDeviceConnection& c) {
             // Answered without any camera operation: the result is 0 and the version is 300.
             uint32_t version = 0;
             const uint32_t result = c.RefProxyVersion(version);
             return Result(result) + " " + std::to_string(version);
         },
         "nothing", "0x0 300"},
        {"RefVenderCodeVersion",
         [](IDeviceConnection& c) { return std::to_string(c.RefVenderCodeVersion()); }, "nothing",
         "310"},
        {"RefDeviceInfo",
         [&](IDeviceConnection& c) {
             // Answered from the connection with no new camera operation. The copy in
             // deviceInfoSeen is checked as non-empty after the session.
             uint8_t* data = nullptr;
             int32_t length = 0;
             const uint32_t result = c.RefDeviceInfo(&data, &length);
             deviceInfoSeen.assign(data, data + length);
             // VendorExtensionID at byte 2.
             return Result(result) + " ext=" + Hex(data + 2, 4);
         },
         "nothing", "0x0 ext=11000000"},
        {"GetProperty",
         [](IDeviceConnection& c) {
             uint8_t buffer[8];
             // The camera receives the operation with no parameters, and the eight-byte buffer
             // comes back all zeros.
             const uint32_t result = c.GetProperty(sizeof buffer, buffer);
             return Result(result) + " " + Hex(buffer, sizeof buffer);
         },
         "0x9209 () ", "0x0 0000000000000000"},
        {"GetAllProperties",
         [](IDeviceConnection& c) {
             uint32_t params[] = {7, 8};
             uint8_t buffer[6];
             // Both parameters reach the camera, and the six bytes come back as zeros.
             const uint32_t result = c.GetAllProperties(params, 2, sizeof buffer, buffer);
             return Result(result) + " " + Hex(buffer, sizeof buffer);
         },
         "0x9209 (0x7,0x8) ", "0x0 000000000000"},
        {"SetProperty",
         [](IDeviceConnection& c) {
             uint32_t params[] = {0x5003};
             // The value −32768 cast to uint64_t and sent as Int16 keeps its low 16 bits, 0x8000.
             // These go out little-endian as 00 80, and the camera keeps them, which is checked
             // after the session.
             return Result(
                 c.SetProperty(params, 1, MdDataType_Int16, static_cast<uint64_t>(-32768)));
         },
         "0x9205 (0x5003) 0080", "0x0"},
        {"SetPropertySTR",
         [](IDeviceConnection& c) {
             uint32_t params[] = {0x5004, 1};
             uint8_t bytes[] = {'a', 'b', 'c'};
             // The two parameters and the three raw bytes go out unchanged.
             return Result(c.SetPropertySTR(params, 2, sizeof bytes, bytes));
         },
         "0x9205 (0x5004,0x1) 616263", "0x0"},
        {"SendCommond",
         [](IDeviceConnection& c) {
             uint32_t params[] = {0xD2C1, 1, 2, 3, 4, 5, 6};
             // Seven parameters are given but the camera sees only the first five. The UInt32
             // 0x11223344 goes out little-endian as 44332211.
             return Result(c.SendCommond(params, 7, MdDataType_UInt32, 0x11223344));
         },
         "0x9207 (0xd2c1,0x1,0x2,0x3,0x4) 44332211", "0x0"},
        {"GetFtpDisplayNameList",
         [](IDeviceConnection& c) {
             uint8_t buffer[4] = {1, 2, 3, 4};
             uint64_t length = 77;
             // Answered without the camera: the buffer keeps 01020304 and the length keeps 77.
             const uint32_t result = c.GetFtpDisplayNameList(sizeof buffer, buffer, &length);
             return Result(result) + " " + Hex(buffer, 4) + " " + std::to_string(length);
         },
         "nothing", "0x0 01020304 77"},
        {"GetImageInfo",
         [](IDeviceConnection& c) {
             ImageInfo info{};
             ImageInfo* pointer = &info;
             // The info is written through the pointer into info, with the name, format and the
             // 1000-byte compressed size.
             const uint32_t result = c.GetImageInfo(&pointer);
             return Result(result) + " " + DescribeInfo(info);
         },
         "0x1008 (0xffffc001) ", "0x0 name=IMG_0001.JPG len=13 format=0x3801 size=1000"},
        {"GetImage",
         [&](IDeviceConnection& c) {
             HostBlock host(4096);
             // A 4096-byte block receives the 1000-byte image. PTPRecvLength becomes 1000, Size
             // stays 4096, and the bytes after the image come back as zero rather than 0xEE.
             const uint32_t result = c.GetImage(&host.block);
             Bytes expected = content.capturedImage;
             expected.resize(4096, 0);
             return Result(result) + " recv=" + std::to_string(host.block.PTPRecvLength) +
                    " size=" + std::to_string(host.block.Size) +
                    (host.Data() == expected ? " image+zeros" : " WRONG BYTES");
         },
         "0x1009 (0xffffc001) ", "0x0 recv=1000 size=4096 image+zeros"},
        {"GetImageAndInfo",
         [&](IDeviceConnection& c) {
             // Built with new and malloc rather than as a HostBlock, because
             // ReleaseImageMemoryBlock below frees both Data and the block. Size goes in as 8192
             // and comes back as 1000, the image's length.
             auto* host = new ImageDataBlock{};
             host->Size = 8192;
             host->Data = static_cast<uint8_t*>(std::malloc(host->Size));
             ImageInfo info{};
             ImageInfo* pointer = &info;
             const uint32_t result = c.GetImageAndInfo(host, &pointer);
             const bool exact = Bytes(host->Data, host->Data + host->Size) == content.capturedImage;
             const std::string got = Result(result) + " size=" + std::to_string(host->Size) +
                                     (exact ? " image " : " WRONG BYTES ") + DescribeInfo(info);
             c.ReleaseImageMemoryBlock(host);  // frees Data and the block
             return got;
         },
         "0x1009 (0xffffc003) ",
         "0x0 size=1000 image name=IMG_0001.JPG len=13 format=0x3801 size=1000"},
        {"ReleaseImageMemoryBlock",
         [](IDeviceConnection& c) {
             // A null block is accepted, and nothing reaches the camera.
             c.ReleaseImageMemoryBlock(nullptr);
             return std::string("done");
         },
         "nothing", "done"},
        {"SetPartialBlockSize",
         [](IDeviceConnection& c) { return Result(c.SetPartialBlockSize(4096)); }, "nothing",
         "0x0"},
        {"GetPartialImage",
         [&](IDeviceConnection& c) {
             // Offset 10 and size 20 go to the camera as 0xa and 0x14, and the block holds image
             // bytes 10 to 29. PTPRecvLength keeps its preset 99 on this path.
             HostBlock host(20, 10);
             host.block.PTPRecvLength = 99;
             const uint32_t result = c.GetPartialImage(&host.block);
             const Bytes expected(content.capturedImage.begin() + 10,
                                  content.capturedImage.begin() + 30);
             return Result(result) + (host.Data() == expected ? " exact" : " WRONG BYTES") +
                    " recv=" + std::to_string(host.block.PTPRecvLength);
         },
         "0x101b (0xffffc001,0xa,0x14) ", "0x0 exact recv=99"},
        {"GetLiveViewImageSize",
         [](IDeviceConnection& c) { return std::to_string(c.GetLiveViewImageSize()); },
         "0x1008 (0xffffc002) ", "500"},
        {"GetLiveViewImage",
         [&](IDeviceConnection& c) {
             HostBlock host(500);
             // The 500-byte block exactly fits the 500-byte size that GetLiveViewImageSize
             // reported, so every byte must match the live view.
             const uint32_t result = c.GetLiveViewImage(&host.block);
             return Result(result) + " recv=" + std::to_string(host.block.PTPRecvLength) +
                    (host.Data() == content.liveView ? " exact" : " WRONG BYTES");
         },
         "0x1009 (0xffffc002) ", "0x0 recv=500 exact"},
        {"SetEventHandler",
         [](IDeviceConnection& c) {
             // The host's first registration stays; this one changes nothing.
             c.SetEventHandler(nullptr, [](void*, uint16_t, uint32_t, uint32_t, uint32_t) {});
             return std::string("done");
         },
         "nothing", "done"},
        {"GetCoreSettings",
         [](IDeviceConnection& c) {
             // A second argument of 1 gives 250 and 2000 in slots 0 and 7, and 0 gives 30 and
             // 1000. Slot 1 keeps the preset 12345 in both cases, so the call does not write it.
             MdCoreSettings fast{}, slow{};
             fast.Values[1] = slow.Values[1] = 12345;
             c.GetCoreSettings(&fast, 1);
             c.GetCoreSettings(&slow, 0);
             std::string text;
             for (const MdCoreSettings& s : {fast, slow}) {
                 text += std::to_string(s.Values[0]) + "," + std::to_string(s.Values[1]) + "," +
                         std::to_string(s.Values[3]) + "," + std::to_string(s.Values[4]) + "," +
                         std::to_string(s.Values[7]) + "," + std::to_string(s.Values[8]) + " ";
             }
             return text;
         },
         "nothing", "250,12345,10,1,2000,0 30,12345,10,1,1000,0 "},
        {"SetCancelReceiveRetry",
         [](IDeviceConnection& c) {
             // The call is only checked to return, and the camera sees nothing.
             c.SetCancelReceiveRetry();
             return std::string("done");
         },
         "nothing", "done"},
        {"SetRemoteSDKInfo",
         [&](IDeviceConnection& c) { return Result(c.SetRemoteSDKInfo(sdkInfo.data())); },
         "0x9214 () " + Hex(sdkInfo), "0x0"},
        {"SetContentsTransferMode",
         [](IDeviceConnection& c) {
             // Mode 0 goes out as parameters 2,0,1 and mode 5 as 2,5,0. The camera keeps the last
             // value, 5, which is checked after the session.
             const uint32_t copying = c.SetContentsTransferMode(0);
             const uint32_t other = c.SetContentsTransferMode(5);
             return Result(copying) + " " + Result(other);
         },
         "0x9212 (0x2,0x0,0x1) ; 0x9212 (0x2,0x5,0x0) ", "0x0 0x0"},
        {"GetStorageIDs",
         [](IDeviceConnection& c) {
             uint8_t buffer[12];
             // The twelve bytes are filled from the camera's answer, in the order it sent them.
             const uint32_t result = c.GetStorageIDs(sizeof buffer, buffer);
             return Result(result) + " " + Hex(buffer, sizeof buffer);
         },
         "0x1004 () ", "0x0 010000000100010000000000"},
        {"GetObjectHandles",
         [](IDeviceConnection& c) {
             uint8_t buffer[8];
             int32_t length = -1;
             // The first parameter 0xFFFFFFFF reaches the camera unchanged. len reports the 8
             // bytes written, which fill the buffer exactly.
             const uint32_t result =
                 c.GetObjectHandles(0xFFFFFFFF, 0, 0, sizeof buffer, buffer, &length);
             return Result(result) + " " + Hex(buffer, sizeof buffer) +
                    " len=" + std::to_string(length);
         },
         "0x1007 (0xffffffff,0x0,0x0) ", "0x0 0100000010000000 len=8"},
        {"GetObjectPropValue",
         [&](IDeviceConnection& c) {
             Bytes buffer(128, 0xEE);
             int32_t length = -1;
             // A 128-byte buffer receives the 100-byte thumbnail followed by zeros instead of
             // 0xEE, and the length is 100.
             const uint32_t result =
                 c.GetObjectPropValue(0x10, 0xDC01, 128, buffer.data(), &length);
             Bytes expected = content.thumbnail10;
             expected.resize(128, 0);
             return Result(result) + (buffer == expected ? " exact" : " WRONG BYTES") +
                    " len=" + std::to_string(length);
         },
         "0x9803 (0x10,0xdc01) ", "0x0 exact len=100"},
        {"GetObjectPropList",
         [](IDeviceConnection& c) {
             uint32_t params[] = {0x10, 0, 0, 0, 1, 9};
             uint8_t buffer[4];
             int32_t length = -1;
             // Six parameters are given and the camera sees the first five. Four bytes fit the
             // buffer, and the length reports 4.
             const uint32_t result = c.GetObjectPropList(params, 6, sizeof buffer, buffer, &length);
             return Result(result) + " " + Hex(buffer, 4) + " len=" + std::to_string(length);
         },
         "0x9805 (0x10,0x0,0x0,0x0,0x1) ", "0x0 0d0e0f10 len=4"},
        {"GetContentsBody",
         [&](IDeviceConnection& c) {
             uint8_t buffer[8];
             uint32_t received = 0;
             // The near read goes out as low half 4, high half 0 and length 8, and it receives
             // object bytes 4 to 11. The far offset 0x100000004 splits into low half 4 and high
             // half 1.
             const uint32_t near = c.GetContentsBody(0x10, 4, sizeof buffer, buffer, &received);
             const bool exact = Bytes(buffer, buffer + 8) ==
                                Bytes(content.object10.begin() + 4, content.object10.begin() + 12);
             // Past 4 GiB the camera holds nothing: the offset's high half travels, the refusal
             // maps by the read family.
             const uint32_t far =
                 c.GetContentsBody(0x10, 0x100000004ull, sizeof buffer, buffer, &received);
             return Result(near) + (exact ? " exact" : " WRONG BYTES") +
                    " recv=" + std::to_string(received) + " " + Result(far);
         },
         "0x9211 (0x10,0x4,0x0,0x8) ; 0x9211 (0x10,0x4,0x1,0x8) ", "0x0 exact recv=8 0x870e"},
        {"GetThumbnailOrScreennail",
         [&](IDeviceConnection& c) {
             HostBlock host(256);
             // A 256-byte block receives the 100-byte thumbnail and is zero-filled after it.
             // PTPRecvLength is 100.
             const uint32_t result = c.GetThumbnailOrScreennail(0x10, 0xDC01, &host.block);
             Bytes expected = content.thumbnail10;
             expected.resize(256, 0);
             return Result(result) + " recv=" + std::to_string(host.block.PTPRecvLength) +
                    (host.Data() == expected ? " exact" : " WRONG BYTES");
         },
         "0x9803 (0x10,0xdc01) ", "0x0 recv=100 exact"},
        {"GetSetupFileInfo",
         [](IDeviceConnection& c) {
             ImageInfo info{};
             ImageInfo* pointer = &info;
             // SETUP.DAT has nine characters and reports len=10 with its NUL, along with a size of
             // 64.
             const uint32_t result = c.GetSetupFileInfo(&pointer);
             return Result(result) + " " + DescribeInfo(info);
         },
         "0x1008 (0xffffc004) ", "0x0 name=SETUP.DAT len=10 format=0x3801 size=64"},
        {"GetSetupFile",
         [&](IDeviceConnection& c) {
             HostBlock host(64);
             // The 64-byte block exactly fits the 64-byte setup file.
             const uint32_t result = c.GetSetupFile(&host.block);
             return Result(result) + " recv=" + std::to_string(host.block.PTPRecvLength) +
                    (host.Data() == content.setupFile ? " exact" : " WRONG BYTES");
         },
         "0x1009 (0xffffc004) ", "0x0 recv=64 exact"},
        {"UploadSetupFile",
         [&](IDeviceConnection& c) { return Result(c.UploadSetupFile(upload.data(), 5)); },
         "0x100d (0xffffc004) a1a2a3a4a5", "0x0"},
        {"GetFTPTransferSettingFileInfo",
         [](IDeviceConnection& c) {
             ImageInfo info{};
             ImageInfo* pointer = &info;
             // FTP.DAT has seven characters and reports len=8, along with a size of 32.
             const uint32_t result = c.GetFTPTransferSettingFileInfo(&pointer);
             return Result(result) + " " + DescribeInfo(info);
         },
         "0x1008 (0xffffc005) ", "0x0 name=FTP.DAT len=8 format=0x3801 size=32"},
        {"DownloadFTPTransferSettingFile",
         [&](IDeviceConnection& c) {
             HostBlock host(40);
             // The block is 40 bytes and the file is 32 bytes, so the last 8 bytes come back as
             // zero. PTPRecvLength is 32.
             const uint32_t result = c.DownloadFTPTransferSettingFile(&host.block);
             Bytes expected = content.ftpSettingFile;
             expected.resize(40, 0);
             return Result(result) + " recv=" + std::to_string(host.block.PTPRecvLength) +
                    (host.Data() == expected ? " exact" : " WRONG BYTES");
         },
         "0x1009 (0xffffc005) ", "0x0 recv=32 exact"},
        {"UploadFTPTransferSettingFile",
         [&](IDeviceConnection& c) {
             // Only the first three of the five upload bytes are sent.
             return Result(c.UploadFTPTransferSettingFile(upload.data(), 3));
         },
         "0x100d (0xffffc005) a1a2a3", "0x0"},
        {"SetFTPSettingFilePassword",
         [&](IDeviceConnection& c) {
             // The password bytes go out as data with parameter 1.
             return Result(c.SetFTPSettingFilePassword(password.data(), 2));
         },
         "0x920f (0x1) 7077", "0x0"},
        {"GetDisplayStringList",
         [](IDeviceConnection& c) {
             uint8_t buffer[6];
             uint64_t length = 0;
             // Four bytes arrive, followed by two zeros in the six-byte buffer, and len is 4.
             const uint32_t result = c.GetDisplayStringList(3, sizeof buffer, buffer, &length);
             return Result(result) + " " + Hex(buffer, 6) + " len=" + std::to_string(length);
         },
         "0x9215 (0x3) ", "0x0 010203040000 len=4"},
        {"GetLensInfo",
         [](IDeviceConnection& c) {
             uint8_t buffer[2];
             uint64_t length = 0;
             // Two bytes exactly fill the buffer, and len is 2.
             const uint32_t result = c.GetLensInfo(2, sizeof buffer, buffer, &length);
             return Result(result) + " " + Hex(buffer, 2) + " len=" + std::to_string(length);
         },
         "0x9223 (0x2) ", "0x0 0506 len=2"},
        {"UploadData",
         [&](IDeviceConnection& c) { return Result(c.UploadData(9, upload.data(), 4)); },
         "0x921a (0x9) a1a2a3a4", "0x0"},
        {"ControlUploadData",
         [&](IDeviceConnection& c) { return Result(c.ControlUploadData(4, upload.data(), 1)); },
         "0x921b (0x4) a1", "0x0"},
        {"GetFTPSettingList",
         [](IDeviceConnection& c) {
             uint8_t buffer[3];
             uint64_t length = 0;
             // One byte arrives, followed by zeros to the end of the three-byte buffer, and len is
             // 1.
             const uint32_t result = c.GetFTPSettingList(sizeof buffer, buffer, &length);
             return Result(result) + " " + Hex(buffer, 3) + " len=" + std::to_string(length);
         },
         "0x921f () ", "0x0 070000 len=1"},
        {"SetFTPSettingList",
         [&](IDeviceConnection& c) { return Result(c.SetFTPSettingList(upload.data(), 2)); },
         "0x9220 () a1a2", "0x0"},
        {"GetOperationResultsSupported",
         [](IDeviceConnection& c) {
             Bytes buffer(16384, 0xEE);
             uint32_t length = 0;
             // The head 22000000 is a count of 0x22 = 34 codes of two bytes each, so the length is
             // 4 + 68 = 72. The byte at offset 72 is still 0xEE, so nothing is written past the
             // reported length.
             const uint32_t result = c.GetOperationResultsSupported(buffer.data(), &length);
             // uint32 count of the served codes, then the codes; the rest stays the host's.
             return Result(result) + " len=" + std::to_string(length) +
                    " head=" + Hex(buffer.data(), 6) + " after=" + Hex(buffer.data() + length, 1);
         },
         "0x922f () ", "0x0 len=72 head=220000000110 after=ee"},
        {"GetFTPJobList",
         [](IDeviceConnection& c) {
             uint8_t buffer[2];
             uint64_t length = 0;
             // The camera sees parameter 0, and two bytes come back.
             const uint32_t result = c.GetFTPJobList(sizeof buffer, buffer, &length);
             return Result(result) + " " + Hex(buffer, 2) + " len=" + std::to_string(length);
         },
         "0x9217 (0x0) ", "0x0 0809 len=2"},
        {"AddFTPJobList",
         [&](IDeviceConnection& c) { return Result(c.AddFTPJobList(upload.data(), 2)); },
         "0x9218 (0x1) a1a2", "0x0"},
        {"DeleteSuspendResumeFTPJobList",
         [&](IDeviceConnection& c) {
             // Control value 2 sends both values as parameters, while control value 3 sends only
             // the first. Both calls carry one data byte.
             const uint32_t deleted = c.DeleteSuspendResumeFTPJobList(
                 static_cast<MdFTPJobListControlType>(2), static_cast<MdFTPJobListDeleteType>(7),
                 upload.data(), 1);
             const uint32_t suspended = c.DeleteSuspendResumeFTPJobList(
                 static_cast<MdFTPJobListControlType>(3), static_cast<MdFTPJobListDeleteType>(7),
                 upload.data(), 1);
             return Result(deleted) + " " + Result(suspended);
         },
         "0x9218 (0x2,0x7) a1; 0x9218 (0x3) a1", "0x0 0x0"},
        {"ControlMonitoring",
         [&](IDeviceConnection& c) {
             uint32_t first = 99, second = 99;
             // Both outputs are preset to 99 and come back as 1 and 0.
             const uint32_t result = c.ControlMonitoring(1, upload.data(), 2, first, second);
             return Result(result) + " " + std::to_string(first) + " " + std::to_string(second);
         },
         "0x9230 (0x1) a1a2", "0x0 1 0"},
        {"GetPresetInfoList",
         [](IDeviceConnection& c) {
             uint8_t buffer[4];
             uint64_t length = 0;
             // Three bytes arrive, the fourth byte is zero, and len is 3.
             const uint32_t result = c.GetPresetInfoList(sizeof buffer, buffer, &length);
             return Result(result) + " " + Hex(buffer, 4) + " len=" + std::to_string(length);
         },
         "0x9231 () ", "0x0 0a0b0c00 len=3"},
        {"predLoss",
         [](IDeviceConnection& c) { return std::string(c.predLoss() ? "true" : "false"); },
         "nothing", "true"},
        {"trReset",
         [](IDeviceConnection& c) {
             // Neither trReset nor trKill reaches the camera.
             c.trReset();
             return std::string("done");
         },
         "nothing", "done"},
        {"trKill",
         [](IDeviceConnection& c) {
             c.trKill();
             return std::string("done");
         },
         "nothing", "done"},
        {"Terminate",
         [](IDeviceConnection& c) {
             // Of the two Terminate calls, the camera sees one operation, and both calls return 0.
             const int first = c.Terminate();
             const int second = c.Terminate();
             return std::to_string(first) + " " + std::to_string(second);
         },
         "0x1003 () ", "0 0"},
    };
    ASSERT_EQ(rows.size(), 52u);  // every operation; the destructor is reached by ReleaseConnection

    struct Observed {
        std::string cameraSaw;
        std::string hostGot;
    };
    std::vector<Observed> observed;
    // The operations are cleared before each row, so cameraSaw covers that row alone. Nothing is
    // compared until the session has ended, so every row runs even when an earlier one differs.
    const auto report = Session([&](IDeviceConnection& connection) {
        for (const Row& row : rows) {
            camera->clearOperations();
            const std::string got = row.call(connection);
            observed.push_back({Describe(camera->operations()), got});
        }
    });
    ASSERT_TRUE(report.connected);
    // Checked before the loop indexes observed by the rows' indices.
    ASSERT_EQ(observed.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].operation);
        EXPECT_EQ(observed[i].cameraSaw, rows[i].cameraSaw);
        EXPECT_EQ(observed[i].hostGot, rows[i].hostGot);
    }
    // The camera kept what was written.
    EXPECT_EQ(camera->property(0x5003), (Bytes{0x00, 0x80}));
    EXPECT_EQ(camera->contentsTransferMode(), 5u);
    // The setup file holds all five bytes from UploadSetupFile. The later three-byte upload went
    // out with a different parameter.
    EXPECT_EQ(camera->objectData(camsim::handle::SetupFile), upload);
    EXPECT_FALSE(deviceInfoSeen.empty());
}

}  // namespace
}  // namespace usb_adaptor_test
