// The camera's data sets as the USB connection reads them: DeviceInfo's operation list, the
// ObjectInfo fields and name, and the image-and-info bundle, from arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ptp_usb/PtpDataSets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that a read past the received bytes is caught.
    std::vector<uint8_t> bytes(data, data + size);
    const uint8_t* p = bytes.data();
    ptp_data_sets::FindOperation(p, size, 0x9216);
    if (auto fields = ptp_data_sets::ParseObjectInfo(p, size)) {
        qalo_mandek::ImageInfo info{};
        ptp_data_sets::FillImageInfo(*fields, info);
        if (fields->unitsPresent > fields->nameUnits) {
            abort();
        }
    }
    if (auto bundle = ptp_data_sets::ParseBundle(p, size)) {
        if (bundle->image + bundle->imageSize > p + size) {
            abort();
        }
        volatile uint8_t sink = 0;
        for (uint32_t i = 0; i < bundle->imageSize; i += 4096) {
            sink = sink + bundle->image[i];
        }
        if (auto fields = ptp_data_sets::ParseObjectInfo(bundle->objectInfo,
                                                         bundle->objectInfoSize)) {
            qalo_mandek::ImageInfo info{};
            ptp_data_sets::FillImageInfo(*fields, info);
        }
    }
    return 0;
}
