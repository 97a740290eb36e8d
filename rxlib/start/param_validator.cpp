/*
 * Validates a start parameter field by field and stops at the first failure. Each failure emits
 * exactly one "Invalid argument: ..." warning through refuse. validateParam checks, in order:
 * connect type, bind address, multicast group and address, unicast source address, the three
 * ports, secret key, IV (only when a secret key is present) and auth key. Key checks take two
 * paths: with a length code (C records) only presence is checked, and without one (Java) the byte
 * count is checked.
 */
#include "rxlib/start/param_validator.h"

#include "rxlib/logging/logger.h"

namespace tamor {

namespace {

constexpr std::string_view kPrefix = "Invalid argument: ";

// Always returns false so callers can return its result directly.
bool refuse(Logger* logger, const std::string& text) {
    if (logger != nullptr) {
        logger->w([&] { return std::string(kPrefix) + text; });
    }
    return false;
}

// Writes "null" into the message when the address is absent.
std::string textOf(const std::optional<std::string>& text) {
    return text ? *text : "null";
}

// One part of a dotted address: an optional sign and at least one digit, 0 to 255.
bool isAddressPart(std::string_view part) {
    std::size_t i = 0;
    bool negative = false;
    // A sign is accepted only so that "-0" passes. Any negative non-zero value is refused at the
    // end.
    if (!part.empty() && (part[0] == '+' || part[0] == '-')) {
        negative = part[0] == '-';
        i = 1;
    }
    // Rejects an empty part or a bare sign, so "1..2.3" fails.
    if (i == part.size()) {
        return false;
    }
    int32_t value = 0;
    for (; i < part.size(); ++i) {
        if (part[i] < '0' || part[i] > '9') {
            return false;
        }
        value = value * 10 + (part[i] - '0');
        // Checking after every digit stops early and keeps value from overflowing on long digit
        // runs; "007" passes as 7.
        if (value > 255) {
            return false;
        }
    }
    return !negative || value == 0;
}

}  // namespace

bool ParamValidator::validateParam(const StartParam& p, Logger* logger) {
    const int32_t type = p.connectType;
    if (type != StartParam::UNICAST && type != StartParam::MULTICAST && type != StartParam::USB) {
        return refuse(logger, "connectType is invalid. (connectType=" + std::to_string(type) + ")");
    }
    if (p.bindAddress && !validateIpAddressV4(*p.bindAddress)) {
        return refuse(logger, "bind address is invalid. (address=" + *p.bindAddress + ")");
    }
    if (type == StartParam::MULTICAST) {
        if (p.group < 1 || p.group > 5) {
            return refuse(logger, "group is invalid. (group=" + std::to_string(p.group) + ")");
        }
        if (p.address && !validateIpAddressV4(*p.address)) {
            return refuse(logger,
                          "multicast group address is invalid. (address=" + *p.address + ")");
        }
    }
    // Unicast needs a source address, while multicast may leave it to the default.
    if (type == StartParam::UNICAST && (!p.address || !validateIpAddressV4(*p.address))) {
        return refuse(logger, "source address is invalid. (address=" + textOf(p.address) + ")");
    }
    const TamorStartOption& o = p.option;
    if (!validatePort(o.videoPort, "video", logger) ||
        !validatePort(o.audioPort, "audio", logger) || !validatePort(o.metaPort, "meta", logger)) {
        return false;
    }
    if (!validateSecretKey(o.secretKeyLen, o.secretKey, logger)) {
        return false;
    }
    // An IV is required and checked only when a secret key was given.
    if (o.secretKey && !validateIV(o.iv, logger)) {
        return false;
    }
    return validateAuthKey(o.authKeyLen, o.authKey, logger);
}

bool ParamValidator::validatePort(int32_t port, std::string_view name, Logger* logger) {
    // The mask test accepts exactly 0xC000 to 0xFFFF (49152 to 65535). Negative values fail it
    // because the cast sets the high bits. -1 is accepted for audio and meta only.
    if (port == 0 || (static_cast<uint32_t>(port) & 0xFFFFC000U) == 0xC000U ||
        (port == -1 && name != "video")) {
        return true;
    }
    std::string reason;
    // The reason is added only for 1 to 65535 ranges below 49152; negatives and values above 65535
    // get none. For example, 8080 gives "video port is invalid. can't use user port. (port=8080)".
    if (port >= 1 && port <= 1023) {
        reason = " can't use system port.";
    } else if (port >= 1024 && port <= 49151) {
        reason = " can't use user port.";
    }
    return refuse(logger, std::string(name) + " port is invalid." + reason +
                              " (port=" + std::to_string(port) + ")");
}

bool ParamValidator::validateSecretKeyLen(int32_t code, Logger* logger) {
    // The unsigned cast turns negative codes into huge values, so only 0, 1 and 2 pass.
    if (static_cast<uint32_t>(code) < 3) {
        return true;
    }
    return refuse(logger, "secretKeyLen is invalid. (secretKeyLen=" + std::to_string(code) + ")");
}

bool ParamValidator::validateSecretKey(std::optional<int32_t> code, const Bytes& key,
                                       Logger* logger) {
    if (code) {
        if (!validateSecretKeyLen(*code, logger)) {
            return false;
        }
        // With a code, the key's size is not checked, since the conversion copied exactly the
        // coded length.
        if (*code == 0 || key) {
            return true;
        }
        // Code 1 means 128 bits; code 2 is the only other value that reaches this line.
        const std::string label = *code == 1 ? "128bit" : "256bit";
        return refuse(logger, label + " is specified at secretKeyLen, but secretKey is null.");
    }
    // Without a code, an absent key is fine and a present one must be 16 or 32 bytes.
    if (!key || key->size() == 16 || key->size() == 32) {
        return true;
    }
    return refuse(logger,
                  "secretKey length is invalid. (length=" + std::to_string(key->size()) + ")");
}

bool ParamValidator::validateIV(const Bytes& iv, Logger* logger) {
    if (!iv) {
        if (logger != nullptr) {
            // This path does not go through refuse, so its text carries the prefix itself.
            logger->w("Invalid argument: secretKey is specified, but iv is null");
        }
        return false;
    }
    if (iv->size() == TamorStartOption::IV_SIZE) {
        return true;
    }
    return refuse(logger, "iv length is invalid. (length=" + std::to_string(iv->size()) + ")");
}

bool ParamValidator::validateAuthKeyLen(int32_t code, Logger* logger) {
    // Only 0 (none) and 1 (32 bytes) pass.
    if (static_cast<uint32_t>(code) < 2) {
        return true;
    }
    return refuse(logger, "authKeyLen is invalid. (authKeyLen=" + std::to_string(code) + ")");
}

bool ParamValidator::validateAuthKey(std::optional<int32_t> code, const Bytes& key,
                                     Logger* logger) {
    if (code) {
        if (!validateAuthKeyLen(*code, logger)) {
            return false;
        }
        if (*code == 0 || key) {
            return true;
        }
        return refuse(logger, "256bit is specified at authKeyLen, but authKey is null.");
    }
    // Without a code, only a 32-byte key or no key passes.
    if (!key || key->size() == 32) {
        return true;
    }
    return refuse(logger,
                  "authKey length is invalid. (length=" + std::to_string(key->size()) + ")");
}

// Splits on dots and checks each part as it goes. "1.2.3" ends with three parts and fails.
// "1.2.3.4.5" and "1.2.3.4." fail on their fifth part. An empty text is a single empty part and
// fails.
bool ParamValidator::validateIpAddressV4(std::string_view text) {
    int32_t parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (++parts > 4 || !isAddressPart(part)) {
            return false;
        }
        if (dot == std::string_view::npos) {
            return parts == 4;
        }
        start = dot + 1;
    }
}

}  // namespace tamor
