/*
 * Reads a camera's identity fields by searching its two description texts for fixed opening and
 * closing tags, and copies what lies between them into caller buffers as NUL-terminated text. Each
 * search finds the first occurrence anywhere in the text, so the opening and closing tags are
 * found independently of each other. The MAC comes from its own tag as six hex pairs, or else from
 * the tail of the UDN's UUID. extractCameraIdentity clears the outputs and then runs the readers
 * in a fixed order.
 */
#include "ptp_ip/camera_description.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::string_view kNameOpen = "<friendlyName>";
constexpr std::string_view kNameClose = "</friendlyName>";
constexpr std::string_view kUuidOpen = "<UDN>uuid:";
constexpr std::string_view kUuidClose = "</UDN>";
constexpr std::string_view kModelOpen = "<X_ModelName>";
constexpr std::string_view kModelClose = "</X_ModelName>";
constexpr std::string_view kMacOpen = "<X_MacAddress>";
constexpr std::string_view kMacClose = "</X_MacAddress>";
constexpr std::string_view kPairingOpen = "<X_PTP_PairingNecessity>";
constexpr std::string_view kPairingClose = "</X_PTP_PairingNecessity>";
constexpr std::string_view kSshOpen = "<X_SSH_Support>";
constexpr std::string_view kSshClose = "</X_SSH_Support>";
constexpr std::string_view kSshEnabled = "Enable";
constexpr std::string_view kNoPairing = "Unnecessary";
constexpr size_t kMacLength = 6;
constexpr size_t kMacTextLength = 17;
constexpr size_t kUuidRoom = 37;
constexpr size_t kUuidMacDigits = 24;

constexpr size_t npos = std::string_view::npos;

// Cuts VALUE to the room less one and always terminates it; only an empty output fails. A
// 40-character value in a 30-byte output keeps 29 characters.
bool copyValue(std::string_view value, std::span<char> out) {
    if (out.empty())
        return false;
    const size_t length = std::min(value.size(), out.size() - 1);
    std::copy_n(value.data(), length, out.data());
    out[length] = '\0';
    return true;
}

// The value after the first opening tag up to the first closing tag. A closing tag that stands
// before the opening one does not end the value: it then runs to the output's room or the text.
std::string_view valueBetween(std::string_view text, size_t openEnd, size_t closeAt) {
    // Example: in "</friendlyName><friendlyName>Cam" the closing tag lies before the value's
    // start, so the value is "Cam", up to the end.
    if (closeAt != npos && closeAt >= openEnd)
        return text.substr(openEnd, closeAt - openEnd);
    return text.substr(openEnd);
}

// Copies the value between two tags that must both occur.
bool copyTagged(std::string_view text, std::string_view open, std::string_view close,
                std::span<char> out) {
    const size_t openAt = text.find(open);
    const size_t closeAt = text.find(close);
    // Either tag missing fails before anything is written to OUT.
    if (openAt == npos || closeAt == npos)
        return false;
    return copyValue(valueBetween(text, openAt + open.size(), closeAt), out);
}

uint8_t hexValue(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<uint8_t>(c - 'A' + 10);
    // Any other character counts as 0, so a bad digit gives a wrong byte, not a failure.
    return 0;
}

uint8_t hexByte(std::string_view digits, size_t at) {
    // Positions past the end of DIGITS read as 0, so a short text gives zero bytes instead of a
    // read out of range.
    const auto digit = [&](size_t i) { return i < digits.size() ? hexValue(digits[i]) : 0; };
    // Example: digits "3f" give 0x3 << 4 | 0xf = 0x3f.
    return static_cast<uint8_t>(digit(at) << 4 | digit(at + 1));
}

}  // namespace

std::string_view descriptionText(std::span<const char> received) {
    return std::string_view(received.data(), strnlen(received.data(), received.size()));
}

bool getfriendlyname(std::string_view deviceDescription, std::span<char> name) {
    // With no opening tag the name is empty and the rule succeeds; an opening tag without its
    // closing tag fails.
    if (deviceDescription.find(kNameOpen) == npos)
        return copyValue({}, name);
    return copyTagged(deviceDescription, kNameOpen, kNameClose, name);
}

bool getUUID(std::string_view deviceDescription, std::span<char> uuid) {
    return copyTagged(deviceDescription, kUuidOpen, kUuidClose, uuid);
}

bool getmodelname(std::string_view imagingDescription, std::span<char> model) {
    return copyTagged(imagingDescription, kModelOpen, kModelClose, model);
}

bool getpairingnecessity(std::string_view imagingDescription, std::span<char> pairing) {
    const size_t openAt = imagingDescription.find(kPairingOpen);
    // With no tag at all, the output holds the word for no pairing needed. An opening tag without
    // its closing tag gives an empty value, which still succeeds.
    if (openAt == npos)
        return copyValue(kNoPairing, pairing);
    const size_t closeAt = imagingDescription.find(kPairingClose);
    if (closeAt == npos)
        return copyValue({}, pairing);
    return copyValue(valueBetween(imagingDescription, openAt + kPairingOpen.size(), closeAt),
                     pairing);
}

uint32_t getsshsupport(std::string_view imagingDescription) {
    const size_t openAt = imagingDescription.find(kSshOpen);
    if (openAt == npos || imagingDescription.find(kSshClose) == npos)
        return 0;
    // The enabled word is sought anywhere after the opening tag, not only inside the element; the
    // closing tag is only checked to exist.
    return imagingDescription.find(kSshEnabled, openAt + kSshOpen.size()) != npos ? 1 : 0;
}

bool getMACaddressfromdid(std::string_view imagingDescription, std::string_view deviceDescription,
                          std::span<uint8_t> mac) {
    // The rule writes six bytes, so it needs room for six.
    if (mac.size() < kMacLength)
        return false;
    const size_t openAt = imagingDescription.find(kMacOpen);
    if (openAt != npos) {
        const size_t closeAt = imagingDescription.find(kMacClose);
        const size_t valueAt = openAt + kMacOpen.size();
        // The value must be exactly 17 characters, six pairs with one separator between each; the
        // bytes are read at offsets 0, 3, 6, 9, 12 and 15.
        if (closeAt == npos || closeAt < valueAt || closeAt - valueAt != kMacTextLength) {
            return false;
        }
        const std::string_view value = imagingDescription.substr(valueAt, kMacTextLength);
        for (size_t i = 0; i < kMacLength; ++i)
            mac[i] = hexByte(value, 3 * i);
        return true;
    }
    // 37 bytes hold a 36-character UUID and its NUL; a longer UUID is cut there.
    std::array<char, kUuidRoom> uuid{};
    if (!getUUID(deviceDescription, uuid))
        return false;
    const std::string_view digits(uuid.data(), strnlen(uuid.data(), uuid.size()));
    for (size_t i = 0; i < kMacLength; ++i)
        mac[i] = hexByte(digits, kUuidMacDigits + 2 * i);
    return true;
}

void clearCameraIdentity(const CameraIdentityOutputs& out) {
    for (std::span<char> text : {out.name, out.model, out.uuid, out.pairing}) {
        std::fill(text.begin(), text.end(), '\0');
    }
    std::fill(out.mac.begin(), out.mac.end(), uint8_t{0});
    out.sshSupport = 0;
}

bool extractCameraIdentity(std::string_view deviceDescription, std::string_view imagingDescription,
                           const CameraIdentityOutputs& out) {
    // Cleared first, so after a failure the outputs hold only what the earlier rules of this call
    // wrote.
    clearCameraIdentity(out);
    if (!getfriendlyname(deviceDescription, out.name))
        return false;
    if (!getUUID(deviceDescription, out.uuid))
        return false;
    if (!getmodelname(imagingDescription, out.model))
        return false;
    if (!getMACaddressfromdid(imagingDescription, deviceDescription, out.mac))
        return false;
    if (!getpairingnecessity(imagingDescription, out.pairing))
        return false;
    // This rule cannot fail; it is 0 when the tags are absent.
    out.sshSupport = getsshsupport(imagingDescription);
    return true;
}
