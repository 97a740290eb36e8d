/*
 * Tests the text of the search datagram and the rule that accepts or refuses a discovery answer.
 * msearchText fills only the MX value into a fixed request. parse accepts an answer only when it
 * holds a LOCATION line and a SERVER line, each written in upper case with one blank after the
 * colon, and both maker strings appear anywhere in the text; it returns the two values.
 */
#include <gtest/gtest.h>

#include <string>

#include "ptp_ip/ssdpdiscovery.h"

namespace {

// MX is written in plain decimal with no padding, from 0 up to 255.
TEST(SsdpSearchText, IsTheExactDatagramWithTheMxValue) {
    EXPECT_EQ(ssdpdiscovery::msearchText(3),
              "M-SEARCH * HTTP/1.1\r\nHOST:239.255.255.250:1900\r\nMAN:\"ssdp:discover\"\r\n"
              "ST:ssdp:all\r\nMX:3\r\n\r\n");
    const std::string head =
        "M-SEARCH * HTTP/1.1\r\nHOST:239.255.255.250:1900\r\nMAN:\"ssdp:discover\"\r\n"
        "ST:ssdp:all\r\n";
    EXPECT_EQ(ssdpdiscovery::msearchText(0), head + "MX:0\r\n\r\n");
    EXPECT_EQ(ssdpdiscovery::msearchText(255), head + "MX:255\r\n\r\n");
}

constexpr const char* kCameraAnswer =
    "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\n"
    "LOCATION: http://192.168.0.10:64321/dd.xml\r\n"
    "SERVER: Linux/4.9 UPnP/1.0 Qalo Corporation/1.0\r\n"
    "ST: urn:schemas-qalo-com:service:QaloImagingDevice:1\r\n\r\n";

// One row: a label, the datagram, whether parse accepts it and, if so, the expected LOCATION and
// SERVER values.
struct AnswerCase {
    const char* what;
    std::string datagram;
    bool accepted;
    std::string url;
    std::string server;
};

class SsdpAnswerRule : public testing::TestWithParam<AnswerCase> {};

TEST_P(SsdpAnswerRule, AcceptsOrRefuses) {
    const AnswerCase& c = GetParam();
    const auto answer = ssdpdiscovery::parse(c.datagram);
    ASSERT_EQ(answer.has_value(), c.accepted) << c.what;
    if (!answer)
        return;
    EXPECT_EQ(answer->url, c.url) << c.what;
    EXPECT_EQ(answer->server, c.server) << c.what;
}

// The empty expected values of a refused row are never compared, since the test returns once
// nothing is accepted.
AnswerCase refused(const char* what, std::string datagram) {
    return AnswerCase{what, std::move(datagram), false, "", ""};
}

// Both helpers change only the first occurrence. Removing a header's name and blank leaves its
// value on a line that no longer counts as that header.
std::string without(std::string text, const std::string& part) {
    return text.erase(text.find(part), part.size());
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

const std::string kUrl = "http://192.168.0.10:64321/dd.xml";
const std::string kServer = "Linux/4.9 UPnP/1.0 Qalo Corporation/1.0";

// The rows show that a value runs to the next CR or to the end of the text, and that a lone line
// feed stays inside it. The first of two LOCATION lines is kept. A NUL ends the text, so maker
// strings after it are not seen.
INSTANTIATE_TEST_SUITE_P(
    Table, SsdpAnswerRule,
    testing::Values(
        AnswerCase{"camera answer", kCameraAnswer, true, kUrl, kServer},
        refused("no LOCATION", without(kCameraAnswer, "LOCATION: ")),
        refused("no SERVER", without(kCameraAnswer, "SERVER: ")),
        refused("no maker name", without(kCameraAnswer, "Qalo Corporation")),
        refused("no device type", without(kCameraAnswer, "QaloImagingDevice")),
        refused("mixed-case LOCATION", replaced(kCameraAnswer, "LOCATION: ", "Location: ")),
        refused("no blank after colon", replaced(kCameraAnswer, "LOCATION: ", "LOCATION:")),
        AnswerCase{"maker strings anywhere, any order",
                   "QaloImagingDevice\r\nSERVER: s\r\nX: Qalo Corporation\r\nLOCATION: u", true,
                   "u", "s"},
        AnswerCase{"LOCATION at the end without CR",
                   "SERVER: Qalo Corporation QaloImagingDevice\r\nLOCATION: http://h/dd.xml", true,
                   "http://h/dd.xml", "Qalo Corporation QaloImagingDevice"},
        AnswerCase{"line feed alone does not end a value",
                   "LOCATION: a\nb\r\nSERVER: Qalo Corporation QaloImagingDevice\r\n", true, "a\nb",
                   "Qalo Corporation QaloImagingDevice"},
        AnswerCase{"empty values", "LOCATION: \r\nSERVER: \r\nQalo Corporation QaloImagingDevice",
                   true, "", ""},
        AnswerCase{"first LOCATION wins", replaced(kCameraAnswer, "EXT:", "LOCATION: first"), true,
                   "first", kServer},
        refused("a NUL ends the text",
                std::string("LOCATION: u\r\nSERVER: s\r\nQalo Corporation", 40) +
                    std::string(1, '\0') + "QaloImagingDevice"),
        refused("empty datagram", "")));

// end stops one byte short of the device type's 17 letters, because 16 is added to where it
// starts; only end + 1 bytes hold it whole.
TEST(SsdpAnswerRule, LooksOnlyWithinTheGivenBytes) {
    // The device type lies just beyond the bytes received.
    const std::string text = std::string(kCameraAnswer);
    const size_t end = text.find("QaloImagingDevice") + 16;
    EXPECT_FALSE(ssdpdiscovery::parse(std::string_view(text.data(), end)).has_value());
    EXPECT_TRUE(ssdpdiscovery::parse(std::string_view(text.data(), end + 1)).has_value());
}

}  // namespace
