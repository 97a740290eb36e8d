// The camera's identity: the description rules as tables of documents, and the id memory block.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ptp_ip/PTPIPdeviceinfo.h"
#include "ptp_ip/PtpIpDescription.h"
#include "ptp_ip/PtpIpDescriptionFetch.h"

namespace {

using namespace ptpip;

// Each row runs valueBetween over a text with the friendlyName tags and an output size, then reads
// the output back as a C string, so a row with ok false also fixes what the output holds after a
// failure: an empty string.
TEST(PtpIpDescription, TagValues) {
    struct Row {
        const char* name;
        std::string text;
        // The size handed to valueBetween, which may be smaller than the 256-byte array; the value
        // is cut to outSize - 1 characters and a terminator, so 256 keeps 255 of the 300 x's and 8
        // keeps 7.
        size_t outSize;
        bool ok;
        std::string value;
    };
    const std::string kLong(300, 'x');
    // When the only closing tag comes before the opening one, the value runs from the opening tag
    // to the end of the text, still cut to the output size; with no closing tag anywhere the call
    // fails.
    const Row rows[] = {
        {"plain", "<a><friendlyName>Cam 1</friendlyName>", 256, true, "Cam 1"},
        {"first occurrence", "<friendlyName>A</friendlyName><friendlyName>B</friendlyName>", 256,
         true, "A"},
        {"cut to the buffer", "<friendlyName>" + kLong + "</friendlyName>", 256, true,
         std::string(255, 'x')},
        {"closing tag first", "</friendlyName>junk<friendlyName>tail", 256, true, "tail"},
        {"closing tag first, cut", "</friendlyName><friendlyName>" + kLong, 8, true, "xxxxxxx"},
        {"no closing tag", "<friendlyName>Cam", 256, false, ""},
        {"case matters", "<FriendlyName>Cam</FriendlyName>", 256, false, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The array is not cleared between rows, so every check of its content, the failing rows
        // included, depends on valueBetween writing a terminator itself.
        char out[256];
        EXPECT_EQ(valueBetween(r.text, "<friendlyName>", "</friendlyName>", out, r.outSize), r.ok);
        EXPECT_EQ(std::string(out), r.value);
    }
}

// Field readers built on the tag search: a missing friendlyName is a success with an empty name,
// an unclosed tag is a failure, and the UUID and pairing values are cut to the buffer they get.
TEST(PtpIpDescription, IdentityRules) {
    char out[256];
    EXPECT_TRUE(getfriendlyname("<root></root>", out, sizeof out));  // absent: empty name
    EXPECT_STREQ(out, "");
    // An opening tag without its closing tag is the friendlyName case that fails.
    EXPECT_FALSE(getfriendlyname("<friendlyName>Cam", out, sizeof out));
    // Room for a 36-character UUID and its terminator; the 40 ones after the uuid: prefix are cut
    // to 36.
    char uuid[37];
    EXPECT_TRUE(getUUID("<UDN>uuid:" + std::string(40, '1') + "</UDN>", uuid, sizeof uuid));
    EXPECT_EQ(std::string(uuid), std::string(36, '1'));
    // A UDN of eight characters with no uuid: prefix is refused.
    EXPECT_FALSE(getUUID("<UDN>00000000</UDN>", uuid, sizeof uuid));
    EXPECT_FALSE(getmodelname("<X_ModelName>QX-1", out, sizeof out));
    char pairing[30];
    // getpairingnecessity returns nothing, so its cases show only in the buffer: no tag gives
    // Unnecessary, while an unclosed tag below gives an empty string.
    getpairingnecessity("<root/>", pairing, sizeof pairing);
    EXPECT_STREQ(pairing, "Unnecessary");
    getpairingnecessity("<X_PTP_PairingNecessity>Necessary</X_PTP_PairingNecessity>", pairing,
                        sizeof pairing);
    EXPECT_STREQ(pairing, "Necessary");
    getpairingnecessity("<X_PTP_PairingNecessity>Necessary", pairing, sizeof pairing);
    EXPECT_STREQ(pairing, "");
    getpairingnecessity(
        "<X_PTP_PairingNecessity>" + std::string(40, 'p') + "</X_PTP_PairingNecessity>", pairing,
        sizeof pairing);
    // The 30-byte buffer keeps 29 of the 40 characters and the terminator.
    EXPECT_EQ(std::string(pairing), std::string(29, 'p'));

    struct SshRow {
        std::string text;
        uint32_t expected;
    };
    // getsshsupport needs the closing tag, since an unclosed Enable gives 0, yet an Enable in a
    // later element after it still gives 1; an Enable before the opening tag does not count.
    const SshRow ssh[] = {
        {"<X_SSH_Support>Enable</X_SSH_Support>", 1},
        {"<X_SSH_Support>Disable</X_SSH_Support>", 0},
        {"<X_SSH_Support>Disable</X_SSH_Support><Other>Enable</Other>", 1},
        {"<X_SSH_Support>Enable", 0},
        {"Enable<X_SSH_Support>Disable</X_SSH_Support>", 0},
        {"", 0},
    };
    // The rows carry no name, so the text itself goes into the failure message.
    for (const auto& r : ssh)
        EXPECT_EQ(getsshsupport(r.text), r.expected) << r.text;
}

// getMACaddressfromdid reads X_MacAddress from the first text and, only when that element is
// absent, takes the last group of the UDN's UUID in the second; a present but malformed element
// fails even when the row gives a usable UDN.
TEST(PtpIpDescription, MacRule) {
    struct Row {
        const char* name;
        std::string imaging;
        std::string dd;
        size_t outSize;
        bool ok;
        std::vector<uint8_t> mac;
    };
    // The UUID's last group, 001a2b3c4d5e, holds the bytes of kMac, so the fallback rows expect
    // kMac.
    const std::string udn = "<UDN>uuid:00000000-0000-0000-0000-001a2b3c4d5e</UDN>";
    const std::vector<uint8_t> kMac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    // The element must be 17 characters, six hex pairs with five colons or dashes, in either case;
    // a non-hex pair gives 0, and a short last UUID group fills only its own bytes, here 001a
    // giving 00 1A and four zeros.
    const Row rows[] = {
        {"colons", "<X_MacAddress>00:1a:2B:3c:4D:5e</X_MacAddress>", "", 6, true, kMac},
        {"dashes", "<X_MacAddress>00-1A-2B-3C-4D-5E</X_MacAddress>", "", 6, true, kMac},
        {"16 characters", "<X_MacAddress>00:1a:2B:3c:4D:5</X_MacAddress>", udn, 6, false, {}},
        {"18 characters", "<X_MacAddress>00:1a:2B:3c:4D:5e:</X_MacAddress>", udn, 6, false, {}},
        {"no closing tag", "<X_MacAddress>00:1a:2B:3c:4D:5e", udn, 6, false, {}},
        {"non-hex digits count as 0",
         "<X_MacAddress>zz:1a:2B:3c:4D:5e</X_MacAddress>",
         "",
         6,
         true,
         {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
        {"from the UDN", "<root/>", udn, 6, true, kMac},
        {"short UUID counts as 0",
         "<root/>",
         "<UDN>uuid:00000000-0000-0000-0000-001a</UDN>",
         6,
         true,
         {0x00, 0x1A, 0, 0, 0, 0}},
        {"no UDN", "<root/>", "<root/>", 6, false, {}},
        // The rule writes six bytes: it needs room for them.
        {"output too small", "<X_MacAddress>00:1a:2B:3c:4D:5e</X_MacAddress>", "", 5, false, {}},
        {"larger output", "<X_MacAddress>00:1a:2B:3c:4D:5e</X_MacAddress>", "", 8, true, kMac},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Eight zeroed bytes so the larger-output row fits; only the first six are compared, and
        // only on success.
        uint8_t out[8] = {};
        EXPECT_EQ(getMACaddressfromdid(r.imaging, r.dd, out, r.outSize), r.ok);
        if (r.ok)
            EXPECT_EQ(std::vector<uint8_t>(out, out + 6), r.mac);
    }
}

TEST(PtpIpDescription, PortFromTheUrl) {
    // Only an explicit :80 is taken from the URL; no port and any other port both give 64321.
    EXPECT_EQ(descriptionPort("http://192.168.0.1:80/dd.xml"), 80);
    EXPECT_EQ(descriptionPort("http://192.168.0.1/dd.xml"), 64321);
    EXPECT_EQ(descriptionPort("http://192.168.0.1:8080/dd.xml"), 64321);
    // A null URL gets the same default.
    EXPECT_EQ(descriptionPort(nullptr), 64321);
}

// set fills the fields, getidmemoryblock writes them into one new block whose first four bytes
// hold its own size, and attach reads a block back only when the given size matches that field and
// the lengths inside fit it.
TEST(PtpIpDeviceInfo, BlockRoundTrip) {
    PTPIPdeviceinfo a;
    const uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
    const std::string longName(300, 'n');
    uint32_t address = 0;
    inet_pton(AF_INET, "192.168.100.100", &address);
    // Each string goes with its character count, without terminator; the 300-character name is
    // stored cut to 255, as getname shows below.
    a.set(address, longName.c_str(), uint32_t(longName.size()), mac, 6, "QX-1", 4,
          "http://192.168.100.100:64321/dd.xml", "12345678-1234-1234-1234-001a2b3c4d5e", 36,
          "Necessary", 9, 1);
    uint8_t* block = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(a.getidmemoryblock(&block, &size));
    // The URL's length sits at offset 600 and its text from 604, so the block is 604 bytes plus
    // the 35 URL characters.
    EXPECT_EQ(size, 604u + 35u);
    uint32_t stored;
    std::memcpy(&stored, block, 4);
    EXPECT_EQ(stored, size);
    // The six MAC bytes sit at offset 520 and the UUID text follows them from 526.
    EXPECT_EQ(std::memcmp(block + 520, mac, 6), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block) + 526), a.getuuid());

    PTPIPdeviceinfo b;
    EXPECT_EQ(b.attach(block, size + 1), 0);  // size differs from the block's own
    // A refused attach leaves the URL reading as an empty string.
    EXPECT_STREQ(b.geturl(), "");
    EXPECT_EQ(b.attach(block, 100), 0);  // shorter than the layout
    // Only the exact size recorded in the block is accepted.
    ASSERT_EQ(b.attach(block, size), 1);
    EXPECT_EQ(b.getipaddress(), address);
    EXPECT_EQ(std::string(b.getname()), std::string(255, 'n'));
    EXPECT_STREQ(b.getdescription(), "QX-1");
    EXPECT_EQ(std::memcmp(b.getMACaddress(), mac, 6), 0);
    EXPECT_STREQ(b.geturl(), "http://192.168.100.100:64321/dd.xml");
    EXPECT_STREQ(b.getuuid(), "12345678-1234-1234-1234-001a2b3c4d5e");
    EXPECT_STREQ(b.getnecessity(), "Necessary");
    EXPECT_EQ(b.getsshsupport(), 1u);

    // A damaged URL length is refused even when the size field matches.
    uint32_t badLength = 1000;
    // Writes 1000 into the URL length at offset 600, far more than the 35 bytes that follow, while
    // the size field at the start still matches.
    std::memcpy(block + 600, &badLength, 4);
    PTPIPdeviceinfo c;
    EXPECT_EQ(c.attach(block, size), 0);
    // The block was allocated with new[] and belongs to the caller.
    delete[] block;

    char text[16];
    // The dotted address needs 15 characters and a terminator: 16 bytes succeed and the call
    // returns the 15 written.
    EXPECT_EQ(b.getipaddress(text, 16), 15u);
    EXPECT_STREQ(text, "192.168.100.100");
    char small[15] = "unchanged";
    // One byte short, the call returns 0 and leaves the buffer untouched.
    EXPECT_EQ(b.getipaddress(small, 15), 0u);
    EXPECT_STREQ(small, "unchanged");
}

}  // namespace

#include "ptp_ip/ssdpdiscovery.h"

namespace {

TEST(SsdpDiscovery, SearchDatagramBytes) {
    // The search datagram is fixed text with only the MX value varying, CRLF after each line and a
    // blank line to end it.
    EXPECT_EQ(ssdpdiscovery::msearch(3),
              "M-SEARCH * HTTP/1.1\r\nHOST:239.255.255.250:1900\r\nMAN:\"ssdp:discover\"\r\n"
              "ST:ssdp:all\r\nMX:3\r\n\r\n");
    // The MX line starts at byte 82 whatever its value: 21 bytes of request line, 27 of HOST, 21
    // of MAN and 13 of ST.
    EXPECT_EQ(ssdpdiscovery::msearch(0).find("MX:0\r\n"), 82u);
}

// parse accepts an answer only with LOCATION: and SERVER: headers in upper case with one blank
// after the colon and both maker strings anywhere in the text; each value runs to the next CRLF or
// the end of the answer, so a lone line feed stays inside it.
TEST(SsdpDiscovery, AnswersAcceptedAndRefused) {
    struct Row {
        const char* name;
        std::string answer;
        bool accepted;
        std::string url, server;
    };
    const std::string maker = "Qalo Corporation QaloImagingDevice/1.0";
    const Row rows[] = {
        {"camera",
         "HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.5:64321/dd.xml\r\nSERVER: " + maker +
             "\r\n\r\n",
         true, "http://10.0.0.5:64321/dd.xml", maker},
        {"maker strings in any header, any order",
         "SERVER: x\r\nX-A: QaloImagingDevice\r\nLOCATION: u\r\nX-B: Qalo Corporation\r\n", true,
         "u", "x"},
        {"location at the very end", "SERVER: " + maker + "\r\nLOCATION: http://a/dd.xml", true,
         "http://a/dd.xml", maker},
        {"line feed alone does not end a value", "SERVER: " + maker + "\r\nLOCATION: a\nb\r\n",
         true, "a\nb", maker},
        {"empty values", "LOCATION: \r\nSERVER: \r\n" + maker, true, "", ""},
        {"mixed-case header", "Location: http://a/dd.xml\r\nSERVER: " + maker + "\r\n", false, "",
         ""},
        {"no blank after the colon", "LOCATION:http://a/dd.xml\r\nSERVER: " + maker + "\r\n", false,
         "", ""},
        {"another maker", "LOCATION: u\r\nSERVER: Other Corporation OtherDevice\r\n", false, "",
         ""},
        {"only one maker string", "LOCATION: u\r\nSERVER: Qalo Corporation\r\n", false, "", ""},
        {"no server", "LOCATION: u\r\n" + maker + "\r\n", false, "", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::string url, server;
        // url and server are compared only for accepted answers; what a refused answer leaves in
        // them is not checked.
        EXPECT_EQ(ssdpdiscovery::parse(r.answer, url, server), r.accepted);
        if (r.accepted) {
            EXPECT_EQ(url, r.url);
            EXPECT_EQ(server, r.server);
        }
    }
}

}  // namespace
