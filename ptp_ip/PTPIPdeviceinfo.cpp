#include "ptp_ip/PTPIPdeviceinfo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

template <size_t N>
void copyText(std::array<char, N>& field, const char* text, size_t length) {
    field.fill('\0');
    if (text != nullptr)
        std::memcpy(field.data(), text, std::min(length, N - 1));
}

uint32_t readU32(const uint8_t* block, uint32_t offset) {
    uint32_t value;
    std::memcpy(&value, block + offset, sizeof value);
    return value;
}

void writeU32(uint8_t* block, uint32_t offset, uint32_t value) {
    std::memcpy(block + offset, &value, sizeof value);
}

template <size_t N>
void writeField(uint8_t* block, uint32_t offset, const std::array<char, N>& field) {
    std::memcpy(block + offset, field.data(), N);
}

}  // namespace

void PTPIPdeviceinfo::set(uint32_t ip, const char* name, uint32_t nameLength, const uint8_t* mac,
                          uint32_t macLength, const char* model, uint32_t modelLength,
                          const char* url, const char* uuid, uint32_t uuidLength,
                          const char* pairing, uint32_t pairingLength, uint32_t sshSupport) {
    ip_ = ip;
    copyText(name_, name, nameLength);
    copyText(model_, model, modelLength);
    mac_.fill(0);
    if (mac != nullptr)
        std::memcpy(mac_.data(), mac, std::min<size_t>(macLength, kMacSize));
    url_ = url != nullptr ? url : "";
    copyText(uuid_, uuid, uuidLength);
    copyText(pairing_, pairing, pairingLength);
    sshSupport_ = sshSupport;
}

bool PTPIPdeviceinfo::getidmemoryblock(uint8_t** block, uint32_t* size) const {
    if (block == nullptr || size == nullptr)
        return false;
    if (url_.size() > std::numeric_limits<uint32_t>::max() - kUrlOffset)
        return false;
    const uint32_t total = kUrlOffset + static_cast<uint32_t>(url_.size());
    uint8_t* bytes = new uint8_t[total]();
    writeU32(bytes, kSizeOffset, total);
    writeU32(bytes, kAddressOffset, ip_);
    writeField(bytes, kNameOffset, name_);
    writeField(bytes, kModelOffset, model_);
    std::memcpy(bytes + kMacOffset, mac_.data(), kMacSize);
    writeField(bytes, kUuidOffset, uuid_);
    writeField(bytes, kPairingOffset, pairing_);
    writeU32(bytes, kSshOffset, sshSupport_);
    writeU32(bytes, kUrlLengthOffset, static_cast<uint32_t>(url_.size()));
    std::memcpy(bytes + kUrlOffset, url_.data(), url_.size());
    *block = bytes;
    *size = total;
    return true;
}

int PTPIPdeviceinfo::attach(const uint8_t* block, uint32_t size) {
    if (block == nullptr || size < kUrlOffset || readU32(block, kSizeOffset) != size)
        return 0;
    const uint32_t urlLength = readU32(block, kUrlLengthOffset);
    if (urlLength > size - kUrlOffset)
        return 0;
    const auto text = [&](uint32_t offset) {
        return reinterpret_cast<const char*>(block + offset);
    };
    ip_ = readU32(block, kAddressOffset);
    copyText(name_, text(kNameOffset), kNameSize - 1);
    copyText(model_, text(kModelOffset), kModelSize - 1);
    std::memcpy(mac_.data(), block + kMacOffset, kMacSize);
    copyText(uuid_, text(kUuidOffset), kUuidSize - 1);
    copyText(pairing_, text(kPairingOffset), kPairingSize - 1);
    sshSupport_ = readU32(block, kSshOffset);
    // The URL ends at an embedded NUL, as the text it was made from did.
    url_.assign(text(kUrlOffset), strnlen(text(kUrlOffset), urlLength));
    return 1;
}

uint32_t PTPIPdeviceinfo::getipaddress(char* buffer, uint32_t size) const {
    const auto* b = reinterpret_cast<const uint8_t*>(&ip_);
    char dotted[16];
    const int length = std::snprintf(dotted, sizeof dotted, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    if (buffer == nullptr || size <= static_cast<uint32_t>(length))
        return 0;
    std::memcpy(buffer, dotted, static_cast<size_t>(length) + 1);
    return static_cast<uint32_t>(length);
}
