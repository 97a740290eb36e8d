/*
 * Packs a camera's identity into the flat id memory block, unpacks it again and formats the
 * camera's address. set fills the fields from fetched texts, getidmemoryblock writes them at the
 * fixed offsets the header lays out, and attach checks a block's two size fields before reading it
 * back. Texts are always stored NUL-terminated within their arrays.
 */
#include "ptp_ip/PTPIPdeviceinfo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// room is the field size less one: at most room bytes are copied and the NUL goes at index n. For
// example, a 300-byte name with room 255 keeps 255 bytes plus the NUL in name_[256].
void copyText(char* field, size_t room, const char* text, uint32_t length) {
    size_t n = text ? std::min<size_t>(length, room) : 0;
    std::memcpy(field, text, n);
    field[n] = '\0';
}

void putU32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}
uint32_t getU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

std::unique_ptr<char[]> copyUrl(const char* bytes, size_t length) {
    std::unique_ptr<char[]> url(new char[length + 1]);
    std::memcpy(url.get(), bytes, length);
    url[length] = '\0';
    return url;
}

}  // namespace

void PTPIPdeviceinfo::set(uint32_t address, const char* name, uint32_t nameLength,
                          const uint8_t* mac, uint32_t macLength, const char* model,
                          uint32_t modelLength, const char* url, const char* uuid,
                          uint32_t uuidLength, const char* pairing, uint32_t pairingLength,
                          uint32_t sshSupport) {
    address_ = address;
    copyText(name_, 255, name, nameLength);
    copyText(model_, 255, model, modelLength);
    copyText(uuid_, 36, uuid, uuidLength);
    copyText(pairing_, 29, pairing, pairingLength);
    std::memset(mac_, 0, sizeof mac_);
    if (mac)
        std::memcpy(mac_, mac, std::min<size_t>(macLength, sizeof mac_));
    url_ = url ? copyUrl(url, std::strlen(url)) : nullptr;
    ssh_ = sshSupport;
}

bool PTPIPdeviceinfo::getidmemoryblock(uint8_t** block, uint32_t* size) const {
    const char* url = geturl();
    const uint32_t urlLength = uint32_t(std::strlen(url));
    const uint32_t total = kBlockFixedSize + urlLength;
    // The trailing () zero-fills the array, so the three padding bytes at 593 and the unused text
    // bytes are zero. A 30-byte URL gives a total of 634.
    uint8_t* b = new uint8_t[total]();
    putU32(b, total);
    putU32(b + 4, address_);
    std::memcpy(b + 8, name_, 256);
    std::memcpy(b + 264, model_, 256);
    std::memcpy(b + 520, mac_, 6);
    std::memcpy(b + 526, uuid_, 37);
    std::memcpy(b + 563, pairing_, 30);
    putU32(b + 596, ssh_);
    putU32(b + 600, urlLength);
    std::memcpy(b + 604, url, urlLength);
    *block = b;
    *size = total;
    return true;
}

int PTPIPdeviceinfo::attach(const uint8_t* block, uint32_t size) {
    // A block shorter than its layout, or whose URL length disagrees with its size, is damaged.
    if (!block || size < kBlockFixedSize || getU32(block) != size)
        return 0;
    const uint32_t urlLength = getU32(block + 600);
    // Together with the size-field check, this makes urlLength plus 604 equal the real size, so
    // reading the URL cannot run past the block.
    if (urlLength != size - kBlockFixedSize)
        return 0;
    address_ = getU32(block + 4);
    copyText(name_, 255, reinterpret_cast<const char*>(block + 8), 255);
    copyText(model_, 255, reinterpret_cast<const char*>(block + 264), 255);
    std::memcpy(mac_, block + 520, 6);
    copyText(uuid_, 36, reinterpret_cast<const char*>(block + 526), 36);
    copyText(pairing_, 29, reinterpret_cast<const char*>(block + 563), 29);
    ssh_ = getU32(block + 596);
    const char* url = reinterpret_cast<const char*>(block + 604);
    // strnlen stops at an embedded NUL, so the copy is never longer than urlLength.
    url_ = copyUrl(url, strnlen(url, urlLength));
    return 1;
}

uint32_t PTPIPdeviceinfo::getipaddress(char* buffer, uint32_t size) const {
    uint8_t b[4];
    std::memcpy(b, &address_, 4);
    char text[16];
    int n = std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    if (!buffer || size <= uint32_t(n))
        return 0;
    std::memcpy(buffer, text, size_t(n) + 1);
    return uint32_t(n);
}
