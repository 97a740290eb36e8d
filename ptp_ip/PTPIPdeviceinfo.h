// A network camera's identity and its serialised form, the id memory block that the adaptor
// hangs on the host's camera record and reads back at connect time.
#pragma once

#include <array>
#include <cstdint>
#include <string>

class PTPIPdeviceinfo {
  public:
    // Block layout: size, address, name, model, MAC, UUID, pairing text, 3 zero bytes, SSH flag,
    // URL length, then the URL bytes without NUL. Integers in the machine's byte order.
    static constexpr uint32_t kSizeOffset = 0;
    static constexpr uint32_t kAddressOffset = 4;
    static constexpr uint32_t kNameOffset = 8;
    static constexpr uint32_t kModelOffset = 264;
    static constexpr uint32_t kMacOffset = 520;
    static constexpr uint32_t kUuidOffset = 526;
    static constexpr uint32_t kPairingOffset = 563;
    static constexpr uint32_t kSshOffset = 596;
    static constexpr uint32_t kUrlLengthOffset = 600;
    static constexpr uint32_t kUrlOffset = 604;

    static constexpr size_t kNameSize = 256;
    static constexpr size_t kModelSize = 256;
    static constexpr size_t kMacSize = 6;
    static constexpr size_t kUuidSize = 37;
    static constexpr size_t kPairingSize = 30;

    // Copies at most 255 bytes of name and model, 36 of the UUID, 29 of the pairing text (each
    // then NUL-terminated) and 6 of the MAC address; a null text counts as empty.
    void set(uint32_t ip, const char* name, uint32_t nameLength, const uint8_t* mac,
             uint32_t macLength, const char* model, uint32_t modelLength, const char* url,
             const char* uuid, uint32_t uuidLength, const char* pairing, uint32_t pairingLength,
             uint32_t sshSupport);

    // A new block allocated with array new (the camera record's owner frees it with array
    // delete) and its size. False only when an output is null or the URL does not fit.
    bool getidmemoryblock(uint8_t** block, uint32_t* size) const;
    // Fills the object from a block. 0, object unchanged, when the block is null, shorter than
    // its layout, `size` differs from its size field, or its URL length overruns it; else 1.
    int attach(const uint8_t* block, uint32_t size);

    // Network byte order in memory, as in a socket address.
    uint32_t getipaddress() const { return ip_; }
    // Dotted decimal with a NUL; its length, or 0 (nothing written) when it does not fit.
    uint32_t getipaddress(char* buffer, uint32_t size) const;
    const uint8_t* getMACaddress() const { return mac_.data(); }
    const char* geturl() const { return url_.c_str(); }
    const char* getname() const { return name_.data(); }
    const char* getdescription() const { return model_.data(); }
    const char* getuuid() const { return uuid_.data(); }
    const char* getnecessity() const { return pairing_.data(); }
    uint32_t getsshsupport() const { return sshSupport_; }

  private:
    uint32_t ip_ = 0;
    std::array<char, kNameSize> name_{};
    std::array<char, kModelSize> model_{};
    std::array<uint8_t, kMacSize> mac_{};
    std::string url_;
    std::array<char, kUuidSize> uuid_{};
    std::array<char, kPairingSize> pairing_{};
    uint32_t sshSupport_ = 0;
};
