// Start parameters: validation warnings, key conversion from the C record, defaults.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rxlib/data/result_code.h"
#include "rxlib/data/tamor_error.h"
#include "rxlib/logging/logging.h"
#include "rxlib/start/default_parameter.h"
#include "rxlib/start/param_validator.h"
#include "rxlib/start/start_param.h"
#include "rxlib/start/tamor_start_option.h"
#include "tests/utils/capture_printer.h"

namespace tamor {
namespace {

using Bytes = std::vector<uint8_t>;

// Fixture whose log output goes to a capture printer, so tests can compare the exact warning and
// debug text that the validator and the defaults code write.
class StartParamTest : public ::testing::Test {
  protected:
    // Debug level is needed because applied defaults are logged at [D]; at a higher level the
    // DefaultsTable lines would not be written.
    StartParamTest() : logging_(printer_) { logging_.setLogLevel(kLogDebug); }

    // The warnings and debug lines written while checking param.
    std::pair<bool, std::vector<std::string>> validate(const StartParam& param) {
        Logger& logger = logging_.getLogger("VI");
        // The count of lines already captured is kept, so only what this validateParam call writes
        // is returned.
        const std::size_t before = printer_->lines().size();
        const bool valid = ParamValidator::validateParam(param, &logger);
        auto lines = printer_->lines();
        return {valid, std::vector<std::string>(lines.begin() + before, lines.end())};
    }

    // printer_ is declared before logging_, so it already exists when logging_ is built from it;
    // members initialise in declaration order.
    std::shared_ptr<test::CapturePrinter> printer_ = std::make_shared<test::CapturePrinter>();
    Logging logging_;
};

// Base record for the validation cases: a unicast start with a source address and all else
// default, which the first case expects to be valid.
StartParam unicast(const std::string& source = "192.168.0.10") {
    StartParam p;
    p.connectType = StartParam::UNICAST;
    p.address = source;
    return p;
}

// One row of the validation table: a label for SCOPED_TRACE, the record to check, and the expected
// warning line.
struct ValidationCase {
    const char* name;
    StartParam param;
    // The whole warning line, or empty when valid.
    std::string warning;
};

std::vector<ValidationCase> validationCases() {
    // Every expected warning shares this prefix: level W, logger VI, then the invalid-argument
    // text.
    const std::string w = "[W]:[VI] Invalid argument: ";
    std::vector<ValidationCase> cases;
    // Each case starts from unicast() and applies its edit. An empty warning means the record must
    // validate and write nothing; otherwise the prefix is added to the warning.
    auto add = [&](const char* name, auto edit, std::string warning) {
        StartParam p = unicast();
        edit(p);
        cases.push_back({name, p, warning.empty() ? "" : w + warning});
    };
    add(
        "unicast defaults", [](StartParam&) {}, "");
    // connectType 0 and 4 are refused, while 1, 2 and 3 pass elsewhere in this table.
    add(
        "connect type 0", [](StartParam& p) { p.connectType = 0; },
        "connectType is invalid. (connectType=0)");
    add(
        "connect type 4", [](StartParam& p) { p.connectType = 4; },
        "connectType is invalid. (connectType=4)");
    // An octet of 256 makes the bind address invalid.
    add(
        "bind address 256", [](StartParam& p) { p.bindAddress = "192.168.0.256"; },
        "bind address is invalid. (address=192.168.0.256)");
    // Groups 0 and 6 are refused; groups 1 and 5 pass in the rows below.
    add(
        "multicast group 0",
        [](StartParam& p) {
            p.connectType = 2;
            p.group = 0;
        },
        "group is invalid. (group=0)");
    add(
        "multicast group 6",
        [](StartParam& p) {
            p.connectType = 2;
            p.group = 6;
        },
        "group is invalid. (group=6)");
    add(
        "multicast group address 1.2.3",
        [](StartParam& p) {
            p.connectType = 2;
            p.group = 1;
            p.address = "1.2.3";
        },
        "multicast group address is invalid. (address=1.2.3)");
    // A multicast record validates without a group address; applyDefaultParameter supplies one
    // later, as DefaultsTable shows.
    add(
        "multicast without group address",
        [](StartParam& p) {
            p.connectType = 2;
            p.group = 5;
            p.address.reset();
        },
        "");
    // For unicast the address is the source and must be present; an absent one is printed as null.
    add(
        "unicast without source", [](StartParam& p) { p.address.reset(); },
        "source address is invalid. (address=null)");
    // Five parts, an empty part and a negative part are refused, while a leading plus and a
    // leading zero are accepted.
    add(
        "unicast source 1.2.3.4.5", [](StartParam& p) { p.address = "1.2.3.4.5"; },
        "source address is invalid. (address=1.2.3.4.5)");
    add(
        "unicast source 1..2.3", [](StartParam& p) { p.address = "1..2.3"; },
        "source address is invalid. (address=1..2.3)");
    add(
        "unicast source 1.-2.3.4", [](StartParam& p) { p.address = "1.-2.3.4"; },
        "source address is invalid. (address=1.-2.3.4)");
    add(
        "unicast source +1.2.3.4", [](StartParam& p) { p.address = "+1.2.3.4"; }, "");
    add(
        "unicast source 010.0.0.1", [](StartParam& p) { p.address = "010.0.0.1"; }, "");
    // With connectType 3 the address is not checked, so even "x" passes.
    add(
        "usb ignores address",
        [](StartParam& p) {
            p.connectType = 3;
            p.address = "x";
        },
        "");
    // -1 is accepted for audio and meta but refused for video.
    add(
        "video port -1", [](StartParam& p) { p.option.videoPort = -1; },
        "video port is invalid. (port=-1)");
    add(
        "audio port -1", [](StartParam& p) { p.option.audioPort = -1; }, "");
    add(
        "meta port -1", [](StartParam& p) { p.option.metaPort = -1; }, "");
    // Port boundaries in these rows: 80 is refused as a system port, 1024 and 49151 as user ports,
    // 49152 and 65535 pass, and 65536 and -2 are plainly invalid.
    add(
        "audio port 80", [](StartParam& p) { p.option.audioPort = 80; },
        "audio port is invalid. can't use system port. (port=80)");
    add(
        "meta port 1024", [](StartParam& p) { p.option.metaPort = 1024; },
        "meta port is invalid. can't use user port. (port=1024)");
    add(
        "video port 49151", [](StartParam& p) { p.option.videoPort = 49151; },
        "video port is invalid. can't use user port. (port=49151)");
    add(
        "video port 49152", [](StartParam& p) { p.option.videoPort = 49152; }, "");
    add(
        "video port 65535", [](StartParam& p) { p.option.videoPort = 65535; }, "");
    add(
        "video port 65536", [](StartParam& p) { p.option.videoPort = 65536; },
        "video port is invalid. (port=65536)");
    add(
        "audio port -2", [](StartParam& p) { p.option.audioPort = -2; },
        "audio port is invalid. (port=-2)");
    // In these rows secretKeyLen 1 means a 128-bit key and 2 a 256-bit key. 3 and -1 are refused,
    // and a code given without a key is refused.
    add(
        "secretKeyLen 3", [](StartParam& p) { p.option.secretKeyLen = 3; },
        "secretKeyLen is invalid. (secretKeyLen=3)");
    add(
        "secretKeyLen -1", [](StartParam& p) { p.option.secretKeyLen = -1; },
        "secretKeyLen is invalid. (secretKeyLen=-1)");
    add(
        "code 1 without key", [](StartParam& p) { p.option.secretKeyLen = 1; },
        "128bit is specified at secretKeyLen, but secretKey is null.");
    add(
        "code 2 without key", [](StartParam& p) { p.option.secretKeyLen = 2; },
        "256bit is specified at secretKeyLen, but secretKey is null.");
    // A 24-byte key is refused even without a code, while 16 and 32 bytes pass the length check. A
    // key also needs an iv, and 8 bytes pass while 7 fail.
    add(
        "24-byte key without code", [](StartParam& p) { p.option.secretKey = Bytes(24); },
        "secretKey length is invalid. (length=24)");
    add(
        "key without iv", [](StartParam& p) { p.option.secretKey = Bytes(16); },
        "secretKey is specified, but iv is null");
    add(
        "iv of 7 bytes",
        [](StartParam& p) {
            p.option.secretKey = Bytes(32);
            p.option.iv = Bytes(7);
        },
        "iv length is invalid. (length=7)");
    add(
        "key and iv",
        [](StartParam& p) {
            p.option.secretKey = Bytes(16);
            p.option.iv = Bytes(8);
        },
        "");
    // An iv without any key raises no warning.
    add(
        "iv without key", [](StartParam& p) { p.option.iv = Bytes(3); }, "");
    // For authKeyLen only code 1 (a 256-bit key) appears valid. A 16-byte auth key is refused and
    // a 32-byte one passes.
    add(
        "authKeyLen 2", [](StartParam& p) { p.option.authKeyLen = 2; },
        "authKeyLen is invalid. (authKeyLen=2)");
    add(
        "auth code 1 without key", [](StartParam& p) { p.option.authKeyLen = 1; },
        "256bit is specified at authKeyLen, but authKey is null.");
    add(
        "16-byte auth key without code", [](StartParam& p) { p.option.authKey = Bytes(16); },
        "authKey length is invalid. (length=16)");
    add(
        "32-byte auth key", [](StartParam& p) { p.option.authKey = Bytes(32); }, "");
    return cases;
}

// Each case must write exactly its one warning line, or nothing when valid; the returned flag must
// match whether a warning was expected.
TEST_F(StartParamTest, ValidationTable) {
    for (const ValidationCase& c : validationCases()) {
        SCOPED_TRACE(c.name);
        const auto [valid, lines] = validate(c.param);
        EXPECT_EQ(valid, c.warning.empty());
        if (c.warning.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{c.warning});
        }
    }
}

// With no logger nothing is written, yet port 80 still makes validation fail.
TEST_F(StartParamTest, NoLoggerStillRefuses) {
    StartParam p = unicast();
    p.option.videoPort = 80;
    EXPECT_FALSE(ParamValidator::validateParam(p, nullptr));
}

// With no key pointer, from stores the code as 0. With a pointer, it stores the code as given but
// copies bytes only for a known code: secret code 1 copies 16 bytes, code 2 copies 32, and auth
// code 1 copies 32.
TEST(TamorStartOptionFrom, KeyLengthCodes) {
    const Bytes key(32, 0xAB);
    const Bytes iv{1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* name;
        int32_t secretCode;
        bool secretGiven;
        int32_t authCode;
        bool authGiven;
        std::optional<std::size_t> secretBytes;  // key copied, with this length
        std::optional<std::size_t> authBytes;
        int32_t storedSecretCode;
        int32_t storedAuthCode;
    };
    const Case cases[] = {
        {"no keys, codes ignored", 2, false, 1, false, std::nullopt, std::nullopt, 0, 0},
        {"128-bit key", 1, true, 0, false, 16, std::nullopt, 1, 0},
        {"256-bit key and auth key", 2, true, 1, true, 32, 32, 2, 1},
        {"unknown secret code keeps no key", 3, true, 0, false, std::nullopt, std::nullopt, 3, 0},
        {"unknown auth code keeps no key", 0, false, 2, true, std::nullopt, std::nullopt, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::TamorStartOption raw{55101,
                               -1,
                               0,
                               7,
                               c.secretGiven ? key.data() : nullptr,
                               c.secretCode,
                               iv.data(),
                               c.authGiven ? key.data() : nullptr,
                               c.authCode};
        // One 32-byte array serves as both keys, so the 16-byte copy in the 128-bit case shows the
        // key is cut to the length its code implies.
        const TamorStartOption o = TamorStartOption::from(&raw);
        EXPECT_EQ(o.videoPort, 55101);
        EXPECT_EQ(o.audioPort, -1);
        EXPECT_EQ(o.downTimeLimit, 7);
        EXPECT_EQ(o.secretKeyLen, c.storedSecretCode);
        EXPECT_EQ(o.authKeyLen, c.storedAuthCode);
        EXPECT_EQ(o.secretKey.has_value(), c.secretBytes.has_value());
        if (c.secretBytes) {
            EXPECT_EQ(*o.secretKey, Bytes(key.begin(), key.begin() + *c.secretBytes));
        }
        EXPECT_EQ(o.authKey.has_value(), c.authBytes.has_value());
        EXPECT_EQ(o.iv, iv);
    }
}

// A key pointer with code 0 is not dropped silently: from throws TamorError with kInvalidArgument,
// and the message names which key was given.
TEST(TamorStartOptionFrom, KeyWithCodeZeroIsRefused) {
    const Bytes key(32, 1);
    struct Case {
        ::TamorStartOption raw;
        const char* message;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, key.data(), 0, nullptr, nullptr, 0},
         "Invalid argument: secretKey is specified, but secretKeyLen is 0."},
        {{0, 0, 0, 0, nullptr, 0, nullptr, key.data(), 0},
         "Invalid argument: authKey is specified, but authKeyLen is 0."},
    };
    for (const Case& c : cases) {
        // Reaching ADD_FAILURE means from returned instead of throwing.
        try {
            TamorStartOption::from(&c.raw);
            ADD_FAILURE() << "no failure for " << c.message;
        } catch (const TamorError& e) {
            EXPECT_EQ(e.code(), ResultCode::kInvalidArgument);
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

// A null C record gives ports of 0 and no keys, iv or codes.
TEST(TamorStartOptionFrom, NullIsAllZero) {
    const TamorStartOption o = TamorStartOption::from(nullptr);
    EXPECT_EQ(o.videoPort, 0);
    EXPECT_EQ(o.metaPort, 0);
    EXPECT_FALSE(o.secretKey || o.iv || o.authKey || o.secretKeyLen || o.authKeyLen);
}

// Code 3 passes through from, with no key copied (see KeyLengthCodes), so refusing it is left to
// validateParam, which reports the stored code.
TEST_F(StartParamTest, CodeThreeFromCIsRefusedByValidation) {
    const Bytes key(32, 1);
    ::TamorStartOption raw{0, 0, 0, 0, key.data(), 3, nullptr, nullptr, 0};
    StartParam p = unicast();
    p.option = TamorStartOption::from(&raw);
    const auto [valid, lines] = validate(p);
    EXPECT_FALSE(valid);
    EXPECT_EQ(lines, std::vector<std::string>{
                         "[W]:[VI] Invalid argument: secretKeyLen is invalid. (secretKeyLen=3)"});
}

// A row of DefaultsTable: the start fields and given ports, the ports and address expected
// afterwards, the debug lines expected, and whether the same record object must come back.
struct DefaultsCase {
    const char* name;
    int32_t connectType;
    int32_t group;
    std::optional<std::string> address;
    DefaultParameter::Port given;
    DefaultParameter::Port expected;
    std::optional<std::string> expectedAddress;
    std::vector<std::string> debugLines;
    bool sameRecord;
};

// Worked from the rows: unicast gets 55001/55003/55005, and group 3 gets 55031/55033/55035 (group
// 5 gives 55051 and 55055), so video is 55001 plus ten per group, with audio and meta 2 and 4
// above it. The default group address has last octet 5 × group (group 1 → .5, group 3 → .15). Only
// ports of 0 are replaced here; -1 and set ports stay. connectType 3 without an address comes out
// with all ports 0.
TEST_F(StartParamTest, DefaultsTable) {
    const std::string d = "[D]:[VI] ";
    const std::vector<DefaultsCase> cases = {
        {"unicast, all default",
         1,
         0,
         "10.0.0.2",
         {0, 0, 0},
         {55001, 55003, 55005},
         "10.0.0.2",
         {d + "Default video port is applied. => 55001",
          d + "Default audio port is applied. => 55003",
          d + "Default meta port is applied. => 55005"},
         false},
        {"unicast, audio off",
         1,
         0,
         "10.0.0.2",
         {0, -1, 0},
         {55001, -1, 55005},
         "10.0.0.2",
         {d + "Default video port is applied. => 55001",
          d + "Default meta port is applied. => 55005"},
         false},
        {"unicast, all set",
         1,
         0,
         "10.0.0.2",
         {50000, 50002, -1},
         {50000, 50002, -1},
         "10.0.0.2",
         {},
         true},
        {"multicast group 3",
         2,
         3,
         std::nullopt,
         {0, 0, 0},
         {55031, 55033, 55035},
         "239.0.0.15",
         {d + "Default video port is applied. => 55031",
          d + "Default audio port is applied. => 55033",
          d + "Default meta port is applied. => 55035",
          d + "Default group address is applied. => 239.0.0.15"},
         false},
        {"multicast group 5, address given",
         2,
         5,
         "239.1.1.1",
         {0, 50000, 0},
         {55051, 50000, 55055},
         "239.1.1.1",
         {d + "Default video port is applied. => 55051",
          d + "Default meta port is applied. => 55055"},
         false},
        {"multicast group 1, ports set",
         2,
         1,
         std::nullopt,
         {50000, 50002, 50004},
         {50000, 50002, 50004},
         "239.0.0.5",
         {d + "Default group address is applied. => 239.0.0.5"},
         false},
        {"usb without address",
         3,
         0,
         std::nullopt,
         {-1, 50000, -1},
         {0, 0, 0},
         std::nullopt,
         {},
         false},
        {"usb with address and ports",
         3,
         0,
         "x",
         {50000, 50002, 50004},
         {50000, 50002, 50004},
         "x",
         {},
         true},
    };
    // All cases share this logger, so only lines written after the remembered count belong to the
    // current case.
    Logger& logger = logging_.getLogger("VI");
    for (const DefaultsCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = std::make_shared<StartParam>();
        p->connectType = c.connectType;
        p->group = c.group;
        // These fields are set so the checks below can show that a new record still carries bind
        // address, down-time limit, key and iv over.
        p->bindAddress = "127.0.0.1";
        p->address = c.address;
        p->option.videoPort = c.given.video;
        p->option.audioPort = c.given.audio;
        p->option.metaPort = c.given.meta;
        p->option.downTimeLimit = 9;
        p->option.secretKey = Bytes(16, 3);
        p->option.iv = Bytes(8, 4);
        p->option.secretKeyLen = 1;
        const std::size_t before = printer_->lines().size();
        const StartParamRef out = DefaultParameter::applyDefaultParameter(p, &logger);
        const auto lines = printer_->lines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + before, lines.end()), c.debugLines);
        // The same record comes back only in the rows where nothing needed a default: unicast with
        // all ports set, and connectType 3 with an address.
        EXPECT_EQ(out == p, c.sameRecord);
        EXPECT_EQ(out->option.videoPort, c.expected.video);
        EXPECT_EQ(out->option.audioPort, c.expected.audio);
        EXPECT_EQ(out->option.metaPort, c.expected.meta);
        EXPECT_EQ(out->address, c.expectedAddress);
        EXPECT_EQ(out->bindAddress, "127.0.0.1");
        EXPECT_EQ(out->option.downTimeLimit, 9);
        EXPECT_EQ(out->option.secretKey, Bytes(16, 3));
        EXPECT_EQ(out->option.iv, Bytes(8, 4));
        // A new record keeps the key bytes but drops secretKeyLen.
        if (!c.sameRecord) {
            EXPECT_FALSE(out->option.secretKeyLen.has_value());
        }
    }
}

// analyserParam carries connection fields and keys over. The secret key's data pointer is the
// record's own, so p has to stay alive while a is used; an absent auth key gives a null pointer.
TEST(StartParamAnalyser, KeysReachTheAnalyserParam) {
    StartParam p = unicast();
    p.option.videoPort = 50000;
    p.option.secretKey = Bytes(16, 7);
    p.option.iv = Bytes(8, 1);
    const AnalyserStartParam a = p.analyserParam();
    EXPECT_EQ(a.connectType, 1);
    EXPECT_EQ(a.address, "192.168.0.10");
    EXPECT_EQ(a.videoPort, 50000);
    EXPECT_EQ(a.secretKey.size(), 16u);
    EXPECT_EQ(a.secretKey.data(), p.option.secretKey->data());
    EXPECT_EQ(a.iv.size(), 8u);
    EXPECT_EQ(a.authKey.data(), nullptr);
}

}  // namespace
}  // namespace tamor
