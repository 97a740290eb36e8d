/*
 * Tests the scanning that turns a device description and an imaging description into a camera's
 * identity, and the smaller readers it is built from. A parameterised table starts each case from
 * the full identity that kDevice and kImaging yield. The with() helper edits only the fields a
 * case changes, so each row states just what its altered input should alter. Separate tests cover
 * the MAC reader's minimum output size, tag readers given too small an output, and how received
 * bytes become text.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "ptp_ip/camera_description.h"

namespace {

const std::string kUuid = "00000000-0000-0000-0000-001a2b3c4d5e";
const std::string kDevice =
    "<root><device><friendlyName>Cam A</friendlyName><UDN>uuid:" + kUuid + "</UDN></device></root>";
const std::string kImaging =
    "<X_ModelName>QX-1</X_ModelName><X_MacAddress>10:2a:3B:4c:5D:6e</X_MacAddress>"
    "<X_PTP_PairingNecessity>Necessary</X_PTP_PairingNecessity>"
    "<X_SSH_Support>Enable</X_SSH_Support>";

// Replaces the first occurrence only; every `from` used must be present, since find returning npos
// makes replace throw.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

// One table row: the two documents fed in, whether extraction should succeed, and the identity
// expected when it does. The defaults are what the unaltered kDevice and kImaging give.
struct DescriptionCase {
    const char* what;
    std::string device;
    std::string imaging;
    bool ok;
    std::string name = "Cam A";
    std::string uuid = kUuid;
    std::string model = "QX-1";
    std::array<uint8_t, 6> mac = {0x10, 0x2A, 0x3B, 0x4C, 0x5D, 0x6E};
    std::string pairing = "Necessary";
    uint32_t ssh = 1;
};

// ssh starts at 7, a value no case expects, so a success that never wrote it would show.
struct Identity {
    std::array<char, 256> name{};
    std::array<uint8_t, 6> mac{};
    std::array<char, 256> model{};
    std::array<char, 37> uuid{};
    std::array<char, 30> pairing{};
    uint32_t ssh = 7;
    CameraIdentityOutputs outputs() { return {name, mac, model, uuid, pairing, ssh}; }
};

class DescriptionRules : public testing::TestWithParam<DescriptionCase> {};

TEST_P(DescriptionRules, ExtractTheIdentity) {
    const DescriptionCase& c = GetParam();
    Identity id;
    // ASSERT ends a case whose outcome differs, so fields are compared only after a success that
    // was expected.
    ASSERT_EQ(extractCameraIdentity(c.device, c.imaging, id.outputs()), c.ok) << c.what;
    if (!c.ok)
        return;
    EXPECT_EQ(std::string(id.name.data()), c.name) << c.what;
    EXPECT_EQ(std::string(id.uuid.data()), c.uuid) << c.what;
    EXPECT_EQ(std::string(id.model.data()), c.model) << c.what;
    EXPECT_EQ(id.mac, c.mac) << c.what;
    EXPECT_EQ(std::string(id.pairing.data()), c.pairing) << c.what;
    EXPECT_EQ(id.ssh, c.ssh) << c.what;
}

// Takes the row by value, applies the edit to that copy and returns it, so a braced row can
// override defaults inline.
DescriptionCase with(DescriptionCase c, void (*change)(DescriptionCase&)) {
    change(c);
    return c;
}

// The fallback MAC: the last twelve hex digits of kUuid, 001a2b3c4d5e, read as six bytes.
const std::array<uint8_t, 6> kUuidMac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
// The imaging text with its MAC element removed, which forces the fallback to the UUID.
const std::string kNoMac = replaced(kImaging, "<X_MacAddress>10:2a:3B:4c:5D:6e</X_MacAddress>", "");

// Two rows show how bytes come from each two-character pair with the separators skipped. In
// "zz#2ax3By4cz5D_6g", zz gives 0x00 and 6g gives 0x60. The row where Enable appears in a later
// element keeps the default ssh of 1, so an Enable anywhere after the SSH opening tag counts. An
// Enable only before that tag gives 0.
INSTANTIATE_TEST_SUITE_P(
    Table, DescriptionRules,
    testing::Values(
        DescriptionCase{"both documents complete", kDevice, kImaging, true},
        with({"no friendlyName: empty name",
              replaced(kDevice, "<friendlyName>Cam A</friendlyName>", ""), kImaging, true},
             [](DescriptionCase& c) { c.name = ""; }),
        DescriptionCase{"friendlyName without its closing tag",
                        replaced(kDevice, "</friendlyName>", ""), kImaging, false},
        with({"closing tag before the opening one: the rest of the text",
              "</friendlyName><friendlyName>Cam B<UDN>uuid:" + kUuid + "</UDN>", kImaging, true},
             [](DescriptionCase& c) { c.name = "Cam B<UDN>uuid:" + kUuid + "</UDN>"; }),
        DescriptionCase{"no UDN", replaced(kDevice, "<UDN>", "<UDX>"), kImaging, false},
        DescriptionCase{"UDN without uuid: prefix", replaced(kDevice, "uuid:", ""), kImaging,
                        false},
        DescriptionCase{"UDN without its closing tag", replaced(kDevice, "</UDN>", ""), kImaging,
                        false},
        DescriptionCase{"no X_ModelName", kDevice, replaced(kImaging, "<X_ModelName>", ""), false},
        DescriptionCase{"X_ModelName without its closing tag", kDevice,
                        replaced(kImaging, "</X_ModelName>", ""), false},
        with({"MAC with dashes", kDevice,
              replaced(kImaging, "10:2a:3B:4c:5D:6e", "10-2a-3B-4c-5D-6e"), true},
             [](DescriptionCase&) {}),
        with({"MAC separators unchecked, non-hex digits are 0", kDevice,
              replaced(kImaging, "10:2a:3B:4c:5D:6e", "zz#2ax3By4cz5D_6g"), true},
             [](DescriptionCase& c) { c.mac = {0x00, 0x2A, 0x3B, 0x4C, 0x5D, 0x60}; }),
        DescriptionCase{"MAC of 16 characters, UDN present", kDevice,
                        replaced(kImaging, "10:2a:3B:4c:5D:6e", "10:2a:3B:4c:5D:6"), false},
        DescriptionCase{"MAC of 18 characters, UDN present", kDevice,
                        replaced(kImaging, "10:2a:3B:4c:5D:6e", "10:2a:3B:4c:5D:6e:"), false},
        DescriptionCase{"X_MacAddress without its closing tag", kDevice,
                        replaced(kImaging, "</X_MacAddress>", ""), false},
        with({"no X_MacAddress: from the UUID", kDevice, kNoMac, true},
             [](DescriptionCase& c) { c.mac = kUuidMac; }),
        with({"no X_MacAddress, short UUID: missing digits are 0",
              replaced(kDevice, kUuid, "00000000-0000-0000-0000-001a2b"), kNoMac, true},
             [](DescriptionCase& c) {
                 // The UUID ends after 001a2b, so only three bytes come from it, 00 1A 2B, and the
                 // remaining three stay 0.
                 c.uuid = "00000000-0000-0000-0000-001a2b";
                 c.mac = {0x00, 0x1A, 0x2B, 0x00, 0x00, 0x00};
             }),
        with({"no pairing element: Unnecessary", kDevice,
              replaced(kImaging, "<X_PTP_PairingNecessity>Necessary</X_PTP_PairingNecessity>", ""),
              true},
             [](DescriptionCase& c) { c.pairing = "Unnecessary"; }),
        with({"pairing element without its closing tag: empty", kDevice,
              replaced(kImaging, "</X_PTP_PairingNecessity>", ""), true},
             [](DescriptionCase& c) { c.pairing = ""; }),
        with({"SSH Disable", kDevice, replaced(kImaging, "Enable", "Disable"), true},
             [](DescriptionCase& c) { c.ssh = 0; }),
        DescriptionCase{"Enable in a later element", kDevice,
                        replaced(kImaging, "Enable", "Disable") + "<X_Other>Enable</X_Other>",
                        true},
        with({"SSH closing tag missing", kDevice, replaced(kImaging, "</X_SSH_Support>", ""), true},
             [](DescriptionCase& c) { c.ssh = 0; }),
        with({"Enable only before the SSH element", kDevice,
              "<X_Mode>Enable</X_Mode>" + replaced(kImaging, "Enable", "Off"), true},
             [](DescriptionCase& c) { c.ssh = 0; }),
        with({"values longer than their buffers are cut",
              replaced(replaced(kDevice, "Cam A", std::string(300, 'n')), kUuid, kUuid + "-extra"),
              replaced(replaced(kImaging, "QX-1", std::string(300, 'm')), "Necessary",
                       std::string(40, 'p')),
              true},
             [](DescriptionCase& c) {
                 // Buffers of 256 keep 255 characters and the terminator, and the pairing buffer
                 // of 30 keeps 29. The uuid buffer of 37 holds exactly the 36 characters of kUuid,
                 // so "-extra" is dropped and the default uuid still matches.
                 c.name = std::string(255, 'n');
                 c.model = std::string(255, 'm');
                 c.pairing = std::string(29, 'p');
             }),
        DescriptionCase{"empty documents", "", "", false}));

// The MAC reader needs six bytes of output. With five it fails and writes nothing, both with an
// explicit MAC element and on the UUID fallback. With eight it fills the first six and leaves the
// last two at 0.
TEST(MacRule, NeedsRoomForSixBytes) {
    std::array<uint8_t, 8> mac{};
    EXPECT_FALSE(getMACaddressfromdid(kImaging, kDevice, std::span(mac).first(5)));
    EXPECT_FALSE(getMACaddressfromdid(kNoMac, kDevice, std::span(mac).first(5)));
    EXPECT_EQ(mac, (std::array<uint8_t, 8>{}));
    ASSERT_TRUE(getMACaddressfromdid(kImaging, kDevice, mac));
    EXPECT_EQ(mac, (std::array<uint8_t, 8>{0x10, 0x2A, 0x3B, 0x4C, 0x5D, 0x6E, 0, 0}));
}

// An empty span has no room even for the terminator, so the readers fail. A one-byte output
// succeeds and holds only the terminator, the model name being cut to nothing.
TEST(TagReaders, RefuseAnOutputWithoutRoomForTheTerminator) {
    EXPECT_FALSE(getfriendlyname(kDevice, {}));
    EXPECT_FALSE(getpairingnecessity(kImaging, {}));
    std::array<char, 1> one{'x'};
    ASSERT_TRUE(getmodelname(kImaging, one));
    EXPECT_EQ(one[0], '\0');
}

// Text stops at the first NUL within the received count: seven bytes give "<a>", two give "<a" and
// zero give an empty string.
TEST(DescriptionText, EndsAtTheFirstNulOrTheReceivedCount) {
    const char received[] = {'<', 'a', '>', '\0', '<', 'b', '>'};
    EXPECT_EQ(descriptionText(std::span(received, 7)), "<a>");
    EXPECT_EQ(descriptionText(std::span(received, 2)), "<a");
    EXPECT_EQ(descriptionText(std::span(received, 0)), "");
}

}  // namespace
