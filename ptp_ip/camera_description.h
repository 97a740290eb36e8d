// The rules that read a camera's identity out of its two description documents. The texts
// are searched for literal tags, as the cameras' peers do, never parsed as XML.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// The description answer as text: the received bytes up to the first NUL.
std::string_view descriptionText(std::span<const char> received);

// Each reader fills its output with a NUL-terminated value (cut to the output's size less one)
// and returns false when the rule fails. An output without room for the NUL fails.
bool getfriendlyname(std::string_view deviceDescription, std::span<char> name);
bool getUUID(std::string_view deviceDescription, std::span<char> uuid);
bool getmodelname(std::string_view imagingDescription, std::span<char> model);
bool getpairingnecessity(std::string_view imagingDescription, std::span<char> pairing);
// 1 when the imaging description offers SSH, else 0.
uint32_t getsshsupport(std::string_view imagingDescription);
// Six bytes from X_MacAddress, else from the last twelve digits of the UDN's UUID. The output
// must hold at least six bytes.
bool getMACaddressfromdid(std::string_view imagingDescription, std::string_view deviceDescription,
                          std::span<uint8_t> mac);

// Where the identity goes; the adaptor gives 256, 6, 256, 37 and 30 bytes.
struct CameraIdentityOutputs {
    std::span<char> name;
    std::span<uint8_t> mac;
    std::span<char> model;
    std::span<char> uuid;
    std::span<char> pairing;
    uint32_t& sshSupport;
};

// Zeroes the five outputs and the flag.
void clearCameraIdentity(const CameraIdentityOutputs& out);

// Zeroes the outputs, then applies the rules in order (name, UUID, model, MAC, pairing, SSH).
// False at the first rule that fails.
bool extractCameraIdentity(std::string_view deviceDescription, std::string_view imagingDescription,
                           const CameraIdentityOutputs& out);
