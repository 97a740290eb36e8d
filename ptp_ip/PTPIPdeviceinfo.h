// A camera's identity as the IP adaptor keeps it between enumeration and Connect: address, the
// texts from its description documents, MAC address, description URL and SSH support, and the
// id memory block that carries them on the host's CameraObjectInfo.
//
// Block layout (little-endian): 0 total size = 604 + URL length; 4 IPv4 address (network order
// in memory); 8 name[256]; 264 model name[256]; 520 MAC[6]; 526 UUID[37]; 563 pairing text[30];
// 593 three zero bytes; 596 SSH support; 600 URL length; 604 URL bytes without NUL.
#pragma once

#include <cstdint>
#include <memory>

class PTPIPdeviceinfo {
  public:
    static constexpr uint32_t kBlockFixedSize = 604;

    PTPIPdeviceinfo() = default;
    PTPIPdeviceinfo(const PTPIPdeviceinfo&) = delete;
    PTPIPdeviceinfo& operator=(const PTPIPdeviceinfo&) = delete;

    void set(uint32_t address, const char* name, uint32_t nameLength, const uint8_t* mac,
             uint32_t macLength, const char* model, uint32_t modelLength, const char* url,
             const char* uuid, uint32_t uuidLength, const char* pairing, uint32_t pairingLength,
             uint32_t sshSupport);
    // A new zero-filled block (array new, released by its owner with delete[]) and its size.
    bool getidmemoryblock(uint8_t** block, uint32_t* size) const;
    // 1 when the block was taken; 0 when it is shorter than its layout, its size field differs
    // from `size`, or its URL length does not match that size (the object is then unchanged).
    int attach(const uint8_t* block, uint32_t size);

    uint32_t getipaddress() const { return address_; }
    // Dotted decimal with a NUL; its length, or 0 (nothing written) when it does not fit.
    uint32_t getipaddress(char* buffer, uint32_t size) const;
    const uint8_t* getMACaddress() const { return mac_; }
    const char* geturl() const { return url_ ? url_.get() : ""; }
    const char* getname() const { return name_; }
    const char* getdescription() const { return model_; }
    const char* getuuid() const { return uuid_; }
    const char* getnecessity() const { return pairing_; }
    uint32_t getsshsupport() const { return ssh_; }

  private:
    uint32_t address_ = 0;
    char name_[256] = {};
    char model_[256] = {};
    uint8_t mac_[6] = {};
    std::unique_ptr<char[]> url_;
    char uuid_[37] = {};
    char pairing_[30] = {};
    uint32_t ssh_ = 0;
};
