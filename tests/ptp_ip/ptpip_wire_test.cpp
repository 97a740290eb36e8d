// Independent checks of the bytes on the wire, on the fixed PTP/IP port inside the test's own
// network namespace: tshark's PTP/IP dissector decodes a capture of a session between the client
// and the simulated camera, and gphoto2 (a PTP/IP host written by others) reads the simulated
// camera's summary, file list and a file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "ptp_ip/PtpIpResult.h"
#include "tests/ptp_ip/ptpip_fixture.h"

namespace {

using namespace ptpiptest;
constexpr uint16_t kPtpIpPort = 15740;

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs a shell command and returns its standard output and exit status.
std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int rc = ::pclose(p);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/ptpip_wire_XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf " + path).c_str()); }
    std::string path;
};

// tshark on lo for the PTP/IP port, from start until stop. It counts as started once it has
// shown a marker datagram sent to the port; it is stopped once it has shown another marker,
// sent after the session: tshark takes packets in the order they were sent, so the file holds
// the whole session then. The markers are UDP, which the session never is, and differ in length,
// so no line of the session can be taken for one. On a busy machine tshark takes long to start
// and to catch up: each wait ends on what it waits for or on tshark's end, and its bound only
// keeps a hang from blocking the run.
class Capture {
  public:
    explicit Capture(const std::string& dir)
        : file(dir + "/session.pcapng"), log(dir + "/tshark.log") {
        pid_ = ::fork();
        if (pid_ == 0) {
            FILE* out = std::freopen(log.c_str(), "w", stdout);
            FILE* err = std::freopen((log + ".err").c_str(), "w", stderr);
            (void)out;
            (void)err;
            ::execlp("tshark", "tshark", "-n", "-l", "-P", "-B", "64", "-i", "lo", "-f",
                     "tcp port 15740 or udp port 15740", "-w", file.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Markers until one shows: those sent before the capture began are not seen.
        const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
        while (!started() && running() && std::chrono::steady_clock::now() < deadline) {
            mark(kStartMarker);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    bool started() const { return shown(kStartMarker); }
    // Ends the capture once tshark has shown everything sent so far, and waits for its end, so
    // the file is complete when this returns.
    void stop() {
        if (pid_ <= 0)
            return;
        mark(kStopMarker);
        const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
        while (!shown(kStopMarker) && running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (pid_ > 0) {
            ::kill(pid_, SIGINT);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
    ~Capture() { stop(); }
    std::string file, log;

  private:
    static constexpr std::chrono::seconds kWaitBound{120};
    // Lengths of the markers' payloads.
    static constexpr size_t kStartMarker = 111;
    static constexpr size_t kStopMarker = 222;

  public:
    // A marker from SOURCE_PORT, or from a random port when 0.
    static void mark(size_t length, uint16_t sourcePort = 0) {
        int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(sourcePort);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        sa.sin_port = htons(kPtpIpPort);
        const std::string payload(length, 'm');
        (void)::sendto(s, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&sa),
                       sizeof sa);
        ::close(s);
    }

  private:
    // tshark's line for a marker ends "<source port> → 15740 Len=<length>"; a TCP line has its
    // flags between the port and the length.
    bool shown(size_t length) const {
        return readFile(log).find("15740 Len=" + std::to_string(length)) != std::string::npos;
    }
    // False once tshark has ended (it is reaped then).
    bool running() {
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_)
            pid_ = -1;
        return pid_ > 0;
    }
    pid_t pid_ = -1;
};

// The session's own frames. The capture also holds the UDP markers, which tshark may take for
// another protocol by their random source port, and then call malformed.
constexpr const char* kSessionFrames = "tcp.port == 15740";

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    out.push_back(cur);
    return out;
}

// Every value tshark decoded for each field, in packet order: one reading of the capture.
std::map<std::string, std::vector<std::string>> decoded(const std::string& pcap,
                                                        const std::vector<std::string>& fields) {
    std::string command = "tshark -r " + pcap + " -Y '" + kSessionFrames +
                          " && ptpip' -T fields -E separator='|' -E occurrence=a -E aggregator=';'";
    for (const auto& f : fields)
        command += " -e " + f;
    std::map<std::string, std::vector<std::string>> values;
    for (const auto& line : split(run(command + " 2>/dev/null"), '\n')) {
        auto columns = split(line, '|');
        for (size_t i = 0; i < columns.size() && i < fields.size(); ++i)
            for (const auto& v : split(columns[i], ';'))
                if (!v.empty())
                    values[fields[i]].push_back(v);
    }
    return values;
}

bool containsInOrder(const std::vector<std::string>& values, const std::vector<std::string>& want) {
    size_t at = 0;
    for (const auto& v : values)
        if (at < want.size() && v == want[at])
            ++at;
    return at == want.size();
}

TEST(PtpIpWire, TsharkDecodesTheSession) {
    TempDir dir;
    Capture capture(dir.path);
    ASSERT_TRUE(capture.started()) << readFile(capture.log);
    // From a source port that tshark decodes as another protocol, which finds it malformed.
    Capture::mark(64, 37008);
    Rig rig(kPtpIpPort);
    ASSERT_TRUE(rig.started);
    // The client's own socket time-outs: a pending cancel (disconnect sets one) ends a wait at
    // the first read that times out, and a busy machine can be slower than the short test one.
    ptpip::Timing timing = testTiming(&rig.clock);
    timing.commandReadTimeoutMs = ptpip::Timing{}.commandReadTimeoutMs;
    rig.client->settiming(timing);
    ASSERT_EQ(rig.connect(), 0);
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(rig.client->uploadData(7, bytes, sizeof bytes), 0);
    uint8_t* ids = nullptr;
    int idsLength = 0;
    EXPECT_EQ(rig.client->getStorageIDs(&ids, &idsLength), 0);
    std::free(ids);
    EXPECT_EQ(rig.client->disconnectptpip(), 0);
    capture.stop();
    EXPECT_TRUE(rig.camera.violations().empty());

    const std::string pcap = capture.file;
    auto fields = decoded(pcap, {"ptpip.pktType", "ptpip.guid", "ptpip.name", "ptpip.version",
                                 "ptpip.opcode", "ptpip.phaseinfo", "ptpip.datalen"});
    const auto& types = fields["ptpip.pktType"];
    ASSERT_FALSE(types.empty()) << run("tshark -r " + pcap + " 2>&1 | head -20");
    EXPECT_TRUE(containsInOrder(
        types, {"0x00000001", "0x00000002", "0x00000003", "0x00000004", "0x00000006", "0x00000007",
                "0x00000009", "0x0000000a", "0x0000000c"}))
        << ::testing::PrintToString(types);
    ASSERT_FALSE(fields["ptpip.guid"].empty());
    std::string guid = fields["ptpip.guid"].front();
    guid.erase(std::remove(guid.begin(), guid.end(), ':'), guid.end());
    EXPECT_EQ(guid, "0102030405060708090a0b0c0d0e0f10");
    EXPECT_EQ(fields["ptpip.name"], (std::vector<std::string>{"OVSDK", "QX-1"}));
    ASSERT_FALSE(fields["ptpip.version"].empty());
    EXPECT_EQ(fields["ptpip.version"].front(), "1.0");
    // Requests carry their operation codes; the dissector shows response codes in the same field.
    const auto& codes = fields["ptpip.opcode"];
    EXPECT_TRUE(containsInOrder(
        codes, {"0x1002", "0x2001", "0x9201", "0x2001", "0x9201", "0x2001", "0x1001",
                "0x2001", "0x9216", "0x2001", "0x9202", "0x2001", "0x9201", "0x2001",
                "0x921a", "0x2001", "0x1004", "0x2001", "0x1003", "0x2001"}))
        << ::testing::PrintToString(codes);
    const auto& phases = fields["ptpip.phaseinfo"];
    EXPECT_NE(std::find(phases.begin(), phases.end(), "0x00000002"), phases.end())
        << ::testing::PrintToString(phases);
    const auto& lengths = fields["ptpip.datalen"];
    EXPECT_NE(std::find(lengths.begin(), lengths.end(), "5"), lengths.end())
        << ::testing::PrintToString(lengths);
    EXPECT_EQ(run("tshark -r " + pcap + " -Y '" + kSessionFrames +
                  " && _ws.malformed' 2>/dev/null | wc -l"),
              "0\n");
}

TEST(PtpIpWire, Gphoto2ReadsTheSimulatedCamera) {
    TempDir dir;
    tamor::camsim::CameraIdentity identity;
    identity.vendorExtensionId = 0;  // the standard operations only
    tamor::camsim::CameraModel model(identity);
    tamor::ptpipsim::PtpIpCamera camera(model, kPtpIpPort);
    ASSERT_TRUE(camera.start());
    camera.addGeneratedObject(1, 300000, "DSC00001.JPG");
    const std::string gphoto =
        "cd " + dir.path + " && HOME=" + dir.path + " timeout 60 gphoto2 --port ptpip:127.0.0.1 ";
    int status = -1;
    std::string summary = run(gphoto + "--summary 2>&1", &status);
    EXPECT_EQ(status, 0) << summary;
    EXPECT_NE(summary.find("Model: QX-1"), std::string::npos) << summary;
    EXPECT_NE(summary.find("Manufacturer: qalo"), std::string::npos) << summary;
    std::string list = run(gphoto + "--list-files 2>&1", &status);
    EXPECT_EQ(status, 0) << list;
    EXPECT_NE(list.find("DSC00001.JPG"), std::string::npos) << list;
    std::string get = run(gphoto + "--get-file 1 --force-overwrite 2>&1", &status);
    EXPECT_EQ(status, 0) << get;
    std::string file = readFile(dir.path + "/DSC00001.JPG");
    ASSERT_EQ(file.size(), 300000u);
    size_t wrong = 0;
    for (size_t i = 0; i < file.size(); ++i)
        wrong += uint8_t(file[i]) != tamor::ptpipsim::generatedByte(i);
    EXPECT_EQ(wrong, 0u);
    camera.stop();
    EXPECT_TRUE(camera.violations().empty()) << ::testing::PrintToString(camera.violations());
}

}  // namespace
