// Runs inside a private network namespace: the simulated cameras answer from loopback
// addresses of their own, and the SSDP group never reaches a real interface.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "ptp_ip/PTPIPdeviceinfo.h"
#include "ptp_ip/description_fetch.h"
#include "ptp_ip/ssdpdiscovery.h"
#include "testpeers/camera_network/simulated_network_camera.h"
#include "tests/adaptor_common/syslog_capture.h"

namespace {

using camera_network::CameraIdentity;
using camera_network::CameraNetworkOptions;
using camera_network::DescriptionHttpServer;
using camera_network::SimulatedNetworkCamera;

// Only informational and error messages are enabled; the log assertions in these tests look for
// lines of those kinds.
constexpr uint32_t kDiscoveryCategories = qalo_mandek::MdLog_Info | qalo_mandek::MdLog_Error;
// For servers that never answer or nothing listening; a server that answers is read within the
// usual limits, which a busy machine keeps.
const DescriptionFetchLimits kQuickLimits{std::chrono::milliseconds(200),
                                          std::chrono::milliseconds(50)};

// Waits, for up to 10 s, until `server` has read `count` requests; its count then.
size_t requestsSeen(const DescriptionHttpServer& server, size_t count) {
    // 1000 waits of 10 ms bound the wait at about 10 s. The loop leaves early once the count is
    // reached, so a caller comparing the result with `count` fails only when the server really
    // fell short.
    for (int i = 0; i < 1000 && server.requests().size() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return server.requests().size();
}

// Keeps only the text of each captured syslog line, which is all the assertions compare.
std::vector<std::string> loggedLines() {
    std::vector<std::string> lines;
    for (const auto& line : syslog_capture::Lines())
        lines.push_back(line.text);
    return lines;
}

// Matches one whole line after the adaptor's fixed log prefix, not a substring of it.
bool logged(const std::string& line) {
    const auto lines = loggedLines();
    return std::find(lines.begin(), lines.end(), "[Ovanto SDK -Adaptor] " + line) != lines.end();
}

// inet_addr gives network byte order, the form in_addr holds, so dottedOf(ipOf(x)) gives back x.
uint32_t ipOf(const std::string& dotted) {
    return inet_addr(dotted.c_str());
}

// inet_ntoa returns a shared static buffer; the result is copied into a std::string at once,
// before another call can overwrite it.
std::string dottedOf(uint32_t ip) {
    in_addr address{ip};
    return inet_ntoa(address);
}

CameraIdentity camera(const std::string& address, const std::string& name, const std::string& mac,
                      bool ssh) {
    CameraIdentity id;
    id.address = address;
    id.friendlyName = name;
    id.macAddress = mac;
    id.sshOffered = ssh;
    const std::string octet = address.substr(address.rfind('.') + 1);
    id.uuid = "00000000-0000-0000-0000-0000000000" + std::string(2 - octet.size(), '0') + octet;
    return id;
}

// Buffers with the same sizes that fetch passes to getPTPIPdeviceinfofromip below.
struct FetchedIdentity {
    int result = -1;
    std::array<char, 256> name{};
    std::array<uint8_t, 6> mac{};
    std::array<char, 256> model{};
    std::array<char, 37> uuid{};
    std::array<char, 30> pairing{};
    uint32_t ssh = 0;
};

// A default-constructed DescriptionFetchLimits leaves the fetch with its usual limits. The result
// is 1 when the identity was read and 0 when it was not, as the expectations below use it.
FetchedIdentity fetch(uint32_t ip, const std::string& url,
                      const DescriptionFetchLimits& limits = {}) {
    FetchedIdentity f;
    f.result = getPTPIPdeviceinfofromip(ip, url.c_str(), f.name.data(), 256, f.mac.data(), 6,
                                        f.model.data(), 256, f.uuid.data(), 37, f.pairing.data(),
                                        30, f.ssh, limits);
    return f;
}

// The exact bytes expected of each description request; the Host header always carries port 64321.
std::string expectedGet(const std::string& path, const std::string& host) {
    return "GET " + path + " HTTP/1.1\r\nHost: " + host +
           ":64321\r\nConnection: keep-alive\r\nAccept: text/html,application/xhtml+xml\r\n\r\n";
}

// Two cameras on their own loopback addresses answer one search. The test checks the search text
// and the listed URLs, then each fetched identity and its round trip through the id memory block.
TEST(NetworkDiscovery, FindsTwoCamerasAndReadsTheirIdentity) {
    const SimulatedNetworkCamera first(camera("127.0.0.2", "Studio A", "02:11:22:33:44:55", true));
    const SimulatedNetworkCamera second(camera("127.0.0.3", "Studio B", "", false));

    syslog_capture::Clear();
    ssdpdiscovery discovery(kDiscoveryCategories);
    // discover(1) searches for one second and returns 0. The first captured line must be the
    // search announcement, so nothing is logged before it.
    ASSERT_EQ(discovery.discover(1), 0);
    EXPECT_EQ(loggedLines().front(), "[Ovanto SDK -Adaptor] ssdp: broadcast M-SEARCH.");
    EXPECT_TRUE(logged("ssdp: Catch Unicasted NOTIFICATION "));
    EXPECT_TRUE(logged("IP=127.0.0.2"));
    EXPECT_TRUE(logged("IP=127.0.0.3"));

    // MX carries the seconds given to discover; ZeroSecondsSearchesButCollectsNothing checks MX:0.
    // Each camera must have seen exactly one search.
    const std::string search =
        "M-SEARCH * HTTP/1.1\r\nHOST:239.255.255.250:1900\r\nMAN:\"ssdp:discover\"\r\n"
        "ST:ssdp:all\r\nMX:1\r\n\r\n";
    for (const SimulatedNetworkCamera* cam : {&first, &second}) {
        EXPECT_EQ(cam->ssdp().searches(), std::vector<std::string>{search});
    }

    // Asking past the last device gives nullptr rather than failing.
    ASSERT_EQ(discovery.getdevicenum(), 2u);
    EXPECT_EQ(discovery.getat(2), nullptr);
    // Results are keyed by address, so the test does not depend on the order in which devices were
    // found.
    std::map<std::string, std::string> found;  // address -> URL
    for (uint32_t i = 0; i < 2; ++i)
        found[dottedOf(discovery.getat(i)->getip())] = discovery.getat(i)->geturl();
    EXPECT_EQ(found,
              (std::map<std::string, std::string>{{"127.0.0.2", "http://127.0.0.2:64321/dd.xml"},
                                                  {"127.0.0.3", "http://127.0.0.3:64321/dd.xml"}}));

    for (uint32_t i = 0; i < 2; ++i) {
        const ssdpdevice& device = *discovery.getat(i);
        const bool isFirst = dottedOf(device.getip()) == "127.0.0.2";
        // fetch uses the address and URL exactly as discovery listed them.
        const FetchedIdentity f = fetch(device.getip(), device.geturl());
        ASSERT_EQ(f.result, 1);
        EXPECT_STREQ(f.name.data(), isFirst ? "Studio A" : "Studio B");
        EXPECT_STREQ(f.model.data(), "QX-1");
        EXPECT_STREQ(f.uuid.data(), isFirst ? "00000000-0000-0000-0000-000000000002"
                                            : "00000000-0000-0000-0000-000000000003");
        // The second camera names no MAC element: its UUID's last twelve digits stand in.
        EXPECT_EQ(f.mac, isFirst ? (std::array<uint8_t, 6>{0x02, 0x11, 0x22, 0x33, 0x44, 0x55})
                                 : (std::array<uint8_t, 6>{0, 0, 0, 0, 0, 0x03}));
        EXPECT_STREQ(f.pairing.data(), "Unnecessary");
        EXPECT_EQ(f.ssh, isFirst ? 1u : 0u);

        // The id memory block carries the identity to connect time.
        PTPIPdeviceinfo info;
        // Strings go in with their lengths from strlen, without their terminators.
        info.set(device.getip(), f.name.data(), std::strlen(f.name.data()), f.mac.data(), 6,
                 f.model.data(), std::strlen(f.model.data()), device.geturl(), f.uuid.data(),
                 std::strlen(f.uuid.data()), f.pairing.data(), std::strlen(f.pairing.data()),
                 f.ssh);
        // getidmemoryblock hands the block to the caller, and the unique_ptr<uint8_t[]> releases
        // it with delete[] when this iteration ends.
        uint8_t* block = nullptr;
        uint32_t size = 0;
        ASSERT_TRUE(info.getidmemoryblock(&block, &size));
        const std::unique_ptr<uint8_t[]> owned(block);
        PTPIPdeviceinfo attached;
        // attach reads a block back and returns 1 on success; the fields read from it must match
        // the values set above.
        ASSERT_EQ(attached.attach(block, size), 1);
        char dotted[64];
        ASSERT_GT(attached.getipaddress(dotted, sizeof dotted), 0u);
        EXPECT_EQ(std::string(dotted), dottedOf(device.getip()));
        EXPECT_EQ(attached.getsshsupport(), f.ssh);
        std::array<uint8_t, 6> mac{};
        // Looks the MAC up again through the address and URL carried in the block; 0 is success,
        // and the bytes must equal those the block kept.
        EXPECT_EQ(getPTPIPDeviceMacAddressFromIP(attached.getipaddress(), mac.data(), 6,
                                                 attached.geturl()),
                  0u);
        EXPECT_EQ(std::memcmp(mac.data(), attached.getMACaddress(), 6), 0);
    }

    // Only the first camera's server is checked for order: the device description is requested
    // first, then the imaging description.
    const std::vector<std::string> requests = first.http().requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0], expectedGet("/dd.xml", "127.0.0.2"));
    EXPECT_EQ(requests[1], expectedGet("/DigitalImagingDesc.xml", "127.0.0.2"));
}

// A search answer carrying every header the accepted rows need; `extra` lands just before the
// blank line that ends the head.
std::string answer(const std::string& location, const std::string& extra = "") {
    return "HTTP/1.1 200 OK\r\nLOCATION: " + location +
           "\r\nSERVER: UPnP/1.0 Qalo Corporation\r\nST: QaloImagingDevice\r\n" + extra + "\r\n";
}

// Same first-occurrence replacement as in the description tests; a missing `from` makes replace
// throw.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

// Each row's camera sends its own answers in order. listedUrl gives the URL expected in the
// results, or empty when the address must not appear.
TEST(NetworkDiscovery, KeepsOnlyTheAnswersTheRulesAccept) {
    // A LOCATION value that runs past the 1024 bytes examined is cut there.
    const std::string longHead =
        "HTTP/1.1 200 OK\r\nSERVER: Qalo Corporation QaloImagingDevice\r\n" +
        std::string(900, 'x') + "\r\nLOCATION: http://127.0.0.6/";
    // The expected URL keeps only 1024 - longHead.size() of the 'p' characters, the ones that fall
    // inside the bytes examined.
    const std::string longAnswer = longHead + std::string(600, 'p') + "\r\n\r\n";
    // The device type would be complete only beyond the 1024 bytes examined.
    const std::string crossingHead = "LOCATION: u\r\nSERVER: Qalo Corporation\r\n";
    // The filler makes "\r\n" end at byte 1016, so the 17-character device type spans bytes 1016
    // to 1032, and its tail lies beyond the 1024 examined.
    const std::string crossing = crossingHead + std::string(1016 - crossingHead.size() - 2, 'x') +
                                 "\r\n" + "QaloImagingDevice";
    struct Row {
        const char* what;
        std::string address;
        std::vector<std::string> answers;
        std::string listedUrl;  // empty: not listed
    };
    const Row rows[] = {
        {"refused first, then accepted, then a repeat",
         "127.0.0.4",
         {replaced(answer("http://127.0.0.4/refused"), "Qalo Corporation", "Other"),
          answer("http://127.0.0.4/first"), answer("http://127.0.0.4/second")},
         "http://127.0.0.4/first"},
        {"mixed-case LOCATION",
         "127.0.0.5",
         {replaced(answer("http://127.0.0.5/x"), "LOCATION: ", "Location: ")},
         ""},
        {"oversized datagram cut at 1024 bytes",
         "127.0.0.6",
         {longAnswer},
         "http://127.0.0.6/" + std::string(1024 - longHead.size(), 'p')},
        {"maker string crossing the cut", "127.0.0.7", {crossing}, ""},
        {"no SERVER header", "127.0.0.9", {replaced(answer("u"), "SERVER: ", "Server: ")}, ""},
    };
    std::vector<std::unique_ptr<SimulatedNetworkCamera>> cameras;
    for (const Row& row : rows) {
        CameraNetworkOptions options;
        options.ssdpAnswers = row.answers;
        cameras.push_back(std::make_unique<SimulatedNetworkCamera>(
            camera(row.address, row.what, "", false), options));
    }

    // Announcements to port 1900 never reach the discovery's sockets.
    std::atomic<bool> announcing{true};
    // Sends a NOTIFY to the SSDP group every 50 ms for the whole search, so the discovery has a
    // chance to list it if it listened on port 1900.
    std::thread announcer([&] {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in from{AF_INET, 0, {ipOf("127.0.0.8")}, {}};
        bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from);
        sockaddr_in group{AF_INET, htons(1900), {ipOf("239.255.255.250")}, {}};
        const std::string notify = "NOTIFY * HTTP/1.1\r\n" + answer("http://127.0.0.8/dd.xml");
        while (announcing) {
            sendto(fd, notify.data(), notify.size(), 0, reinterpret_cast<const sockaddr*>(&group),
                   sizeof group);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        close(fd);
    });
    ssdpdiscovery discovery(kDiscoveryCategories);
    const int32_t result = discovery.discover(1);
    // The announcer stops only after discover returns, so announcements cover the whole search.
    announcing = false;
    announcer.join();
    ASSERT_EQ(result, 0);

    std::map<std::string, std::string> listed;
    for (uint32_t i = 0; i < discovery.getdevicenum(); ++i) {
        listed[dottedOf(discovery.getat(i)->getip())] = discovery.getat(i)->geturl();
    }
    EXPECT_FALSE(listed.contains("127.0.0.8")) << "announcement";
    for (const Row& row : rows) {
        if (row.listedUrl.empty()) {
            EXPECT_FALSE(listed.contains(row.address)) << row.what;
        } else {
            EXPECT_EQ(listed[row.address], row.listedUrl) << row.what;
        }
    }
    EXPECT_EQ(listed.size(), 2u);
}

// With zero seconds the search is still sent, with MX:0, but nothing is collected. The camera's
// receipt is polled for up to 1 s because it may be handled after discover returns.
TEST(NetworkDiscovery, ZeroSecondsSearchesButCollectsNothing) {
    const SimulatedNetworkCamera cam(camera("127.0.0.2", "A", "", false));
    ssdpdiscovery discovery(0);
    EXPECT_EQ(discovery.discover(0), 0);
    EXPECT_EQ(discovery.getdevicenum(), 0u);
    EXPECT_EQ(discovery.getat(0), nullptr);
    for (int i = 0; i < 100 && cam.ssdp().searches().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(cam.ssdp().searches().size(), 1u);
    EXPECT_NE(cam.ssdp().searches()[0].find("\r\nMX:0\r\n\r\n"), std::string::npos);
}

TEST(NetworkDiscovery, FailsWhenNoSocketCanBeMade) {
    // Only the soft limit is dropped to 0, keeping the saved hard limit, so setrlimit can raise it
    // back afterwards.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    syslog_capture::Clear();
    ssdpdiscovery discovery(kDiscoveryCategories);
    const int32_t result = discovery.discover(1);
    // The limit is restored before any assertion, so a failing check cannot leave the rest of the
    // test run without descriptors.
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(discovery.getdevicenum(), 0u);
    // The exact lines and their order: the announcement, the socket error and the final refusal.
    EXPECT_EQ(loggedLines(),
              (std::vector<std::string>{"[Ovanto SDK -Adaptor] ssdp: broadcast M-SEARCH.",
                                        "[Ovanto SDK -Adaptor] ssdp: broadcast soc error [&d]",
                                        "[Ovanto SDK -Adaptor] ssdp: Cannot broadcast M-SEARCH."}));
}

// The silent server accepts connections but never answers. Even so, the fetch must ask for both
// documents and return 0 within the short limits.
TEST(DescriptionFetch, ASilentServerEndsBothConnectionsWithinTheirBound) {
    const DescriptionHttpServer silent("127.0.0.20", 64321, {},
                                       DescriptionHttpServer::Behaviour::Silent);
    const std::string url = "http://127.0.0.20:64321/dd.xml";
    EXPECT_EQ(fetch(ipOf("127.0.0.20"), url, kQuickLimits).result, 0);
    // Both documents were asked for: the second connection is bounded too. The server may read
    // the last request only after the short limits have run out.
    EXPECT_EQ(requestsSeen(silent, 2), 2u);
    std::array<uint8_t, 6> mac{};
    // A MAC lookup that cannot read the description returns 0x8208, the same code as when nothing
    // listens at all (see the port test below).
    EXPECT_EQ(getPTPIPDeviceMacAddressFromIP(ipOf("127.0.0.20"), mac.data(), 6, url.c_str(),
                                             kQuickLimits),
              0x8208u);
    // The lookup also made two requests, bringing the server's total to four.
    EXPECT_EQ(requestsSeen(silent, 4), 4u);
    // A zero limit still bounds the reads instead of lifting the time-out.
    const DescriptionFetchLimits zero{std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
    // With zero limits the fetch still ends and still reports failure rather than waiting on the
    // silent server.
    EXPECT_EQ(fetch(ipOf("127.0.0.20"), url, zero).result, 0);
}

TEST(DescriptionFetch, TheDeadlineEndsEveryWait) {
    const DescriptionHttpServer silent("127.0.0.25", 64321, {},
                                       DescriptionHttpServer::Behaviour::Silent);
    const std::string url = "http://127.0.0.25:64321/dd.xml";
    // Reads of a minute each: only the deadline can end this fetch in time.
    DescriptionFetchLimits limits{std::chrono::milliseconds(60000),
                                  std::chrono::milliseconds(60000)};
    // descriptionClockMs reads the clock the deadline is measured on. A deadline 100 ms ahead
    // leaves time for only the first request.
    limits.deadlineMs = descriptionClockMs() + 100;
    EXPECT_EQ(fetch(ipOf("127.0.0.25"), url, limits).result, 0);
    // The imaging description is never asked for: its connection would start past the deadline.
    EXPECT_EQ(requestsSeen(silent, 1), 1u);
    // A deadline already passed asks for nothing.
    limits.deadlineMs = descriptionClockMs() - 1;
    EXPECT_EQ(fetch(ipOf("127.0.0.25"), url, limits).result, 0);
    EXPECT_EQ(silent.requests().size(), 1u);
    // The worst case without a deadline: two documents of a connect and ten reads each.
    EXPECT_EQ(fetchWorstCase({}), std::chrono::milliseconds(2 * (3000 + 10 * (10 + 3000))));
}

TEST(DescriptionFetch, ThePortComesFromTheUrlAndTheAddressFromTheCaller) {
    CameraIdentity on80 = camera("127.0.0.21", "Port 80", "", false);
    on80.httpPort = 80;
    const SimulatedNetworkCamera cam80(on80);
    const SimulatedNetworkCamera cam(camera("127.0.0.22", "Default port", "", false));
    struct Row {
        const char* what;
        std::string address;
        std::string url;
        int result;
    };
    const Row rows[] = {
        {":80/dd.xml selects port 80", "127.0.0.21", "http://127.0.0.21:80/dd.xml", 1},
        {"no port selects 64321", "127.0.0.21", "http://127.0.0.21/dd.xml", 0},
        {"another port selects 64321", "127.0.0.22", "http://127.0.0.22:8080/dd.xml", 1},
        {"the URL's host is not used", "127.0.0.22", "http://192.0.2.1:64321/other.xml", 1},
        {"nothing listens", "127.0.0.23", "http://127.0.0.23:64321/dd.xml", 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(fetch(ipOf(row.address), row.url).result, row.result) << row.what;
    }
    std::array<uint8_t, 6> mac{};
    // Nothing listening gives the MAC lookup the same 0x8208 as the silent server.
    EXPECT_EQ(getPTPIPDeviceMacAddressFromIP(ipOf("127.0.0.23"), mac.data(), 6,
                                             "http://127.0.0.23:64321/dd.xml", kQuickLimits),
              0x8208u);
}

// Answers longer than the receive buffer are cut. Padding after the required tags changes nothing,
// but a required tag pushed past the cut fails the fetch. The MAC lookup fails with 0x820F when
// the UDN's closing tag is cut off or when no MAC or UDN is present. It still returns 0 where only
// the model name falls outside the cut.
TEST(DescriptionFetch, AnswersAreCutAtTheBufferAndRequiredTagsMustFallInside) {
    const CameraIdentity id = camera("127.0.0.24", "Big", "", false);
    const std::string padding(3000, ' ');
    struct Row {
        const char* what;
        std::string device;
        std::string imaging;
        int result;
        uint32_t macResult;
    };
    const Row rows[] = {
        {"long documents with every tag early", camera_network::deviceDescriptionXml(id) + padding,
         camera_network::imagingDescriptionXml(id) + padding, 1, 0},
        {"closing UDN tag beyond the cut",
         replaced(camera_network::deviceDescriptionXml(id), "</UDN>", padding + "</UDN>"),
         camera_network::imagingDescriptionXml(id), 0, 0x820F},
        {"model name beyond the cut", camera_network::deviceDescriptionXml(id),
         padding + camera_network::imagingDescriptionXml(id), 0, 0},
        {"documents without MAC or UDN", "<friendlyName>x</friendlyName>",
         "<X_ModelName>m</X_ModelName>", 0, 0x820F},
        {"empty imaging body", camera_network::deviceDescriptionXml(id), "", 0, 0},
    };
    for (const Row& row : rows) {
        CameraNetworkOptions options;
        options.deviceDescription = row.device;
        options.imagingDescription = row.imaging;
        // Set to an empty list because this test never searches and fetches straight from the
        // description URL.
        options.ssdpAnswers = std::vector<std::string>{};
        // Each row builds its own camera at the same address; the previous one is destroyed at the
        // end of its iteration, before the next one starts.
        const SimulatedNetworkCamera cam(id, options);
        const std::string url = camera_network::descriptionUrl(id);
        EXPECT_EQ(fetch(ipOf(id.address), url).result, row.result) << row.what;
        std::array<uint8_t, 6> mac{};
        EXPECT_EQ(getPTPIPDeviceMacAddressFromIP(ipOf(id.address), mac.data(), 6, url.c_str()),
                  row.macResult)
            << row.what;
    }
}

}  // namespace
