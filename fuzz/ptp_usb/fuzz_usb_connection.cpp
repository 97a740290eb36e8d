// Arbitrary data sets from a camera, as the USB connection takes them into its own and the host's
// buffers: DeviceInfo (examined and kept during Connect), the vendor code version and extended
// device information of the connection sequence, ObjectInfo (into the host's ImageInfo), the
// image-and-info bundle (into the host's resized block) and the operation results (copied into
// the host's buffer). The simulated camera frames every answer soundly; the input is only what
// the data phases carry, so the fuzzer spends its time in the connection, not in the framing
// (fuzz_ptp_usb_transaction has that). Every outcome must be a result code, with nothing read or
// written outside the buffers given.
//
// Input: byte 0 picks the host's block size for the bundle, the open mode and the protocol
//   version asked for; bytes 1-4 the vendor code version (uint32 LE); then up to five records
//   [length: uint16 LE][bytes]: DeviceInfo, ObjectInfo, bundle, extended device information,
//   operation results. A record that is missing answers with no data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "adaptor_common/ICoreHost.h"
#include "adaptor_common/MdRecords.h"
#include "ptp_usb/DeviceConnectionPTP.h"
#include "ptp_usb/PTPCameraBrowser.h"
#include "ptp_usb/UsbPause.h"
#include "testpeers/fake_libusb/fake_usb_control.h"

namespace {

namespace fakeusb = tamor::fakeusb;
namespace camsim = tamor::camsim;
namespace op = camsim::op;
using namespace qalo_mandek;

constexpr char kSerial[] = "FUZZ";
constexpr char kModel[] = "QX-F";
constexpr uint32_t kDeviceInfoRoom = 2048;
constexpr uint32_t kOperationResultsRoom = 16384;

class NoHost final : public ICoreHost {
  public:
    IDeviceConnection* GetConnection() override { return nullptr; }
    void SetConnection(IDeviceConnection*) override {}
};

// Reads every byte, so that a length beyond the buffer shows under the sanitizer.
uint8_t touch(const uint8_t* data, std::size_t size) {
    uint8_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        sum = static_cast<uint8_t>(sum + data[i]);
    }
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) {
        return 0;
    }
    SetUsbPauseForTest([](uint32_t) {});
    const uint8_t mode = data[0];
    uint32_t vendorCodeVersion;
    std::memcpy(&vendorCodeVersion, data + 1, 4);
    std::vector<std::vector<uint8_t>> records(5);
    std::size_t at = 5;
    for (auto& record : records) {
        if (at + 2 > size) {
            break;
        }
        const std::size_t length =
            std::min<std::size_t>(data[at] | data[at + 1] << 8, size - at - 2);
        record.assign(data + at + 2, data + at + 2 + length);
        at += 2 + length;
    }

    fakeusb::resetBus();
    camsim::CameraIdentity identity;
    identity.serialNumber = kSerial;
    identity.model = kModel;
    auto camera = std::make_shared<camsim::CameraModel>(identity);
    camera->setDeviceInfo(records[0]);
    camera->setResponseParams(op::GetVendorCodeVersion, {vendorCodeVersion});
    camera->setRawAnswer(op::GetObjectInfo, records[1]);
    camera->setRawAnswer(op::GetObject, records[2]);
    camera->setRawAnswer(op::GetExtDeviceInfo, records[3]);
    camera->setRawAnswer(op::GetOperationResultsSupported, records[4]);
    fakeusb::UsbIdentity usb;
    usb.vendorId = kCameraMakerVendorId;
    usb.productId = 1;
    fakeusb::plugCamera(camera, usb);

    CameraObjectInfo record{};
    std::memcpy(record.Model, kModel, sizeof kModel);
    uint8_t id[sizeof kSerial];
    std::memcpy(id, kSerial, sizeof kSerial);
    record.IdSize = sizeof kSerial;
    record.IdMemory = id;
    static const uint8_t kVersions[] = {0, 100, 200, 255};
    record.ProtocolVersion = kVersions[(mode >> 1) & 3];
    NoHost host;
    MdCoreInfo core{&host, 0, {}};

    auto connection = std::make_unique<DeviceConnectionPTP>();
    if (connection->Connect(&record, &core, mode & 1) == 0) {
        uint8_t* kept = nullptr;
        int32_t keptLength = 0;
        if (connection->RefDeviceInfo(&kept, &keptLength) == 0) {
            if (keptLength <= 0 || keptLength > static_cast<int32_t>(kDeviceInfoRoom)) {
                abort();
            }
            touch(kept, static_cast<std::size_t>(keptLength));
        }

        ImageInfo info{};
        ImageInfo* infoPointer = &info;
        connection->GetImageInfo(&infoPointer);
        connection->GetSetupFileInfo(&infoPointer);
        connection->GetLiveViewImageSize();

        static const uint32_t kBlockSizes[] = {0, 1, 12, 64, 200, 1024, 4096, 70000};
        auto* block = new ImageDataBlock{0, kBlockSizes[(mode >> 3) & 7], nullptr, 0, {}};
        block->Data = static_cast<uint8_t*>(std::calloc(1, block->Size > 0 ? block->Size : 1));
        if (connection->GetImageAndInfo(block, &infoPointer) == 0 && block->Size > 0) {
            touch(block->Data, block->Size);  // the image the host is told it holds
        }
        connection->ReleaseImageMemoryBlock(block);

        std::vector<uint8_t> results(kOperationResultsRoom);
        uint32_t resultsLength = 0;
        if (connection->GetOperationResultsSupported(results.data(), &resultsLength) == 0 &&
            resultsLength > kOperationResultsRoom) {
            abort();
        }
        uint32_t proxyVersion = 0;
        connection->RefProxyVersion(proxyVersion);
    }
    connection->Terminate();
    connection.reset();
    const fakeusb::Counters c = fakeusb::counters();
    if (c.openHandles != 0 || c.transfersAllocated != 0 || c.contexts != 0) {
        abort();
    }
    // The camera goes with the input: nothing allocated for it outlives the run, so the
    // fuzzer's leak check has nothing to look into.
    fakeusb::resetBus();
    camera.reset();
    return 0;
}
