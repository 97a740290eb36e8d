// Arbitrary description documents through every identity rule. Input: byte 0 splits the rest
// into the device description (first byte-0 * len / 256 bytes) and the imaging description;
// the documents are not NUL-terminated, as received.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ptp_ip/PTPIPdeviceinfo.h"
#include "ptp_ip/PtpIpDescription.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const size_t rest = size - 1;
    const size_t split = rest * data[0] / 256;
    // Copies on the heap, so reading a byte past either document is caught.
    std::vector<char> dd(data + 1, data + 1 + split);
    std::vector<char> imaging(data + 1 + split, data + size);
    const std::string_view ddText(dd.data(), dd.size());
    const std::string_view imagingText(imaging.data(), imaging.size());
    char name[256], model[256], uuid[37], pairing[30], tiny[1];
    uint8_t mac[6];
    ptpip::getfriendlyname(ddText, name, sizeof name);
    ptpip::getUUID(ddText, uuid, sizeof uuid);
    ptpip::getmodelname(imagingText, model, sizeof model);
    ptpip::getpairingnecessity(imagingText, pairing, sizeof pairing);
    ptpip::getpairingnecessity(imagingText, tiny, sizeof tiny);
    ptpip::getMACaddressfromdid(imagingText, ddText, mac, sizeof mac);
    ptpip::getsshsupport(imagingText);
    // The identity through the id memory block, and the block bytes themselves as a block.
    PTPIPdeviceinfo info;
    info.set(0x0100007F, name, 255, mac, 6, model, 255, uuid, uuid, 36, pairing, 29, 1);
    uint8_t* block = nullptr;
    uint32_t blockSize = 0;
    info.getidmemoryblock(&block, &blockSize);
    PTPIPdeviceinfo back;
    back.attach(block, blockSize);
    delete[] block;
    std::vector<uint8_t> raw(data + 1, data + size);
    PTPIPdeviceinfo fromRaw;
    fromRaw.attach(raw.data(), uint32_t(raw.size()));
    return 0;
}
