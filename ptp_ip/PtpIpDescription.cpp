/*
 * Pulls a camera's name, UUID, model, pairing text, SSH flag and MAC address out of the two
 * description texts by finding literal tags. Every reader goes through valueBetween or
 * std::string_view::find, so each search stays inside the received length even when the buffer
 * holds no NUL.
 */
#include "ptp_ip/PtpIpDescription.h"

#include <algorithm>
#include <cstring>

namespace ptpip {

namespace {

constexpr std::string_view kUdnOpen = "<UDN>uuid:";
constexpr std::string_view kUdnClose = "</UDN>";

// Any character that is not a hex digit counts as 0, so a malformed MAC gives zero nibbles rather
// than a failure.
uint8_t hexValue(char c) {
    if (c >= '0' && c <= '9')
        return uint8_t(c - '0');
    if (c >= 'a' && c <= 'f')
        return uint8_t(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return uint8_t(c - 'A' + 10);
    return 0;
}

}  // namespace

bool valueBetween(std::string_view text, std::string_view open, std::string_view close, char* out,
                  size_t outSize) {
    out[0] = '\0';
    size_t openAt = text.find(open);
    size_t closeAt = text.find(close);
    if (openAt == std::string_view::npos || closeAt == std::string_view::npos)
        return false;
    size_t start = openAt + open.size();
    // When the closing tag is found only before the opening one, the rest of the text is taken
    // instead of a negative length.
    size_t end = closeAt >= start ? closeAt : text.size();
    size_t n = std::min(end - start, outSize - 1);
    std::memcpy(out, text.data() + start, n);
    out[n] = '\0';
    return true;
}

bool getfriendlyname(std::string_view dd, char* out, size_t outSize) {
    out[0] = '\0';
    if (dd.find("<friendlyName>") == std::string_view::npos)
        return true;
    return valueBetween(dd, "<friendlyName>", "</friendlyName>", out, outSize);
}

bool getUUID(std::string_view dd, char* out, size_t outSize) {
    return valueBetween(dd, kUdnOpen, kUdnClose, out, outSize);
}

bool getmodelname(std::string_view imaging, char* out, size_t outSize) {
    return valueBetween(imaging, "<X_ModelName>", "</X_ModelName>", out, outSize);
}

void getpairingnecessity(std::string_view imaging, char* out, size_t outSize) {
    constexpr std::string_view kOpen = "<X_PTP_PairingNecessity>";
    if (imaging.find(kOpen) == std::string_view::npos) {
        constexpr std::string_view kDefault = "Unnecessary";
        // The default is cut at outSize - 1 like a tag value, so a 5-byte output holds "Unne".
        size_t n = std::min(kDefault.size(), outSize - 1);
        std::memcpy(out, kDefault.data(), n);
        out[n] = '\0';
        return;
    }
    if (!valueBetween(imaging, kOpen, "</X_PTP_PairingNecessity>", out, outSize))
        out[0] = '\0';
}

uint32_t getsshsupport(std::string_view imaging) {
    constexpr std::string_view kOpen = "<X_SSH_Support>";
    size_t openAt = imaging.find(kOpen);
    if (openAt == std::string_view::npos)
        return 0;
    if (imaging.find("</X_SSH_Support>") == std::string_view::npos)
        return 0;
    return imaging.find("Enable", openAt + kOpen.size()) != std::string_view::npos ? 1 : 0;
}

bool getMACaddressfromdid(std::string_view imaging, std::string_view dd, uint8_t* out,
                          size_t outSize) {
    constexpr size_t kMacBytes = 6;
    // The rule writes six bytes: a smaller output cannot take them.
    if (!out || outSize < kMacBytes)
        return false;
    if (imaging.find("<X_MacAddress>") != std::string_view::npos) {
        char value[64];
        if (!valueBetween(imaging, "<X_MacAddress>", "</X_MacAddress>", value, sizeof value))
            return false;
        if (std::strlen(value) != 17)
            return false;
        // Digits sit at positions 3i and 3i+1, so aa:bb:cc:dd:ee:ff gives the bytes aa to ff and
        // the separators are never read.
        for (size_t i = 0; i < kMacBytes; ++i)
            out[i] = uint8_t(hexValue(value[3 * i]) << 4 | hexValue(value[3 * i + 1]));
        return true;
    }
    char uuid[37] = {};
    if (!valueBetween(dd, kUdnOpen, kUdnClose, uuid, sizeof uuid))
        return false;
    // A 36-character UUID has its 12-digit last group starting at position 24, read here as six
    // pairs. A shorter UUID leaves NULs at those positions, which give zero bytes.
    for (size_t i = 0; i < kMacBytes; ++i)
        out[i] = uint8_t(hexValue(uuid[24 + 2 * i]) << 4 | hexValue(uuid[25 + 2 * i]));
    return true;
}

}  // namespace ptpip
