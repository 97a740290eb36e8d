// The IP adaptor demo: in a network namespace of its own, a simulated network camera (SSDP
// answers, description documents, PTP/IP on port 15740) holds one capture; the demo acts as the
// camera-control host, finds the camera through libOv_PTP_IP.so, connects, downloads the capture
// piece by piece with progress, checks every byte and prints what it got.
//
//   tamor_ip_demo [--bytes N] [--adaptor PATH]
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "demo/ip/own_network_namespace.h"
#include "testpeers/adaptor_host/AdaptorHost.h"
#include "testpeers/camera_model/camera_model.h"
#include "testpeers/camera_network/simulated_network_camera.h"
#include "testpeers/ptpip_camera/ptpip_camera.h"

namespace {

using namespace qalo_mandek;
using Clock = std::chrono::steady_clock;

// Handle under which the simulated camera stores its generated capture; passed to
// addGeneratedObject.
constexpr uint32_t kCapturedImage = 0xFFFFC001;
// Each GetPartialImage call asks for at most this many bytes, so a 256 MiB capture takes 64 calls.
constexpr uint32_t kPiece = 4 * 1024 * 1024;

// Defaults are a 256 MiB capture and the adaptor path fixed at build time.
struct Options {
    uint64_t bytes = 256ull * 1024 * 1024;
    std::string adaptor = TAMOR_IP_ADAPTOR_PATH;
};

// Every option needs a value after it; an unknown word or an option at the end without a value
// fails. strtoull reads only the leading digits, so "--bytes 12k" gives 12 and "--bytes x" gives
// 0.
bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--bytes" && i + 1 < argc)
            o.bytes = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--adaptor" && i + 1 < argc)
            o.adaptor = argv[++i];
        else
            return false;
    }
    // Sizes must fit uint32_t, because download sends offsets and sizes as 32-bit values; zero is
    // refused too.
    return o.bytes > 0 && o.bytes <= UINT32_MAX;
}

// strnlen stops at size, so a field that fills its array without a terminating zero still gives at
// most size characters.
std::string field(const char* text, size_t size) {
    return std::string(text, strnlen(text, size));
}

// Reads bytes 4 to 7 of the camera's ID as a dotted address; an ID shorter than 8 bytes gives "?".
std::string addressOf(const CameraObjectInfo& c) {
    if (c.IdMemory == nullptr || c.IdSize < 8)
        return "?";
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", c.IdMemory[4], c.IdMemory[5], c.IdMemory[6],
                  c.IdMemory[7]);
    return text;
}

// Downloads the capture in pieces into `image`; false with the code of the failed piece.
bool download(IDeviceConnection& camera, std::vector<uint8_t>& image, uint32_t& failure) {
    const auto start = Clock::now();
    // -1 matches no tenth, so a line is printed after the first piece.
    int shownTenth = -1;
    for (uint64_t offset = 0; offset < image.size(); offset += kPiece) {
        ImageDataBlock block{};
        block.Offset = uint32_t(offset);
        block.Size = uint32_t(std::min<uint64_t>(kPiece, image.size() - offset));
        block.Data = image.data() + offset;
        // The piece is written straight into image at this offset; the first nonzero code stops
        // the download and is left in failure.
        failure = camera.GetPartialImage(&block);
        if (failure != 0)
            return false;
        // Progress in whole tenths of the total, printed only when the tenth changes: for 256 MiB
        // the first 4 MiB piece gives 40/256 = 0 and prints 0%, the seventh (28 MiB) gives 280/256
        // = 1 and prints 10%.
        const int tenth = int((offset + block.Size) * 10 / image.size());
        if (tenth != shownTenth) {
            shownTenth = tenth;
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            std::printf("  %3d%%  %10" PRIu64 " bytes  %7.1f MiB/s\n", tenth * 10,
                        offset + block.Size,
                        s > 0 ? double(offset + block.Size) / (1 << 20) / s : 0.0);
            std::fflush(stdout);
        }
    }
    return true;
}

int run(const Options& o) {
    // The camera.
    tamor::camsim::CameraModel model;
    // Listens on the fixed PTP/IP port, which the private namespace keeps away from any real
    // interface.
    tamor::ptpipsim::PtpIpCamera ptpip(model, 15740);
    // The capture holds o.bytes generated bytes, the same values generatedByte returns for the
    // check after the download.
    ptpip.addGeneratedObject(kCapturedImage, o.bytes, "DSC00001.JPG");
    if (!ptpip.start()) {
        std::fprintf(stderr, "the simulated camera cannot listen on 127.0.0.1:15740\n");
        return 1;
    }
    camera_network::CameraIdentity identity;
    identity.address = "127.0.0.1";
    identity.friendlyName = "Demo Camera";
    // Like ptpip, a local that lives until run returns, so the simulated camera stays up for the
    // whole session.
    camera_network::SimulatedNetworkCamera network(identity);

    // The host.
    std::string error;
    auto adaptor = adaptor_host::AdaptorLibrary::Load(o.adaptor, &error);
    if (!adaptor) {
        std::fprintf(stderr, "cannot load %s: %s\n", o.adaptor.c_str(), error.c_str());
        return 1;
    }
    char name[64] = {};
    // Init is called before the other adaptor calls, and Release ends them at the close of run.
    adaptor->Init();
    adaptor->GetAdaptorName(name, sizeof name);
    std::printf("adaptor %s loaded from %s\n", name, o.adaptor.c_str());

    std::printf("searching for cameras (1 s)...\n");
    CameraObjectInfo* list = nullptr;
    // A count of zero or less ends the run; a negative value is printed as the adaptor's code.
    const int32_t count = adaptor->EnumCameraObjects(&list, 1, 0);
    if (count <= 0) {
        std::fprintf(stderr, "no camera found (%d)\n", count);
        return 1;
    }
    for (int32_t i = 0; i < count; ++i)
        std::printf("  [%d] \"%s\" model %s at %s, UUID %s, SSH %s\n", i,
                    field(list[i].Name, 256).c_str(), field(list[i].Model, 256).c_str(),
                    addressOf(list[i]).c_str(), field(list[i].Uuid, 37).c_str(),
                    list[i].SshSupport ? "offered" : "not offered");

    // coreHost, core and info are locals handed to Connect by address, so they outlive the
    // connection, which is released before run returns.
    adaptor_host::CoreHost coreHost;
    MdCoreInfo core{};
    core.CoreHost = &coreHost;
    static const uint8_t kGuid[16] = {0xD0, 0xE1, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                      0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    ConnectionInfo info{};
    info.ApplicationGuid = kGuid;
    // Connect takes the address of a pointer to info and leaves Result and ConnectionStatus there.
    ConnectionInfo* infoPointer = &info;
    // Only the first camera found is used.
    IDeviceConnection* camera = adaptor->Connect(&list[0], &core, &infoPointer, 0);
    if (camera == nullptr) {
        std::fprintf(stderr, "Connect failed, Result 0x%X\n", unsigned(info.Result));
        // The enumeration list is still released when the connection fails.
        adaptor->ReleaseEnum(list, uint32_t(count));
        return 1;
    }
    uint32_t proxyVersion = 0;
    camera->RefProxyVersion(proxyVersion);
    std::printf("connected: status %u, protocol version %u, vendor code version %u\n",
                unsigned(info.ConnectionStatus), proxyVersion, camera->RefVenderCodeVersion());

    ImageInfo imageInfo{};
    ImageInfo* imageInfoPointer = &imageInfo;
    int rc = 1;
    // On a failure here rc stays 1, but the connection, list and adaptor are still released below.
    uint32_t code = camera->GetImageInfo(&imageInfoPointer);
    if (code != 0) {
        std::fprintf(stderr, "GetImageInfo failed: 0x%X\n", unsigned(code));
    } else {
        std::printf("capture \"%s\", format 0x%04X, %u bytes; downloading:\n", imageInfo.FileName,
                    unsigned(imageInfo.ObjectFormat), unsigned(imageInfo.CompressedSize));
        // The buffer is sized from the size the camera reports, not from --bytes.
        std::vector<uint8_t> image(imageInfo.CompressedSize);
        const auto start = Clock::now();
        if (!download(*camera, image, code)) {
            std::fprintf(stderr, "download failed: 0x%X\n", unsigned(code));
        } else {
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            uint64_t wrong = 0;
            // Compares every byte with the generator the simulated camera was filled from; rc
            // becomes 0 only when none differ.
            for (uint64_t i = 0; i < image.size(); ++i)
                wrong += image[i] != tamor::ptpipsim::generatedByte(i);
            std::printf(
                "got %zu bytes in %.2f s (%.1f MiB/s); first bytes %02X %02X %02X %02X; "
                "%" PRIu64 " bytes differ from what the camera holds\n",
                image.size(), seconds, double(image.size()) / (1 << 20) / seconds, image[0],
                image[1], image[2], image[3], wrong);
            rc = wrong == 0 ? 0 : 1;
        }
    }
    // Released in reverse order of acquisition: connection, then enumeration list, then the
    // adaptor.
    adaptor->ReleaseConnection(&camera);
    adaptor->ReleaseEnum(list, uint32_t(count));
    adaptor->Release();
    std::printf("released\n");
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    // Wrong arguments exit with 2, as does a namespace that cannot be made; run itself gives 0 or
    // 1.
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--bytes N (at most 4294967295)] [--adaptor PATH]\n",
                     argv[0]);
        return 2;
    }
    std::string why;
    // Entered before run, so the simulated camera and the search only see the private loopback.
    if (!enterOwnNetworkNamespace(&why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 2;
    }
    return run(options);
}
