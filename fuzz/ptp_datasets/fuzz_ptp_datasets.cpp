// Feeds arbitrary bytes to every PTP data-set parser, as a camera could send them: ObjectInfo,
// DeviceInfo and the image-and-info bundle. The first byte picks the parser, so one corpus
// reaches all three.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "adaptor_common/PtpDataSets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t* body = data + 1;
    const size_t bodySize = size - 1;
    switch (data[0] % 3) {
        case 0:
            if (auto info = ptp_datasets::ParseObjectInfo(body, bodySize)) {
                qalo_mandek::ImageInfo out{};
                ptp_datasets::FillImageInfo(*info, out);
                if (out.FileNameLength > bodySize) {
                    __builtin_trap();
                }
            }
            break;
        case 1:
            ptp_datasets::ParseDeviceInfo(body, bodySize, 0x9216);
            break;
        default:
            if (auto bundle = ptp_datasets::ParseImageAndInfo(body, bodySize)) {
                // The image the connection would copy lies inside the bytes.
                if (uint64_t{bundle->imageOffset} + bundle->imageSize > bodySize) {
                    __builtin_trap();
                }
                volatile uint8_t sink = 0;
                if (bundle->imageSize > 0) {
                    sink = body[bundle->imageOffset + bundle->imageSize - 1];
                }
                (void)sink;
            }
            break;
    }
    return 0;
}
